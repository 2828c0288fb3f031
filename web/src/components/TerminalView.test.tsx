// A real xterm.js terminal in jsdom bound to a stand-in native session.
import { act, render } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { failure, installFakeNative, type FakeNative } from "../test/fakeNative";
import { terminal, terminalTable } from "../test/fixtures";
import { setClipboard } from "../test/setup";
import { TerminalView } from "./TerminalView";

function screenText(container: HTMLElement): string {
  // The DOM renderer draws rows; reading them keeps the test on what the user sees.
  return Array.from(container.querySelectorAll(".xterm-rows > div"))
    .map((row) => (row.textContent ?? "").replace(/\u00a0/g, " ").trimEnd())
    .filter((line) => line !== "")
    .join("\n");
}

async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) {
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 20));
    });
  }
}

let fake: FakeNative;
let snapshot: { output: string; seq: number };
let release: () => void;

beforeEach(() => {
  const table = terminalTable();
  snapshot = { output: "", seq: 0 };
  let gate = Promise.resolve();
  release = () => undefined;
  fake = installFakeNative({
    ...table.handlers,
    terminal_snapshot: async (args) => {
      await gate;
      return { info: terminal(String(args?.id)), ...snapshot };
    },
  });
  // Tests that need output to race the snapshot hold it back with holdSnapshot().
  holdSnapshot = () => {
    gate = new Promise<void>((resolve) => (release = resolve));
  };
});

let holdSnapshot: () => void;

function mount(id = "t1") {
  const props = { onCwd: vi.fn(), onExit: vi.fn(), onConfirm: vi.fn() };
  const view = render(<TerminalView id={id} fontSize={13} theme="dark" {...props} />);
  return { ...view, props };
}

const output = (id: string, seq: number, data: string) => fake.emit("terminal-event", { type: "output", id, seq, data });

