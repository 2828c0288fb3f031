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

export function installShortcuts(controller: AppController): () => void {
  const onKeyDown = (event: KeyboardEvent) => {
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
