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

/**
 * Every native command with its argument object and its reply. The keys are the native
 * command table's names, checked against it by a test; the argument objects are written
 * with their keys in the order the native side documents, and it reads them by key.
 */
export interface CommandMap {
  session_restore: { args: undefined; reply: AuthStatus };
  auth_login: { args: undefined; reply: AuthStatus };
  auth_cancel: { args: undefined; reply: null };
  auth_logout: { args: undefined; reply: AuthStatus };
  connection_snapshot: { args: undefined; reply: ConnectionSnapshot };
  connection_refresh: { args: undefined; reply: ConnectionSnapshot };
  host_identity: { args: undefined; reply: HostIdentity };
  terminal_create: { args: { request: CreateTerminalRequest }; reply: TerminalInfo };
  terminal_write: { args: { id: string; data: string }; reply: unknown };
  terminal_resize: { args: { id: string; cols: number; rows: number }; reply: null };
  terminal_close: { args: { id: string; force: boolean }; reply: null };
  terminal_restart: { args: { id: string }; reply: TerminalInfo };
  terminal_list: { args: undefined; reply: TerminalInfo[] };
  terminal_snapshot: { args: { id: string }; reply: TerminalSnapshot };
  terminal_confirm: { args: { id: string; approve: boolean }; reply: null };
  terminal_set_cwd: { args: { id: string; cwd: string }; reply: null };
  settings_get: { args: undefined; reply: Settings };
  settings_update: { args: { patch: SettingsPatch }; reply: Settings };
  mcp_list: { args: undefined; reply: McpServerView[] };
  mcp_connect: { args: { request: McpConnectRequest }; reply: McpServerView };
  mcp_start: { args: { id: string }; reply: McpServerView };
  mcp_disconnect: { args: { id: string }; reply: null };
  mcp_forget: { args: { id: string }; reply: null };
  mcp_call_tool: { args: { request: McpCallRequest }; reply: unknown };
  app_info: { args: undefined; reply: AppInfo };
  debug_info: { args: undefined; reply: DebugInfo };
  agent_status: { args: undefined; reply: AgentStatusReport };
  ai_status: { args: undefined; reply: AiStatus };
  ai_activity: { args: undefined; reply: ActivityEntry[] };
  ai_confirm: { args: { id: string; allow: boolean }; reply: null };
  ai_emergency_stop: { args: undefined; reply: null };
  ai_resume_control: { args: undefined; reply: null };
}

export type CommandName = keyof CommandMap;
export type CommandArgs<K extends CommandName> = CommandMap[K]["args"];
export type CommandReply<K extends CommandName> = CommandMap[K]["reply"];
/** The rest of a call after the name: nothing for a command without arguments. */
export type CommandArgList<K extends CommandName> = CommandArgs<K> extends undefined ? [] : [args: CommandArgs<K>];

/** Every native event with its payload; the names are checked against the native side's. */
export interface EventMap {
  "terminal-event": TerminalEvent;
  "control-event": ControlEvent;
  "connection-changed": ConnectionSnapshot;
}

export type EventName = keyof EventMap;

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
