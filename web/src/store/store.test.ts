// The store against a stand-in native side: boot paths, actions, events and timers.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { failure, installFakeNative, type FakeNative, type Handlers } from "../test/fakeNative";
import { expired, online, settings, signedIn, signedOut, terminal, terminalTable } from "../test/fixtures";
import type { AuthStatus, Settings } from "../types";
import { AppController } from "./store";
import { CONFIRM_EXPIRY_MS, fallbackSettings } from "./state";

let controllers: AppController[] = [];

/** Starts a store against the fake native side installed last. */
function start(_fake: FakeNative): AppController {
  const controller = new AppController();
  controllers.push(controller);
  controller.start();
  return controller;
}

/** A native side that boots into the desktop with the given settings and terminals. */
function nativeFor(options: { settings?: Settings; session?: AuthStatus; handlers?: Handlers } = {}) {
  const table = terminalTable();
  const current = { settings: options.settings ?? settings() };
  const fake = installFakeNative({
    ...table.handlers,
    settings_get: () => current.settings,
    session_restore: () => options.session ?? signedIn,
    connection_snapshot: () => online,
    settings_update: (args) => {
      current.settings = { ...current.settings, ...(args?.patch as Partial<Settings>) };
      return current.settings;
    },
    ai_status: () => ({ clients: [{ client: "Claude" }], emergencyStop: false }),
    ai_activity: () => [
      { at: 1, client: "c", action: "first", workspace: "", status: "success" },
      { at: 2, client: "c", action: "second", workspace: "", status: "success" },
    ],
    ai_confirm: () => null,
    ai_emergency_stop: () => null,
    ai_resume_control: () => null,
    auth_logout: () => signedOut,
    auth_cancel: () => null,
    ...options.handlers,
  });
  return { fake, table, current };
}

beforeEach(() => {
  window.localStorage.clear();
  document.documentElement.setAttribute("data-theme", "dark");
});

afterEach(() => {
  for (const c of controllers) c.dispose();
  controllers = [];
  vi.useRealTimers();
});

