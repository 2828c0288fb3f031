// The store's state record, its starting values, and the settings used when none can be read.
import type {
  ActivityEntry,
  AiClient,
  AiConfirmation,
  AuthStatus,
  ConnectionSnapshot,
  Phase,
  Settings,
  TerminalInfo,
} from "../types";

export const emptySession: AuthStatus = { authenticated: false, expired: false, source: "none", user: null };

export const initialConnection: ConnectionSnapshot = {
  state: "CHECKING",
  internet: "CHECKING",
  tavrin: "UNKNOWN",
  checkedAt: null,
  detail: "Checking connectivity",
};

export const fallbackSettings: Settings = {
  theme: "dark",
  debug: false,
  fontSize: 13,
  shell: null,
  defaultCwd: null,
  restoreWorkspaces: true,
  workspaces: [],
  activeWorkspace: null,
  window: { width: 1280, height: 800, x: null, y: null, maximized: false },
  mcpServers: [],
  aiMcp: true,
  aiPermission: "confirm",
  aiScreenshots: false,
  aiClipboard: false,
};

export interface AppState {
  phase: Phase;
  fatalMessage: string | null;
  authBusy: boolean;
  authError: string | null;
  session: AuthStatus;
  connection: ConnectionSnapshot;
  settings: Settings | null;
  workspaces: TerminalInfo[];
  activeId: string | null;
  generations: Record<string, number>;
  /** The workspace whose terminal takes the keyboard: one the user just made, restarted or went back to. */
  focusId: string | null;
  /** Counts the requests to move the keyboard, so asking again for the same tile still moves it. */
  focusSerial: number;
  servicesOpen: boolean;
  aboutOpen: boolean;
  aiOpen: boolean;
  /** The AI panel was opened by a request, not by the user: it leaves the keyboard where it is. */
  aiAutoOpened: boolean;
  aiClients: AiClient[];
  aiActivity: ActivityEntry[];
  aiStopped: boolean;
  aiConfirm: AiConfirmation | null;
  /** Says that the last confirmation ran out unanswered and was refused by the native side. */
  aiConfirmNote: string | null;
  notice: string | null;
}

export const initialState: AppState = {
  phase: "boot",
  fatalMessage: null,
  authBusy: false,
  authError: null,
  session: emptySession,
  connection: initialConnection,
  settings: null,
  workspaces: [],
  activeId: null,
  generations: {},
  focusId: null,
  focusSerial: 0,
  servicesOpen: false,
  aboutOpen: false,
  aiOpen: false,
  aiAutoOpened: false,
  aiClients: [],
  aiActivity: [],
  aiStopped: false,
  aiConfirm: null,
  aiConfirmNote: null,
  notice: null,
};

export function phaseForSession(session: AuthStatus): Phase {
  if (session.authenticated === true) return "desktop";
  if (session.expired === true) return "expired";
  return "login";
}

/** Upserts by id, so a terminal is never listed twice. */
export function upsertWorkspace(list: TerminalInfo[], info: TerminalInfo): TerminalInfo[] {
  const index = list.findIndex((w) => w.id === info.id);
  if (index < 0) return [...list, info];
  const next = list.slice();
  next[index] = info;
  return next;
}

export const ACTIVITY_LIMIT = 40;
export const NOTICE_MS = 4200;
export const GEOMETRY_SAVE_DELAY_MS = 400;
/** The native side refuses an unanswered AI confirmation after this long (checked against it). */
export const CONFIRM_EXPIRY_MS = 45_000;

export function expiredConfirmationNote(confirm: AiConfirmation): string {
  const action = confirm.action || "the action";
  return `The request to run ${action} expired after ${CONFIRM_EXPIRY_MS / 1000} seconds without an answer and was refused.`;
}

/**
 * The listed terminals with the saved workspaces first, in their saved order; the rest keep the
 * list's order after them. The native registry lists by id, so without this the tiles would
 * shuffle at every start.
 */
export function inSavedOrder(list: TerminalInfo[], saved: { id: string }[]): TerminalInfo[] {
  const rank = new Map(saved.map((workspace, index) => [workspace.id, index]));
  const position = (info: TerminalInfo, index: number) => rank.get(info.id) ?? saved.length + index;
  return list
    .map((info, index) => ({ info, key: position(info, index) }))
    .sort((a, b) => a.key - b.key)
    .map((entry) => entry.info);
}

/** The tile that takes a closing tile's place: the next one, or the previous when it was last. */
export function neighbourOf(list: TerminalInfo[], id: string): string | null {
  const index = list.findIndex((w) => w.id === id);
  if (index < 0) return null;
  return list[index + 1]?.id ?? list[index - 1]?.id ?? null;
}

/** The saved workspaces that are not running yet, in their saved order. */
export function missingSaved<T extends { id: string }>(saved: T[], list: TerminalInfo[]): T[] {
  const running = new Set(list.map((w) => w.id));
  return saved.filter((workspace) => !running.has(workspace.id));
}
