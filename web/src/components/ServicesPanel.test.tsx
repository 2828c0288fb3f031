// Loading, connecting servers, the tool runner and the appearance fields.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { failure, installFakeNative, type FakeNative } from "../test/fakeNative";
import { online, settings, terminalTable } from "../test/fixtures";
import type { McpServerView } from "../types";
import { AppController } from "../store/store";
import { ServicesPanel } from "./ServicesPanel";

let fake: FakeNative;
const server: McpServerView = {
  id: "s1",
  name: "files",
  command: "npx",
  args: ["-y", "@scope/files"],
  status: "ready",
  tools: [{ name: "delete_path", description: "Deletes a path" }],
  message: null,
  running: true,
};

beforeEach(() => {
  fake = installFakeNative({
    ...terminalTable().handlers,
    mcp_list: () => [server],
    agent_status: () => ({ local: { detail: "Local agent ready." }, tavrin: { detail: "Tavrin agent offline." } }),
    app_info: () => ({
      name: "Velmora",
      version: "0.1.0",
      platform: "linux",
      config: { authUrl: "https://auth.example.test", appId: "", redirectUri: "http://127.0.0.1:47821/cb" },
      shortcuts: [{ keys: "Ctrl+Shift+W", action: "Close active workspace" }],
    }),
    mcp_connect: () => server,
    connection_refresh: () => online,
  });
});

function panel() {
  const actions = { ...new AppController().actions, close: vi.fn(), updateSettings: vi.fn(), reportError: vi.fn() };
  render(<ServicesPanel connection={online} settings={settings({ fontSize: 14, shell: "/bin/zsh" })} {...actions} />);
  return actions;
}

async function settle(): Promise<void> {
  for (let i = 0; i < 3; i++) {
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 10));
    });
  }
}

const type = (element: HTMLElement, value: string) => fireEvent.change(element, { target: { value } });

