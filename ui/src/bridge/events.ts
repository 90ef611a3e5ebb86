// Subscriptions to the back end's events. Each returns a promise of an unsubscribe function.

import { ipc, WINDOW_EVENTS } from "./ipc";
import type { FileDrop, OpenedFolder, OperationProgress, SearchProgress } from "./types";

type Unlisten = () => void;

function subscribe<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  return ipc().listen<T>(event, (message) => handler(message.payload));
}

export const onFsChanged = (handler: (folders: string[]) => void) => subscribe("fs-changed", handler);
export const onOpenFolder = (handler: (folder: OpenedFolder) => void) => subscribe("open-folder", handler);
export const onMenuAction = (handler: (action: string) => void) => subscribe("menu-action", handler);
export const onProgress = (handler: (progress: OperationProgress) => void) =>
  subscribe("operation-progress", handler);
export const onSearch = (handler: (progress: SearchProgress) => void) => subscribe("search-results", handler);
/** Files dropped on the window from another program. */
export const onFileDrop = (handler: (drop: FileDrop) => void) => subscribe(WINDOW_EVENTS.fileDrop, handler);
export const onCloseRequested = (handler: () => void) => subscribe(WINDOW_EVENTS.closeRequested, handler);
export const onResized = (handler: () => void) => subscribe(WINDOW_EVENTS.resized, handler);

/** Waits for a subscription, then ends it; failures are of no interest at that point. */
export async function unlisten(subscription: Promise<Unlisten>): Promise<void> {
  try {
    (await subscription)();
  } catch {
    // The subscription never came into being or is already gone.
  }
}
