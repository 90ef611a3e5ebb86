// What the views keep per tab: the selection and cursor, the view filter and the quick-filter state.
// Each filter counts only while the tab shows the folder it was set in; everything is dropped with the tab.

import { createStore } from "zustand/vanilla";
import { NO_QUICK_FILTER, type QuickFilterValue } from "../listing/quickFilters";
import { EMPTY_SELECTION, settle, type Selection } from "./controller";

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
}

export interface ViewStoreState {
  tabs: Record<string, TabViewState>;
}

const EMPTY_TAB: TabViewState = Object.freeze({ selection: EMPTY_SELECTION, filter: null, quick: null, renaming: null });

export const viewStore = createStore<ViewStoreState>(() => ({ tabs: {} }));

export function tabView(tabId: string, state: ViewStoreState = viewStore.getState()): TabViewState {
  return state.tabs[tabId] ?? EMPTY_TAB;
}

function update(tabId: string, change: (held: TabViewState) => TabViewState): void {
  viewStore.setState((state) => {
    const held = tabView(tabId, state);
    const next = change(held);
    return next === held ? state : { tabs: { ...state.tabs, [tabId]: next } };
  });
}

export function setSelection(tabId: string, selection: Selection): void {
  update(tabId, (held) => {
    const next = settle(held.selection, selection);
    return next === held.selection ? held : { ...held, selection: next };
  });
}

/** The filter text of a tab while it shows `path`. */
export function filterOf(tabId: string, path: string, state: ViewStoreState = viewStore.getState()): string {
  const filter = tabView(tabId, state).filter;
  return filter && filter.path === path ? filter.text : "";
}

export function setFilter(tabId: string, path: string, text: string): void {
  update(tabId, (held) => ({ ...held, filter: text === "" ? null : { path, text } }));
}

export function clearFilter(tabId: string): void {
  update(tabId, (held) => (held.filter === null ? held : { ...held, filter: null }));
}

/** A tab's held quick-filter state while the tab shows `path`; a closed, empty one elsewhere. */
export function quickAt(quick: QuickFilterState | null, path: string): QuickFilterState {
  return quick && quick.path === path ? quick : { path, open: false, value: NO_QUICK_FILTER };
}

export function setQuick(tabId: string, quick: QuickFilterState | null): void {
  update(tabId, (held) => ({ ...held, quick }));
}

export function setRenaming(tabId: string, name: string | null): void {
  update(tabId, (held) => (held.renaming === name ? held : { ...held, renaming: name }));
}

/** Drops the state of tabs that no longer exist. */
export function keepTabs(tabIds: Iterable<string>): void {
  const keep = new Set(tabIds);
  viewStore.setState((state) => {
    const gone = Object.keys(state.tabs).filter((id) => !keep.has(id));
    if (gone.length === 0) return state;
    const tabs = { ...state.tabs };
    for (const id of gone) delete tabs[id];
    return { tabs };
  });
}
