// Parsing of the services panel's connect form, and the presence line shared with the title bar.
import type { HostIdentity } from "./types";

/** KEY=value lines; blank lines and lines without "=" are skipped, a later name wins. */
export function parseEnvText(text: string): Record<string, string> {
  const env: Record<string, string> = {};
  for (const raw of text.split("\n")) {
    const line = raw.trim();
    const eq = line.indexOf("=");
    if (line === "" || eq < 0) continue;
    env[line.slice(0, eq)] = line.slice(eq + 1);
  }
  return env;
}

/** Words split at runs of white space; quotes have no special meaning. */
export function parseArgsText(text: string): string[] {
  const trimmed = text.trim();
  return trimmed === "" ? [] : trimmed.split(/\s+/);
}

export function clockParts(now: Date): { time: string; date: string } {
  return {
    time: now.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit", second: "2-digit" }),
    date: now.toLocaleDateString(undefined, { weekday: "short", day: "numeric", month: "short", year: "numeric" }),
  };
}

export function presenceVerb(state: string): string {
  if (state === "ONLINE" || state === "DEGRADED") return "is online";
  if (state === "OFFLINE" || state === "ERROR") return "is offline";
  return "is connecting";
}

export function presenceLine(now: Date, identity: HostIdentity | null, state: string): string {
  const { time, date } = clockParts(now);
  const network = (identity?.network ?? "").trim();
  const computer = (identity?.computerName ?? "").trim() || "This computer";
  const server = (identity?.serverName ?? "").trim() || computer;
  const parts = [time, date, network, `${computer} ${presenceVerb(state)} ${server}`, "Tavrin Velmoras"];
  return parts.filter((part) => part !== "").join(" · ");
}
