// Records the native side sends and receives, as the desktop commands and events carry them.

export type Theme = "dark" | "light";
export type Phase = "boot" | "login" | "expired" | "desktop" | "fatal";
export type AiPermission = "read-only" | "safe" | "confirm" | "full-control";

export interface AppError {
  code: string;
  message: string;
}

export interface SavedWorkspace {
  id: string;
  title: string;
  cwd: string | null;
  shell: string | null;
  createdAt?: string | number | null;
}

export interface WindowGeometry {
  width: number;
  height: number;
  x: number | null;
  y: number | null;
  maximized: boolean;
}

export interface Settings {
  theme: Theme;
  debug: boolean;
  fontSize: number;
  shell: string | null;
  defaultCwd: string | null;
  restoreWorkspaces: boolean;
  workspaces: SavedWorkspace[];
  activeWorkspace: string | null;
  window: WindowGeometry;
  mcpServers: unknown[];
  aiMcp: boolean;
  aiPermission: AiPermission | "";
  aiScreenshots: boolean;
  aiClipboard: boolean;
}

export type SettingsPatch = Partial<Omit<Settings, "window">> & { window?: WindowGeometry };

export interface User {
  id?: string | null;
  email?: string | null;
  name?: string | null;
  username?: string | null;
  nickname?: string | null;
  picture?: string | null;
  role?: string | null;
}

export interface AuthStatus {
  authenticated: boolean;
  expired: boolean;
  source: "online" | "local" | "none";
  user: User | null;
}

export interface ConnectionSnapshot {
  state: string;
  internet: string;
  tavrin: string;
  checkedAt: string | number | null;
  detail: string;
}

export interface TerminalInfo {
  id: string;
  title: string;
  cwd: string;
  shell: string;
  pid: number | null;
  running: boolean;
  createdAt: string | number;
  exitCode: number | null;
}

export interface TerminalSnapshot {
  info: TerminalInfo;
  output: string;
  seq: number;
}

export interface CreateTerminalRequest {
  id?: string;
  title?: string;
  cwd?: string;
  shell?: string;
}

export interface AiClient {
  client: string;
  [key: string]: unknown;
}

export interface ActivityEntry {
  at: number;
  client: string;
  action: string;
  workspace: string;
  status: string;
}

export interface AiConfirmation {
  id: string;
  client: string;
  action: string;
  workspace: string;
  command: string;
  /** The request's risk class (3 is destructive), when the event carries it. */
  risk?: number;
}

export interface McpTool {
  name: string;
  description?: string | null;
}

export interface McpServerView {
  id: string;
  name: string;
  command: string;
  args: string[];
  status: string;
  tools: McpTool[];
  message: string | null;
  running: boolean;
}

export interface McpConnectRequest {
  name: string;
  command: string;
  args: string[];
  env: Record<string, string>;
}

export interface McpCallRequest {
  id: string;
  name: string;
  arguments: unknown;
  confirmed: boolean;
  acknowledgedDanger: boolean;
}

export interface AppInfo {
  name: string;
  version: string;
  platform: string;
  arch?: string;
  mode?: string;
  config: {
    authUrl: string;
    apiUrl?: string;
    appId: string;
    secretConfigured?: boolean;
    redirectUri: string;
    callbackPort?: number;
    agentConfigured?: boolean;
  };
  shortcuts: { keys: string; action: string }[];
}

export interface AgentStatusReport {
  local?: { detail?: string | null } | null;
  tavrin?: { detail?: string | null } | null;
}

export interface HostIdentity {
  computerName: string;
  serverName: string;
  network: string;
}

export interface AiStatus {
  clients?: AiClient[] | null;
  emergencyStop?: unknown;
  [key: string]: unknown;
}

export interface DebugInfo {
  version: string;
  connection: ConnectionSnapshot;
  authSource: string;
  authenticated: boolean;
  shell: string;
  terminals: TerminalInfo[];
  mcp?: McpServerView[];
  appId?: string;
  secretConfigured?: boolean;
}

export type TerminalEvent =
  | { type: "output"; id: string; seq: number; data: string }
  | { type: "cwd"; id: string; cwd: string }
  | { type: "confirm"; id: string; command: string }
  | { type: "exit"; id: string; code: number | null };

export type ControlEvent =
  | { type: "workspace"; info: TerminalInfo; focus: boolean }
  | ({ type: "confirm" } & AiConfirmation)
  | { type: "activity"; entry: ActivityEntry }
  | { type: "status" };
