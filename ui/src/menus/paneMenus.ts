// The menus of one pane, as its file view and command bar open them: the item (or search-result) menu of
// some entries, the background menu of its folder and the "New" menu.

import { createContext, useContext } from "react";
import { useFileActions, type FileActions } from "../actions/types";
import { useBottomPanel } from "../bottompanel/context";
import type { PaneId, TabState } from "../bridge/types";
import type { ViewEntry } from "../listing/order";
import type { MenuHost, MenuRequest, MenuRow } from "../menu/model";
import { useMenuHost } from "../menu/model";
import { usePrefs } from "../prefs/PrefsProvider";
import { useServerDialogs } from "../servers/dialogs";
import { quickAt, type ViewStore } from "../selection/store";
import type { TabNavigator } from "../tabs/navigator";
import { backgroundMenu, itemMenu, newMenu, searchResultMenu } from "./fileMenus";
import { OPEN_WITH_COMMANDS } from "./openWith";
import { placeCommandBar } from "./placement";
import type { MenuEnv } from "./rows";
import type { ViewMenuInput } from "./viewMenus";

export interface PaneMenus {
  fileActions: FileActions;
  host: MenuHost;
  view: ViewMenuInput;
  /** The item menu of the entries (the search-result menu for a search hit), or the background menu
   * without entries. */
  rowsFor(entries: readonly ViewEntry[], clicked: ViewEntry | null): MenuRow[];
  newRows(): MenuRow[];
  /** Opens the entries' menu (or the background menu) at a point of the window. */
  openAt(point: { x: number; y: number }, entries: readonly ViewEntry[], clicked: ViewEntry | null, extra?: Partial<MenuRequest>): void;
}

export const PaneMenusContext = createContext<PaneMenus | null>(null);

/** The menus of the pane a component lies in; null outside a pane or without file actions. */
export function usePaneMenusContext(): PaneMenus | null {
  return useContext(PaneMenusContext);
}

/** The folder a location lies in. */
function parentOf(location: string): string {
  const cut = location.lastIndexOf("/");
  const parent = cut < 0 ? location : location.slice(0, cut);
  return parent.endsWith("://") ? `${parent}/` : parent;
}

export function usePaneMenus(input: {
  paneId: PaneId;
  tab: TabState;
  views: ViewStore;
  navigator: TabNavigator;
  canRestoreTrash: boolean;
}): PaneMenus | null {
  const fileActions = useFileActions();
  const host = useMenuHost();
  const { prefs, setPrefs } = usePrefs();
  const bottomPanel = useBottomPanel()?.panel;
  const serverDialogs = useServerDialogs();
  if (!fileActions) return null;
  const { paneId, tab, views, navigator } = input;
  const env: MenuEnv = { fileActions, canRestoreTrash: input.canRestoreTrash, openWith: OPEN_WITH_COMMANDS };
  const view: ViewMenuInput = {
    paneId,
    prefs,
    setPrefs,
    shortcut: (id) => fileActions.shortcut(id),
    placeCommandBar: (placement) => placeCommandBar(prefs, setPrefs, placement),
  };
  const rowsFor = (entries: readonly ViewEntry[], clicked: ViewEntry | null): MenuRow[] => {
    if (entries.length === 0) {
      const quick = quickAt(views.tabView(tab.id).quick, tab.current_path);
      return backgroundMenu(
        {
          ...env,
          view,
          panels: bottomPanel && {
            terminal: bottomPanel.bottomTabOf(tab.id) === "terminal",
            info: bottomPanel.bottomTabOf(tab.id) === "info",
            terminals: bottomPanel.panelOf(tab.id).terminals.length > 0,
          },
          quickFilters: {
            open: quick.open,
            toggle: () => views.toggleQuickBar(tab.id, tab.current_path),
          },
          connectNetwork: serverDialogs ? () => serverDialogs.network(paneId) : undefined,
        },
        fileActions.bind(paneId, []),
      );
    }
    const bound = fileActions.bind(paneId, entries, entries.length === 1 ? entries[0] : null);
    if (clicked?.reference !== undefined) {
      return searchResultMenu(env, bound, clicked, parentOf(clicked.path), (path, select) =>
        void navigator.navigate(paneId, tab.id, path, select),
      );
    }
    return itemMenu(env, bound);
  };
  return {
    fileActions,
    host,
    view,
    rowsFor,
    newRows: () => newMenu(env, fileActions.bind(paneId, [])),
    openAt: (point, entries, clicked, extra) => host.open({ ...point, items: rowsFor(entries, clicked), ...extra }),
  };
}