describe("boot", () => {
  const cases = [
    { name: "valid session enters the desktop", session: signedIn, phase: "desktop" },
    { name: "expired session shows the expired screen", session: expired, phase: "expired" },
    { name: "no session shows the sign-in screen", session: signedOut, phase: "login" },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const { fake } = nativeFor({ session: c.session });
      const store = start(fake);
      await vi.waitFor(() => expect(store.state.phase).toBe(c.phase));
      expect(store.state.session).toEqual(c.session);
      expect(store.state.connection).toEqual(online);
      expect(fake.callsOf("terminal_list").length).toBe(c.phase === "desktop" ? 1 : 0);
    });
  }

  it("applies the saved theme before the session is known", async () => {
    const { fake } = nativeFor({ settings: settings({ theme: "light" }) });
    const store = start(fake);
    await vi.waitFor(() => expect(store.state.phase).toBe("desktop"));
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    expect(window.localStorage.getItem("velmora-theme")).toBe("light");
  });

  it("re-creates saved workspaces in order and focuses the saved active one", async () => {
    const saved = settings({
      workspaces: [
        { id: "w1", title: "api", cwd: "/srv/api", shell: "/bin/zsh" },
        { id: "w2", title: "web", cwd: null, shell: null },
      ],
      activeWorkspace: "w2",
    });
    const { fake } = nativeFor({ settings: saved });
    const store = start(fake);
    await vi.waitFor(() => expect(store.state.workspaces.map((w) => w.id)).toEqual(["w1", "w2"]));
    expect(fake.callsOf("terminal_create")).toEqual([
      { request: { id: "w1", title: "api", cwd: "/srv/api", shell: "/bin/zsh" } },
      { request: { id: "w2", title: "web" } },
    ]);
    expect(store.state.activeId).toBe("w2");
  });

  it("shows re-created workspaces in their saved order whatever order the native list gives", async () => {
    const saved = settings({
      workspaces: ["w3", "w1", "w2"].map((id) => ({ id, title: id, cwd: null, shell: null })),
    });
    const { fake, table } = nativeFor({ settings: saved });
    const list = table.handlers.terminal_list;
    fake.on("terminal_list", async (args) => {
      const listed = await list(args);
      // The registry lists by id; a terminal that is not saved comes after the saved ones.
      if (listed.length === 0) return listed;
      return [...listed, { ...listed[0], id: "w0" }].sort((a, b) => a.id.localeCompare(b.id));
    });
    const store = start(fake);
    await vi.waitFor(() => expect(store.state.workspaces.map((w) => w.id)).toEqual(["w3", "w1", "w2", "w0"]));
  });

  it("keeps re-creating after one saved workspace fails, and shows why", async () => {
    const saved = settings({
      workspaces: ["a", "b", "c"].map((id) => ({ id, title: id, cwd: null, shell: null })),
    });
    const { fake, table } = nativeFor({ settings: saved });
    const create = table.handlers.terminal_create;
    fake.on("terminal_create", (args) => {
      if ((args?.request as { id: string }).id === "b") failure("SPAWN_FAILED", "Shell could not start");
      return create(args);
    });
    const store = start(fake);
    await vi.waitFor(() => expect(store.state.workspaces.map((w) => w.id)).toEqual(["a", "c"]));
    expect(fake.callsOf("terminal_create").map((a) => (a?.request as { id: string }).id)).toEqual(["a", "b", "c"]);
    expect(store.state.notice).toBe("Shell could not start");
    expect(store.state.activeId).toBe("a");
  });

  it("restores the saved workspaces beside one an AI made before the grid showed", async () => {
    const saved = settings({
      workspaces: ["w1", "w2", "w3"].map((id) => ({ id, title: id, cwd: null, shell: null })),
      activeWorkspace: "w2",
    });
    const { fake, table } = nativeFor({ settings: saved });
    table.list.push(terminal("ai-made"));
    const store = start(fake);
    await vi.waitFor(() => expect(store.state.workspaces.map((w) => w.id)).toEqual(["w1", "w2", "w3", "ai-made"]));
    expect(fake.callsOf("terminal_create").map((a) => (a?.request as { id: string }).id)).toEqual(["w1", "w2", "w3"]);
    expect(store.state.activeId).toBe("w2");
    expect(store.state.focusId).toBe("w2");
  });

  it("restores once per start: a workspace closed before signing out and in again stays closed", async () => {
    const saved = settings({ workspaces: ["w1", "w2"].map((id) => ({ id, title: id, cwd: null, shell: null })) });
    const { fake } = nativeFor({ settings: saved, handlers: { auth_login: () => signedIn, auth_logout: () => signedOut } });
    const store = start(fake);
    await vi.waitFor(() => expect(store.state.workspaces.length).toBe(2));
    await store.actions.closeWorkspace("w1", false);
    await store.actions.logout();
    await store.actions.signIn();
    await vi.waitFor(() => expect(store.state.phase).toBe("desktop"));
    await vi.waitFor(() => expect(fake.callsOf("terminal_list").length).toBe(3));
    expect(fake.callsOf("terminal_create").length).toBe(2);
    expect(store.state.workspaces.map((w) => w.id)).toEqual(["w2"]);
  });

  const noRestore = [
    { name: "the saved workspace already runs", running: [terminal("w1")], restore: true },
    { name: "restore switched off", running: [], restore: false },
  ];
  for (const c of noRestore) {
    it(`does not re-create when ${c.name}`, async () => {
      const saved = settings({ restoreWorkspaces: c.restore, workspaces: [{ id: "w1", title: "t", cwd: null, shell: null }] });
      const { fake, table } = nativeFor({ settings: saved });
      table.list.push(...c.running);
      const store = start(fake);
      await vi.waitFor(() => expect(fake.callsOf("terminal_list").length).toBe(1));
      await vi.waitFor(() => expect(store.state.workspaces).toEqual(c.running));
      expect(fake.callsOf("terminal_create")).toEqual([]);
    });
  }

  const fatal = [
    { name: "settings_get", command: "settings_get" },
    { name: "session_restore", command: "session_restore" },
    { name: "terminal_list", command: "terminal_list" },
  ];
  for (const c of fatal) {
    it(`a failing ${c.name} shows the fatal screen with its message`, async () => {
      const { fake } = nativeFor({ handlers: { [c.command]: () => failure("IO", `${c.command} broke`) } });
      const store = start(fake);
      await vi.waitFor(() => expect(store.state.phase).toBe("fatal"));
      expect(store.state.fatalMessage).toBe(`${c.command} broke`);
    });
  }

  it("works offline from the fatal screen with fallback settings", async () => {
    const { fake } = nativeFor({ handlers: { settings_get: () => failure("IO", "unreadable") } });
    const store = start(fake);
    await vi.waitFor(() => expect(store.state.phase).toBe("fatal"));
    await store.actions.workOffline();
    expect(store.state.phase).toBe("desktop");
    expect(store.state.settings).toEqual(fallbackSettings);
    expect(fake.callsOf("settings_get").length).toBe(2);
  });

  it("retry boots again and reaches the desktop", async () => {
    let broken = true;
    const { fake } = nativeFor({ handlers: {} });
    const real = fake.handlers.settings_get;
    fake.on("settings_get", (a) => (broken ? failure("IO", "x") : real!(a)));
    const store = start(fake);
    await vi.waitFor(() => expect(store.state.phase).toBe("fatal"));
    broken = false;
    await store.actions.retryBoot();
    expect(store.state.phase).toBe("desktop");
    expect(store.state.fatalMessage).toBeNull();
  });
});

