// Five lines of diagnostics at the bottom left, while the debug setting is on.
import type { DebugInfo } from "../types";

export function debugLines(info: DebugInfo): string {
  const terminals = (info.terminals ?? [])
    .map((t) => `${t.id} pid=${t.pid ?? "-"} ${t.running ? "running" : "exited"}`)
    .join("\n");
  return [
    `version ${info.version}`,
    `auth ${info.authSource} authenticated=${info.authenticated === true}`,
    `shell ${info.shell}`,
    `internet ${info.connection?.internet} tavrin ${info.connection?.tavrin}`,
    `terminals ${terminals}`,
  ].join("\n");
}

export function DebugOverlay({ info }: { info: DebugInfo }) {
  return <pre className="debug-overlay">{debugLines(info)}</pre>;
}
