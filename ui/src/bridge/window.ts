// The window operations the interface uses. Failures of the window's own operations are ignored.

import { ipc } from "./ipc";

const quietly = (run: () => Promise<unknown>) => {
  try {
    run().catch(() => undefined);
  } catch {
    // No bridge: nothing to operate.
  }
};

export const minimizeWindow = () => quietly(() => ipc().window.minimize());
export const toggleMaximizeWindow = () => quietly(() => ipc().window.toggleMaximize());
export const startDraggingWindow = () => quietly(() => ipc().window.startDragging());
export const setWindowTitle = (title: string) => quietly(() => ipc().window.setTitle(title));
export const closeWindow = () => quietly(() => ipc().window.close());

export async function isWindowMaximized(): Promise<boolean> {
  try {
    return Boolean(await ipc().window.isMaximized());
  } catch {
    return false;
  }
}

/** Destroys the window; the quit sequence calls it last and wants to know when it fails. */
export const destroyWindow = () => ipc().window.destroy();

/** Sets the web view's zoom factor to the interface scale divided by 100. */
export const setInterfaceScale = (scale: number) => ipc().window.setZoom(scale / 100);