describe("sign-in", () => {
  const cases = [
    { name: "cancelled by the user shows nothing", fail: { code: "AUTH_CANCELLED", message: "Sign-in cancelled" }, authError: null },
    { name: "any other failure shows its message", fail: { code: "AUTH_TIMEOUT", message: "Sign-in timed out" }, authError: "Sign-in timed out" },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const { fake } = nativeFor({ session: signedOut, handlers: { auth_login: () => failure(c.fail.code, c.fail.message) } });
      const store = start(fake);
      await vi.waitFor(() => expect(store.state.phase).toBe("login"));
      await store.actions.signIn();
      expect(store.state.authError).toBe(c.authError);
      expect(store.state.authBusy).toBe(false);
      expect(store.state.phase).toBe("login");
    });
  }

  it("success enters the desktop and lists the terminals", async () => {
    const { fake, table } = nativeFor({ session: signedOut, handlers: { auth_login: () => signedIn } });
    table.list.push(terminal("t1"));
    const store = start(fake);
    await vi.waitFor(() => expect(store.state.phase).toBe("login"));
    const pending = store.actions.signIn();
    expect(store.state.authBusy).toBe(true);
    await pending;
    expect(store.state.phase).toBe("desktop");
    expect(store.state.session).toEqual(signedIn);
    expect(store.state.workspaces.map((w) => w.id)).toEqual(["t1"]);
    expect(store.state.authBusy).toBe(false);
  });

  it("logout returns to sign-in and closes the services panel; terminals stay", async () => {
    const { fake, table } = nativeFor();
    table.list.push(terminal("t1"));
    const store = start(fake);
    await vi.waitFor(() => expect(store.state.phase).toBe("desktop"));
    store.actions.toggleServices();
    await store.actions.logout();
    expect(store.state.phase).toBe("login");
    expect(store.state.servicesOpen).toBe(false);
    expect(fake.callsOf("terminal_close")).toEqual([]);
    await store.actions.workOffline();
    expect(store.state.workspaces.map((w) => w.id)).toEqual(["t1"]);
    expect(fake.callsOf("terminal_create")).toEqual([]);
  });
});

