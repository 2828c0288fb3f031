// The one door to the native side: every command name with its argument and reply types, every
// event name with its payload type, and the page-side API the desktop injects as
// window.__VELMORA__. No other module touches it.
import type {
  ActivityEntry,
  AgentStatusReport,
  AiStatus,
  AppInfo,
  AuthStatus,
  ConnectionSnapshot,
  ControlEvent,
  CreateTerminalRequest,
  DebugInfo,
  HostIdentity,
  McpCallRequest,
  McpConnectRequest,
  McpServerView,
  Settings,
  SettingsPatch,
  TerminalEvent,
  TerminalInfo,
  TerminalSnapshot,
} from "./types";

// Each row's value is empty; its type carries the argument object and the reply (or payload). The rows are
// values so that the names exist at run time too, for the check against the native table.
interface Row<Args, Reply> {
  args?: [Args];
  reply?: [Reply];
}
function row<Args, Reply>(): Row<Args, Reply> {
  return {};
}
function event<Payload>(): { payload?: [Payload] } {
  return {};
}

/**
 * Every native command with its argument object and its reply. The argument objects are
 * written with their keys in the order the native side documents; it reads them by key.
 */
const commands = {
  session_restore: row<undefined, AuthStatus>(),
  auth_login: row<undefined, AuthStatus>(),
  auth_cancel: row<undefined, null>(),
  auth_logout: row<undefined, AuthStatus>(),
  connection_snapshot: row<undefined, ConnectionSnapshot>(),
  connection_refresh: row<undefined, ConnectionSnapshot>(),
  host_identity: row<undefined, HostIdentity>(),
  terminal_create: row<{ request: CreateTerminalRequest }, TerminalInfo>(),
  terminal_write: row<{ id: string; data: string }, unknown>(),
  terminal_resize: row<{ id: string; cols: number; rows: number }, null>(),
  terminal_close: row<{ id: string; force: boolean }, null>(),
  terminal_restart: row<{ id: string }, TerminalInfo>(),
  terminal_list: row<undefined, TerminalInfo[]>(),
  terminal_snapshot: row<{ id: string }, TerminalSnapshot>(),
  terminal_confirm: row<{ id: string; approve: boolean }, null>(),
  terminal_set_cwd: row<{ id: string; cwd: string }, null>(),
  terminal_ack: row<{ id: string; count: number }, null>(),
  settings_get: row<undefined, Settings>(),
  settings_update: row<{ patch: SettingsPatch }, Settings>(),
  mcp_list: row<undefined, McpServerView[]>(),
  mcp_connect: row<{ request: McpConnectRequest }, McpServerView>(),
  mcp_start: row<{ id: string }, McpServerView>(),
  mcp_disconnect: row<{ id: string }, null>(),
  mcp_forget: row<{ id: string }, null>(),
  mcp_call_tool: row<{ request: McpCallRequest }, unknown>(),
  app_info: row<undefined, AppInfo>(),
  debug_info: row<undefined, DebugInfo>(),
  agent_status: row<undefined, AgentStatusReport>(),
  ai_status: row<undefined, AiStatus>(),
  ai_activity: row<undefined, ActivityEntry[]>(),
  ai_confirm: row<{ id: string; allow: boolean }, null>(),
  ai_emergency_stop: row<undefined, null>(),
  ai_resume_control: row<undefined, null>(),
};

export type CommandMap = typeof commands;
export type CommandName = keyof CommandMap;
export type CommandArgs<K extends CommandName> = NonNullable<CommandMap[K]["args"]>[0];
export type CommandReply<K extends CommandName> = NonNullable<CommandMap[K]["reply"]>[0];
export const commandNames: readonly string[] = Object.keys(commands);
/** The rest of a call after the name: nothing for a command without arguments. */
export type CommandArgList<K extends CommandName> = CommandArgs<K> extends undefined ? [] : [args: CommandArgs<K>];

/** Every native event with its payload. */
const events = {
  "terminal-event": event<TerminalEvent>(),
  "control-event": event<ControlEvent>(),
  "connection-changed": event<ConnectionSnapshot>(),
};

export type EventName = keyof typeof events;
export type EventMap = { [K in EventName]: NonNullable<(typeof events)[K]["payload"]>[0] };
export const eventNames: readonly string[] = Object.keys(events);

export interface BridgeEvent<K extends EventName = EventName> {
  event: K;
  payload: EventMap[K];
}

export type Unlisten = () => void;

export interface NativeWindow {
  close(): Promise<void>;
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  startDragging(): Promise<void>;
  scaleFactor(): Promise<number>;
  innerSize(): Promise<{ width: number; height: number }>;
  outerPosition(): Promise<{ x: number; y: number }>;
  isMaximized(): Promise<boolean>;
  onResized(handler: (size: { width: number; height: number }) => void): Promise<Unlisten>;
  onMoved(handler: (pos: { x: number; y: number }) => void): Promise<Unlisten>;
}

export interface NativeApi {
  invoke<K extends CommandName>(name: K, ...args: CommandArgList<K>): Promise<CommandReply<K>>;
  listen<K extends EventName>(event: K, handler: (e: BridgeEvent<K>) => void): Promise<Unlisten>;
  window: NativeWindow;
}

declare global {
  interface Window {
    __VELMORA__?: NativeApi;
  }
}

function native(): NativeApi {
  const api = window.__VELMORA__;
  if (!api) throw new Error("Native bridge missing");
  return api;
}

/** Invokes a native command; rejects with whatever the shell delivered (see toAppError). */
export function invoke<K extends CommandName>(name: K, ...args: CommandArgList<K>): Promise<CommandReply<K>> {
  try {
    return native().invoke(name, ...args);
  } catch (error) {
    return Promise.reject(error);
  }
}

export function listen<K extends EventName>(event: K, handler: (e: BridgeEvent<K>) => void): Promise<Unlisten> {
  try {
    return native().listen(event, handler);
  } catch (error) {
    return Promise.reject(error);
  }
}

/** The page's own window; every call is best effort, since window operations are never reported. */
export const appWindow: NativeWindow = {
  close: () => native().window.close(),
  minimize: () => native().window.minimize(),
  toggleMaximize: () => native().window.toggleMaximize(),
  startDragging: () => native().window.startDragging(),
  scaleFactor: () => native().window.scaleFactor(),
  innerSize: () => native().window.innerSize(),
  outerPosition: () => native().window.outerPosition(),
  isMaximized: () => native().window.isMaximized(),
  onResized: (handler) => native().window.onResized(handler),
  onMoved: (handler) => native().window.onMoved(handler),
};
