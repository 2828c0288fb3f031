// Short texts derived from state: the AI chip, the connection status class, the account
// name and initials, and the activity list's marks and times.
import type { ActivityEntry, AiClient, User } from "./types";

export interface AiChip {
  label: string;
  live: boolean;
  stopped: boolean;
}

export function aiChip(clients: AiClient[], stopped: boolean): AiChip {
  const live = clients.length > 0 && !stopped;
  if (stopped) return { label: "AI off", live, stopped };
  if (clients.length === 1) return { label: `AI ${clients[0].client ?? ""}`, live, stopped };
  if (clients.length > 1) return { label: `AI ${clients.length}`, live, stopped };
  return { label: "AI", live, stopped };
}

export function aiLeadLine(clients: AiClient[], stopped: boolean): string {
  if (stopped) return "AI control disabled";
  const names = clients.map((c) => c.client).filter((name) => typeof name === "string" && name !== "");
  return names.length > 0 ? names.join(", ") : "No AI connected";
}

export type StatusClass = "online" | "degraded" | "connecting" | "offline";

export function statusClass(state: string): StatusClass {
  switch (state) {
    case "ONLINE":
      return "online";
    case "DEGRADED":
    case "ERROR":
      return "degraded";
    case "CHECKING":
      return "connecting";
    default:
      return "offline";
  }
}

export function displayName(user: User | null | undefined): string {
  if (!user) return "";
  for (const candidate of [user.name, user.username, user.nickname, user.email]) {
    if (candidate) return candidate;
  }
  return "Account";
}

export function initials(text: string): string {
  const words = text.trim().split(/\s+/).filter((w) => w !== "");
  const letters = words
    .slice(0, 2)
    .map((w) => Array.from(w)[0].toUpperCase())
    .join("");
  return letters === "" ? "•" : letters;
}

export function activityMark(status: string): string {
  if (status === "success") return "✓";
  // Refused requests, by the user or by running out of time, are marked as failures.
  if (status === "error" || status === "denied" || status === "expired") return "×";
  return "●";
}

export function formatActivityTime(entry: Pick<ActivityEntry, "at">): string {
  return new Date(entry.at * 1000).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });
}