describe("workspace actions", () => {
  async function desktop(options: Parameters<typeof nativeFor>[0] = {}) {
    const native = nativeFor(options);
    const store = start(native.fake);
    await vi.waitFor(() => expect(store.state.phase).toBe("desktop"));
    return { ...native, store };
  }

  it("createWorkspace leaves out empty settings, appends, focuses and saves the focus", async () => {
    const { fake, store } = await desktop({ settings: settings({ defaultCwd: "/srv", shell: "" }) });
    await store.actions.createWorkspace();
    expect(fake.callsOf("terminal_create")).toEqual([{ request: { title: "Terminal", cwd: "/srv" } }]);
    const id = store.state.workspaces[0].id;
    expect(store.state.activeId).toBe(id);
    expect(fake.callsOf("settings_update")).toEqual([{ patch: { activeWorkspace: id } }]);
  });

  it("createWorkspace failure goes to the toast", async () => {
    const { store } = await desktop({ handlers: { terminal_create: () => failure("SPAWN_FAILED", "No shell") } });
    await store.actions.createWorkspace();
    expect(store.state.workspaces).toEqual([]);
    expect(store.state.notice).toBe("No shell");
  });

  it("focusWorkspace stores the settings reply and ignores a failed save", async () => {
    const { fake, store } = await desktop();
    await store.actions.focusWorkspace("x");
    expect(store.state.activeId).toBe("x");
    expect(store.state.settings?.activeWorkspace).toBe("x");
    fake.on("settings_update", () => failure("IO", "disk full"));
    await store.actions.focusWorkspace("y");
    expect(store.state.activeId).toBe("y");
    expect(store.state.notice).toBeNull();
  });

  it("noteCwd, noteRestart and removeWorkspace change only their workspace", async () => {
    const { table, fake } = nativeFor();
    table.list.push(terminal("a"), terminal("b"));
    const store = start(fake);
    await vi.waitFor(() => expect(store.state.workspaces.length).toBe(2));
    store.actions.noteCwd("a", "/tmp/x");
    expect(store.state.workspaces.map((w) => w.cwd)).toEqual(["/tmp/x", "/home/dev"]);
    store.actions.noteRestart(terminal("b", { pid: 7 }));
    store.actions.noteRestart(terminal("b", { pid: 8 }));
    expect(store.state.generations).toEqual({ b: 2 });
    expect(store.state.workspaces[1].pid).toBe(8);
    expect(store.state.activeId).toBe("a");
    store.actions.removeWorkspace("b");
    expect(store.state.activeId).toBe("a");
    store.actions.removeWorkspace("a");
    expect(store.state.workspaces).toEqual([]);
    expect(store.state.activeId).toBeNull();
  });

  it("toggleTheme switches at once and saves", async () => {
    const { fake, store } = await desktop();
    await store.actions.toggleTheme();
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    expect(window.localStorage.getItem("velmora-theme")).toBe("light");
    expect(fake.callsOf("settings_update")).toEqual([{ patch: { theme: "light" } }]);
    expect(store.state.settings?.theme).toBe("light");
  });

  it("updateSettings failure keeps the stored settings and shows the message", async () => {
    const { fake, store } = await desktop();
    const before = store.state.settings;
    fake.on("settings_update", () => failure("INVALID", "Unknown permission"));
    await store.actions.updateSettings({ aiPermission: "full-control" });
    expect(store.state.settings).toBe(before);
    expect(store.state.notice).toBe("Unknown permission");
  });
});

