// The keys of a file view: the view filter first, then type-ahead, then the column layout's folder keys,
// then the bound actions that open, select, rename, show the quick filters, dismiss and move the cursor.
// Rename is the window's `rename` action for this pane: one entry is renamed in place, several open the
// batch rename.

import type { KeyboardEvent } from "react";
import { useFileActions } from "../../actions/types";
import type { PaneId, TabState } from "../../bridge/types";
import { keyPressOf, resolve, type KeyMode } from "../../keys/chords";
import type { Layer } from "../../keys/defaults";
import { isQuickFilterActive } from "../../listing/quickFilters";
import type { ViewEntry } from "../../listing/order";
import { usePaneMenusContext } from "../../menus/paneMenus";
import type { ViewMode } from "../../prefs/schema";
import {
  entryId, invertSelection, isKeyAction, modifiersOf, selectAll, selectedEntries, selectSameType, type Order, type Selection,
  type SelectionController,
} from "../../selection/controller";
import { withoutLastWord } from "../../listing/filter";
import type { QuickFilterState, ViewStore } from "../../selection/store";
import type { TabNavigator } from "../../tabs/navigator";
import type { Geometry } from "../../layout/geometry";
import { openFolder, openParent, type OpenMode } from "../../actions/open";

export function useFileViewKeys(input: {
  paneId: PaneId;
  tab: TabState;
  navigator: TabNavigator;
  views: ViewStore;
  entries: readonly ViewEntry[];
  order: Order;
  controller: SelectionController;
  shape: Geometry;
  cursorIndex: number | undefined;
  filterText: string;
  quick: QuickFilterState;
  bindings: Layer;
  keyMode: KeyMode;
  viewMode: ViewMode;
  select(next: Selection | null): void;
  open(targets: readonly ViewEntry[], mode: OpenMode): void;
  setFilterText(text: string): void;
}) {
  const { paneId, tab, navigator, views, entries, cursorIndex, filterText, quick, select, setFilterText } = input;
  const menus = usePaneMenusContext();
  const fileActions = useFileActions();

  /** Runs `rename` on the selection, or on the cursor's entry when nothing is selected. */
  const rename = (selected: readonly string[]): boolean => {
    if (!fileActions) return false;
    if (selected.length > 0) fileActions.bind(paneId).actions.rename.run();
    else if (cursorIndex !== undefined) fileActions.bind(paneId, [entries[cursorIndex]]).actions.rename.run();
    else return false;
    return true;
  };

  /** The item menu of the selection at the cursor's row, or the folder's menu below the view's corner. */
  const openMenu = (view: HTMLElement) => {
    if (!menus) return;
    const chosen = selectedEntries(entries, input.order, views.tabView(tab.id).selection.selected);
    const cursor = cursorIndex === undefined ? null : entries[cursorIndex];
    const row = cursorIndex === undefined ? null : view.querySelector<HTMLElement>(`[data-index="${cursorIndex}"]`);
    const box = (chosen.length > 0 && row ? row : view).getBoundingClientRect();
    const point = chosen.length > 0 && row ? { x: box.left + 16, y: box.bottom } : { x: box.left + 8, y: box.top + 8 };
    const clicked = cursor && chosen.includes(cursor) ? cursor : (chosen[0] ?? null);
    menus.openAt(point, chosen, clicked);
  };

  const openSelection = (mode: OpenMode) => {
    const held = new Set(views.tabView(tab.id).selection.selected);
    const chosen = entries.filter((entry) => held.has(entryId(entry)));
    if (chosen.length > 0) input.open(chosen, mode);
    else if (cursorIndex !== undefined) input.open([entries[cursorIndex]], mode);
  };

  /** Clears the filter, else the quick filters, else the selection; answers whether anything was cleared. */
  const dismiss = (): boolean => {
    if (filterText !== "") {
      setFilterText("");
      return true;
    }
    if (quick.open || isQuickFilterActive(quick.value)) {
      views.setQuick(tab.id, null);
      return true;
    }
    const current = views.tabView(tab.id).selection;
    if (current.selected.length > 0) {
      views.setSelection(tab.id, { selected: [], cursor: current.cursor });
      return true;
    }
    return false;
  };

  return (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.target !== event.currentTarget || event.nativeEvent.isComposing) return;
    const press = keyPressOf(event.nativeEvent);
    const current = views.tabView(tab.id).selection;
    const done = () => {
      event.preventDefault();
      event.stopPropagation();
    };
    if (event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey && !event.ctrlKey && !event.altKey && !event.metaKey)) {
      openMenu(event.currentTarget);
      done();
      return;
    }
    const action = resolve(press, input.bindings);

    if (filterText !== "") {
      if (event.key === "Backspace" && !event.altKey && !event.metaKey) {
        setFilterText(event.ctrlKey ? withoutLastWord(filterText) : [...filterText].slice(0, -1).join(""));
        return done();
      }
      if (event.key === " " && !event.ctrlKey && !event.metaKey && !event.altKey) {
        setFilterText(`${filterText} `);
        return done();
      }
      if (action === "dismiss") {
        setFilterText("");
        return done();
      }
    }
    const altGraph = press.altGraph === true;
    const printable = [...event.key].length === 1 && !event.metaKey && ((!event.ctrlKey && !event.altKey) || altGraph);
    if (printable && action === null && input.keyMode === "standard" && !(event.key === " " && filterText === "")) {
      setFilterText(filterText + event.key);
      return done();
    }
    if (input.viewMode === "columns" && !event.shiftKey && (action === "moveLeft" || action === "moveRight")) {
      if (action === "moveLeft") void openParent(navigator, paneId, tab);
      else if (cursorIndex !== undefined && entries[cursorIndex].is_dir) void openFolder(navigator, paneId, tab, entries[cursorIndex].path);
      return done();
    }

    switch (action) {
      case "open":
        openSelection("default");
        return done();
      case "openInTab":
        openSelection("tab");
        return done();
      case "selectAll":
        select(selectAll(entries, current));
        return done();
      case "invertSelection":
        select(invertSelection(entries, current));
        return done();
      case "selectSameType":
        select(selectSameType(entries, current));
        return done();
      case "rename":
        if (rename(current.selected)) done();
        return;
      case "quickFilters":
        views.toggleQuickBar(tab.id, tab.current_path);
        return done();
      case "dismiss":
        if (dismiss()) done();
        return;
    }
    if (isKeyAction(action)) {
      select(input.controller.move(current, action, modifiersOf(event), input.shape.steps, input.shape.page));
      done();
    }
  };
}
