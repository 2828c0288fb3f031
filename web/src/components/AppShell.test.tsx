// The whole page against a stand-in native side: sign-in gate, shortcuts, AI control, title bar.
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppStoreProvider } from "../store/store";
import { CONFIRM_EXPIRY_MS } from "../store/state";
import { failure, installFakeNative, type FakeNative, type Handlers } from "../test/fakeNative";
import { expired, online, settings, signedIn, signedOut, terminal, terminalTable } from "../test/fixtures";
import type { Settings } from "../types";
import { CONFIRM_ARM_MS } from "./AiControlPanel";
import { AppShell } from "./AppShell";

let fake: FakeNative;
let table: ReturnType<typeof terminalTable>;
let current: Settings;

function native(handlers: Handlers = {}) {
  table = terminalTable();
  current = settings();
  fake = installFakeNative({
    ...table.handlers,
    settings_get: () => current,
    settings_update: (args) => (current = { ...current, ...(args?.patch as Partial<Settings>) }),
    session_restore: () => signedIn,
    connection_snapshot: () => online,
    ai_status: () => ({ clients: [], emergencyStop: false }),
    ai_activity: () => [],
    ai_confirm: () => null,
    auth_cancel: () => null,
    app_info: () => ({
      name: "Velmora",
      version: "0.1.0",
      platform: "linux",
      config: { authUrl: "https://auth.example.test/", appId: "", redirectUri: "http://127.0.0.1:47821/callback" },
      shortcuts: [{ keys: "Ctrl+Shift+T", action: "New workspace" }],
    }),
    mcp_list: () => [],
    agent_status: () => ({ local: { detail: "Local agent ready." }, tavrin: { detail: "Tavrin agent not configured." } }),
    ...handlers,
  });
}

function mountApp() {
  return render(
    <AppStoreProvider>
      <AppShell />
    </AppStoreProvider>,
  );
}

async function settle(): Promise<void> {
  for (let i = 0; i < 3; i++) {
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 10));
    });
  }
}

function press(key: string, target: EventTarget = document.body) {
  act(() => {
    target.dispatchEvent(new KeyboardEvent("keydown", { key, ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true }));
  });
}

beforeEach(() => native());
afterEach(() => vi.useRealTimers());

describe("sign-in gate", () => {
  const cases: { name: string; handlers: Handlers; primary: string; secondary: string; line: string }[] = [
    { name: "login", handlers: { session_restore: () => signedOut }, primary: "Sign in with Tavrin Auth", secondary: "Work Offline", line: "" },
    { name: "expired", handlers: { session_restore: () => expired }, primary: "Sign in again", secondary: "Continue Offline", line: "Session expired" },
    { name: "fatal", handlers: { settings_get: () => failure("IO", "Settings unreadable") }, primary: "Retry", secondary: "Work Offline", line: "Settings unreadable" },
    { name: "fatal without message", handlers: { settings_get: () => failure("IO", "") }, primary: "Retry", secondary: "Work Offline", line: "Something went wrong." },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      native(c.handlers);
      mountApp();
      await settle();
      expect(screen.getByRole("button", { name: c.primary })).toBeTruthy();
      expect(screen.getByRole("button", { name: c.secondary })).toBeTruthy();
      const line = document.querySelector(".login-error")!;
      expect(line.textContent).toBe(c.line);
      expect(line.getAttribute("role")).toBe("status");
    });
  }

  it("waits for the browser with a cancel link, and cancelling shows no error", async () => {
    let reject: (e: unknown) => void = () => undefined;
    native({ session_restore: () => signedOut, auth_login: () => new Promise((_, r) => (reject = r)) });
    mountApp();
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Sign in with Tavrin Auth" }));
    const waiting = screen.getByRole("button", { name: "Waiting for browser…" }) as HTMLButtonElement;
    expect(waiting.disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(fake.callsOf("auth_cancel").length).toBe(1);
    expect(screen.getByRole("button", { name: "Sign in with Tavrin Auth" })).toBeTruthy();
    reject({ code: "AUTH_CANCELLED", message: "Sign-in cancelled" });
    await settle();
    expect(document.querySelector(".login-error")!.textContent).toBe("");
  });

  it("boot shows the wordmark alone; the desktop shows the grid", async () => {
    let resolve: (s: Settings) => void = () => undefined;
    native({ settings_get: () => new Promise((r) => (resolve = r)) });
    mountApp();
    expect(document.querySelector(".stage")!.textContent).toBe("Velmora");
    resolve(settings());
    await settle();
    expect(screen.getByRole("button", { name: "New workspace" })).toBeTruthy();
  });
});

