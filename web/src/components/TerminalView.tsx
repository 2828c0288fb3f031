// One live terminal: xterm.js bound to a native session. The snapshot comes first, output
// that raced it is queued, and the sequence filter writes every chunk exactly once.
import { memo, useEffect, useRef } from "react";
import { Terminal } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import { listen } from "../bridge";
import { commandApi, fireAndForget } from "../commands";
import { parseOsc7Path } from "../paths";
import { OutputPump } from "../outputPump";
import { OutputSequencer } from "../sequencer";
import { WINDOW_SHORTCUT_KEYS } from "../store/shortcuts";
import { MONO_FONT_STACK, terminalTheme } from "../theme";
import type { TerminalEvent, Theme } from "../types";

export interface TerminalViewProps {
  id: string;
  fontSize: number;
  theme: Theme;
  onCwd(path: string): void;
  onExit(code: number | null): void;
  onConfirm(command: string): void;
  /** Whether the view takes the keyboard once it shows: only for a terminal the user just made. */
  focusOnStart?: boolean;
}

const OSC_WORKING_DIRECTORY = 7;

// One for the whole page: the frame's parsing time is shared by all terminals.
const pump = new OutputPump();
let nextLane = 0;

function isCtrlShift(event: KeyboardEvent): boolean {
  return event.ctrlKey && event.shiftKey;
}

/**
 * The system clipboard's text through the editing paste command, which the desktop shell lets
 * the page run: the asynchronous reader may only see what the page itself copied. The text
 * lands in a detached sink, not in the terminal, so it is sent as is.
 */
export function readSystemClipboard(): string {
  const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  const sink = document.createElement("textarea");
  sink.setAttribute("aria-hidden", "true");
  sink.tabIndex = -1;
  sink.style.cssText = "position:fixed;left:-10000px;top:0;width:1px;height:1px;opacity:0;";
  let text = "";
  const onPaste = (event: ClipboardEvent) => {
    text = event.clipboardData?.getData("text/plain") ?? "";
    event.preventDefault();
    event.stopPropagation();
  };
  sink.addEventListener("paste", onPaste);
  document.body.appendChild(sink);
  try {
    sink.focus();
    if (!document.execCommand("paste")) text = "";
  } catch {
    text = "";
  } finally {
    sink.removeEventListener("paste", onPaste);
    sink.remove();
    previous?.focus();
  }
  return text;
}

async function readClipboardText(): Promise<string> {
  try {
    const text = await navigator.clipboard.readText();
    if (text) return text;
  } catch {
    // Refused or unsupported: try the paste command.
  }
  return readSystemClipboard();
}

async function pasteInto(id: string): Promise<void> {
  const text = await readClipboardText();
  // Nothing readable on the clipboard: nothing to send.
  if (text) fireAndForget(commandApi.terminalWrite(id, text));
}

