// Tiles with their overlays, and the grid around them.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { failure, installFakeNative, type FakeNative } from "../test/fakeNative";
import { terminal, terminalTable } from "../test/fixtures";
import type { TerminalInfo } from "../types";
import { WorkspaceGrid } from "./WorkspaceGrid";
import { AppController } from "../store/store";
import { WorkspaceTile, exitText } from "./WorkspaceTile";

let fake: FakeNative;

beforeEach(() => {
  fake = installFakeNative(terminalTable().handlers);
});

/** The tile's actions: the store's own for the native calls, watched where the tile's effect shows. */
function tileActions() {
  const store = new AppController().actions;
  return {
    focusWorkspace: vi.fn(),
    noteCwd: vi.fn(),
    reportError: vi.fn(),
    removeWorkspace: vi.spyOn(store, "removeWorkspace"),
    noteRestart: vi.spyOn(store, "noteRestart"),
    closeWorkspace: store.closeWorkspace,
    restartWorkspace: store.restartWorkspace,
    answerHeldCommand: store.answerHeldCommand,
  };
}

function tile(info: TerminalInfo = terminal("t1", { title: "api", cwd: "/home/dev/src/api" }), active = false) {
  const actions = tileActions();
  const view = render(<WorkspaceTile info={info} active={active} fontSize={13} theme="dark" generation={0} {...actions} />);
  return { ...view, actions };
}

async function settle(): Promise<void> {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 20));
  });
}

describe("WorkspaceTile", () => {
  it("shows the short directory, and focuses on any press", () => {
    const { container, actions } = tile(undefined, true);
    expect(container.querySelector(".workspace-cwd")?.textContent).toBe("~/src/api");
    expect(container.querySelector("section")?.className).toBe("workspace active");
    fireEvent.mouseDown(container.querySelector(".terminal-host")!);
    expect(actions.focusWorkspace).toHaveBeenCalledWith("t1");
  });

  it("a close on a busy shell asks first, then closes with force", async () => {
    fake.on("terminal_close", (args) =>
      args?.force ? null : failure("NEEDS_CONFIRM", "Terminal process is still running. Close workspace?"),
    );
    const { container, actions } = tile();
    fireEvent.click(screen.getByRole("button", { name: "Close api" }));
    await settle();
    const prompt = screen.getByRole("alertdialog", { name: "Close workspace" });
    expect(prompt.textContent).toContain("Terminal process is still running. Close workspace?");
    expect(container.querySelector("section")?.className).toBe("workspace confirming");
    expect(actions.removeWorkspace).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await settle();
    expect(fake.callsOf("terminal_close")).toEqual([
      { id: "t1", force: false },
      { id: "t1", force: true },
    ]);
    expect(actions.removeWorkspace).toHaveBeenCalledWith("t1");
  });

  it("the close prompt takes the keyboard: Tab reaches Close, Escape dismisses it and returns to the terminal", async () => {
    fake.on("terminal_close", () => failure("NEEDS_CONFIRM", "Terminal process is still running. Close workspace?"));
    const { container } = tile();
    fireEvent.click(screen.getByRole("button", { name: "Close api" }));
    await settle();
    const prompt = screen.getByRole("alertdialog", { name: "Close workspace" });
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Cancel" }));
    const buttons = Array.from(prompt.querySelectorAll("button")).map((b) => [b.textContent, b.tabIndex]);
    expect(buttons).toEqual([
      ["Cancel", 0],
      ["Close", 0],
    ]);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await settle();
    expect(screen.queryByRole("alertdialog", { name: "Close workspace" })).toBeNull();
    expect(document.activeElement).toBe(container.querySelector(".xterm-helper-textarea"));
  });

  it("other close failures go to the toast", async () => {
    fake.on("terminal_close", () => failure("NOT_FOUND", "Terminal not found"));
    const { actions } = tile();
    fireEvent.click(screen.getByRole("button", { name: "Close api" }));
    await settle();
    expect(actions.reportError).toHaveBeenCalledWith("Terminal not found");
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  const answers = [
    { button: "Run", approve: true },
    { button: "Cancel", approve: false },
  ];
  for (const a of answers) {
    it(`a held destructive command is answered by ${a.button}`, async () => {
      tile();
      await settle();
      act(() => fake.emit("terminal-event", { type: "confirm", id: "t1", command: "rm -rf ~" }));
      const bar = screen.getByRole("alertdialog", { name: "Confirm command" });
      expect(bar.textContent).toContain("Confirm destructive command rm -rf ~");
      fireEvent.click(screen.getByRole("button", { name: a.button }));
      expect(screen.queryByRole("alertdialog")).toBeNull();
      expect(fake.callsOf("terminal_confirm")).toEqual([{ id: "t1", approve: a.approve }]);
    });
  }

  it("an exit shows the overlay; restart clears it and reports the new session", async () => {
    const restarted = terminal("t1", { pid: 200 });
    fake.on("terminal_restart", () => restarted);
    const { actions } = tile();
    await settle();
    act(() => fake.emit("terminal-event", { type: "exit", id: "t1", code: 0 }));
    expect(screen.getByText("Process exited (0)")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Restart terminal" }));
    await settle();
    expect(screen.queryByText(/Process exited/)).toBeNull();
    expect(actions.noteRestart).toHaveBeenCalledWith(restarted);
  });

  it("a tile for an exited terminal starts with its overlay; close workspace forces", async () => {
    const { actions } = tile(terminal("t1", { running: false, exitCode: 3 }));
    expect(screen.getByText("Process exited (3)")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Close workspace" }));
    await settle();
    expect(fake.callsOf("terminal_close")).toEqual([{ id: "t1", force: true }]);
    expect(actions.removeWorkspace).toHaveBeenCalledWith("t1");
  });

  it("exit text", () => {
    expect(exitText(null)).toBe("Process exited");
    expect(exitText(0)).toBe("Process exited (0)");
    expect(exitText(137)).toBe("Process exited (137)");
  });
});

describe("WorkspaceGrid", () => {
  const actions = { ...tileActions(), createWorkspace: vi.fn() };

  it("with no workspace shows only the add tile, solo", () => {
    const { container } = render(
      <WorkspaceGrid workspaces={[]} activeId={null} fontSize={13} theme="dark" generations={{}} {...actions} />,
    );
    const grid = container.querySelector(".workspace-grid")!;
    expect(grid.className).toBe("workspace-grid solo");
    expect(grid.children.length).toBe(1);
    fireEvent.click(screen.getByRole("button", { name: "New workspace" }));
    expect(actions.createWorkspace).toHaveBeenCalled();
  });

  it("follows the window width: 1499 px two columns, 1500 px three", () => {
    Object.defineProperty(window, "innerWidth", { configurable: true, value: 1499 });
    const { container } = render(
      <WorkspaceGrid workspaces={[terminal("a"), terminal("b")]} activeId="b" fontSize={13} theme="dark" generations={{}} {...actions} />,
    );
    const grid = container.querySelector(".workspace-grid") as HTMLElement;
    expect(grid.style.gridTemplateColumns).toBe("repeat(2, minmax(0, 1fr))");
    Object.defineProperty(window, "innerWidth", { configurable: true, value: 1500 });
    act(() => fake.resize());
    expect(grid.style.gridTemplateColumns).toBe("repeat(3, minmax(0, 1fr))");
    const children = Array.from(grid.children);
    expect(children.map((c) => c.className)).toEqual(["workspace", "workspace active", "add-workspace"]);
  });
});
