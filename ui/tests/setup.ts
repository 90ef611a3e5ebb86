// The test page: a stand-in for the web-view layer's object (the real one lives in the program), and the
// media queries jsdom lacks.

import { notifications } from "@mantine/notifications";
import { configure } from "@testing-library/dom";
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

// A loaded machine renders slowly; the default one-second wait for an element gives false failures there.
configure({ asyncUtilTimeout: 10000 });

installIpc();

// The files share one page (no isolation): no file may leave a notice, fake timers or its command answers
// for the next one.
afterEach(() => {
  vi.useRealTimers();
  notifications.clean();
  notifications.cleanQueue();
  installIpc();
});
