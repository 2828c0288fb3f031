// The page's own title bar: window buttons, app mark, status, theme switch, AI chip,
// services button and account area. Presses outside buttons drag the window.
import type { MouseEvent } from "react";
import { appWindow } from "../bridge";
import { displayName, initials, statusClass, type AiChip } from "../labels";
import type { AuthStatus, ConnectionSnapshot, HostIdentity, Theme } from "../types";
import { usePresenceLine } from "./usePresenceLine";

export interface TitleBarProps {
  connection: ConnectionSnapshot;
  session: AuthStatus;
  theme: Theme;
  desktop: boolean;
  aiChip: AiChip;
  toggleTheme(): void;
  toggleServices(): void;
  toggleAi(): void;
  logout(): void;
  signIn(): void;
  toggleAbout(): void;
  fetchHostIdentity(): Promise<HostIdentity>;
}

function quietly(operation: () => Promise<void>): void {
  try {
    operation().catch(() => undefined);
  } catch {
    // Window operations that fail are not reported.
  }
}

function onBarMouseDown(event: MouseEvent<HTMLElement>): void {
  if (event.button !== 0) return;
  if ((event.target as Element).closest("button")) return;
  if (event.detail >= 2) return;
  quietly(() => appWindow.startDragging());
}

function Status({ connection, fetchHostIdentity }: { connection: ConnectionSnapshot; fetchHostIdentity(): Promise<HostIdentity> }) {
  const line = usePresenceLine(connection.state, fetchHostIdentity);
  return (
    <div className={`status ${statusClass(connection.state)}`} title={`${line}. ${connection.detail}`}>
      <span className="dot" />
      <span className="status-text">{line}</span>
    </div>
  );
}

function Account(props: TitleBarProps) {
  const { session } = props;
  const user = session.user;
  if (session.authenticated && user) {
    const name = displayName(user);
    return (
      <div className="account">
        <button type="button" className="text-button logout" onClick={() => props.logout()}>
          logout
        </button>
        <span className="separator">|</span>
        <button type="button" className="text-button account-button" aria-label="About Velmora" onClick={() => props.toggleAbout()}>
          <span className="account-name">{name}</span>
          {session.source === "local" && <span className="local-tag">local</span>}
          {user.picture ? (
            <img className="avatar" src={user.picture} alt="" />
          ) : (
            <span className="avatar initials">{initials(name)}</span>
          )}
        </button>
      </div>
    );
  }
  const reachable = props.connection.state === "ONLINE" || props.connection.state === "DEGRADED";
  if (props.desktop && reachable) {
    return (
      <div className="account">
        <button type="button" className="text-button" onClick={() => props.signIn()}>
          sign in
        </button>
      </div>
    );
  }
  return <div className="account" />;
}

export function TitleBar(props: TitleBarProps) {
  const { desktop, theme, aiChip } = props;
  const chipClass = ["text-button", "ai-chip", aiChip.live ? "live" : "", aiChip.stopped ? "stopped" : ""]
    .filter(Boolean)
    .join(" ");
  return (
    <header
      className="titlebar"
      onMouseDown={onBarMouseDown}
      onDoubleClick={() => quietly(() => appWindow.toggleMaximize())}
    >
      <div className="window-buttons">
        <button type="button" className="window-button close" aria-label="Close" onClick={() => quietly(() => appWindow.close())}>
          <span>×</span>
        </button>
        <button type="button" className="window-button minimize" aria-label="Minimize" onClick={() => quietly(() => appWindow.minimize())}>
          <span>–</span>
        </button>
        <button
          type="button"
          className="window-button maximize"
          aria-label="Maximize"
          onClick={() => quietly(() => appWindow.toggleMaximize())}
        >
          <span>+</span>
        </button>
      </div>
      <img className="app-mark" src="/velmora.svg" alt="" />
      {desktop ? <Status connection={props.connection} fetchHostIdentity={props.fetchHostIdentity} /> : <div className="status-space" />}
      <div className="drag-spacer" data-velmora-drag-region="" />
      {desktop && (
        <>
          <button
            type="button"
            className="text-button"
            aria-label={theme === "dark" ? "Switch to light mode" : "Switch to dark mode"}
            onClick={() => props.toggleTheme()}
          >
            {theme === "dark" ? "light" : "dark"}
          </button>
          <button type="button" className={chipClass} aria-label="AI control" onClick={() => props.toggleAi()}>
            {aiChip.label}
          </button>
          <button type="button" className="text-button" aria-label="MCP servers" onClick={() => props.toggleServices()}>
            mcp
          </button>
        </>
      )}
      <Account {...props} />
    </header>
  );
}