describe("AI control", () => {
  async function desktop(handlers: Handlers = {}) {
    const native = nativeFor({ handlers });
    const store = start(native.fake);
    await vi.waitFor(() => expect(store.state.phase).toBe("desktop"));
    return { ...native, store };
  }

  it("toggleAi refreshes clients and activity both when opening and when closing", async () => {
    const { fake, store } = await desktop();
    await store.actions.toggleAi();
    expect(store.state.aiOpen).toBe(true);
    expect(store.state.aiClients).toEqual([{ client: "Claude" }]);
    expect(store.state.aiActivity.map((e) => e.action)).toEqual(["second", "first"]);
    await store.actions.toggleAi();
    expect(store.state.aiOpen).toBe(false);
    expect(fake.callsOf("ai_status").length).toBe(2);
    expect(fake.callsOf("ai_activity").length).toBe(2);
  });

  it("stop and resume toast and change the flags; failures change nothing", async () => {
    const { fake, store } = await desktop();
    await store.actions.toggleAi();
    await store.actions.stopAi();
    expect(store.state.aiStopped).toBe(true);
    expect(store.state.aiClients).toEqual([]);
    expect(store.state.notice).toBe("AI control disabled. Terminals keep running.");
    fake.on("ai_resume_control", () => failure("IO", "nope"));
    await store.actions.resumeAi();
    expect(store.state.aiStopped).toBe(true);
    expect(store.state.notice).toBe("nope");
    fake.on("ai_resume_control", () => null);
    await store.actions.resumeAi();
    expect(store.state.aiStopped).toBe(false);
    expect(store.state.notice).toBe("AI control is available again.");
  });

  it("a confirmation event opens the panel; the answer goes out once and clears the card", async () => {
    const { fake, store } = await desktop();
    const event = { type: "confirm" as const, id: "c1", client: "Claude", action: "run_command", workspace: "w1", command: "rm -rf build" };
    fake.emit("control-event", event);
    expect(store.state.aiOpen).toBe(true);
    expect(store.state.aiConfirm).toEqual({ id: "c1", client: "Claude", action: "run_command", workspace: "w1", command: "rm -rf build" });
    fake.emit("control-event", { ...event, id: "c2" });
    expect(store.state.aiConfirm?.id).toBe("c2");
    store.actions.confirmAi(true);
    store.actions.confirmAi(false);
    expect(fake.callsOf("ai_confirm")).toEqual([{ id: "c2", allow: true }]);
    expect(store.state.aiConfirm).toBeNull();
  });
});

