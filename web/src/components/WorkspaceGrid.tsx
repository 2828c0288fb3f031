// The tiles in columns that follow the window's width, with the add tile last.
import { useEffect, useState } from "react";
import { appWindow } from "../bridge";
import { gridColumns, gridTemplate } from "../grid";
import type { TerminalInfo, Theme } from "../types";
import { WorkspaceTile } from "./WorkspaceTile";

export interface WorkspaceGridProps {
  workspaces: TerminalInfo[];
  activeId: string | null;
  fontSize: number;
  theme: Theme;
  generations: Record<string, number>;
  focusId?: string | null;
  /** Bumped on each request to move the keyboard to focusId's tile. */
  focusSerial?: number;
  createWorkspace(): void;
  focusWorkspace(id: string): void;
  noteCwd(id: string, cwd: string): void;
  noteExit?(id: string, code: number | null): void;
  reportError(message: string): void;
  closeWorkspace(id: string, force: boolean): Promise<void>;
  restartWorkspace(id: string): Promise<void>;
  answerHeldCommand(id: string, approve: boolean): void;
}

function useWindowWidth(): number {
  const [width, setWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const onResize = () => setWidth(window.innerWidth);
    window.addEventListener("resize", onResize);
    let stop: (() => void) | null = null;
    let gone = false;
    try {
      appWindow
        .onResized(onResize)
        .then((unlisten) => (gone ? unlisten() : (stop = unlisten)))
        .catch(() => undefined);
    } catch {
      // The DOM resize event alone keeps the width current.
    }
    return () => {
      gone = true;
      window.removeEventListener("resize", onResize);
      stop?.();
    };
  }, []);
  return width;
}

export function AddWorkspaceTile({ onCreate }: { onCreate(): void }) {
  return (
    <button type="button" className="add-workspace" aria-label="New workspace" onClick={() => onCreate()}>
      <span className="plus" aria-hidden="true" />
    </button>
  );
}

export function WorkspaceGrid(props: WorkspaceGridProps) {
  const width = useWindowWidth();
  const { workspaces } = props;
  if (workspaces.length === 0) {
    return (
      <div className="workspace-grid solo">
        <AddWorkspaceTile onCreate={props.createWorkspace} />
      </div>
    );
  }
  return (
    <div className="workspace-grid" style={{ gridTemplateColumns: gridTemplate(gridColumns(width)) }}>
      {workspaces.map((info) => (
        <WorkspaceTile
          key={info.id}
          info={info}
          active={info.id === props.activeId}
          fontSize={props.fontSize}
          theme={props.theme}
          generation={props.generations[info.id] ?? 0}
          takeFocus={info.id === props.focusId}
          focusSerial={info.id === props.focusId ? props.focusSerial : undefined}
          focusWorkspace={props.focusWorkspace}
          noteCwd={props.noteCwd}
          noteExit={props.noteExit}
          reportError={props.reportError}
          closeWorkspace={props.closeWorkspace}
          restartWorkspace={props.restartWorkspace}
          answerHeldCommand={props.answerHeldCommand}
        />
      ))}
      <AddWorkspaceTile onCreate={props.createWorkspace} />
    </div>
  );
}
