// The window-wide Ctrl+Shift shortcuts. Presses inside a panel's text fields or anywhere in
// the sign-in screen are left alone, so typing there never opens or closes anything.
import type { AppController } from "./store";

/** Keys (lower case) that the window handles; terminals let them through untyped. */
export const WINDOW_SHORTCUT_KEYS = ["t", "n", "w", "l", "m"] as const;

function isIgnoredTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest(".login")) return true;
  const isTextField = target.matches("input, textarea, select");
  return isTextField && target.closest(".panel") !== null;
}

/** Escape pressed outside a terminal and outside a panel (a panel closes itself): closes the open panel. */
function closeOpenPanel(controller: AppController, event: KeyboardEvent): void {
  const target = event.target;
  if (target instanceof Element && target.closest("section.workspace, .panel, .login")) return;
  const { aboutOpen, servicesOpen, aiOpen } = controller.state;
  if (!aboutOpen && !servicesOpen && !aiOpen) return;
  event.preventDefault();
  if (aboutOpen) controller.actions.toggleAbout();
  else if (servicesOpen) controller.actions.toggleServices();
  else void controller.actions.toggleAi();
}

export function installShortcuts(controller: AppController): () => void {
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Escape" && !event.defaultPrevented) {
      closeOpenPanel(controller, event);
      return;
    }
    if (!event.ctrlKey || !event.shiftKey) return;
    if (isIgnoredTarget(event.target)) return;
    const key = event.key.toLowerCase();
    const { phase } = controller.state;
    switch (key) {
      case "t":
      case "n":
        event.preventDefault();
        if (phase === "desktop") void controller.actions.createWorkspace();
        return;
      case "w":
        event.preventDefault();
        void controller.closeActiveWorkspace();
        return;
      case "l":
        event.preventDefault();
        void controller.actions.toggleTheme();
        return;
      case "m":
        event.preventDefault();
        controller.actions.toggleServices();
        return;
    }
  };
  window.addEventListener("keydown", onKeyDown);
  return () => window.removeEventListener("keydown", onKeyDown);
}
