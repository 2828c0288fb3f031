// The services panel: connectivity, agent status, appearance settings, local MCP servers
// with a runner for their tools, and the keyboard shortcuts.
import { useCallback, useEffect, useRef, useState } from "react";
import { toAppError } from "../errors";
import { parseArgsText, parseEnvText } from "../services";
import type { AppActions, ServicesOverview } from "../store/store";
import type { ConnectionSnapshot, Settings, SettingsPatch } from "../types";
import { usePanelFocus } from "./usePanelFocus";
import { usePresenceLine } from "./usePresenceLine";

// The panel's calls are the store's own actions.
export type ServicesPanelProps = Pick<
  AppActions,
  | "loadServices"
  | "connectServer"
  | "startServer"
  | "disconnectServer"
  | "forgetServer"
  | "callServerTool"
  | "refreshConnection"
  | "fetchHostIdentity"
> & {
  connection: ConnectionSnapshot;
  settings: Settings;
  close(): void;
  updateSettings(patch: SettingsPatch): Promise<void> | void;
  reportError(message: string): void;
};

interface Runner {
  serverId: string;
  name: string;
  args: string;
  danger: string | null;
  /** The last call's reply, shown under the arguments. */
  reply?: string | null;
  error?: string | null;
}

export const FONT_SIZE_MIN = 10;
export const FONT_SIZE_MAX = 22;

/** What a tool answered, as the user reads it: its text parts, or the whole reply as JSON. */
export function toolReplyText(reply: unknown): string {
  const content = (reply as { content?: unknown } | null)?.content;
  if (Array.isArray(content) && content.length > 0 && content.every((part) => part?.type === "text" && typeof part.text === "string")) {
    return content.map((part) => part.text as string).join("\n");
  }
  if (typeof reply === "string") return reply;
  return JSON.stringify(reply, null, 2) ?? "null";
}

/**
 * The font size as a field the user types into: the text is free while it has the keyboard,
 * and settles (clamped) on Enter or when it loses it; the arrow keys step the saved size.
 */
function FontSizeField({ value, save }: { value: number; save(size: number): void }) {
  const [draft, setDraft] = useState<string | null>(null);
  const settle = (text: string) => {
    setDraft(null);
    const typed = Number(text);
    if (text.trim() === "" || !Number.isFinite(typed)) return;
    const size = Math.min(FONT_SIZE_MAX, Math.max(FONT_SIZE_MIN, Math.round(typed)));
    if (size !== value) save(size);
  };
  const step = (by: number) => {
    const base = draft !== null && Number.isFinite(Number(draft)) && draft.trim() !== "" ? Number(draft) : value;
    setDraft(null);
    const size = Math.min(FONT_SIZE_MAX, Math.max(FONT_SIZE_MIN, Math.round(base) + by));
    if (size !== value) save(size);
  };
  return (
    <input
      type="number"
      min={FONT_SIZE_MIN}
      max={FONT_SIZE_MAX}
      value={draft ?? String(value)}
      onChange={(e) => setDraft(e.target.value)}
      onBlur={(e) => settle(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          settle(e.currentTarget.value);
        } else if (e.key === "ArrowUp" || e.key === "ArrowDown") {
          e.preventDefault();
          step(e.key === "ArrowUp" ? 1 : -1);
        }
      }}
    />
  );
}

/**
 * A text setting as a field the user types into: what is typed stays as typed while it has the
 * keyboard (a reply to an earlier save never overwrites it), and is saved on Enter, when the
 * field loses the keyboard, or when the panel closes.
 */
export function SettingTextField({
  value,
  placeholder,
  save,
}: {
  value: string;
  placeholder?: string;
  save(text: string): Promise<void> | void;
}) {
  const [draft, setDraft] = useState<string | null>(null);
  const latest = useRef({ draft, value, save });
  latest.current = { draft, value, save };
  const mounted = useRef(true);
  const sending = useRef<string | null>(null);

  const settle = useCallback(() => {
    const { draft: text, value: stored, save: store } = latest.current;
    if (text === null || text === sending.current) return;
    if (text === stored) {
      setDraft(null);
      return;
    }
    // The typed text stays shown until the saved settings come back, so it never flickers back.
    sending.current = text;
    void Promise.resolve(store(text)).finally(() => {
      if (sending.current === text) sending.current = null;
      if (mounted.current && latest.current.draft === text) setDraft(null);
    });
  }, []);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      settle();
    };
  }, [settle]);

  return (
    <input
      type="text"
      value={draft ?? value}
      placeholder={placeholder}
      onChange={(e) => setDraft(e.target.value)}
      onBlur={settle}
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          settle();
        }
      }}
    />
  );
}

// How often the list is read while the form's server starts.
const ADDING_REFRESH_MS = 250;

const EMPTY_FORM = { name: "", command: "", args: "", env: "" };

