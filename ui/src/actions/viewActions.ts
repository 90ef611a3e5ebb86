// The view actions: the layouts of the active pane.

import type { PaneId } from "../bridge/types";
import { paneView, type Prefs, type PrefsPatch } from "../prefs/schema";

/** The view actions of the action table: layouts of the active pane. */
export function viewActionTable(setPrefs: (change: (current: Prefs) => PrefsPatch) => void, activePane: () => PaneId) {
  const layout = (viewMode: "grid" | "list" | "compact" | "columns") => () =>
    setPrefs((current) => ({ paneViews: { ...current.paneViews, [activePane()]: { ...paneView(current, activePane()), viewMode } } }));
  return {
    viewGrid: layout("grid"),
    viewList: layout("list"),
    viewCompact: layout("compact"),
    viewColumns: layout("columns"),
  };
}
