// The free space of the volumes of the shown tabs, asked again when a shown tab changes folder, when a
// settled folder's revision changes, or when the split changes.

import { useEffect, useState } from "react";
import { useStore } from "zustand";
import * as commands from "../../bridge/commands";
import type { DiskUsage, PaneId, TabState } from "../../bridge/types";
import { activeTab, paneOf } from "../../store/apply";
import type { AppStore } from "../../store/store";

export function useFreeSpace(app: AppStore, split: boolean) {
  const [space, setSpace] = useState<Partial<Record<PaneId, DiskUsage | null>>>({});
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
      // An answer that says what the pane shows already leaves the state as it is: the whole window
      // draws again for a new one.
      const settle = (usage: DiskUsage | null) =>
        live && setSpace((held) => (sameUsage(held[paneId], usage) ? held : { ...held, [paneId]: usage }));
      commands.diskUsage(paneId, tab.id).then(settle, () => settle(null));
    }
    return () => {
      live = false;
    };
  }, [app, leftKey, rightKey, split]);
  return space;
}

function sameUsage(held: DiskUsage | null | undefined, usage: DiskUsage | null): boolean {
  if (held === undefined || held === null || usage === null) return held === usage;
  return held.free === usage.free && held.total === usage.total;
}
