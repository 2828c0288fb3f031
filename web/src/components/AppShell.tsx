// Lays out the title bar and the stage for the current phase, with the panels, the toast
// and the debug block stacked over it.
import { useEffect, useState } from "react";
import { aiChip } from "../labels";
import { useAppStore } from "../store/store";
import type { DebugInfo } from "../types";
import { AboutPanel } from "./AboutPanel";
import { AiControlPanel } from "./AiControlPanel";
import { DebugOverlay } from "./DebugOverlay";
import { LoginScreen, Wordmark, gateTexts } from "./LoginScreen";
import { ServicesPanel } from "./ServicesPanel";
import { TitleBar } from "./TitleBar";
import { WorkspaceGrid } from "./WorkspaceGrid";

/** Fetched again whenever the connection, the number of workspaces or the number of running shells changes. */
function useDebugInfo(
  fetchDebugInfo: () => Promise<DebugInfo>,
  enabled: boolean,
  phase: string,
  connectionState: string,
  workspaceCount: number,
  runningCount: number,
): DebugInfo | null {
  const [info, setInfo] = useState<DebugInfo | null>(null);
  useEffect(() => {
    if (!enabled || phase !== "desktop") return;
    let gone = false;
    fetchDebugInfo()
      .then((reply) => {
        if (!gone) setInfo(reply);
      })
      .catch(() => undefined);
    return () => {
      gone = true;
    };
  }, [fetchDebugInfo, enabled, phase, connectionState, workspaceCount, runningCount]);
  return info;
}

export function AppShell() {
  const store = useAppStore();
  const { phase, settings } = store;
  const theme = settings?.theme ?? "dark";
  const debug = settings?.debug === true;
  const running = store.workspaces.filter((w) => w.running).length;
  const debugInfo = useDebugInfo(store.fetchDebugInfo, debug, phase, store.connection.state, store.workspaces.length, running);

  let stage;
  if (phase === "boot") {
    stage = <Wordmark />;
  } else if (phase === "desktop") {
    stage = (
      <WorkspaceGrid
        workspaces={store.workspaces}
        activeId={store.activeId}
        fontSize={settings?.fontSize ?? 13}
        theme={theme}
        generations={store.generations}
        focusId={store.focusId}
        focusSerial={store.focusSerial}
        createWorkspace={store.createWorkspace}
        focusWorkspace={store.focusWorkspace}
        noteCwd={store.noteCwd}
        noteExit={store.noteExit}
        reportError={store.reportError}
        closeWorkspace={store.closeWorkspace}
        restartWorkspace={store.restartWorkspace}
        answerHeldCommand={store.answerHeldCommand}
      />
    );
  } else {
    const texts = gateTexts(phase, store.authError, store.fatalMessage);
    stage = (
      <LoginScreen
        title="Velmora"
        primaryLabel={texts.primaryLabel}
        secondaryLabel={texts.secondaryLabel}
        busy={store.authBusy}
        cancellable={texts.cancellable}
        errorText={texts.errorText}
        onPrimary={phase === "fatal" ? store.retryBoot : store.signIn}
        onSecondary={store.workOffline}
        onCancel={store.cancelSignIn}
      />
    );
  }

  return (
    <div className="app-frame">
      <TitleBar
        connection={store.connection}
        session={store.session}
        theme={theme}
        desktop={phase === "desktop"}
        aiChip={aiChip(store.aiClients, store.aiStopped)}
        toggleTheme={store.toggleTheme}
        fetchHostIdentity={store.fetchHostIdentity}
        toggleServices={store.toggleServices}
        toggleAi={store.toggleAi}
        logout={store.logout}
        signIn={store.signIn}
        toggleAbout={store.toggleAbout}
      />
      <main className="stage">
        {stage}
        {store.aiOpen && settings && phase === "desktop" && (
          <AiControlPanel
            settings={settings}
            clients={store.aiClients}
            activity={store.aiActivity}
            stopped={store.aiStopped}
            confirm={store.aiConfirm}
            confirmNote={store.aiConfirmNote}
            workspaces={store.workspaces}
            takeFocus={!store.aiAutoOpened}
            close={store.toggleAi}
            updateSettings={store.updateSettings}
            confirmAi={store.confirmAi}
            stopAi={store.stopAi}
            resumeAi={store.resumeAi}
          />
        )}
        {store.servicesOpen && settings && (
          <ServicesPanel
            connection={store.connection}
            settings={settings}
            close={store.toggleServices}
            updateSettings={store.updateSettings}
            reportError={store.reportError}
            loadServices={store.loadServices}
            connectServer={store.connectServer}
            startServer={store.startServer}
            disconnectServer={store.disconnectServer}
            forgetServer={store.forgetServer}
            callServerTool={store.callServerTool}
            refreshConnection={store.refreshConnection}
            fetchHostIdentity={store.fetchHostIdentity}
          />
        )}
        {store.aboutOpen && <AboutPanel close={store.toggleAbout} fetchAppInfo={store.fetchAppInfo} />}
        {store.notice && (
          <div className="toast" role="status">
            {store.notice}
          </div>
        )}
        {debug && debugInfo && <DebugOverlay info={debugInfo} />}
      </main>
    </div>
  );
}