function TerminalViewImpl({ id, fontSize, theme, onCwd, onExit, onConfirm, focusOnStart = false }: TerminalViewProps) {
  const hostRef = useRef<HTMLDivElement>(null);
  const screenRef = useRef<HTMLDivElement>(null);
  const takesFocus = useRef(focusOnStart);
  const termRef = useRef<Terminal | null>(null);
  const callbacks = useRef({ onCwd, onExit, onConfirm });
  callbacks.current = { onCwd, onExit, onConfirm };
  const initial = useRef({ fontSize, theme });
  const refit = useRef<() => void>(() => undefined);

  useEffect(() => {
    const host = hostRef.current;
    const screen = screenRef.current;
    if (!host || !screen) return;
    let disposed = false;
    const term = new Terminal({
      fontFamily: MONO_FONT_STACK,
      fontSize: initial.current.fontSize,
      theme: terminalTheme(initial.current.theme),
      cursorBlink: true,
      scrollback: 5000,
      convertEol: false,
      allowProposedApi: true,
    });
    termRef.current = term;
    const fit = new FitAddon();
    term.loadAddon(fit);
    // The fit add-on measures the terminal's parent; the padded host would count its padding
    // as rows, so the terminal opens in an unpadded box inside it.
    term.open(screen);

    term.parser.registerOscHandler(OSC_WORKING_DIRECTORY, (payload) => {
      const path = parseOsc7Path(payload);
      if (path !== null) {
        callbacks.current.onCwd(path);
        fireAndForget(commandApi.terminalSetCwd(id, path));
      }
      return true;
    });

    term.onData((data) => {
      pump.noteInput();
      fireAndForget(commandApi.terminalWrite(id, data));
    });

    term.attachCustomKeyEventHandler((event) => {
      if (!isCtrlShift(event)) return true;
      const key = event.key.toLowerCase();
      if ((WINDOW_SHORTCUT_KEYS as readonly string[]).includes(key)) return false;
      if (key === "c") {
        if (event.type === "keydown" && term.hasSelection()) {
          navigator.clipboard?.writeText(term.getSelection()).catch(() => undefined);
        }
        event.preventDefault();
        return false;
      }
      if (key === "v") {
        if (event.type === "keydown") void pasteInto(id);
        event.preventDefault();
        return false;
      }
      return true;
    });

    // Whether the view follows the bottom (the prompt, the newest output). Only the user moves it
    // off: a re-fit, which can shift the viewport as rows come and go, never does.
    let followsBottom = true;
    const atBottom = () => term.buffer.active.viewportY >= term.buffer.active.baseY;
    const keepBottom = () => {
      if (!disposed && followsBottom && !atBottom()) term.scrollToBottom();
    };
    // Read after the scroll the gesture caused has reached the buffer (two frames on).
    const noteUserScroll = () =>
      requestAnimationFrame(() =>
        requestAnimationFrame(() => {
          if (!disposed) followsBottom = atBottom();
        }),
      );
    term.onWriteParsed(keepBottom);

    const fitNow = () => {
      if (disposed || !host.isConnected) return;
      try {
        fit.fit();
      } catch {
        return;
      }
      keepBottom();
      fireAndForget(commandApi.terminalResize(id, term.cols, term.rows));
    };
    refit.current = fitNow;
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => fitNow());
    observer?.observe(host);

    const lane = `${id}#${nextLane++}`;
    pump.attach(lane, term);
    const sequencer = new OutputSequencer((data) => pump.write(lane, data));
    let unlisten: (() => void) | null = null;

    // The native side sends a terminal's output only as fast as it is drawn: each chunk is
    // reported once xterm has parsed it (or dropped it as already shown), in one report per task.
    // What the pump holds back is not reported, so the native side waits for it.
    let drawn = 0;
    let reportPending = false;
    const reportDrawn = (count: number) => {
      drawn += count;
      if (reportPending) return;
      reportPending = true;
      setTimeout(() => {
        reportPending = false;
        const count = drawn;
        drawn = 0;
        if (!disposed && count > 0) fireAndForget(commandApi.terminalAck(id, count));
      }, 0);
    };

    const onEvent = (event: TerminalEvent) => {
      if (!event || event.id !== id) return;
      switch (event.type) {
        case "output": {
          const length = event.data.length;
          sequencer.output(event.seq, event.data);
          pump.afterQueued(lane, () => reportDrawn(length));
          return;
        }
        case "exit":
          callbacks.current.onExit(event.code ?? null);
          return;
        case "cwd":
          callbacks.current.onCwd(event.cwd);
          return;
        case "confirm":
          callbacks.current.onConfirm(event.command);
          return;
      }
    };

    listen("terminal-event", (e) => onEvent(e?.payload))
      .then(async (stop) => {
        if (disposed) {
          stop();
          return;
        }
        unlisten = stop;
        let snapshot: { output: string; seq: number };
        try {
          snapshot = await commandApi.terminalSnapshot(id);
        } catch {
          // Without the past, still show what comes next rather than queueing forever.
          snapshot = { output: "", seq: 0 };
        }
        if (disposed) return;
        sequencer.snapshot(snapshot.output ?? "", snapshot.seq ?? 0);
        requestAnimationFrame(() => {
          fitNow();
          if (!disposed && takesFocus.current) term.focus();
        });
      })
      .catch(() => undefined);

    const onMouseDown = () => term.focus();
    const onContextMenu = (event: MouseEvent) => {
      event.preventDefault();
      void pasteInto(id);
    };
    host.addEventListener("mousedown", onMouseDown);
    host.addEventListener("contextmenu", onContextMenu);
    const userScrolls = ["wheel", "mouseup", "keyup", "touchend"] as const;
    for (const name of userScrolls) host.addEventListener(name, noteUserScroll, { passive: true });

    return () => {
      disposed = true;
      observer?.disconnect();
      host.removeEventListener("contextmenu", onContextMenu);
      host.removeEventListener("mousedown", onMouseDown);
      for (const name of userScrolls) host.removeEventListener(name, noteUserScroll);
      unlisten?.();
      termRef.current = null;
      refit.current = () => undefined;
      pump.detach(lane);
      term.dispose();
    };
  }, [id]);

  useEffect(() => {
    const term = termRef.current;
    if (!term) return;
    if (term.options.fontSize === fontSize && initial.current.theme === theme) return;
    term.options.fontSize = fontSize;
    term.options.theme = terminalTheme(theme);
    initial.current = { fontSize, theme };
    term.refresh(0, term.rows - 1);
    // A new font size changes how many cells fit; the shell must hear of it to wrap correctly.
    refit.current();
  }, [fontSize, theme]);

  return (
    <div className="terminal-host" ref={hostRef}>
      <div className="terminal-screen" ref={screenRef} />
    </div>
  );
}

export const TerminalView = memo(TerminalViewImpl);
