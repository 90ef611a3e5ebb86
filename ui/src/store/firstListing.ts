// The listing of the tab the window shows first, asked for as soon as the first state answers, while the
// page still mounts the frame: the first frame can then draw the folder's entries rather than an empty list
// drawn again a moment later. Only the active pane's active tab is asked for, which every layout shows.

import * as commands from "../bridge/commands";
import type { TabState, UiState } from "../bridge/types";
import { activeTab, paneOf } from "./apply";

export interface FirstListing {
  readonly tabId: string;
  /** The load's end, as `commands.loadTab` answers it. */
  readonly done: Promise<TabState>;
  /** Hands every snapshot, the newest one kept so far first, to `onSnapshot`; once only. */
  follow(onSnapshot: (tab: TabState) => void): void;
}

/** Starts the load of the first shown tab of `state`; null when that tab needs no listing. */
export function startFirstListing(state: UiState): FirstListing | null {
  const tab = activeTab(paneOf(state, state.active_pane));
  if (!tab || !tab.needs_listing) return null;
  let kept: TabState | null = null;
  let sink: ((tab: TabState) => void) | null = null;
  const done = commands.loadTab(tab.id, (snapshot) => {
    if (sink) sink(snapshot);
    else kept = snapshot;
  });
  // A failure is the store's to report once it follows the load.
  done.catch(() => undefined);
  return {
    tabId: tab.id,
    done,
    follow(onSnapshot) {
      if (sink) return;
      sink = onSnapshot;
      if (kept) onSnapshot(kept);
      kept = null;
    },
  };
}
