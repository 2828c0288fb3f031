// Texts derived from state: AI chip and lead line, status class, account name, activity marks.
import { describe, expect, it } from "vitest";
import { activityMark, aiChip, aiLeadLine, displayName, initials, statusClass } from "./labels";
import type { User } from "./types";

const claude = { client: "Claude" };
const codex = { client: "Codex" };

describe("AI chip and lead line", () => {
  const cases = [
    { name: "none", clients: [], stopped: false, chip: { label: "AI", live: false, stopped: false }, lead: "No AI connected" },
    { name: "one", clients: [claude], stopped: false, chip: { label: "AI Claude", live: true, stopped: false }, lead: "Claude" },
    { name: "two", clients: [claude, codex], stopped: false, chip: { label: "AI 2", live: true, stopped: false }, lead: "Claude, Codex" },
    { name: "stopped with a client", clients: [claude], stopped: true, chip: { label: "AI off", live: false, stopped: true }, lead: "AI control disabled" },
    { name: "empty names dropped", clients: [{ client: "" }, codex], stopped: false, chip: { label: "AI 2", live: true, stopped: false }, lead: "Codex" },
    { name: "only empty names", clients: [{ client: "" }], stopped: false, chip: { label: "AI ", live: true, stopped: false }, lead: "No AI connected" },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(aiChip(c.clients, c.stopped)).toEqual(c.chip);
      expect(aiLeadLine(c.clients, c.stopped)).toBe(c.lead);
    });
  }
});

describe("statusClass", () => {
  const cases: [string, string][] = [
    ["ONLINE", "online"],
    ["DEGRADED", "degraded"],
    ["ERROR", "degraded"],
    ["CHECKING", "connecting"],
    ["OFFLINE", "offline"],
    ["SOMETHING", "offline"],
  ];
  for (const [state, cls] of cases) it(state, () => expect(statusClass(state)).toBe(cls));
});

describe("displayName and initials", () => {
  const cases: { name: string; user: User | null; display: string; initials: string }[] = [
    { name: "full name", user: { name: "Dana Lee Dev" }, display: "Dana Lee Dev", initials: "DL" },
    { name: "username when no name", user: { name: "", username: "dana" }, display: "dana", initials: "D" },
    { name: "nickname", user: { nickname: "dd" }, display: "dd", initials: "D" },
    { name: "email only", user: { email: "dev@example.com" }, display: "dev@example.com", initials: "D" },
    { name: "nothing", user: {}, display: "Account", initials: "A" },
    { name: "no user", user: null, display: "", initials: "•" },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(displayName(c.user)).toBe(c.display);
      expect(initials(displayName(c.user))).toBe(c.initials);
    });
  }
  it("uses only blanks-separated words and keeps non-Latin first letters whole", () => {
    expect(initials("  ärger   öl  x ")).toBe("ÄÖ");
    expect(initials("𝒜bc def")).toBe("𝒜D");
  });
});

describe("activityMark", () => {
  const cases: [string, string][] = [
    ["success", "✓"],
    ["error", "×"],
    ["denied", "×"],
    ["stopped", "●"],
    ["notice", "●"],
  ];
  for (const [status, mark] of cases) it(status, () => expect(activityMark(status)).toBe(mark));
});