describe("shortcuts", () => {
  it("Ctrl+Shift+T and N create workspaces in the desktop; typing in a panel field does nothing", async () => {
    mountApp();
    await settle();
    press("T");
    await settle();
    press("n");
    await settle();
    expect(fake.callsOf("terminal_create").length).toBe(2);
    press("M");
    await settle();
    const field = within(screen.getByRole("dialog", { name: "Services" })).getByPlaceholderText("npx");
    press("T", field);
    await settle();
    expect(fake.callsOf("terminal_create").length).toBe(2);
  });

  it("keys inside the sign-in screen are ignored; elsewhere L and M work in any phase", async () => {
    native({ session_restore: () => signedOut });
    mountApp();
    await settle();
    press("L", screen.getByRole("button", { name: "Work Offline" }));
    await settle();
    expect(fake.callsOf("settings_update")).toEqual([]);
    press("L");
    await settle();
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    press("T");
    await settle();
    expect(fake.callsOf("terminal_create")).toEqual([]);
  });

  it("Ctrl+Shift+W on a busy terminal keeps the tile and toasts the refusal", async () => {
    table.list.push(terminal("busy", { title: "busy" }));
    fake.on("terminal_close", () => failure("NEEDS_CONFIRM", "Terminal process is still running. Close workspace?"));
    mountApp();
    await settle();
    press("W");
    await settle();
    expect(screen.getByRole("status").textContent).toBe("Terminal process is still running. Close workspace?");
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(document.querySelectorAll("section.workspace").length).toBe(1);
  });
});

