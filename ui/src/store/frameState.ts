// What the window frame and the views subscribe to. The frame (header, sidebar, panes, tab strips, top bars,
// status bars) shows no entries, so it keeps the state it drew while only the tabs' listings change; a
// streaming listing then draws only what shows entries (the file view, the status bar's count), each of
// which reads the tab's current record itself.

import { useRef } from "react";
import { useStore } from "zustand";
import type { FileMeta, TabState, UiState } from "../bridge/types";
import { allTabs, sameApartFromListings } from "./apply";
import type { AppStore } from "./store";

/** The state, the one held before while only the tabs' listings changed since. */
export function useFrameState(app: AppStore): UiState | null {
  const held = useRef<UiState | null>(null);
  return useStore(app.store, (current) => {
    if (!sameApartFromListings(held.current, current.state)) held.current = current.state;
    return held.current;
  });
}

/** The current record of `tab` (held by the frame, perhaps with an older listing); `tab` once it is gone. */
export function useLiveTab<T extends TabState | undefined>(app: AppStore, tab: T): T {
  const id = tab?.id;
  const live = useStore(app.store, (current) =>
    id === undefined || !current.state ? undefined : allTabs(current.state).find((held) => held.id === id),
  );
  return (live ?? tab) as T;
}

/** Whether the current record of the tab lists any entry: a pane reads this much of its listing. */
export function useTabListsEntries(app: AppStore, tabId: string): boolean {
  return useStore(app.store, (current) => {
    const held = current.state ? allTabs(current.state).find((tab) => tab.id === tabId) : undefined;
    return held !== undefined && held.files.length > 0;
  });
}

/**
 * The entries of the tab's current record once they are all in and the folder could be read, else null:
 * what is built from a whole listing draws once when the listing completes, not with every snapshot of it.
 */
export function useCompleteListing(app: AppStore, tabId: string | undefined): readonly FileMeta[] | null {
  return useStore(app.store, (current) => {
    const held = tabId === undefined || !current.state ? undefined : allTabs(current.state).find((tab) => tab.id === tabId);
    return held && !held.loading && held.unavailable === null ? held.files : null;
  });
}
