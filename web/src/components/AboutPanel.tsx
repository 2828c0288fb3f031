// The About panel: what runs where, fetched again each time it opens.
import { useEffect, useRef, useState } from "react";
import type { AppInfo } from "../types";
import { usePanelFocus } from "./usePanelFocus";

/** Shown until the configured sign-in service is known. */
export const DEFAULT_AUTH_HOST = "auth.tavrin.com";

export function authHost(authUrl: string | undefined): string {
  if (!authUrl) return DEFAULT_AUTH_HOST;
  try {
    return new URL(authUrl).host || DEFAULT_AUTH_HOST;
  } catch {
    return DEFAULT_AUTH_HOST;
  }
}

export function AboutPanel({ close, fetchAppInfo }: { close(): void; fetchAppInfo(): Promise<AppInfo> }) {
  const [info, setInfo] = useState<AppInfo | null>(null);
  const panelRef = useRef<HTMLElement>(null);
  usePanelFocus(panelRef, true, close);
  useEffect(() => {
    let gone = false;
    fetchAppInfo()
      .then((reply) => {
        if (!gone) setInfo(reply);
      })
      .catch(() => undefined);
    return () => {
      gone = true;
    };
  }, [fetchAppInfo]);

  return (
    <>
      <button type="button" className="panel-backdrop" aria-label="Close about" onClick={() => close()} />
      <aside className="panel about-panel" role="dialog" aria-label="About Velmora" tabIndex={-1} ref={panelRef}>
        <h2>About Velmora</h2>
        <p>
          {info?.name ?? "Velmora"} {info?.version ?? "0.1.0"} runs on {info?.platform ?? "this computer"}. Terminal sessions stay on
          this machine. Tavrin authentication is optional and uses {authHost(info?.config?.authUrl)}.
        </p>
        {info && (
          <p>
            Callback {info.config?.redirectUri}. Application id {info.config?.appId || "not configured"}.
          </p>
        )}
      </aside>
    </>
  );
}
