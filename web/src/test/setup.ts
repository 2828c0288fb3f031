// Test environment: what jsdom lacks for xterm.js (media queries, a canvas context), a
// clipboard, and cleanup of what each test rendered.
import { cleanup } from "@testing-library/react";
import { afterEach, vi } from "vitest";

if (!window.matchMedia) {
  window.matchMedia = (query: string) =>
    ({
      matches: false,
      media: query,
      onchange: null,
      addListener: () => undefined,
      removeListener: () => undefined,
      addEventListener: () => undefined,
      removeEventListener: () => undefined,
      dispatchEvent: () => false,
    }) as MediaQueryList;
}

// jsdom has no canvas; xterm.js falls back to its own colour parsing without one.
HTMLCanvasElement.prototype.getContext = (() => null) as unknown as HTMLCanvasElement["getContext"];

let clipboardText = "";
Object.defineProperty(navigator, "clipboard", {
  configurable: true,
  value: {
    readText: vi.fn(async () => clipboardText),
    writeText: vi.fn(async (text: string) => {
      clipboardText = text;
    }),
  },
});

export function setClipboard(text: string): void {
  clipboardText = text;
}

afterEach(() => cleanup());
