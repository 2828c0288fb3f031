// One wrapper per native command, named for what it does; the types come from the command map.
import { invoke } from "./bridge";
import type { CreateTerminalRequest, McpCallRequest, McpConnectRequest, SettingsPatch } from "./types";

export const commandApi = {
  sessionRestore: () => invoke("session_restore"),
  authLogin: () => invoke("auth_login"),
  authCancel: () => invoke("auth_cancel"),
  authLogout: () => invoke("auth_logout"),
  connectionSnapshot: () => invoke("connection_snapshot"),
  connectionRefresh: () => invoke("connection_refresh"),
  hostIdentity: () => invoke("host_identity"),
  terminalCreate: (request: CreateTerminalRequest) => invoke("terminal_create", { request }),
  terminalWrite: (id: string, data: string) => invoke("terminal_write", { id, data }),
  terminalResize: (id: string, cols: number, rows: number) => invoke("terminal_resize", { id, cols, rows }),
  terminalClose: (id: string, force: boolean) => invoke("terminal_close", { id, force }),
  terminalRestart: (id: string) => invoke("terminal_restart", { id }),
  terminalList: () => invoke("terminal_list"),
  terminalSnapshot: (id: string) => invoke("terminal_snapshot", { id }),
  terminalConfirm: (id: string, approve: boolean) => invoke("terminal_confirm", { id, approve }),
  terminalSetCwd: (id: string, cwd: string) => invoke("terminal_set_cwd", { id, cwd }),
  terminalAck: (id: string, count: number) => invoke("terminal_ack", { id, count }),
  settingsGet: () => invoke("settings_get"),
  settingsUpdate: (patch: SettingsPatch) => invoke("settings_update", { patch }),
  mcpList: () => invoke("mcp_list"),
  mcpConnect: (request: McpConnectRequest) => invoke("mcp_connect", { request }),
  mcpStart: (id: string) => invoke("mcp_start", { id }),
  mcpDisconnect: (id: string) => invoke("mcp_disconnect", { id }),
  mcpForget: (id: string) => invoke("mcp_forget", { id }),
  mcpCallTool: (request: McpCallRequest) => invoke("mcp_call_tool", { request }),
  appInfo: () => invoke("app_info"),
  debugInfo: () => invoke("debug_info"),
  agentStatus: () => invoke("agent_status"),
  aiStatus: () => invoke("ai_status"),
  aiActivity: () => invoke("ai_activity"),
  aiConfirm: (id: string, allow: boolean) => invoke("ai_confirm", { id, allow }),
  aiEmergencyStop: () => invoke("ai_emergency_stop"),
  aiResumeControl: () => invoke("ai_resume_control"),
};

/** Sends a command whose reply and failure nobody needs. */
export function fireAndForget(promise: Promise<unknown>): void {
  promise.catch(() => undefined);
}
