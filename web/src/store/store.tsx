// The one store: state, typed actions, the boot sequence, the three event subscriptions,
// the toast timer, the confirmation expiry and the debounced window-geometry saves.
import { createContext, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { appWindow, listen, type EventMap, type Unlisten } from "../bridge";
import { commandApi, fireAndForget } from "../commands";
import { toAppError } from "../errors";
import { applyTheme } from "../theme";
import type {
  ActivityEntry,
  AgentStatusReport,
  AppInfo,
  ControlEvent,
  CreateTerminalRequest,
  DebugInfo,
  HostIdentity,
  McpCallRequest,
  McpConnectRequest,
  McpServerView,
  Settings,
  SettingsPatch,
  TerminalInfo,
} from "../types";
import {
  ACTIVITY_LIMIT,
  CONFIRM_EXPIRY_MS,
  GEOMETRY_SAVE_DELAY_MS,
  NOTICE_MS,
  expiredConfirmationNote,
  fallbackSettings,
  inSavedOrder,
  initialState,
  missingSaved,
  neighbourOf,
  phaseForSession,
  upsertWorkspace,
  type AppState,
} from "./state";
import { installShortcuts } from "./shortcuts";

export interface AppActions {
  signIn(): Promise<void>;
  cancelSignIn(): void;
  workOffline(): Promise<void>;
  logout(): Promise<void>;
  retryBoot(): Promise<void>;
  createWorkspace(): Promise<void>;
  focusWorkspace(id: string): Promise<void>;
  noteCwd(id: string, cwd: string): void;
  removeWorkspace(id: string): void;
  noteRestart(info: TerminalInfo): void;
  noteExit(id: string, code: number | null): void;
  toggleTheme(): Promise<void>;
  toggleServices(): void;
  toggleAbout(): void;
  toggleAi(): Promise<void>;
  confirmAi(allow: boolean): void;
  stopAi(): Promise<void>;
  resumeAi(): Promise<void>;
  updateSettings(patch: SettingsPatch): Promise<void>;
  reportError(message: string): void;
  /** Closes a workspace's shell; rejects with the native failure (a busy shell's asks first). */
  closeWorkspace(id: string, force: boolean): Promise<void>;
  /** Starts a workspace's shell again; rejects with the native failure. */
  restartWorkspace(id: string): Promise<void>;
  /** Answers a destructive command the workspace's shell holds back. */
  answerHeldCommand(id: string, approve: boolean): void;
  /** The services panel's calls: it shows their replies and failures itself. */
  loadServices(): Promise<ServicesOverview>;
  connectServer(request: McpConnectRequest): Promise<void>;
  startServer(id: string): Promise<void>;
  disconnectServer(id: string): Promise<void>;
  forgetServer(id: string): Promise<void>;
  callServerTool(request: McpCallRequest): Promise<unknown>;
  refreshConnection(): void;
  /** What the panels and the title bar show, fetched when they need it. */
  fetchAppInfo(): Promise<AppInfo>;
  fetchHostIdentity(): Promise<HostIdentity>;
  fetchDebugInfo(): Promise<DebugInfo>;
}

export interface ServicesOverview {
  servers: McpServerView[];
  agent: AgentStatusReport;
  info: AppInfo;
}

export type AppStore = AppState & AppActions;

const AppStoreContext = createContext<AppStore | null>(null);

export function useAppStore(): AppStore {
  const store = useContext(AppStoreContext);
  if (!store) throw new Error("AppStore missing");
  return store;
}

function withoutEmpty(request: Record<string, string | null | undefined>): CreateTerminalRequest {
  const out: Record<string, string> = {};
  for (const [key, value] of Object.entries(request)) {
    if (value !== undefined && value !== null && value !== "") out[key] = value;
  }
  return out;
}

/** The store's engine, independent of React so that its timers and subscriptions have one owner. */
export class AppController {
  state: AppState = initialState;
  readonly actions: AppActions;
  private listeners = new Set<() => void>();
  private noticeTimer: ReturnType<typeof setTimeout> | null = null;
  private confirmTimer: ReturnType<typeof setTimeout> | null = null;
  private geometryTimer: ReturnType<typeof setTimeout> | null = null;
  private bootRun = 0;
  private restoredSaved = false;
  private unlisteners: Unlisten[] = [];
  private disposed = false;

  constructor() {
    this.actions = {
      signIn: () => this.signIn(),
      cancelSignIn: () => {
        fireAndForget(commandApi.authCancel());
        this.set({ authBusy: false });
      },
      workOffline: async () => {
        this.set({ authError: null, authBusy: false });
        await this.enterDesktop();
      },
      logout: () => this.logout(),
      retryBoot: () => this.boot(),
      createWorkspace: () => this.createWorkspace(),
      focusWorkspace: (id) => this.focusWorkspace(id),
      noteCwd: (id, cwd) =>
        this.set((s) => ({ workspaces: s.workspaces.map((w) => (w.id === id ? { ...w, cwd } : w)) })),
      removeWorkspace: (id) => this.removeWorkspace(id),
      noteRestart: (info) =>
        this.set((s) => ({
          generations: { ...s.generations, [info.id]: (s.generations[info.id] ?? 0) + 1 },
          workspaces: s.workspaces.map((w) => (w.id === info.id ? info : w)),
          focusId: info.id,
          focusSerial: s.focusSerial + 1,
        })),
      noteExit: (id, code) =>
        this.set((s) => ({
          workspaces: s.workspaces.map((w) =>
            w.id === id && (w.running || w.exitCode !== code) ? { ...w, running: false, exitCode: code } : w,
          ),
        })),
      toggleTheme: () => this.toggleTheme(),
      // One side panel at a time: opening one closes the other.
      toggleServices: () =>
        this.set((s) => (s.servicesOpen ? { servicesOpen: false } : { servicesOpen: true, aiOpen: false, aiConfirmNote: null })),
      toggleAbout: () => this.set((s) => ({ aboutOpen: !s.aboutOpen })),
      toggleAi: () => this.toggleAi(),
      confirmAi: (allow) => this.confirmAi(allow),
      stopAi: () => this.stopAi(),
      resumeAi: () => this.resumeAi(),
      updateSettings: (patch) => this.updateSettings(patch),
      reportError: (message) => this.showNotice(message),
      closeWorkspace: async (id, force) => {
        await commandApi.terminalClose(id, force);
        this.actions.removeWorkspace(id);
      },
      restartWorkspace: async (id) => {
        this.actions.noteRestart(await commandApi.terminalRestart(id));
      },
      answerHeldCommand: (id, approve) => fireAndForget(commandApi.terminalConfirm(id, approve)),
      loadServices: async () => {
        const [servers, agent, info] = await Promise.all([commandApi.mcpList(), commandApi.agentStatus(), commandApi.appInfo()]);
        return { servers, agent, info };
      },
      connectServer: async (request) => {
        await commandApi.mcpConnect(request);
      },
      startServer: async (id) => {
        await commandApi.mcpStart(id);
      },
      disconnectServer: async (id) => {
        await commandApi.mcpDisconnect(id);
      },
      forgetServer: async (id) => {
        await commandApi.mcpForget(id);
      },
      callServerTool: (request) => commandApi.mcpCallTool(request),
      refreshConnection: () => fireAndForget(commandApi.connectionRefresh()),
      fetchAppInfo: () => commandApi.appInfo(),
      fetchHostIdentity: () => commandApi.hostIdentity(),
      fetchDebugInfo: () => commandApi.debugInfo(),
    };
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  set(change: Partial<AppState> | ((s: AppState) => Partial<AppState>)): void {
    if (this.disposed) return;
    const patch = typeof change === "function" ? change(this.state) : change;
    const changed = (Object.keys(patch) as (keyof AppState)[]).some((key) => patch[key] !== this.state[key]);
    if (!changed) return;
    this.state = { ...this.state, ...patch };
    for (const listener of this.listeners) listener();
  }

  /** Starts the subscriptions and the first boot; called once when the provider mounts. */
  start(): void {
    this.follow("connection-changed", (payload) => this.set({ connection: payload }));
    this.follow("control-event", (payload) => this.onControlEvent(payload));
    this.watchGeometry();
    void this.boot();
  }

  dispose(): void {
    this.disposed = true;
    for (const unlisten of this.unlisteners) unlisten();
    this.unlisteners = [];
    for (const timer of [this.noticeTimer, this.confirmTimer, this.geometryTimer]) {
      if (timer !== null) clearTimeout(timer);
    }
    this.listeners.clear();
  }

  private keep(registration: Promise<Unlisten>): void {
    registration
      .then((unlisten) => {
        if (this.disposed) unlisten();
        else this.unlisteners.push(unlisten);
      })
      .catch(() => undefined);
  }

  private follow<K extends "connection-changed" | "control-event">(event: K, handler: (payload: EventMap[K]) => void): void {
    this.keep(
      listen(event, (e) => {
        if (e === null || e === undefined || e.payload === null || e.payload === undefined) return;
        handler(e.payload);
      }),
    );
  }

  showNotice(text: string): void {
    if (this.noticeTimer !== null) clearTimeout(this.noticeTimer);
    // A repeated identical text still restarts its full display time.
    this.set({ notice: null });
    this.set({ notice: text });
    this.noticeTimer = setTimeout(() => {
      this.noticeTimer = null;
      this.set({ notice: null });
    }, NOTICE_MS);
  }

  private fail(error: unknown): void {
    this.showNotice(toAppError(error).message);
  }

  async boot(): Promise<void> {
    const run = ++this.bootRun;
    const current = () => run === this.bootRun && !this.disposed;
    this.set({ phase: "boot", fatalMessage: null });
    try {
      const settings = await commandApi.settingsGet();
      if (!current()) return;
      applyTheme(settings.theme);
      this.set({ settings });
      const [session, connection] = await Promise.all([commandApi.sessionRestore(), commandApi.connectionSnapshot()]);
      if (!current()) return;
      const phase = phaseForSession(session);
      this.set({ session, connection, phase });
      if (phase === "desktop") await this.loadWorkspaces(settings);
    } catch (error) {
      if (!current()) return;
      this.set({ fatalMessage: toAppError(error).message, phase: "fatal" });
    }
  }

  private async enterDesktop(): Promise<void> {
    this.set({ phase: "desktop" });
    let settings = this.state.settings;
    if (!settings) {
      try {
        settings = await commandApi.settingsGet();
        applyTheme(settings.theme);
      } catch {
        settings = fallbackSettings;
      }
      this.set({ settings });
    }
    try {
      await this.loadWorkspaces(settings);
    } catch (error) {
      this.fail(error);
    }
  }

  private async loadWorkspaces(settings: Settings): Promise<void> {
    let list = await commandApi.terminalList();
    const saved = settings.workspaces ?? [];
    // Once per start: a workspace an AI made before the grid showed joins the saved ones
    // rather than standing in for them.
    const missing = this.restoredSaved || !settings.restoreWorkspaces ? [] : missingSaved(saved, list);
    this.restoredSaved = true;
    if (missing.length > 0) {
      for (const workspace of missing) {
        try {
          await commandApi.terminalCreate(
            withoutEmpty({ id: workspace.id, title: workspace.title, cwd: workspace.cwd, shell: workspace.shell }),
          );
        } catch (error) {
          this.fail(error);
        }
      }
      list = await commandApi.terminalList();
    }
    list = inSavedOrder(list, saved);
    const shown = (id: string | null | undefined) => (id && list.some((w) => w.id === id) ? id : null);
    this.set((s) => {
      const activeId = shown(s.activeId) ?? shown(settings.activeWorkspace) ?? list[0]?.id ?? null;
      // The user comes back to the tile they were in, with the keyboard.
      return { workspaces: list, activeId, focusId: activeId, focusSerial: s.focusSerial + 1 };
    });
  }

  /** Moves the keyboard to a workspace's terminal (the tile takes it when it shows). */
  private requestKeyboard(id: string | null): void {
    if (id === null) return;
    this.set((s) => ({ focusId: id, focusSerial: s.focusSerial + 1 }));
  }

  private removeWorkspace(id: string): void {
    const before = this.state;
    const wasActive = before.activeId === id;
    const next = wasActive ? neighbourOf(before.workspaces, id) : before.activeId;
    this.set((s) => ({
      workspaces: s.workspaces.filter((w) => w.id !== id),
      activeId: next,
      focusId: s.focusId === id ? null : s.focusId,
    }));
    // The keyboard was in the closed tile: it goes to the one that takes its place.
    if (wasActive && next !== null) {
      this.requestKeyboard(next);
      fireAndForget(commandApi.settingsUpdate({ activeWorkspace: next }));
    }
  }

  private async signIn(): Promise<void> {
    this.set({ authBusy: true, authError: null });
    try {
      const session = await commandApi.authLogin();
      this.set({ session });
      await this.enterDesktop();
    } catch (error) {
      const failure = toAppError(error);
      if (failure.code !== "AUTH_CANCELLED") this.set({ authError: failure.message });
    } finally {
      this.set({ authBusy: false });
    }
  }

  private async logout(): Promise<void> {
    try {
      const session = await commandApi.authLogout();
      this.set({ session, phase: "login", servicesOpen: false });
    } catch (error) {
      this.fail(error);
    }
  }

  private async createWorkspace(): Promise<void> {
    const settings = this.state.settings;
    try {
      const info = await commandApi.terminalCreate(
        withoutEmpty({ title: "Terminal", cwd: settings?.defaultCwd, shell: settings?.shell }),
      );
      this.set((s) => ({
        workspaces: upsertWorkspace(s.workspaces, info),
        activeId: info.id,
        focusId: info.id,
        focusSerial: s.focusSerial + 1,
      }));
      fireAndForget(commandApi.settingsUpdate({ activeWorkspace: info.id }));
    } catch (error) {
      this.fail(error);
    }
  }

  private async focusWorkspace(id: string): Promise<void> {
    this.set({ activeId: id });
    try {
      const settings = await commandApi.settingsUpdate({ activeWorkspace: id });
      this.set({ settings });
    } catch {
      // Focus is already shown; a lost save only affects the next start.
    }
  }

  private async toggleTheme(): Promise<void> {
    const current = this.state.settings?.theme ?? "dark";
    const next = current === "dark" ? "light" : "dark";
    applyTheme(next);
    await this.updateSettings({ theme: next });
  }

  private async updateSettings(patch: SettingsPatch): Promise<void> {
    try {
      const settings = await commandApi.settingsUpdate(patch);
      this.set({ settings });
      if (patch.theme !== undefined) applyTheme(settings.theme);
    } catch (error) {
      this.fail(error);
    }
  }

  private async refreshAiStatus(): Promise<void> {
    try {
      const status = await commandApi.aiStatus();
      this.set({ aiClients: status.clients ?? [], aiStopped: Boolean(status.emergencyStop) });
    } catch {
      // The panel keeps what it showed.
    }
  }

  private async refreshAiActivity(): Promise<void> {
    try {
      const entries = await commandApi.aiActivity();
      this.set({ aiActivity: [...entries].reverse() });
    } catch {
      // As above.
    }
  }

  private async toggleAi(): Promise<void> {
    const closing = this.state.aiOpen;
    this.set(
      closing
        ? { aiOpen: false, aiConfirmNote: null }
        : { aiOpen: true, aiAutoOpened: false, aiConfirmNote: null, servicesOpen: false },
    );
    await Promise.all([this.refreshAiStatus(), this.refreshAiActivity()]);
  }

  private clearConfirmTimer(): void {
    if (this.confirmTimer !== null) clearTimeout(this.confirmTimer);
    this.confirmTimer = null;
  }

  private confirmAi(allow: boolean): void {
    const pending = this.state.aiConfirm;
    if (!pending) return;
    fireAndForget(commandApi.aiConfirm(pending.id, allow));
    this.clearConfirmTimer();
    this.set({ aiConfirm: null, aiConfirmNote: null });
    // The answer's button goes with the card: the keyboard goes back to the user's tile.
    this.requestKeyboard(this.state.activeId);
  }

  private async stopAi(): Promise<void> {
    try {
      await commandApi.aiEmergencyStop();
      this.set({ aiStopped: true, aiClients: [] });
      this.showNotice("AI control disabled. Terminals keep running.");
    } catch (error) {
      this.fail(error);
    }
  }

  private async resumeAi(): Promise<void> {
    try {
      await commandApi.aiResumeControl();
      this.set({ aiStopped: false });
      this.showNotice("AI control is available again.");
    } catch (error) {
      this.fail(error);
    }
  }

  private onControlEvent(event: ControlEvent): void {
    switch (event.type) {
      case "workspace":
        if (!event.info) return;
        // A new or changed workspace is shown without moving the keyboard: the user may be typing
        // elsewhere. Only an explicit focus request (which the user allowed) makes it active.
        this.set((s) => ({ workspaces: upsertWorkspace(s.workspaces, event.info) }));
        if (event.focus === true) {
          this.set({ activeId: event.info.id });
          this.requestKeyboard(event.info.id);
          fireAndForget(commandApi.settingsUpdate({ activeWorkspace: event.info.id }));
        }
        return;
      case "confirm": {
        const confirm = {
          id: event.id,
          client: event.client,
          action: event.action,
          workspace: event.workspace,
          command: event.command,
          ...(typeof event.risk === "number" ? { risk: event.risk } : {}),
        };
        this.clearConfirmTimer();
        this.set((s) => ({
          aiConfirm: confirm,
          aiConfirmNote: null,
          aiOpen: true,
          aiAutoOpened: s.aiOpen ? s.aiAutoOpened : true,
          servicesOpen: false,
        }));
        // The native side refuses the request when its wait runs out; an Allow after that
        // would do nothing, so the card goes and the panel says why.
        this.confirmTimer = setTimeout(() => {
          this.confirmTimer = null;
          if (this.state.aiConfirm?.id !== confirm.id) return;
          // Said only to a user looking at the panel; a closed panel just loses the card.
          this.set((s) => ({ aiConfirm: null, aiConfirmNote: s.aiOpen ? expiredConfirmationNote(confirm) : null }));
        }, CONFIRM_EXPIRY_MS);
        return;
      }
      case "activity": {
        const entry: ActivityEntry | undefined = event.entry;
        if (!entry) return;
        this.set((s) => ({ aiActivity: [entry, ...s.aiActivity].slice(0, ACTIVITY_LIMIT) }));
        if (entry.status === "notice") this.showNotice(entry.action);
        return;
      }
      case "status":
        void this.refreshAiStatus();
        return;
    }
  }

  private watchGeometry(): void {
    const schedule = () => {
      if (this.geometryTimer !== null) clearTimeout(this.geometryTimer);
      this.geometryTimer = setTimeout(() => {
        this.geometryTimer = null;
        void this.saveGeometry();
      }, GEOMETRY_SAVE_DELAY_MS);
    };
    try {
      this.keep(appWindow.onResized(schedule));
      this.keep(appWindow.onMoved(schedule));
    } catch {
      // Without window notifications there is nothing to save.
    }
  }

  private async saveGeometry(): Promise<void> {
    try {
      const [scale, size, position, maximized] = await Promise.all([
        appWindow.scaleFactor(),
        appWindow.innerSize(),
        appWindow.outerPosition(),
        appWindow.isMaximized(),
      ]);
      const settings = await commandApi.settingsUpdate({
        window: {
          width: size.width / scale,
          height: size.height / scale,
          x: position.x / scale,
          y: position.y / scale,
          maximized,
        },
      });
      this.set({ settings });
    } catch {
      // The window stays where it is; the next move tries again.
    }
  }

  /** Closes the active workspace from the keyboard: failures (a busy shell included) go to the toast. */
  async closeActiveWorkspace(): Promise<void> {
    const id = this.state.activeId;
    if (id === null) return;
    try {
      await this.actions.closeWorkspace(id, false);
    } catch (error) {
      this.fail(error);
    }
  }
}

export function AppStoreProvider({ children, controller }: { children: ReactNode; controller?: AppController }) {
  const [engine] = useState(() => controller ?? new AppController());
  const [state, setState] = useState(engine.state);
  const started = useRef(false);

  useEffect(() => {
    const unsubscribe = engine.subscribe(() => setState(engine.state));
    if (!started.current) {
      started.current = true;
      engine.start();
    }
    const removeShortcuts = installShortcuts(engine);
    return () => {
      unsubscribe();
      removeShortcuts();
    };
  }, [engine]);

  useEffect(() => () => engine.dispose(), [engine]);

  const store = useMemo<AppStore>(() => ({ ...state, ...engine.actions }), [state, engine]);
  return <AppStoreContext.Provider value={store}>{children}</AppStoreContext.Provider>;
}