describe("AI control", () => {
  it("a confirmation while the panel is closed opens it with the card; Allow answers it once armed", async () => {
    mountApp();
    await settle();
    vi.useFakeTimers();
    act(() =>
      fake.emit("control-event", { type: "confirm", id: "c9", client: "", action: "terminal_write", workspace: "", command: "rm -rf dist" }),
    );
    const card = screen.getByRole("alertdialog", { name: "Allow AI action" });
    expect(card.textContent).toContain("MCP");
    expect(card.textContent).toContain("current");
    expect(card.textContent).toContain("rm -rf dist");
    act(() => vi.advanceTimersByTime(CONFIRM_ARM_MS));
    fireEvent.click(within(card).getByRole("button", { name: "Allow" }));
    expect(fake.callsOf("ai_confirm")).toEqual([{ id: "c9", allow: true }]);
    expect(screen.queryByRole("alertdialog", { name: "Allow AI action" })).toBeNull();
  });

  it("a card swapped in under the pointer cannot be allowed before it was shown for a moment", async () => {
    mountApp();
    await settle();
    vi.useFakeTimers();
    const base = { type: "confirm" as const, client: "Claude", workspace: "w1" };
    act(() => fake.emit("control-event", { ...base, id: "harmless", action: "read_file", command: "cat README.md" }));
    act(() => vi.advanceTimersByTime(5000));
    act(() => fake.emit("control-event", { ...base, id: "swapped", action: "run_command", command: "rm -rf ~" }));
    const allow = () => screen.getByRole("button", { name: "Allow" });
    fireEvent.click(allow());
    expect(fake.callsOf("ai_confirm")).toEqual([]);
    act(() => vi.advanceTimersByTime(CONFIRM_ARM_MS - 1));
    fireEvent.click(allow());
    expect(fake.callsOf("ai_confirm")).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Deny" }));
    expect(fake.callsOf("ai_confirm")).toEqual([{ id: "swapped", allow: false }]);
  });

  it("an unanswered card leaves after 45 s and the panel says the request was refused", async () => {
    mountApp();
    await settle();
    vi.useFakeTimers();
    act(() =>
      fake.emit("control-event", { type: "confirm", id: "c1", client: "Claude", action: "git_push", workspace: "w", command: "git push" }),
    );
    act(() => vi.advanceTimersByTime(CONFIRM_EXPIRY_MS));
    expect(screen.queryByRole("alertdialog", { name: "Allow AI action" })).toBeNull();
    const panel = screen.getByRole("dialog", { name: "AI control" });
    expect(panel.textContent).toContain("The request to run git_push expired after 45 seconds without an answer and was refused.");
  });

  it("the chip opens the panel and the stop button stops AI control", async () => {
    fake.on("ai_status", () => ({ clients: [{ client: "Claude" }, { client: "Codex" }], emergencyStop: false }));
    fake.on("ai_emergency_stop", () => null);
    mountApp();
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "AI control" }));
    await settle();
    const chip = screen.getByRole("button", { name: "AI control" });
    expect(chip.textContent).toBe("AI 2");
    expect(chip.className).toContain("live");
    const panel = screen.getByRole("dialog", { name: "AI control" });
    expect(panel.querySelector(".lead")!.textContent).toBe("Claude, Codex");
    fireEvent.click(within(panel).getByRole("button", { name: "Stop AI control" }));
    await settle();
    expect(chip.textContent).toBe("AI off");
    expect(chip.className).toContain("stopped");
    expect(panel.querySelector(".lead")!.textContent).toBe("AI control disabled");
    expect(screen.getByRole("status").textContent).toBe("AI control disabled. Terminals keep running.");
    fireEvent.click(screen.getByRole("button", { name: "Close AI control" }));
    await settle();
    expect(screen.queryByRole("dialog", { name: "AI control" })).toBeNull();
  });
});

describe("title bar", () => {
  it("offers sign in only while reachable, and shows it as soon as the connection comes up", async () => {
    native({ session_restore: () => signedOut, connection_snapshot: () => ({ ...online, state: "OFFLINE" }) });
    mountApp();
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Work Offline" }));
    await settle();
    expect(screen.queryByRole("button", { name: "sign in" })).toBeNull();
    act(() => fake.emit("connection-changed", online));
    expect(screen.getByRole("button", { name: "sign in" })).toBeTruthy();
  });

  it("drags from empty space, not from buttons; double click toggles maximise", async () => {
    const drag = vi.spyOn(fake.api.window, "startDragging");
    const maximize = vi.spyOn(fake.api.window, "toggleMaximize");
    mountApp();
    await settle();
    fireEvent.mouseDown(screen.getByRole("button", { name: "MCP servers" }), { button: 0 });
    expect(drag).not.toHaveBeenCalled();
    const spacer = document.querySelector(".drag-spacer")!;
    fireEvent.mouseDown(spacer, { button: 0, detail: 1 });
    expect(drag).toHaveBeenCalledTimes(1);
    fireEvent.mouseDown(spacer, { button: 2, detail: 1 });
    expect(drag).toHaveBeenCalledTimes(1);
    fireEvent.doubleClick(spacer);
    expect(maximize).toHaveBeenCalledTimes(1);
  });

  const accounts = [
    { name: "name with picture", user: { name: "Dana Dev", picture: "https://img.example/p.png" }, source: "online", text: "Dana Dev", initials: null, local: false },
    { name: "email only", user: { email: "dev@example.com" }, source: "local", text: "dev@example.com", initials: "D", local: true },
    { name: "nothing known", user: {}, source: "online", text: "Account", initials: "A", local: false },
  ] as const;
  for (const a of accounts) {
    it(`account area: ${a.name}`, async () => {
      native({ session_restore: () => ({ authenticated: true, expired: false, source: a.source, user: a.user }) });
      mountApp();
      await settle();
      const about = screen.getByRole("button", { name: "About Velmora" });
      expect(about.querySelector(".account-name")!.textContent).toBe(a.text);
      expect(about.querySelector(".local-tag") !== null).toBe(a.local);
      expect(about.querySelector(".initials")?.textContent ?? null).toBe(a.initials);
      expect(screen.getByRole("button", { name: "logout" })).toBeTruthy();
    });
  }

  it("the theme switch names the theme it switches to", async () => {
    mountApp();
    await settle();
    const button = screen.getByRole("button", { name: "Switch to light mode" });
    expect(button.textContent).toBe("light");
    fireEvent.click(button);
    await settle();
    expect(screen.getByRole("button", { name: "Switch to dark mode" }).textContent).toBe("dark");
  });
});

