// The test page: a stand-in for the web-view layer's object (the real one lives in the program), and the
// media queries jsdom lacks.

import { afterEach, vi } from "vitest";
import { installIpc } from "./ipc";

Object.defineProperty(window, "matchMedia", {
  configurable: true,
  value: (query: string) => ({
    matches: false,
    media: query,
    onchange: null,
    addEventListener: () => undefined,
    removeEventListener: () => undefined,
    addListener: () => undefined,
    removeListener: () => undefined,
    dispatchEvent: () => false,
  }),
});

installIpc();

afterEach(() => {
  vi.useRealTimers();
  installIpc();
});