describe("TerminalView", () => {
  it("shows the snapshot and then each later chunk once, whatever raced it", async () => {
    holdSnapshot();
    snapshot = { output: "one\r\ntwo\r\n", seq: 2 };
    const { container } = mount();
    await settle();
    expect(fake.listenerCount("terminal-event")).toBe(1);
    output("t1", 2, "two\r\n");
    output("t1", 3, "three\r\n");
    output("other", 9, "not mine\r\n");
    release();
    await settle();
    output("t1", 3, "three\r\n");
    output("t1", 4, "four\r\n");
    await settle();
    expect(screenText(container)).toBe("one\ntwo\nthree\nfour");
  });

  it("reports each chunk of its own terminal as drawn once xterm has taken it, shown or already shown", async () => {
    snapshot = { output: "one\r\n", seq: 1 };
    const { container } = mount();
    await settle();
    output("t1", 1, "one\r\n");
    output("t1", 2, "tw\u00e9 \u{1F600}\r\n");
    output("other", 3, "not mine\r\n");
    await settle();
    expect(screenText(container)).toContain("tw\u00e9");
    const reported = fake.callsOf("terminal_ack");
    expect(reported.every((args) => args?.id === "t1")).toBe(true);
    // JavaScript string lengths, as the native side counts them.
    const total = reported.reduce((sum, args) => sum + Number(args?.count), 0);
    expect(total).toBe("one\r\n".length + "tw\u00e9 \u{1F600}\r\n".length);
  });

  it("replays the directory reports held in the snapshot", async () => {
    snapshot = { output: "\x1b]7;file://h/srv/a\x07$ \x1b]7;file://h/srv/My%20Code\x07\x1b]7;file://h\x07", seq: 1 };
    const { props } = mount();
    await settle();
    expect(props.onCwd.mock.calls).toEqual([["/srv/a"], ["/srv/My Code"]]);
    expect(fake.callsOf("terminal_set_cwd")).toEqual([
      { id: "t1", cwd: "/srv/a" },
      { id: "t1", cwd: "/srv/My Code" },
    ]);
  });

  it("passes exit, cwd and confirm events of its own terminal at once, snapshot or not", async () => {
    holdSnapshot();
    const { props } = mount();
    await settle();
    fake.emit("terminal-event", { type: "exit", id: "t1", code: null });
    fake.emit("terminal-event", { type: "cwd", id: "t1", cwd: "/tmp" });
    fake.emit("terminal-event", { type: "confirm", id: "t1", command: "rm -rf /" });
    fake.emit("terminal-event", { type: "exit", id: "t2", code: 1 });
    expect(props.onExit.mock.calls).toEqual([[null]]);
    expect(props.onCwd.mock.calls).toEqual([["/tmp"]]);
    expect(props.onConfirm.mock.calls).toEqual([["rm -rf /"]]);
  });

  it("stops listening when it goes away, even before its subscription was in place", async () => {
    const first = mount("t1");
    first.unmount();
    await settle();
    expect(fake.listenerCount("terminal-event")).toBe(0);
    const second = mount("t1");
    await settle();
    expect(fake.listenerCount("terminal-event")).toBe(1);
    second.unmount();
    expect(fake.listenerCount("terminal-event")).toBe(0);
  });

  it("keeps the window shortcuts out of the shell and pastes with Ctrl+Shift+V and right click", async () => {
    const { container } = mount();
    await settle();
    const input = container.querySelector("textarea") as HTMLTextAreaElement;
    const seen: string[] = [];
    const onWindowKey = (e: KeyboardEvent) => seen.push(e.key);
    window.addEventListener("keydown", onWindowKey);
    for (const key of ["T", "N", "W", "L", "M"]) {
      input.dispatchEvent(new KeyboardEvent("keydown", { key, ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true }));
    }
    window.removeEventListener("keydown", onWindowKey);
    expect(seen).toEqual(["T", "N", "W", "L", "M"]);
    expect(fake.callsOf("terminal_write")).toEqual([]);

    setClipboard("echo pasted");
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "V", ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true }));
    await settle();
    container.querySelector(".terminal-host")!.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
    await settle();
    setClipboard("");
    container.querySelector(".terminal-host")!.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
    await settle();
    expect(fake.callsOf("terminal_write")).toEqual([
      { id: "t1", data: "echo pasted" },
      { id: "t1", data: "echo pasted" },
    ]);
  });

  it("pastes what another program copied through the paste command when the page's reader sees nothing", async () => {
    const { container } = mount();
    await settle();
    const input = container.querySelector("textarea") as HTMLTextAreaElement;
    input.focus();
    let system = "echo from another program\n";
    const pastedInto: Element[] = [];
    // The editing paste command hands the focused element the system clipboard in a paste event.
    const execCommand = vi.fn((command: string) => {
      if (command !== "paste") return false;
      const target = document.activeElement!;
      pastedInto.push(target);
      const event = new Event("paste", { bubbles: true, cancelable: true });
      Object.defineProperty(event, "clipboardData", { value: { getData: (type: string) => (type === "text/plain" ? system : "") } });
      target.dispatchEvent(event);
      return true;
    });
    Object.defineProperty(document, "execCommand", { value: execCommand, configurable: true });
    try {
      setClipboard("");
      input.dispatchEvent(new KeyboardEvent("keydown", { key: "V", ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true }));
      await settle();
      system = "";
      container.querySelector(".terminal-host")!.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
      await settle();
    } finally {
      delete (document as { execCommand?: unknown }).execCommand;
    }
    // Sent once, as is (no bracketing, no line ending changed), and never typed into xterm's own input.
    expect(fake.callsOf("terminal_write")).toEqual([{ id: "t1", data: "echo from another program\n" }]);
    expect(pastedInto.length).toBe(2);
    expect(pastedInto.every((element) => element !== input && !element.isConnected)).toBe(true);
    expect(document.activeElement).toBe(input);
  });

  it("sends typed input as is, Ctrl+C included", async () => {
    const { container } = mount();
    await settle();
    const input = container.querySelector("textarea") as HTMLTextAreaElement;
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "c", code: "KeyC", keyCode: 67, ctrlKey: true, bubbles: true, cancelable: true }));
    input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", code: "Enter", keyCode: 13, bubbles: true, cancelable: true }));
    expect(fake.callsOf("terminal_write")).toEqual([
      { id: "t1", data: "\x03" },
      { id: "t1", data: "\r" },
    ]);
  });

  it("a theme or font change keeps the terminal and its contents, and reports the new size", async () => {
    snapshot = { output: "kept\r\n", seq: 1 };
    const props = { onCwd: vi.fn(), onExit: vi.fn(), onConfirm: vi.fn() };
    const view = render(<TerminalView id="t1" fontSize={13} theme="dark" {...props} />);
    await settle();
    const element = view.container.querySelector(".xterm");
    const resizes = fake.callsOf("terminal_resize").length;
    view.rerender(<TerminalView id="t1" fontSize={16} theme="light" {...props} />);
    await settle();
    expect(view.container.querySelector(".xterm")).toBe(element);
    expect(screenText(view.container)).toBe("kept");
    expect(fake.callsOf("terminal_resize").length).toBe(resizes + 1);
    expect(fake.callsOf("terminal_snapshot").length).toBe(1);
  });

  it("shows live output when the snapshot cannot be read, instead of holding it back", async () => {
    fake.on("terminal_snapshot", () => failure("NOT_FOUND", "Terminal not found"));
    const { container } = mount();
    await settle();
    output("t1", 7, "after\r\n");
    await settle();
    expect(screenText(container)).toBe("after");
  });
});
