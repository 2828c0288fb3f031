// Loading, connecting servers, the tool runner and the appearance fields.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { failure, installFakeNative, type FakeNative } from "../test/fakeNative";
import { online, settings, terminalTable } from "../test/fixtures";
import type { McpServerView } from "../types";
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
  const actions = { close: vi.fn(), updateSettings: vi.fn(), reportError: vi.fn() };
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
    expect(screen.queryByLabelText("Arguments JSON")).toBeNull();
  });

  it("appearance fields save on every change; an emptied size sends 0", async () => {
    const actions = panel();
    await settle();
    type(screen.getByLabelText("Terminal font size"), "");
    type(screen.getByLabelText("Terminal font size"), "18");
    type(screen.getByPlaceholderText("Detected from $SHELL"), "/bin/fish ");
    type(screen.getByPlaceholderText("Home directory"), "/srv");
    expect(actions.updateSettings.mock.calls).toEqual([[{ fontSize: 0 }], [{ fontSize: 18 }], [{ shell: "/bin/fish " }], [{ defaultCwd: "/srv" }]]);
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
