// What the views keep per tab: the selection and cursor, the view filter and the quick-filter state, and
// per pane the list its view shows. Each filter counts only while the tab shows the folder it was set in;
// everything is dropped with the tab.

import { createStore, type StoreApi } from "zustand/vanilla";
import type { PaneId } from "../bridge/types";
import { NO_QUICK_FILTER, type QuickFilterValue } from "../listing/quickFilters";
import type { ViewEntry } from "../listing/order";
import { pageListingOrders } from "../listing/orderClient";
import { VisibleLists } from "../listing/visible";
import { EMPTY_SELECTION, settle, type Order, type Selection } from "./controller";

export interface ViewFilter {
  path: string;
  text: string;
}

export interface QuickFilterState {
  path: string;
  open: boolean;
  value: QuickFilterValue;
}

export interface TabViewState {
  selection: Selection;
  filter: ViewFilter | null;
  quick: QuickFilterState | null;
  /** The name under edit in place. */
  renaming: string | null;
  /** The entry under edit was just created by the new-folder routine. */
  renamingNewFolder: boolean;
}

/** What a pane's view shows now, for the pane's other parts: the status bar counts and sums it. */
export interface ShownList {
  tabId: string;
  /** The visible list, in order. */
  entries: readonly ViewEntry[];
  order: Order;
}

export interface ViewStoreState {
  tabs: Record<string, TabViewState>;
  shown: Partial<Record<PaneId, ShownList>>;
  /** Counts the orders that came from elsewhere (`VisibleLists.onOrdered`): views read their lists again. */
  orders: number;
}

const EMPTY_TAB: TabViewState = Object.freeze({ selection: EMPTY_SELECTION, filter: null, quick: null, renaming: null, renamingNewFolder: false });

export function tabView(tabId: string, state: ViewStoreState): TabViewState {
  return state.tabs[tabId] ?? EMPTY_TAB;
}

/** The filter text of a tab while it shows `path`. */
export function filterOf(tabId: string, path: string, state: ViewStoreState): string {
  const filter = tabView(tabId, state).filter;
  return filter && filter.path === path ? filter.text : "";
}

/** A tab's held quick-filter state while the tab shows `path`; a closed, empty one elsewhere. */
export function quickAt(quick: QuickFilterState | null, path: string): QuickFilterState {
  return quick && quick.path === path ? quick : { path, open: false, value: NO_QUICK_FILTER };
}

/** The view state of one window's tabs and panes. */
export class ViewStore {
  readonly store: StoreApi<ViewStoreState> = createStore<ViewStoreState>(() => ({ tabs: {}, shown: {}, orders: 0 }));
  /**
   * The visible lists of every tab, for the views of both panes: a tab that moves to the other pane, or a
   * pane that shows a tab another view drew, takes the order already sorted for its listing. Kept outside
   * the store, as it only caches what the views derive.
   */
  readonly lists = new VisibleLists(undefined, pageListingOrders());
  /**
   * The folder a view last showed for each tab: a different one there starts the folder's view afresh.
   * Kept outside the store, as nothing is drawn from it.
   */
  private readonly shownPaths = new Map<string, string>();

  constructor() {
    this.lists.onOrdered = () => this.store.setState((state) => ({ orders: state.orders + 1 }));
  }

  tabView(tabId: string): TabViewState {
    return tabView(tabId, this.store.getState());
  }

  private update(tabId: string, change: (held: TabViewState) => TabViewState): void {
    this.store.setState((state) => {
      const held = tabView(tabId, state);
      const next = change(held);
      return next === held ? state : { tabs: { ...state.tabs, [tabId]: next } };
    });
  }

  setSelection(tabId: string, selection: Selection): void {
    this.update(tabId, (held) => {
      const next = settle(held.selection, selection);
      return next === held.selection ? held : { ...held, selection: next };
    });
  }

  setFilter(tabId: string, path: string, text: string): void {
    this.update(tabId, (held) => ({ ...held, filter: text === "" ? null : { path, text } }));
  }

  clearFilter(tabId: string): void {
    this.update(tabId, (held) => (held.filter === null ? held : { ...held, filter: null }));
  }

  setQuick(tabId: string, quick: QuickFilterState | null): void {
    this.update(tabId, (held) => (held.quick === quick ? held : { ...held, quick }));
  }

  /** Opens the tab's quick-filter bar for the folder at `path`, or closes it (clearing its filters). */
  toggleQuickBar(tabId: string, path: string): void {
    const quick = quickAt(this.tabView(tabId).quick, path);
    this.setQuick(tabId, quick.open ? null : { ...quick, open: true });
  }

  setRenaming(tabId: string, name: string | null, newFolder = false): void {
    const flag = name !== null && newFolder;
    this.update(tabId, (held) =>
      held.renaming === name && held.renamingNewFolder === flag ? held : { ...held, renaming: name, renamingNewFolder: flag },
    );
  }


  /** Records the folder a view shows for the tab; answers the one it showed before (null the first time). */
  showPath(tabId: string, path: string): string | null {
    const before = this.shownPaths.get(tabId) ?? null;
    this.shownPaths.set(tabId, path);
    return before;
  }

  /**
   * The tab's view now shows the folder at `path`: when it showed another one, the selection goes with
   * it, as the view itself would do when it first draws the new folder.
   */
  startFolder(tabId: string, path: string): void {
    const before = this.showPath(tabId, path);
    if (before !== null && before !== path) this.setSelection(tabId, { selected: [], cursor: null });
  }

  /** Drops the state of tabs that no longer exist. */
  keepTabs(tabIds: Iterable<string>): void {
    const keep = new Set(tabIds);
    for (const id of [...this.shownPaths.keys()]) if (!keep.has(id)) this.shownPaths.delete(id);
    this.store.setState((state) => {
      const gone = Object.keys(state.tabs).filter((id) => !keep.has(id));
      if (gone.length === 0) return state;
      const tabs = { ...state.tabs };
      for (const id of gone) delete tabs[id];
      return { tabs };
    });
  }

  showList(paneId: PaneId, list: ShownList): void {
    this.store.setState((state) => ({ shown: { ...state.shown, [paneId]: list } }));
  }
}
