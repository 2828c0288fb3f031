// The services panel: connectivity, agent status, appearance settings, local MCP servers
// with a runner for their tools, and the keyboard shortcuts.
import { useCallback, useEffect, useRef, useState } from "react";
import { commandApi, fireAndForget } from "../commands";
import { toAppError } from "../errors";
import { parseArgsText, parseEnvText } from "../services";
import type { AgentStatusReport, AppInfo, ConnectionSnapshot, McpServerView, Settings, SettingsPatch } from "../types";
import { usePresenceLine } from "./usePresenceLine";

export interface ServicesPanelProps {
  connection: ConnectionSnapshot;
  settings: Settings;
  close(): void;
  updateSettings(patch: SettingsPatch): void;
  reportError(message: string): void;
}

interface Loaded {
  servers: McpServerView[];
  agent: AgentStatusReport;
  info: AppInfo;
}

interface Runner {
  serverId: string;
  name: string;
  args: string;
  danger: string | null;
}

const EMPTY_FORM = { name: "", command: "", args: "", env: "" };

export function ServicesPanel(props: ServicesPanelProps) {
  const { connection, settings, reportError } = props;
  const presence = usePresenceLine(connection.state);
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [form, setForm] = useState(EMPTY_FORM);
  const [runner, setRunner] = useState<Runner | null>(null);
  const mounted = useRef(true);

  const refresh = useCallback(async () => {
    try {
      const [servers, agent, info] = await Promise.all([commandApi.mcpList(), commandApi.agentStatus(), commandApi.appInfo()]);
      if (mounted.current) setLoaded({ servers, agent, info });
    } catch (error) {
      if (mounted.current) reportError(toAppError(error).message);
    }
  }, [reportError]);

  useEffect(() => {
    mounted.current = true;
    void refresh();
    return () => {
      mounted.current = false;
    };
  }, [refresh]);

  const connect = async () => {
    try {
      await commandApi.mcpConnect({
        name: form.name,
        command: form.command,
        args: parseArgsText(form.args),
        env: parseEnvText(form.env),
      });
      setForm(EMPTY_FORM);
      await refresh();
    } catch (error) {
      reportError(toAppError(error).message);
    }
  };

  const start = async (id: string) => {
    try {
      await commandApi.mcpStart(id);
      await refresh();
    } catch (error) {
      reportError(toAppError(error).message);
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
    let parsed: unknown;
    try {
      parsed = JSON.parse(current.args);
    } catch (error) {
      reportError(error instanceof Error ? error.message : String(error));
      return;
    }
    try {
      await commandApi.mcpCallTool({
        id: current.serverId,
        name: current.name,
        arguments: parsed,
        confirmed: true,
        acknowledgedDanger: current.danger !== null,
      });
      if (mounted.current) setRunner(null);
    } catch (error) {
      const failure = toAppError(error);
      if (failure.code === "NEEDS_CONFIRM") {
        setRunner((r) => (r && r.serverId === current.serverId && r.name === current.name ? { ...r, danger: failure.message } : r));
      } else {
        reportError(failure.message);
      }
    }
  };

  const info = loaded?.info;
  return (
    <>
      <button type="button" className="panel-backdrop" aria-label="Close services" onClick={() => props.close()} />
      <aside className="panel services-panel" role="dialog" aria-label="Services">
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
          <button type="button" onClick={() => fireAndForget(commandApi.connectionRefresh())}>
            Check connection
          </button>
        </div>

        <h3>Agent</h3>
        <p>{loaded?.agent.local?.detail ?? "Checking the local agent."}</p>
        <p>{loaded?.agent.tavrin?.detail ?? "Checking the Tavrin agent."}</p>

        <h3>Appearance</h3>
        <label className="field">
          <span>Terminal font size</span>
          <input
            type="number"
            min={10}
            max={22}
            value={settings.fontSize}
            onChange={(e) => props.updateSettings({ fontSize: e.target.value === "" ? 0 : Number(e.target.value) })}
          />
        </label>
        <label className="field">
          <span>Shell</span>
          <input
            type="text"
            value={settings.shell ?? ""}
            placeholder="Detected from $SHELL"
            onChange={(e) => props.updateSettings({ shell: e.target.value })}
          />
        </label>
        <label className="field">
          <span>Default directory</span>
          <input
            type="text"
            value={settings.defaultCwd ?? ""}
            placeholder="Home directory"
            onChange={(e) => props.updateSettings({ defaultCwd: e.target.value })}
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
          <button type="button" className="primary" disabled={form.command.trim() === ""} onClick={() => void connect()}>
            Connect
          </button>
        </div>

        {loaded?.servers.map((server) => (
          <div className="server" key={server.id}>
            <div>
              <strong className="server-name">{server.name}</strong> <span className="server-status">{server.status}</span>
            </div>
            <div className="server-command">{[server.command, ...(server.args ?? [])].join(" ")}</div>
            {server.message && <p>{server.message}</p>}
            <div className="button-row">
              {server.running ? (
                <button type="button" onClick={() => void quietThenRefresh(commandApi.mcpDisconnect(server.id))}>
                  Disconnect
                </button>
              ) : (
                <button type="button" onClick={() => void start(server.id)}>
                  Connect
                </button>
              )}
              <button type="button" onClick={() => void quietThenRefresh(commandApi.mcpForget(server.id))}>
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
