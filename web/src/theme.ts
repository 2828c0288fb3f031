// The two themes: the root attribute the styles follow, the key that lets the next start
// paint in the right theme, and the terminal's matching colours.
import type { ITheme } from "@xterm/xterm";
import type { Theme } from "./types";

export const THEME_STORAGE_KEY = "velmora-theme";

export const MONO_FONT_STACK =
  '"JetBrains Mono", "Fira Code", "Noto Sans Mono", "DejaVu Sans Mono", "Liberation Mono", ui-monospace, monospace';

export function applyTheme(theme: Theme): void {
  document.documentElement.setAttribute("data-theme", theme);
  try {
    window.localStorage.setItem(THEME_STORAGE_KEY, theme);
  } catch {
    // Storage may be unavailable; the settings file stays the authority.
  }
}

const DARK_TERMINAL: ITheme = {
  background: "#050607",
  foreground: "#3dde67",
  cursor: "#d5dbe6",
  cursorAccent: "#050607",
  selectionBackground: "rgba(90, 122, 190, 0.35)",
  black: "#050607",
  brightBlack: "#3a4254",
  green: "#3dde67",
  brightGreen: "#7dff9a",
};

const LIGHT_TERMINAL: ITheme = {
  background: "#f3f5f8",
  foreground: "#163528",
  cursor: "#1c2433",
  cursorAccent: "#f3f5f8",
  selectionBackground: "#c9d7ee",
  black: "#1c2433",
  green: "#0c7a45",
  brightGreen: "#0a8f4e",
};

export function terminalTheme(theme: string): ITheme {
  return theme === "light" ? LIGHT_TERMINAL : DARK_TERMINAL;
}
