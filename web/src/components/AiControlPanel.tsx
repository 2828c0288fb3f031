// The AI control panel: connected clients, the pending confirmation, MCP switch and
// permission level, recent AI actions, and the emergency stop.
import { useEffect, useState } from "react";
import type { ActivityEntry, AiClient, AiConfirmation, Settings, SettingsPatch } from "../types";
import { activityMark, aiLeadLine, formatActivityTime } from "../labels";

export interface AiControlPanelProps {
  settings: Settings;
  clients: AiClient[];
  activity: ActivityEntry[];
  stopped: boolean;
  confirm: AiConfirmation | null;
  confirmNote: string | null;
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

function ConfirmCard({ confirm, answer }: { confirm: AiConfirmation; answer(allow: boolean): void }) {
  const [armed, setArmed] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setArmed(true), CONFIRM_ARM_MS);
    return () => clearTimeout(timer);
  }, []);
  return (
    <div className="confirm-card" role="alertdialog" aria-label="Allow AI action">
      <dl>
        <dt>AI client</dt>
        <dd>{confirm.client || "MCP"}</dd>
        <dt>Action</dt>
        <dd>{confirm.action}</dd>
        <dt>Workspace</dt>
        <dd>{confirm.workspace || "current"}</dd>
        <dt>Command</dt>
        <dd>
          <code>{confirm.command}</code>
        </dd>
      </dl>
      <div className="button-row">
        <button type="button" className="primary" disabled={!armed} onClick={() => answer(true)}>
          Allow
        </button>
        <button type="button" className="danger" onClick={() => answer(false)}>
          Deny
        </button>
      </div>
    </div>
  );
}

export function AiControlPanel(props: AiControlPanelProps) {
  const { settings, clients, activity, stopped, confirm } = props;
  return (
    <>
      <button type="button" className="panel-backdrop" aria-label="Close AI control" onClick={() => props.close()} />
      <aside className="panel ai-panel" role="dialog" aria-label="AI control">
        <h2>AI control</h2>
        <p className="lead">{aiLeadLine(clients, stopped)}</p>
        {confirm && <ConfirmCard key={confirm.id} confirm={confirm} answer={props.confirmAi} />}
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
                <span className="activity-mark">{activityMark(entry.status)}</span>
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
