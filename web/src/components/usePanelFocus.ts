// Keyboard behaviour shared by the side panels: opening by the user moves the keyboard into
// the panel, Escape inside it closes it, and closing gives the keyboard back to the terminal
// that had it (or the active tile's).
import { useLayoutEffect, useRef, type RefObject } from "react";

function terminalInput(element: Element | null): HTMLElement | null {
  if (!(element instanceof HTMLElement) || !element.isConnected) return null;
  return element.closest("section.workspace") ? element : null;
}

export function usePanelFocus(panelRef: RefObject<HTMLElement>, takeFocus: boolean, close: () => void): void {
  const closeRef = useRef(close);
  closeRef.current = close;
  useLayoutEffect(() => {
    const panel = panelRef.current;
    if (!panel) return;
    const previous = document.activeElement;
    if (takeFocus) panel.focus();
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      event.preventDefault();
      event.stopPropagation();
      closeRef.current();
    };
    panel.addEventListener("keydown", onKeyDown);
    return () => {
      panel.removeEventListener("keydown", onKeyDown);
      const active = document.activeElement;
      // The user moved on to something else meanwhile: leave the keyboard there.
      if (active && active !== document.body && !panel.contains(active)) return;
      const target =
        terminalInput(previous) ?? document.querySelector<HTMLElement>("section.workspace.active .xterm-helper-textarea");
      target?.focus();
    };
  }, [panelRef, takeFocus]);
}
