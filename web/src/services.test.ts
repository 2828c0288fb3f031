// The services panel's form parsers and the presence line.
import { describe, expect, it } from "vitest";
import { clockParts, parseArgsText, parseEnvText, presenceLine } from "./services";

describe("parseEnvText", () => {
  const cases: { name: string; text: string; env: Record<string, string> }[] = [
    { name: "later name wins, junk skipped", text: "LOG_LEVEL=a=b\n\nno equals here\nLOG_LEVEL=debug", env: { LOG_LEVEL: "debug" } },
    { name: "value keeps further equals", text: "MODE=a=b", env: { MODE: "a=b" } },
    { name: "lines are trimmed", text: "  A=1  \r\n\tB=two words ", env: { A: "1", B: "two words" } },
    { name: "empty value", text: "EMPTY=", env: { EMPTY: "" } },
    { name: "empty text", text: "", env: {} },
  ];
  for (const c of cases) it(c.name, () => expect(parseEnvText(c.text)).toEqual(c.env));
});

describe("parseArgsText", () => {
  const cases: [string, string[]][] = [
    ["  -y   @scope/server  --flag ", ["-y", "@scope/server", "--flag"]],
    ["", []],
    ["   ", []],
    ['"a b" c', ['"a', 'b"', "c"]],
    ["one\ttwo\nthree", ["one", "two", "three"]],
  ];
  for (const [text, args] of cases) it(JSON.stringify(text), () => expect(parseArgsText(text)).toEqual(args));
});

describe("presenceLine", () => {
  const now = new Date(2026, 11, 16, 9, 5, 7);
  const { time, date } = clockParts(now);
  const cases: { name: string; identity: Parameters<typeof presenceLine>[1]; state: string; parts: string[] }[] = [
    {
      name: "identity unknown while checking",
      identity: null,
      state: "CHECKING",
      parts: [time, date, "This computer is connecting This computer", "Tavrin Velmoras"],
    },
    {
      name: "online with identity",
      identity: { computerName: " devbox ", serverName: "", network: " Wi-Fi " },
      state: "DEGRADED",
      parts: [time, date, "Wi-Fi", "devbox is online devbox", "Tavrin Velmoras"],
    },
    {
      name: "offline and error",
      identity: { computerName: "a", serverName: "b", network: "" },
      state: "ERROR",
      parts: [time, date, "a is offline b", "Tavrin Velmoras"],
    },
  ];
  for (const c of cases) it(c.name, () => expect(presenceLine(now, c.identity, c.state)).toBe(c.parts.join(" · ")));

  it("shows seconds in the time", () => {
    expect(time).toMatch(/07/);
  });
});