describe("About and debug", () => {
  it("About shows the service host and the configured callback", async () => {
    mountApp();
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "About Velmora" }));
    await settle();
    const panel = screen.getByRole("dialog", { name: "About Velmora" });
    expect(panel.textContent).toContain("Velmora 0.1.0 runs on linux.");
    expect(panel.textContent).toContain("uses auth.example.test.");
    expect(panel.textContent).toContain("Callback http://127.0.0.1:47821/callback. Application id not configured.");
  });

  it("the debug block lists the terminals while the setting is on", async () => {
    native({
      settings_get: () => settings({ debug: true }),
      debug_info: () => ({
        version: "0.1.0",
        connection: online,
        authSource: "local",
        authenticated: true,
        shell: "/bin/zsh",
        terminals: [terminal("a", { pid: 5 }), terminal("b", { pid: null, running: false })],
      }),
    });
    mountApp();
    await settle();
    expect(document.querySelector(".debug-overlay")!.textContent).toBe(
      "version 0.1.0\nauth local authenticated=true\nshell /bin/zsh\ninternet ONLINE tavrin ONLINE\nterminals a pid=5 running\nb pid=- exited",
    );
  });
});

describe("keyboard", () => {
  const typingIn = () => document.activeElement?.closest("section.workspace")?.querySelector(".workspace-close")?.getAttribute("aria-label");
  const tileInput = (title: string) =>
    screen.getByRole("button", { name: `Close ${title}` }).closest("section")!.querySelector<HTMLElement>(".xterm-helper-textarea")!;

  it("the restored active tile and one the user makes take the keyboard; one an AI makes does not, until it asks to focus it", async () => {
    native({
      settings_get: () =>
        settings({
          workspaces: [
            { id: "r1", title: "first", cwd: "/home/dev", shell: null },
            { id: "r2", title: "restored", cwd: "/home/dev", shell: null },
          ],
          activeWorkspace: "r2",
        }),
    });
    mountApp();
    await settle();
    expect(typingIn()).toBe("Close restored");
    act(() => fake.emit("control-event", { type: "workspace", info: terminal("ai-1", { title: "made by AI" }), focus: false }));
    await settle();
    expect(screen.getByRole("button", { name: "Close made by AI" })).toBeTruthy();
    expect(typingIn()).toBe("Close restored");
    act(() => fake.emit("control-event", { type: "workspace", info: terminal("ai-1", { title: "made by AI" }), focus: true }));
    await settle();
    expect(typingIn()).toBe("Close made by AI");
    expect(screen.getByRole("button", { name: "Close made by AI" }).closest("section")!.classList.contains("active")).toBe(true);
    press("T", tileInput("made by AI"));
    await settle();
    expect(fake.callsOf("terminal_create").length).toBe(3);
    expect(typingIn()).toBe("Close Terminal");
  });

  it("closing the tile the user is in gives the keyboard to its neighbour, which becomes active", async () => {
    native({
      settings_get: () =>
        settings({
          workspaces: ["one", "two", "three"].map((title) => ({ id: title, title, cwd: "/home/dev", shell: null })),
          activeWorkspace: "two",
        }),
    });
    mountApp();
    await settle();
    expect(typingIn()).toBe("Close two");
    fireEvent.mouseDown(screen.getByRole("button", { name: "Close two" }));
    fireEvent.click(screen.getByRole("button", { name: "Close two" }));
    await settle();
    expect(screen.queryByRole("button", { name: "Close two" })).toBeNull();
    expect(typingIn()).toBe("Close three");
    expect(screen.getByRole("button", { name: "Close three" }).closest("section")!.classList.contains("active")).toBe(true);
    fireEvent.mouseDown(screen.getByRole("button", { name: "Close three" }));
    fireEvent.click(screen.getByRole("button", { name: "Close three" }));
    await settle();
    expect(typingIn()).toBe("Close one");
  });

  it("Escape closes a panel and gives the keyboard back to the tile; the panel takes it when opened", async () => {
    native({ settings_get: () => settings({ workspaces: [{ id: "r1", title: "one", cwd: "/home/dev", shell: null }] }) });
    mountApp();
    await settle();
    const input = tileInput("one");
    input.focus();
    press("M", input);
    await settle();
    const services = screen.getByRole("dialog", { name: "Services" });
    expect(services.contains(document.activeElement)).toBe(true);
    act(() => {
      services.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    });
    await settle();
    expect(screen.queryByRole("dialog", { name: "Services" })).toBeNull();
    expect(document.activeElement).toBe(input);

    fireEvent.click(screen.getByRole("button", { name: "AI control" }));
    await settle();
    expect(screen.getByRole("dialog", { name: "AI control" }).contains(document.activeElement)).toBe(true);
    act(() => {
      document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    });
    await settle();
    expect(screen.queryByRole("dialog", { name: "AI control" })).toBeNull();
    expect(document.activeElement).toBe(input);

    fireEvent.click(screen.getByRole("button", { name: "About Velmora" }));
    await settle();
    expect(screen.getByRole("dialog", { name: "About Velmora" }).contains(document.activeElement)).toBe(true);
    // Escape with the keyboard nowhere in particular closes it as well.
    (document.activeElement as HTMLElement).blur();
    act(() => {
      document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    });
    await settle();
    expect(screen.queryByRole("dialog", { name: "About Velmora" })).toBeNull();

    // A request opens the panel by itself: the keyboard stays in the terminal.
    input.focus();
    act(() =>
      fake.emit("control-event", { type: "confirm", id: "c1", client: "Claude", action: "run", workspace: "r1", command: "ls" }),
    );
    await settle();
    expect(screen.getByRole("alertdialog", { name: "Allow AI action" })).toBeTruthy();
    expect(document.activeElement).toBe(input);
  });
});

