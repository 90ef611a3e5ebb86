// The free space of the volumes of the shown tabs, asked again when a shown tab changes folder or
// revision or the split changes.

import { useEffect, useState } from "react";
import * as commands from "../../bridge/commands";
import type { DiskUsage, PaneId, TabState } from "../../bridge/types";
import { activeTab, paneOf } from "../../store/apply";
import type { AppStore } from "../../store/store";

export function useFreeSpace(app: AppStore, leftTab: TabState | undefined, rightTab: TabState | undefined, split: boolean) {
  const [space, setSpace] = useState<Partial<Record<PaneId, DiskUsage | null>>>({});
  const leftKey = leftTab ? `${leftTab.id}\n${leftTab.current_path}\n${leftTab.revision}` : "";
  const rightKey = rightTab ? `${rightTab.id}\n${rightTab.current_path}\n${rightTab.revision}` : "";
  useEffect(() => {
    const current = app.state;
    if (!current) return;
    const panes: PaneId[] = split ? ["left", "right"] : [current.active_pane];
    let live = true;
    for (const paneId of panes) {
      const tab = activeTab(paneOf(current, paneId));
      if (!tab || tab.needs_listing) continue;
      commands.diskUsage(paneId, tab.id).then(
        (usage) => live && setSpace((held) => ({ ...held, [paneId]: usage })),
        () => live && setSpace((held) => ({ ...held, [paneId]: null })),
      );
    }
    return () => {
      live = false;
    };
  }, [app, leftKey, rightKey, split]);
  return space;
}
