// One workspace: header, live terminal and the three overlays (held destructive command,
// close prompt for a busy shell, exit with restart).
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { toAppError } from "../errors";
import { tildePath } from "../paths";
import type { TerminalInfo, Theme } from "../types";
import { TerminalView } from "./TerminalView";

export interface WorkspaceTileProps {
  info: TerminalInfo;
  active: boolean;
  fontSize: number;
  theme: Theme;
  generation: number;
  /** The terminal takes the keyboard when it shows (the user just made or restarted it). */
  takeFocus?: boolean;
  /** Changes with each request to give this tile's terminal the keyboard. */
  focusSerial?: number;
  focusWorkspace(id: string): void;
  noteCwd(id: string, cwd: string): void;
  noteExit?(id: string, code: number | null): void;
  reportError(message: string): void;
  closeWorkspace(id: string, force: boolean): Promise<void>;
  restartWorkspace(id: string): Promise<void>;
  answerHeldCommand(id: string, approve: boolean): void;
}

/** undefined while the process runs; otherwise its exit code (null when unknown). */
type ExitState = number | null | undefined;

export function exitText(code: number | null): string {
  return typeof code === "number" ? `Process exited (${code})` : "Process exited";
}

export function WorkspaceTile(props: WorkspaceTileProps) {
  const { info, active, fontSize, theme, generation } = props;
  const [held, setHeld] = useState<string | null>(null);
  const [closePrompt, setClosePrompt] = useState(false);
  const [exit, setExit] = useState<ExitState>(info.running ? undefined : info.exitCode);

  const { noteCwd, reportError, focusWorkspace, noteExit, closeWorkspace, restartWorkspace, answerHeldCommand } = props;
  const id = info.id;
  const sectionRef = useRef<HTMLElement>(null);
  const promptCancelRef = useRef<HTMLButtonElement>(null);
  const cwdRef = useRef<HTMLSpanElement>(null);
  const [cwdCut, setCwdCut] = useState(false);

  // Marks a directory too long for the header, so its cut start shows an ellipsis.
  useLayoutEffect(() => {
    const element = cwdRef.current;
    if (!element) return;
    const measure = () => setCwdCut(element.scrollWidth > element.clientWidth + 1);
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [info.cwd]);

  const onCwd = useCallback((path: string) => noteCwd(id, path), [noteCwd, id]);
  const onExit = useCallback(
    (code: number | null) => {
      setExit(code);
      noteExit?.(id, code);
    },
    [noteExit, id],
  );
  const onConfirm = useCallback((command: string) => setHeld(command), []);

  const close = async (force: boolean) => {
    try {
      await closeWorkspace(id, force);
    } catch (error) {
      const failure = toAppError(error);
      if (failure.code === "NEEDS_CONFIRM" && !force) setClosePrompt(true);
      else reportError(failure.message);
    }
  };

  const restart = async () => {
    try {
      await restartWorkspace(id);
      setExit(undefined);
    } catch (error) {
      reportError(toAppError(error).message);
    }
  };

  // Asked to take the keyboard (the user came back to this tile, or its neighbour closed).
  // A terminal still starting takes it itself once it shows.
  useEffect(() => {
    if (props.focusSerial === undefined) return;
    sectionRef.current?.querySelector<HTMLElement>(".xterm-helper-textarea")?.focus();
  }, [props.focusSerial]);

  // The prompt comes from the user's click on the close button: it takes the keyboard, so
  // Tab moves between its buttons and Escape dismisses it.
  useEffect(() => {
    if (closePrompt) promptCancelRef.current?.focus();
  }, [closePrompt]);

  const dismissPrompt = () => {
    setClosePrompt(false);
    sectionRef.current?.querySelector<HTMLElement>(".xterm-helper-textarea")?.focus();
  };

  const onPromptKey = (event: KeyboardEvent) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    event.stopPropagation();
    dismissPrompt();
  };

  const answer = (approve: boolean) => {
    answerHeldCommand(id, approve);
    setHeld(null);
  };

  const confirming = held !== null || closePrompt;
  const className = ["workspace", active ? "active" : "", confirming ? "confirming" : ""].filter(Boolean).join(" ");

  return (
    <section className={className} ref={sectionRef} onMouseDown={() => focusWorkspace(id)}>
      <header className="workspace-header">
        <span className="workspace-title" title={info.title}>
          {info.title}
        </span>
        {/* Right to left outside, left to right inside: a long path loses its start, not its last folder. */}
        <span className={cwdCut ? "workspace-cwd cut" : "workspace-cwd"} title={info.cwd ?? ""} ref={cwdRef}>
          <bdi dir="ltr">{tildePath(info.cwd ?? "")}</bdi>
        </span>
        <button
          type="button"
          className="workspace-close"
          aria-label={`Close ${info.title}`}
          onClick={() => void close(false)}
        >
          ×
        </button>
      </header>
      <TerminalView
        key={`${id}:${generation}`}
        id={id}
        fontSize={fontSize}
        theme={theme}
        onCwd={onCwd}
        onExit={onExit}
        onConfirm={onConfirm}
        focusOnStart={props.takeFocus === true}
      />
      {held !== null && (
        <div className="tile-overlay" role="alertdialog" aria-label="Confirm command">
          <span>
            Confirm destructive command <code>{held}</code>
          </span>
          <button type="button" onClick={() => answer(false)}>
            Cancel
          </button>
          <button type="button" className="danger" onClick={() => answer(true)}>
            Run
          </button>
        </div>
      )}
      {closePrompt && (
        <div className="tile-overlay" role="alertdialog" aria-label="Close workspace" onKeyDown={onPromptKey}>
          <span>Terminal process is still running. Close workspace?</span>
          <button type="button" ref={promptCancelRef} onClick={dismissPrompt}>
            Cancel
          </button>
          <button type="button" className="danger" onClick={() => void close(true)}>
            Close
          </button>
        </div>
      )}
      {exit !== undefined && !confirming && (
        <div className="tile-overlay exit-overlay">
          <span>{exitText(exit)}</span>
          <div className="overlay-buttons">
            <button type="button" onClick={() => void restart()}>
              Restart terminal
            </button>
            <button type="button" className="danger" onClick={() => void close(true)}>
              Close workspace
            </button>
          </div>
        </div>
      )}
    </section>
  );
}
