// Records the native side would send, with overrides per test.
import { fallbackSettings } from "../store/state";
import type { AuthStatus, ConnectionSnapshot, Settings, TerminalInfo } from "../types";
import type { Handler } from "./fakeNative";

export function settings(overrides: Partial<Settings> = {}): Settings {
  return { ...fallbackSettings, restoreWorkspaces: true, ...overrides };
}

export function terminal(id: string, overrides: Partial<TerminalInfo> = {}): TerminalInfo {
  return {
    id,
    title: "Terminal",
    cwd: "/home/dev",
    shell: "/bin/bash",
    pid: 100,
    running: true,
    createdAt: "2026-12-16T10:00:00Z",
    exitCode: null,
    ...overrides,
  };
}

export const signedIn: AuthStatus = {
  authenticated: true,
  expired: false,
  source: "online",
  user: { id: "u1", email: "dev@example.com", name: "Dana Dev", username: null, nickname: null, picture: null, role: null },
};
export const signedOut: AuthStatus = { authenticated: false, expired: false, source: "none", user: null };
export const expired: AuthStatus = { authenticated: false, expired: true, source: "none", user: null };

export const online: ConnectionSnapshot = {
  state: "ONLINE",
  internet: "ONLINE",
  tavrin: "ONLINE",
  checkedAt: "2026-12-16T10:00:00Z",
  detail: "All reachable",
};

/** A native side whose terminal table behaves like the real one: create adds, close removes. */
type TableCommand =
  | "terminal_list"
  | "terminal_create"
  | "terminal_close"
  | "terminal_snapshot"
  | "terminal_resize"
  | "terminal_write"
  | "terminal_set_cwd"
  | "host_identity";
type TableHandlers = { [K in TableCommand]: Handler<K> };

export function terminalTable(initial: TerminalInfo[] = []): { list: TerminalInfo[]; handlers: TableHandlers } {
  const table = { list: [...initial], handlers: {} as TableHandlers };
  let next = 1;
  table.handlers = {
    terminal_list: () => [...table.list],
    terminal_create: (args) => {
      const request = (args?.request ?? {}) as Record<string, string>;
      const info = terminal(request.id ?? `new-${next++}`, {
        title: request.title ?? "Terminal",
        cwd: request.cwd ?? "/home/dev",
        shell: request.shell ?? "/bin/bash",
      });
      table.list.push(info);
      return info;
    },
    terminal_close: (args) => {
      table.list = table.list.filter((t) => t.id !== args?.id);
      return null;
    },
    terminal_snapshot: (args) => ({ info: terminal(String(args?.id)), output: "", seq: 0 }),
    terminal_resize: () => null,
    terminal_write: () => ({ written: 0, confirmation: null }),
    terminal_set_cwd: () => null,
    host_identity: () => ({ computerName: "devbox", serverName: "devbox", network: "eth0" }),
  };
  return table;
}