describe("control and connection events", () => {
  async function desktop() {
    const native = nativeFor();
    native.table.list.push(terminal("a"));
    const store = start(native.fake);
    await vi.waitFor(() => expect(store.state.workspaces.length).toBe(1));
    return { ...native, store };
  }

  it("workspace events upsert by id without moving the keyboard; a focus request makes its tile active and saves it", async () => {
    const { fake, store } = await desktop();
    const before = store.state.activeId;
    const serial = store.state.focusSerial;
    fake.emit("control-event", { type: "workspace", info: terminal("a", { title: "renamed" }), focus: false });
    fake.emit("control-event", { type: "workspace", info: terminal("b"), focus: false });
    expect(store.state.workspaces.map((w) => [w.id, w.title])).toEqual([
      ["a", "renamed"],
      ["b", "Terminal"],
    ]);
    expect(store.state.activeId).toBe(before);
    expect(store.state.focusSerial).toBe(serial);
    fake.emit("control-event", { type: "workspace", info: terminal("b"), focus: true });
    expect(store.state.activeId).toBe("b");
    expect(store.state.focusId).toBe("b");
    expect(store.state.focusSerial).toBe(serial + 1);
    await vi.waitFor(() => expect(fake.callsOf("settings_update")).toContainEqual({ patch: { activeWorkspace: "b" } }));
  });

  it("closing the active workspace makes its neighbour active: the next one, or the previous when it was last", async () => {
    const { table, fake } = nativeFor();
    table.list.push(terminal("a"), terminal("b"), terminal("c"));
    const store = start(fake);
    await vi.waitFor(() => expect(store.state.workspaces.length).toBe(3));
    await store.actions.focusWorkspace("b");
    store.actions.removeWorkspace("b");
    expect([store.state.activeId, store.state.focusId]).toEqual(["c", "c"]);
    store.actions.removeWorkspace("c");
    expect([store.state.activeId, store.state.focusId]).toEqual(["a", "a"]);
    await vi.waitFor(() => expect(fake.callsOf("settings_update")).toContainEqual({ patch: { activeWorkspace: "a" } }));
  });

  it("one side panel at a time: opening the AI panel or a card closes the services panel, and the other way round", async () => {
    const { fake, store } = await desktop();
    store.actions.toggleServices();
    await store.actions.toggleAi();
    expect([store.state.aiOpen, store.state.servicesOpen]).toEqual([true, false]);
    store.actions.toggleServices();
    expect([store.state.aiOpen, store.state.servicesOpen]).toEqual([false, true]);
    fake.emit("control-event", { type: "confirm", id: "c1", client: "x", action: "velmora_run", workspace: "", command: "ls" });
    expect([store.state.aiOpen, store.state.servicesOpen]).toEqual([true, false]);
  });

  it("activity keeps the newest 40 and toasts notices", async () => {
    const { fake, store } = await desktop();
    for (let i = 0; i < 45; i++) {
      fake.emit("control-event", { type: "activity", entry: { at: i, client: "c", action: `a${i}`, workspace: "", status: "success" } });
    }
    expect(store.state.aiActivity.length).toBe(40);
    expect(store.state.aiActivity[0].action).toBe("a44");
    expect(store.state.notice).toBeNull();
    fake.emit("control-event", { type: "activity", entry: { at: 99, client: "c", action: "Paused by user", workspace: "", status: "notice" } });
    expect(store.state.notice).toBe("Paused by user");
  });

  it("a status event refreshes from ai_status", async () => {
    const { fake, store } = await desktop();
    fake.on("ai_status", () => ({ clients: null, emergencyStop: true }));
    fake.emit("control-event", { type: "status" });
    await vi.waitFor(() => expect(store.state.aiStopped).toBe(true));
    expect(store.state.aiClients).toEqual([]);
  });

  it("connection-changed replaces the snapshot; events without payload are ignored", async () => {
    const { fake, store } = await desktop();
    const offline = { ...online, state: "OFFLINE", detail: "No route" };
    fake.emit("connection-changed", offline);
    expect(store.state.connection).toEqual(offline);
    fake.emit("connection-changed", null);
    fake.emit("control-event", undefined);
    expect(store.state.connection).toEqual(offline);
  });

  it("unsubscribes every event when disposed", async () => {
    const { fake, store } = await desktop();
    expect(fake.listenerCount("control-event")).toBe(1);
    store.dispose();
    expect(fake.listenerCount("control-event")).toBe(0);
    expect(fake.listenerCount("connection-changed")).toBe(0);
  });
});

