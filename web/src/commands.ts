// One typed wrapper per native command. Argument objects are written with their keys in
// the order the native side documents; it reads them by key.
import { invoke, type CommandName } from "./bridge";
import type {
  AgentStatusReport,
  AiStatus,
  ActivityEntry,
  AppInfo,
  AuthStatus,
  ConnectionSnapshot,
  CreateTerminalRequest,
  DebugInfo,
  HostIdentity,
  McpCallRequest,
  McpConnectRequest,
  McpServerView,
  Settings,
  SettingsPatch,
  TerminalInfo,
  TerminalSnapshot,
} from "./types";

export function callCommand<T>(name: CommandName, args?: object): Promise<T> {
  return invoke(name, args) as Promise<T>;
}

export const commandApi = {
  sessionRestore: () => callCommand<AuthStatus>("session_restore"),
  authLogin: () => callCommand<AuthStatus>("auth_login"),
  authCancel: () => callCommand<null>("auth_cancel"),
  authLogout: () => callCommand<AuthStatus>("auth_logout"),
  connectionSnapshot: () => callCommand<ConnectionSnapshot>("connection_snapshot"),
  connectionRefresh: () => callCommand<ConnectionSnapshot>("connection_refresh"),
  hostIdentity: () => callCommand<HostIdentity>("host_identity"),
  terminalCreate: (request: CreateTerminalRequest) => callCommand<TerminalInfo>("terminal_create", { request }),
  terminalWrite: (id: string, data: string) => callCommand<unknown>("terminal_write", { id, data }),
  terminalResize: (id: string, cols: number, rows: number) =>
    callCommand<null>("terminal_resize", { id, cols, rows }),
  terminalClose: (id: string, force: boolean) => callCommand<null>("terminal_close", { id, force }),
  terminalRestart: (id: string) => callCommand<TerminalInfo>("terminal_restart", { id }),
  terminalList: () => callCommand<TerminalInfo[]>("terminal_list"),
  terminalSnapshot: (id: string) => callCommand<TerminalSnapshot>("terminal_snapshot", { id }),
  terminalConfirm: (id: string, approve: boolean) => callCommand<null>("terminal_confirm", { id, approve }),
  terminalSetCwd: (id: string, cwd: string) => callCommand<null>("terminal_set_cwd", { id, cwd }),
  terminalAck: (id: string, count: number) => callCommand<null>("terminal_ack", { id, count }),
  settingsGet: () => callCommand<Settings>("settings_get"),
  settingsUpdate: (patch: SettingsPatch) => callCommand<Settings>("settings_update", { patch }),
  mcpList: () => callCommand<McpServerView[]>("mcp_list"),
  mcpConnect: (request: McpConnectRequest) => callCommand<McpServerView>("mcp_connect", { request }),
  mcpStart: (id: string) => callCommand<McpServerView>("mcp_start", { id }),
  mcpDisconnect: (id: string) => callCommand<null>("mcp_disconnect", { id }),
  mcpForget: (id: string) => callCommand<null>("mcp_forget", { id }),
  mcpCallTool: (request: McpCallRequest) => callCommand<unknown>("mcp_call_tool", { request }),
  appInfo: () => callCommand<AppInfo>("app_info"),
  debugInfo: () => callCommand<DebugInfo>("debug_info"),
  agentStatus: () => callCommand<AgentStatusReport>("agent_status"),
  aiStatus: () => callCommand<AiStatus>("ai_status"),
  aiActivity: () => callCommand<ActivityEntry[]>("ai_activity"),
  aiConfirm: (id: string, allow: boolean) => callCommand<null>("ai_confirm", { id, allow }),
  aiEmergencyStop: () => callCommand<null>("ai_emergency_stop"),
  aiResumeControl: () => callCommand<null>("ai_resume_control"),
};

/** Sends a command whose reply and failure nobody needs. */
export function fireAndForget(promise: Promise<unknown>): void {
  promise.catch(() => undefined);
}
