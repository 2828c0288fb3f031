// The AI control panel: connected clients, the pending confirmation, MCP switch and
// permission level, recent AI actions, and the emergency stop.
import { useEffect, useRef, useState } from "react";
import type { ActivityEntry, AiClient, AiConfirmation, Settings, SettingsPatch, TerminalInfo } from "../types";
import { activityMark, aiLeadLine, formatActivityTime } from "../labels";
import { tildePath } from "../paths";
import { usePanelFocus } from "./usePanelFocus";

export interface AiControlPanelProps {
  settings: Settings;
  clients: AiClient[];
  activity: ActivityEntry[];
  stopped: boolean;
  confirm: AiConfirmation | null;
  confirmNote: string | null;
  /** The workspaces on the grid, so that a card names its workspace as the user sees it. */
  workspaces?: TerminalInfo[];
  /** Whether opening moves the keyboard into the panel: yes when the user opened it, not when a request did. */
  takeFocus?: boolean;
  close(): void;
  updateSettings(patch: SettingsPatch): void;
  confirmAi(allow: boolean): void;
  stopAi(): void;
  resumeAi(): void;
}

const PERMISSIONS = [
  { value: "read-only", label: "Read only" },
  { value: "safe", label: "Safe" },
  { value: "confirm", label: "Confirm" },
  { value: "full-control", label: "Full control" },
] as const;

export const ACTIVITY_SHOWN = 8;

/** Allow stays inert this long after a card appears, so a card swapped in under the pointer is never approved unread. */
export const CONFIRM_ARM_MS = 1000;

/** The risk class of a destructive request, as the confirm event numbers it. */
export const DESTRUCTIVE_RISK = 3;

function WorkspaceName({ id, workspaces }: { id: string; workspaces: TerminalInfo[] }) {
  if (!id) return <>current</>;
  const known = workspaces.find((w) => w.id === id);
  if (!known) return <>{id}</>;
  return (
    <>
      <span className="confirm-title">{known.title}</span>
      {known.cwd ? <span className="confirm-dir">{tildePath(known.cwd)}</span> : null}
    </>
  );
}

function ConfirmCard({
  confirm,
  workspaces,
  answer,
}: {
  confirm: AiConfirmation;
  workspaces: TerminalInfo[];
  answer(allow: boolean): void;
}) {
  const [armed, setArmed] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setArmed(true), CONFIRM_ARM_MS);
    return () => clearTimeout(timer);
  }, []);
  const destructive = typeof confirm.risk === "number" && confirm.risk >= DESTRUCTIVE_RISK;
  return (
    <div className={destructive ? "confirm-card destructive" : "confirm-card"} role="alertdialog" aria-label="Allow AI action">
      {destructive && <p className="confirm-risk">Destructive action</p>}
      <dl>
        <dt>AI client</dt>
        <dd>{confirm.client || "MCP"}</dd>
        <dt>Action</dt>
        <dd>{confirm.action}</dd>
        <dt>Workspace</dt>
        <dd>
          <WorkspaceName id={confirm.workspace} workspaces={workspaces} />
        </dd>
        <dt>Command</dt>
        <dd>
          <code>{confirm.command}</code>
        </dd>
      </dl>
      {/* For a destructive request the safe answer is the emphasised one. */}
      <div className="button-row">
        <button type="button" className={destructive ? "danger" : "primary"} disabled={!armed} onClick={() => answer(true)}>
          Allow
        </button>
        <button type="button" className={destructive ? "primary" : "danger"} onClick={() => answer(false)}>
          Deny
        </button>
      </div>
    </div>
  );
}

export function AiControlPanel(props: AiControlPanelProps) {
  const { settings, clients, activity, stopped, confirm } = props;
  const panelRef = useRef<HTMLElement>(null);
  usePanelFocus(panelRef, props.takeFocus !== false, props.close);
  return (
    <>
      <button type="button" className="panel-backdrop" aria-label="Close AI control" onClick={() => props.close()} />
      <aside className="panel ai-panel" role="dialog" aria-label="AI control" tabIndex={-1} ref={panelRef}>
        <h2>AI control</h2>
        <p className="lead">{aiLeadLine(clients, stopped)}</p>
        {confirm && <ConfirmCard key={confirm.id} confirm={confirm} workspaces={props.workspaces ?? []} answer={props.confirmAi} />}
        {!confirm && props.confirmNote && (
          <p className="confirm-note" role="status">
            {props.confirmNote}
          </p>
        )}
        <label className="field">
          <span>MCP server</span>
          <select
            value={settings.aiMcp ? "on" : "off"}
            onChange={(e) => props.updateSettings({ aiMcp: e.target.value === "on" })}
          >
            <option value="on">Enabled</option>
            <option value="off">Disabled</option>
          </select>
        </label>
        <label className="field">
          <span>Permission</span>
          <select
            value={settings.aiPermission || "confirm"}
            onChange={(e) => props.updateSettings({ aiPermission: e.target.value as Settings["aiPermission"] })}
          >
            {PERMISSIONS.map((p) => (
              <option key={p.value} value={p.value}>
                {p.label}
              </option>
            ))}
          </select>
        </label>
        <dl className="facts">
          <dt>Remote</dt>
          <dd>Disabled</dd>
          <dt>Audit</dt>
          <dd>Enabled</dd>
          <dt>Connected</dt>
          <dd>{clients.length}</dd>
        </dl>
        <h3>AI activity</h3>
        {activity.length === 0 ? (
          <p>No AI actions yet.</p>
        ) : (
          <ul className="activity">
            {activity.slice(0, ACTIVITY_SHOWN).map((entry, index) => (
              <li key={`${entry.at}-${index}`}>
                <span className="activity-time">{formatActivityTime(entry)}</span>
                <span className={`activity-mark ${entry.status}`} title={entry.status}>
                  {activityMark(entry.status)}
                </span>
                <span className="activity-client">{entry.client}</span>
                <code>{entry.action}</code>
              </li>
            ))}
          </ul>
        )}
        <div className="button-row">
          {stopped ? (
            <button type="button" onClick={() => props.resumeAi()}>
              Resume AI
            </button>
          ) : (
            <button type="button" className="danger" onClick={() => props.stopAi()}>
              Stop AI control
            </button>
          )}
        </div>
      </aside>
    </>
  );
}