describe("timers", () => {
  async function desktop() {
    vi.useFakeTimers();
    const native = nativeFor();
    const store = start(native.fake);
    await vi.waitFor(() => expect(store.state.phase).toBe("desktop"));
    return { ...native, store };
  }

  it("each toast text shows for a full 4200 ms", async () => {
    const { store } = await desktop();
    store.actions.reportError("first");
    vi.advanceTimersByTime(3000);
    store.actions.reportError("second");
    vi.advanceTimersByTime(4199);
    expect(store.state.notice).toBe("second");
    vi.advanceTimersByTime(1);
    expect(store.state.notice).toBeNull();
  });

  it("the same text twice restarts its display time", async () => {
    const { store } = await desktop();
    store.actions.reportError("same");
    vi.advanceTimersByTime(4000);
    store.actions.reportError("same");
    vi.advanceTimersByTime(4000);
    expect(store.state.notice).toBe("same");
  });

  it("an unanswered confirmation card goes after 45 s with a note", async () => {
    const { fake, store } = await desktop();
    fake.emit("control-event", { type: "confirm", id: "c1", client: "", action: "git_push", workspace: "", command: "git push" });
    vi.advanceTimersByTime(CONFIRM_EXPIRY_MS - 1);
    expect(store.state.aiConfirm?.id).toBe("c1");
    vi.advanceTimersByTime(1);
    expect(store.state.aiConfirm).toBeNull();
    expect(store.state.aiConfirmNote).toContain("git_push");
    expect(store.state.aiConfirmNote).toContain("refused");
    store.actions.confirmAi(true);
    expect(fake.callsOf("ai_confirm")).toEqual([]);
  });

  it("a newer confirmation gets its own 45 s and clears the note", async () => {
    const { fake, store } = await desktop();
    const base = { type: "confirm" as const, client: "Claude", action: "a", workspace: "", command: "x" };
    fake.emit("control-event", { ...base, id: "c1" });
    vi.advanceTimersByTime(CONFIRM_EXPIRY_MS);
    expect(store.state.aiConfirmNote).not.toBeNull();
    vi.advanceTimersByTime(10_000);
    fake.emit("control-event", { ...base, id: "c2" });
    expect(store.state.aiConfirmNote).toBeNull();
    vi.advanceTimersByTime(CONFIRM_EXPIRY_MS - 1);
    expect(store.state.aiConfirm?.id).toBe("c2");
    vi.advanceTimersByTime(1);
    expect(store.state.aiConfirm).toBeNull();
  });

  it("the expiry note goes when the panel closes; a card that runs out while the panel is closed leaves none", async () => {
    const { fake, store } = await desktop();
    const base = { type: "confirm" as const, client: "Claude", action: "a", workspace: "", command: "x" };
    fake.emit("control-event", { ...base, id: "c1" });
    vi.advanceTimersByTime(CONFIRM_EXPIRY_MS);
    expect(store.state.aiConfirmNote).not.toBeNull();
    await store.actions.toggleAi();
    expect([store.state.aiOpen, store.state.aiConfirmNote]).toEqual([false, null]);

    fake.emit("control-event", { ...base, id: "c2" });
    await store.actions.toggleAi();
    expect(store.state.aiOpen).toBe(false);
    vi.advanceTimersByTime(CONFIRM_EXPIRY_MS);
    expect([store.state.aiConfirm, store.state.aiConfirmNote]).toEqual([null, null]);
    await store.actions.toggleAi();
    expect([store.state.aiOpen, store.state.aiConfirmNote]).toEqual([true, null]);
  });

  it("an answered card leaves no note behind", async () => {
    const { fake, store } = await desktop();
    fake.emit("control-event", { type: "confirm", id: "c1", client: "Claude", action: "a", workspace: "", command: "x" });
    store.actions.confirmAi(false);
    vi.advanceTimersByTime(CONFIRM_EXPIRY_MS * 2);
    expect(store.state.aiConfirmNote).toBeNull();
    expect(fake.callsOf("ai_confirm")).toEqual([{ id: "c1", allow: false }]);
  });

  it("a two-second drag saves the geometry once, 400 ms after it stops, in logical units", async () => {
    const { fake, store } = await desktop();
    for (let t = 0; t < 2000; t += 50) {
      if (t % 100 === 0) fake.move();
      else fake.resize();
      vi.advanceTimersByTime(50);
    }
    expect(fake.callsOf("settings_update")).toEqual([]);
    vi.advanceTimersByTime(349);
    expect(fake.callsOf("settings_update")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await vi.waitFor(() => expect(fake.callsOf("settings_update").length).toBe(1));
    expect(fake.callsOf("settings_update")[0]).toEqual({
      patch: { window: { width: 1280.5, height: 800, x: 50.5, y: 20, maximized: false } },
    });
    await vi.waitFor(() => expect(store.state.settings?.window.width).toBe(1280.5));
  });
});