describe("confirmation card", () => {
  const cardRows = () =>
    Object.fromEntries(
      Array.from(screen.getByRole("alertdialog", { name: "Allow AI action" }).querySelectorAll("dt")).map((dt) => [
        dt.textContent,
        dt.nextElementSibling!.textContent,
      ]),
    );

  it("names the workspace by its title and directory; an unknown one by its id", async () => {
    native({ settings_get: () => settings({ workspaces: [{ id: "r1", title: "api server", cwd: "/home/dev/src/api", shell: null }] }) });
    mountApp();
    await settle();
    const base = { type: "confirm" as const, client: "Claude", action: "velmora_execute", command: "make test" };
    act(() => fake.emit("control-event", { ...base, id: "c1", workspace: "r1" }));
    await settle();
    expect(cardRows().Workspace).toBe("api server~/src/api");
    expect(within(screen.getByRole("alertdialog", { name: "Allow AI action" })).getByText("api server").className).toBe("confirm-title");
    act(() => fake.emit("control-event", { ...base, id: "c2", workspace: "gone-7" }));
    await settle();
    expect(cardRows().Workspace).toBe("gone-7");
  });

  it("a destructive request looks different and leads with Deny; an ordinary one with Allow", async () => {
    mountApp();
    await settle();
    const base = { type: "confirm" as const, client: "Claude", action: "velmora_execute", workspace: "", command: "rm -rf build" };
    const cases = [
      { id: "plain", risk: undefined, destructive: false },
      { id: "confirm", risk: 2, destructive: false },
      { id: "destructive", risk: 3, destructive: true },
    ];
    for (const c of cases) {
      act(() => fake.emit("control-event", { ...base, id: c.id, ...(c.risk === undefined ? {} : { risk: c.risk }) }));
      await settle();
      const card = screen.getByRole("alertdialog", { name: "Allow AI action" });
      expect(card.classList.contains("destructive"), c.id).toBe(c.destructive);
      const allow = within(card).getByRole("button", { name: "Allow" });
      const deny = within(card).getByRole("button", { name: "Deny" });
      expect([allow.className, deny.className], c.id).toEqual(c.destructive ? ["danger", "primary"] : ["primary", "danger"]);
      expect(card.textContent!.includes("Destructive action"), c.id).toBe(c.destructive);
    }
  });

  it("marks denied and expired requests in the activity as refused", async () => {
    native({
      ai_activity: () => [
        { at: 1_700_000_000, client: "Claude", action: "velmora_execute", workspace: "", status: "expired" },
        { at: 1_700_000_060, client: "Claude", action: "velmora_execute", workspace: "", status: "denied" },
      ],
    });
    mountApp();
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "AI control" }));
    await settle();
    const marks = Array.from(document.querySelectorAll(".activity-mark")).map((m) => [m.textContent, m.getAttribute("title")]);
    expect(marks).toEqual([
      ["×", "denied"],
      ["×", "expired"],
    ]);
  });
});