export function ServicesPanel(props: ServicesPanelProps) {
  const { connection, settings, reportError, loadServices } = props;
  const presence = usePresenceLine(connection.state, props.fetchHostIdentity);
  const [loaded, setLoaded] = useState<ServicesOverview | null>(null);
  const [form, setForm] = useState(EMPTY_FORM);
  const [runner, setRunner] = useState<Runner | null>(null);
  const [adding, setAdding] = useState(false);
  const [starting, setStarting] = useState<ReadonlySet<string>>(new Set());
  const mounted = useRef(true);
  const panelRef = useRef<HTMLElement>(null);
  usePanelFocus(panelRef, true, props.close);

  const refresh = useCallback(async () => {
    try {
      const overview = await loadServices();
      if (mounted.current) setLoaded(overview);
    } catch (error) {
      if (mounted.current) reportError(toAppError(error).message);
    }
  }, [reportError, loadServices]);

  useEffect(() => {
    mounted.current = true;
    void refresh();
    return () => {
      mounted.current = false;
    };
  }, [refresh]);

  // The form's server is listed (and can be removed) while in its first handshake: the list is
  // refreshed until the connect settles. Its failure after the user withdrew it is no news.
  const addingFrom = useRef<ReadonlySet<string> | null>(null);
  const withdrewAdded = useRef(false);
  const withdraw = (id: string) => {
    if (addingFrom.current !== null && !addingFrom.current.has(id)) withdrewAdded.current = true;
  };

  const connect = async () => {
    if (adding) return;
    setAdding(true);
    addingFrom.current = new Set((loaded?.servers ?? []).map((server) => server.id));
    withdrewAdded.current = false;
    const poll = setInterval(() => void refresh(), ADDING_REFRESH_MS);
    try {
      await props.connectServer({
        name: form.name,
        command: form.command,
        args: parseArgsText(form.args),
        env: parseEnvText(form.env),
      });
      if (mounted.current) setForm(EMPTY_FORM);
      await refresh();
    } catch (error) {
      if (!withdrewAdded.current) reportError(toAppError(error).message);
      await refresh();
    } finally {
      clearInterval(poll);
      addingFrom.current = null;
      if (mounted.current) setAdding(false);
    }
  };

  // A server in its handshake shows so, and cannot be started twice.
  const start = async (id: string) => {
    if (starting.has(id)) return;
    setStarting((set) => new Set(set).add(id));
    try {
      await props.startServer(id);
      await refresh();
    } catch (error) {
      reportError(toAppError(error).message);
    } finally {
      if (mounted.current)
        setStarting((set) => {
          const next = new Set(set);
          next.delete(id);
          return next;
        });
    }
  };

  const quietThenRefresh = async (operation: Promise<unknown>) => {
    try {
      await operation;
    } catch {
      // Disconnect and remove failures are not reported; the list shows what is true.
    }
    await refresh();
  };

  const run = async (current: Runner) => {
    const same = (r: Runner | null) => r !== null && r.serverId === current.serverId && r.name === current.name;
    let parsed: unknown;
    try {
      parsed = JSON.parse(current.args);
    } catch (error) {
      const message = error instanceof Error ? error.message : String(error);
      setRunner((r) => (same(r) ? { ...r!, reply: null, error: message } : r));
      reportError(message);
      return;
    }
    try {
      const reply = await props.callServerTool({
        id: current.serverId,
        name: current.name,
        arguments: parsed,
        confirmed: true,
        acknowledgedDanger: current.danger !== null,
      });
      if (mounted.current) setRunner((r) => (same(r) ? { ...r!, danger: null, reply: toolReplyText(reply), error: null } : r));
    } catch (error) {
      if (!mounted.current) return;
      const failure = toAppError(error);
      if (failure.code === "NEEDS_CONFIRM") {
        setRunner((r) => (same(r) ? { ...r!, danger: failure.message, reply: null, error: null } : r));
      } else {
        setRunner((r) => (same(r) ? { ...r!, reply: null, error: failure.message } : r));
        reportError(failure.message);
      }
    }
  };

  const info = loaded?.info;
  return (
    <>
      <button type="button" className="panel-backdrop" aria-label="Close services" onClick={() => props.close()} />
      <aside className="panel services-panel" role="dialog" aria-label="Services" tabIndex={-1} ref={panelRef}>
        <h2>Services</h2>
        <dl className="facts">
          <dt>Internet</dt>
          <dd>{connection.internet.toLowerCase()}</dd>
          <dt>Tavrin</dt>
          <dd>{connection.tavrin.toLowerCase()}</dd>
          <dt>State</dt>
          <dd>{connection.state.toLowerCase()}</dd>
        </dl>
        <p className="presence">{presence}</p>
        <p>{connection.detail}</p>
        <div className="button-row">
          <button type="button" onClick={() => props.refreshConnection()}>
            Check connection
          </button>
        </div>

        <h3>Agent</h3>
        <p>{loaded?.agent.local?.detail ?? "Checking the local agent."}</p>
        <p>{loaded?.agent.tavrin?.detail ?? "Checking the Tavrin agent."}</p>

        <h3>Appearance</h3>
        <label className="field">
          <span>Terminal font size</span>
          <FontSizeField value={settings.fontSize} save={(fontSize) => props.updateSettings({ fontSize })} />
        </label>
        <label className="field">
          <span>Shell</span>
          <SettingTextField
            value={settings.shell ?? ""}
            placeholder="Detected from $SHELL"
            save={(shell) => props.updateSettings({ shell })}
          />
        </label>
        <label className="field">
          <span>Default directory</span>
          <SettingTextField
            value={settings.defaultCwd ?? ""}
            placeholder="Home directory"
            save={(defaultCwd) => props.updateSettings({ defaultCwd })}
          />
        </label>

        <h3>MCP</h3>
        <p>Connect a local Model Context Protocol server. Tool calls stay on this computer and always ask before they run.</p>
        <label className="field">
          <span>Name</span>
          <input type="text" value={form.name} onChange={(e) => setForm({ ...form, name: e.target.value })} />
        </label>
        <label className="field">
          <span>Command</span>
          <input
            type="text"
            value={form.command}
            placeholder="npx"
            onChange={(e) => setForm({ ...form, command: e.target.value })}
          />
        </label>
        <label className="field">
          <span>Arguments</span>
          <input type="text" value={form.args} onChange={(e) => setForm({ ...form, args: e.target.value })} />
        </label>
        <label className="field">
          <span>Environment</span>
          <textarea rows={3} value={form.env} placeholder="KEY=value" onChange={(e) => setForm({ ...form, env: e.target.value })} />
        </label>
        <div className="button-row">
          <button
            type="button"
            className="primary"
            disabled={form.command.trim() === "" || adding}
            onClick={() => void connect()}
          >
            {adding ? "Connecting…" : "Connect"}
          </button>
        </div>

        {loaded?.servers.map((server) => (
          <div className="server" key={server.id}>
            <div className="server-head">
              <strong className="server-name" title={server.name}>
                {server.name}
              </strong>{" "}
              <span className="server-status">{starting.has(server.id) ? "connecting" : server.status}</span>
            </div>
            <div className="server-command">{[server.command, ...(server.args ?? [])].join(" ")}</div>
            {server.message && <p>{server.message}</p>}
            <div className="button-row">
              {server.running ? (
                <button
                  type="button"
                  onClick={() => {
                    withdraw(server.id);
                    void quietThenRefresh(props.disconnectServer(server.id));
                  }}
                >
                  Disconnect
                </button>
              ) : (
                <button type="button" disabled={starting.has(server.id)} onClick={() => void start(server.id)}>
                  Connect
                </button>
              )}
              <button
                type="button"
                onClick={() => {
                  withdraw(server.id);
                  void quietThenRefresh(props.forgetServer(server.id));
                }}
              >
                Remove
              </button>
            </div>
            {(server.tools ?? []).map((tool) => (
              <div className="tool-row" key={tool.name}>
                <span title={tool.description ?? undefined}>{tool.name}</span>
                <button type="button" onClick={() => setRunner({ serverId: server.id, name: tool.name, args: "{}", danger: null })}>
                  Run
                </button>
              </div>
            ))}
          </div>
        ))}

        {runner && (
          <div className="tool-runner">
            <strong>{runner.name}</strong>
            <label className="field">
              <span>Arguments JSON</span>
              <textarea rows={4} value={runner.args} onChange={(e) => setRunner({ ...runner, args: e.target.value })} />
            </label>
            {runner.danger && <p className="danger-text">{runner.danger}</p>}
            {runner.error && (
              <p className="danger-text tool-error" role="alert">
                {runner.error}
              </p>
            )}
            {runner.reply != null && (
              <pre className="tool-reply" aria-label="Tool reply">
                {runner.reply}
              </pre>
            )}
            <div className="button-row">
              <button type="button" onClick={() => setRunner(null)}>
                Cancel
              </button>
              <button type="button" className="primary" onClick={() => void run(runner)}>
                {runner.danger ? "Run anyway" : "Run"}
              </button>
            </div>
          </div>
        )}

        <h3>Shortcuts</h3>
        <ul className="shortcuts">
          {(info?.shortcuts ?? []).map((s, index) => (
            <li key={`${s.keys}-${index}`}>
              <span>{s.keys}</span>
              <span>{s.action}</span>
            </li>
          ))}
        </ul>
        {info && (
          <p>
            {info.name} {info.version} on {info.platform}. Auth {info.config?.authUrl}. Redirect {info.config?.redirectUri}.
          </p>
        )}
      </aside>
    </>
  );
}
