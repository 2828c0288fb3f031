// The one door to the native side: command and event names as closed unions, and the
// page-side API the desktop injects as window.__VELMORA__. No other module touches it.

export type CommandName =
  | "session_restore"
  | "auth_login"
  | "auth_cancel"
  | "auth_logout"
  | "connection_snapshot"
  | "connection_refresh"
  | "host_identity"
  | "terminal_create"
  | "terminal_write"
  | "terminal_resize"
  | "terminal_close"
  | "terminal_restart"
  | "terminal_list"
  | "terminal_snapshot"
  | "terminal_confirm"
  | "terminal_set_cwd"
  | "terminal_ack"
  | "settings_get"
  | "settings_update"
  | "mcp_list"
  | "mcp_connect"
  | "mcp_start"
  | "mcp_disconnect"
  | "mcp_forget"
  | "mcp_call_tool"
  | "app_info"
  | "debug_info"
  | "agent_status"
  | "ai_status"
  | "ai_activity"
  | "ai_confirm"
  | "ai_emergency_stop"
  | "ai_resume_control";

export type EventName = "terminal-event" | "control-event" | "connection-changed";

export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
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
  invoke(name: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (e: BridgeEvent) => void): Promise<Unlisten>;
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
export function invoke(name: CommandName, args?: object): Promise<unknown> {
  try {
    return args === undefined ? native().invoke(name) : native().invoke(name, args);
  } catch (error) {
    return Promise.reject(error);
  }
}

export function listen<T>(event: EventName, handler: (e: BridgeEvent<T>) => void): Promise<Unlisten> {
  try {
    return native().listen(event, handler as (e: BridgeEvent) => void);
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
