// A pane's file view in the columns layout, framed by its ancestor columns and the next column.

import type { ReactNode } from "react";
import { useStore } from "zustand";
import type { PaneId, TabState } from "../bridge/types";
import { usePrefs } from "../prefs/PrefsProvider";
import { paneSort, paneView } from "../prefs/schema";
import { tabView, type ViewStore } from "../selection/store";
import { allTabs } from "../store/apply";
import type { AppStore } from "../store/store";
import type { TabNavigator } from "../tabs/navigator";
import { itemSize } from "../layout/geometry";
import { ColumnView } from "./ColumnView";

interface Props {
  paneId: PaneId;
  /** The tab's record apart from its listing. */
  tab: TabState;
  app: AppStore;
  navigator: TabNavigator;
  views: ViewStore;
  children: ReactNode;
}

export function PaneColumns({ paneId, tab, app, navigator, views, children }: Props) {
  const { prefs, setPrefs } = usePrefs();
  const selection = useStore(views.store, (state) => tabView(tab.id, state).selection);
  const focusedId = selection.selected.length === 1 ? selection.selected[0] : selection.selected.length === 0 ? selection.cursor : null;
  // The focused entry of the tab's current listing: the columns draw again when it changes, not with every
  // snapshot of the listing.
  const focused = useStore(app.store, (current) => {
    if (focusedId === null || !current.state) return null;
    const listed = allTabs(current.state).find((held) => held.id === tab.id) ?? tab;
    return listed.files.find((file) => file.name === focusedId) ?? null;
  });
  const columnRoot = useStore(navigator.view, (view) => view.columnRoots[tab.id] ?? null);
  return (
    <ColumnView
      crumbs={tab.crumbs}
      columnRoot={columnRoot}
      focused={focused}
      selectedCount={selection.selected.length}
      width={prefs.millerWidth}
      showHidden={prefs.showHidden}
      sort={paneSort(prefs, paneId)}
      rowHeight={itemSize("columns", paneView(prefs, paneId).zoom)}
      navigate={(folder, name) => void navigator.navigate(paneId, tab.id, folder, name ?? null)}
      openInTab={(folder) => void navigator.openLocation(paneId, folder, "tab")}
      onWidth={(millerWidth) => setPrefs({ millerWidth })}
    >
      {children}
    </ColumnView>
  );
}