describe("ServicesPanel", () => {
  it("loads servers, agent and app information together", async () => {
    panel();
    expect(screen.getByText("Checking the local agent.")).toBeTruthy();
    await settle();
    expect(screen.getByText("Local agent ready.")).toBeTruthy();
    expect(screen.getByText("npx -y @scope/files")).toBeTruthy();
    expect(screen.getByText("Velmora 0.1.0 on linux. Auth https://auth.example.test. Redirect http://127.0.0.1:47821/cb.")).toBeTruthy();
    expect(screen.getByRole("dialog", { name: "Services" }).querySelector("dl")!.textContent).toBe("InternetonlineTavrinonlineStateonline");
  });

  it("stores nothing when one of the three fails, and says why", async () => {
    fake.on("agent_status", () => failure("NETWORK", "Agent unreachable"));
    const actions = panel();
    await settle();
    expect(actions.reportError).toHaveBeenCalledWith("Agent unreachable");
    expect(screen.queryByText("npx -y @scope/files")).toBeNull();
  });

  it("connects a server from the form, with parsed arguments and environment", async () => {
    panel();
    await settle();
    const connect = screen.getAllByRole("button", { name: "Connect" })[0] as HTMLButtonElement;
    type(screen.getByPlaceholderText("npx"), "   ");
    expect(connect.disabled).toBe(true);
    type(screen.getByPlaceholderText("npx"), "npx");
    type(screen.getByLabelText("Name"), "files");
    type(screen.getByLabelText("Arguments"), "  -y   @scope/files ");
    type(screen.getByPlaceholderText("KEY=value"), "LOG_LEVEL=a=b\n\nnoise\nLOG_LEVEL=debug");
    expect(connect.disabled).toBe(false);
    fireEvent.click(connect);
    await settle();
    expect(fake.callsOf("mcp_connect")).toEqual([
      { request: { name: "files", command: "npx", args: ["-y", "@scope/files"], env: { LOG_LEVEL: "debug" } } },
    ]);
    expect((screen.getByPlaceholderText("npx") as HTMLInputElement).value).toBe("");
    expect(fake.callsOf("mcp_list").length).toBe(2);
  });

  it("a failed connect keeps the form and shows the message", async () => {
    fake.on("mcp_connect", () => failure("MCP_FAILED", "Handshake timed out"));
    const actions = panel();
    await settle();
    type(screen.getByPlaceholderText("npx"), "bad-server");
    fireEvent.click(screen.getAllByRole("button", { name: "Connect" })[0]);
    await settle();
    expect(actions.reportError).toHaveBeenCalledWith("Handshake timed out");
    expect((screen.getByPlaceholderText("npx") as HTMLInputElement).value).toBe("bad-server");
  });

  it("runs a tool: bad JSON never leaves the page, a destructive call needs a second click", async () => {
    let calls = 0;
    fake.on("mcp_call_tool", (args) => {
      calls++;
      const request = args?.request as { acknowledgedDanger: boolean };
      if (!request.acknowledgedDanger) failure("NEEDS_CONFIRM", "The arguments contain a destructive command: rm -rf /");
      return { ok: true };
    });
    const actions = panel();
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Run" }));
    const argsField = screen.getByLabelText("Arguments JSON") as HTMLTextAreaElement;
    expect(argsField.value).toBe("{}");
    type(argsField, "{not json");
    const runButtons = () => screen.getAllByRole("button", { name: /^Run( anyway)?$/ });
    fireEvent.click(runButtons()[runButtons().length - 1]);
    await settle();
    expect(calls).toBe(0);
    expect(actions.reportError).toHaveBeenCalledTimes(1);
    type(argsField, '{"command":"rm -rf /"}');
    fireEvent.click(runButtons()[runButtons().length - 1]);
    await settle();
    expect(screen.getByText("The arguments contain a destructive command: rm -rf /")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Run anyway" }));
    await settle();
    expect(fake.callsOf("mcp_call_tool")).toEqual([
      { request: { id: "s1", name: "delete_path", arguments: { command: "rm -rf /" }, confirmed: true, acknowledgedDanger: false } },
      { request: { id: "s1", name: "delete_path", arguments: { command: "rm -rf /" }, confirmed: true, acknowledgedDanger: true } },
    ]);
    // The runner stays, with what the tool answered under the arguments.
    expect(screen.getByLabelText("Arguments JSON")).toBeTruthy();
    expect(screen.getByLabelText("Tool reply").textContent).toBe('{\n  "ok": true\n}');
    expect(screen.getAllByRole("button", { name: "Run" }).length).toBe(2);
  });

  it("the tool runner shows a text reply, and a failure in its place", async () => {
    let answer: () => unknown = () => ({ content: [{ type: "text", text: "first line" }, { type: "text", text: "second line" }] });
    fake.on("mcp_call_tool", () => answer());
    const actions = panel();
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Run" }));
    const run = () => fireEvent.click(screen.getAllByRole("button", { name: "Run" }).slice(-1)[0]);
    run();
    await settle();
    expect(screen.getByLabelText("Tool reply").textContent).toBe("first line\nsecond line");
    answer = () => failure("MCP_FAILED", "The tool failed: no such path");
    run();
    await settle();
    expect(screen.queryByLabelText("Tool reply")).toBeNull();
    expect(screen.getByRole("alert").textContent).toBe("The tool failed: no such path");
    expect(actions.reportError).toHaveBeenCalledWith("The tool failed: no such path");
    type(screen.getByLabelText("Arguments JSON"), "{oops");
    run();
    await settle();
    expect(screen.getByRole("alert").textContent).toMatch(/JSON/);
  });

  it("the font size settles when the field is left or on Enter, clamped then; arrows step it", async () => {
    const actions = panel();
    await settle();
    const field = screen.getByLabelText("Terminal font size") as HTMLInputElement;
    const saved = () => actions.updateSettings.mock.calls.map(([patch]) => patch);
    interface Case {
      typed: string[];
      finish: "blur" | "enter";
      want: object[];
    }
    const cases: Case[] = [
      { typed: ["1", "14"], finish: "blur", want: [] },
      { typed: ["1", "18"], finish: "enter", want: [{ fontSize: 18 }] },
      { typed: ["1", "10", "104"], finish: "blur", want: [{ fontSize: 22 }] },
      { typed: ["1"], finish: "blur", want: [{ fontSize: 10 }] },
      { typed: [""], finish: "blur", want: [] },
      { typed: ["2", "20"], finish: "blur", want: [{ fontSize: 20 }] },
    ];
    for (const c of cases) {
      actions.updateSettings.mockClear();
      field.focus();
      for (const text of c.typed) type(field, text);
      expect(saved()).toEqual([]);
      expect(field.value).toBe(c.typed[c.typed.length - 1]);
      if (c.finish === "blur") fireEvent.blur(field);
      else fireEvent.keyDown(field, { key: "Enter" });
      expect(saved()).toEqual(c.want);
      // The field shows the stored size again (the stand-in store keeps 14).
      expect(field.value).toBe("14");
    }
    actions.updateSettings.mockClear();
    fireEvent.keyDown(field, { key: "ArrowUp" });
    fireEvent.keyDown(field, { key: "ArrowDown" });
    expect(saved()).toEqual([{ fontSize: 15 }, { fontSize: 13 }]);
  });

  it("the shell and directory fields keep every key, whatever the saved settings say meanwhile, and save once settled", async () => {
    const actions = { ...new AppController().actions, close: vi.fn(), updateSettings: vi.fn(), reportError: vi.fn() };
    const props = { connection: online, ...actions };
    const view = render(<ServicesPanel {...props} settings={settings({ shell: "/bin/zsh", defaultCwd: null })} />);
    await settle();
    const shell = screen.getByPlaceholderText("Detected from $SHELL") as HTMLInputElement;
    const directory = screen.getByPlaceholderText("Home directory") as HTMLInputElement;
    const cases = [
      { field: directory, text: "/home/dev/src/project", finish: "blur", want: { defaultCwd: "/home/dev/src/project" } },
      { field: shell, text: "/usr/bin/fish ", finish: "enter", want: { shell: "/usr/bin/fish " } },
    ] as const;
    for (const c of cases) {
      actions.updateSettings.mockClear();
      c.field.focus();
      for (let end = 1; end <= c.text.length; end++) {
        type(c.field, c.text.slice(0, end));
        // A settings reply from before the typing arrives between two keys.
        view.rerender(<ServicesPanel {...props} settings={settings({ shell: "/bin/zsh", defaultCwd: "/h" })} />);
        expect(c.field.value).toBe(c.text.slice(0, end));
      }
      expect(actions.updateSettings).not.toHaveBeenCalled();
      if (c.finish === "blur") fireEvent.blur(c.field);
      else fireEvent.keyDown(c.field, { key: "Enter" });
      expect(actions.updateSettings.mock.calls).toEqual([[c.want]]);
      expect(c.field.value).toBe(c.text);
    }
  });

  it("a text setting typed and not yet settled is saved when the panel closes", async () => {
    const actions = panel();
    await settle();
    const directory = screen.getByPlaceholderText("Home directory");
    directory.focus();
    type(directory, "/srv/app");
    cleanup();
    expect(actions.updateSettings.mock.calls).toEqual([[{ defaultCwd: "/srv/app" }]]);
  });

  it("a server in its handshake shows that it connects and cannot be started twice", async () => {
    const name = "a-server-with-a-name-far-longer-than-the-panel-is-wide-".repeat(3);
    fake.on("mcp_list", () => [{ ...server, id: "s2", name, running: false, status: "stopped", tools: [] }]);
    let finish: (value: McpServerView) => void = () => undefined;
    fake.on("mcp_start", () => new Promise((resolve) => (finish = resolve)));
    let adding: (value: McpServerView) => void = () => undefined;
    fake.on("mcp_connect", () => new Promise((resolve) => (adding = resolve)));
    panel();
    await settle();
    expect(document.querySelector(".server-name")!.getAttribute("title")).toBe(name);
    const connect = () => screen.getAllByRole("button", { name: "Connect" }).slice(-1)[0] as HTMLButtonElement;
    fireEvent.click(connect());
    fireEvent.click(connect());
    await settle();
    expect(fake.callsOf("mcp_start")).toEqual([{ id: "s2" }]);
    expect(connect().disabled).toBe(true);
    expect(document.querySelector(".server-status")!.textContent).toBe("connecting");
    await act(async () => finish(server));
    await settle();
    expect(connect().disabled).toBe(false);
    expect(document.querySelector(".server-status")!.textContent).toBe("stopped");
    // The form's own Connect waits for its handshake too.
    type(screen.getByPlaceholderText("npx"), "slow-server");
    fireEvent.click(screen.getAllByRole("button", { name: "Connect" })[0]);
    await settle();
    const formButton = screen.getByRole("button", { name: "Connecting…" }) as HTMLButtonElement;
    expect(formButton.disabled).toBe(true);
    fireEvent.click(formButton);
    expect(fake.callsOf("mcp_connect").length).toBe(1);
    await act(async () => adding(server));
    await settle();
    expect((screen.getAllByRole("button", { name: "Connect" })[0] as HTMLButtonElement).disabled).toBe(true);
  });

  it("a new server in its first handshake is listed and Remove or Disconnect withdraws it quietly", async () => {
    for (const press of ["Remove", "Disconnect"]) {
      const added: McpServerView = { ...server, id: "new", name: "slow", status: "connecting", tools: [] };
      let handshaking = false;
      fake.on("mcp_list", () => (handshaking ? [server, added] : [server]));
      let fail: (reason: unknown) => void = () => undefined;
      fake.on("mcp_connect", () => {
        handshaking = true;
        return new Promise((_, reject) => (fail = reject));
      });
      const withdrawn = () => {
        handshaking = false;
        fail({ code: "COMMAND_FAILED", message: "MCP server was stopped before it finished starting." });
        return null;
      };
      fake.on("mcp_forget", withdrawn);
      fake.on("mcp_disconnect", withdrawn);
      const actions = panel();
      await settle();
      type(screen.getByPlaceholderText("npx"), "slow-server");
      fireEvent.click(screen.getAllByRole("button", { name: "Connect" })[0]);
      await waitFor(() => expect(screen.getByText("slow")).toBeTruthy());
      const row = screen.getByText("slow").closest(".server") as HTMLElement;
      expect(row.querySelector(".server-status")!.textContent).toBe("connecting");
      fireEvent.click(within(row).getByRole("button", { name: press }));
      await settle();
      expect(fake.callsOf(press === "Remove" ? "mcp_forget" : "mcp_disconnect")).toEqual([{ id: "new" }]);
      expect(screen.queryByText("slow")).toBeNull();
      expect(screen.getAllByRole("button", { name: "Connect" })[0].textContent).toBe("Connect");
      expect(actions.reportError).not.toHaveBeenCalled();
      cleanup();
    }
  });

  it("disconnect and remove refresh the list and report nothing", async () => {
    fake.on("mcp_disconnect", () => failure("X", "ignored"));
    fake.on("mcp_forget", () => null);
    const actions = panel();
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Disconnect" }));
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    await settle();
    expect(fake.callsOf("mcp_disconnect")).toEqual([{ id: "s1" }]);
    expect(fake.callsOf("mcp_forget")).toEqual([{ id: "s1" }]);
    expect(fake.callsOf("mcp_list").length).toBe(3);
    expect(actions.reportError).not.toHaveBeenCalled();
  });
});
