// The page's command and event names against the native tables, as the native build writes
// them; a name on one side only fails here.
import { existsSync, readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { commandNames, eventNames } from "./bridge";
import { CONFIRM_EXPIRY_MS } from "./store/state";

// A plain path: under jsdom, URL resolves against the test page, not the file system.
const here = decodeURIComponent(import.meta.url.replace(/^file:\/\//, "").replace(/\/[^/]*$/, ""));
const contractFile = `${here}/../../build/contract/native-contract.json`;

interface NativeContract {
  commands: string[];
  events: string[];
  confirmationTimeoutMs: number;
}

/** Names on one side only, each marked with the side that has it. */
export function oneSided(page: readonly string[], native: readonly string[]): string[] {
  return [
    ...page.filter((name) => !native.includes(name)).map((name) => `page only: ${name}`),
    ...native.filter((name) => !page.includes(name)).map((name) => `native only: ${name}`),
  ];
}

function readContract(): NativeContract | null {
  if (!existsSync(contractFile)) return null;
  return JSON.parse(readFileSync(contractFile, "utf8")) as NativeContract;
}

const contract = readContract();
// A page-only run (no native build yet) skips the comparison; CI never does.
const inCi = Boolean(process.env.CI);

describe("contract with the native side", () => {
  it("has the native build's names to compare with", () => {
    if (!inCi && contract === null) return;
    expect(contract, `${contractFile} is missing: build the native side first (scripts/build)`).not.toBeNull();
  });

  it.skipIf(contract === null)("names every native command, and no other", () => {
    expect(oneSided(commandNames, contract?.commands ?? [])).toEqual([]);
  });

  it.skipIf(contract === null)("names every native event, and no other", () => {
    expect(oneSided(eventNames, contract?.events ?? [])).toEqual([]);
  });

  it.skipIf(contract === null)("expires a confirmation card when the native side stops waiting", () => {
    expect(CONFIRM_EXPIRY_MS).toBe(contract?.confirmationTimeoutMs);
  });

  it("reports a name added on one side only", () => {
    expect(oneSided(["a", "b", "page_new"], ["a", "native_new", "b"])).toEqual(["page only: page_new", "native only: native_new"]);
  });
});