describe("tile header", () => {
  it("shows the workspace's name, and a new name as soon as it is announced", async () => {
    native({ settings_get: () => settings({ workspaces: [{ id: "r1", title: "api", cwd: "/home/dev/src/api", shell: null }] }) });
    mountApp();
    await settle();
    const header = () => document.querySelector("section.workspace .workspace-header")!;
    expect(header().querySelector(".workspace-title")?.textContent).toBe("api");
    expect(header().querySelector(".workspace-cwd")?.textContent).toBe("~/src/api");
    act(() =>
      fake.emit("control-event", { type: "workspace", info: terminal("r1", { title: "renamed by AI", cwd: "/home/dev/src/api" }), focus: false }),
    );
    await settle();
    expect(header().querySelector(".workspace-title")?.textContent).toBe("renamed by AI");
    expect(screen.getByRole("button", { name: "Close renamed by AI" })).toBeTruthy();
  });
});

describe("debug block", () => {
  it("stops saying running once a shell has exited", async () => {
    let running = true;
    native({
      settings_get: () => settings({ debug: true, workspaces: [{ id: "a", title: "one", cwd: "/home/dev", shell: null }] }),
      debug_info: () => ({
        version: "0.1.0",
        connection: online,
        authSource: "local",
        authenticated: true,
        shell: "/bin/zsh",
        terminals: [terminal("a", { pid: 5, running })],
      }),
    });
    mountApp();
    await settle();
    expect(document.querySelector(".debug-overlay")!.textContent).toContain("a pid=5 running");
    running = false;
    act(() => fake.emit("terminal-event", { type: "exit", id: "a", code: 0 }));
    await settle();
    expect(document.querySelector(".debug-overlay")!.textContent).toContain("a pid=5 exited");
  });
});
