// The free space of the volumes of the shown tabs, asked again when a shown tab changes folder, when a
// settled folder's revision changes, or when the split changes. The answers go to the app store, where
// each pane's status bar reads its own.

import { useEffect } from "react";
import { useStore } from "zustand";
import * as commands from "../../bridge/commands";
import type { PaneId, TabState } from "../../bridge/types";
import { activeTab, paneOf } from "../../store/apply";
import type { AppStore } from "../../store/store";

export function useFreeSpace(app: AppStore, split: boolean): void {
  // Asked once when a folder is shown, not for every batch of its listing, and again after each change the
  // folder shows later (which may have used or freed space).
  const spaceKey = (tab: TabState | undefined) =>
    tab ? `${tab.id}\n${tab.current_path}\n${tab.loading || tab.needs_listing ? "listing" : tab.revision}` : "";
  const leftKey = useStore(app.store, (current) => spaceKey(current.state ? activeTab(current.state.left_pane) : undefined));
  const rightKey = useStore(app.store, (current) => spaceKey(current.state ? activeTab(current.state.right_pane) : undefined));
  useEffect(() => {
    const current = app.state;
    if (!current) return;
    const panes: PaneId[] = split ? ["left", "right"] : [current.active_pane];
    let live = true;
    for (const paneId of panes) {
      const tab = activeTab(paneOf(current, paneId));
      if (!tab || tab.needs_listing) continue;
      commands.diskUsage(paneId, tab.id).then(
        (usage) => live && app.setFreeSpace(paneId, usage),
        () => live && app.setFreeSpace(paneId, null),
      );
    }
    return () => {
      live = false;
    };
  }, [app, leftKey, rightKey, split]);
}

/** The free space asked for where the window's frame does not draw again when it is: a folder settling
 * changes the question, which nothing of the frame shows. */
export function FreeSpaceWatch({ app, split }: { app: AppStore; split: boolean }): null {
  useFreeSpace(app, split);
  return null;
}
