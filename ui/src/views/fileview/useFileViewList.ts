// The list a file view shows for its tab and what follows it: the selection controller over the list's
// order, a fresh start in another folder, the entries an operation named, and type-ahead.

import { useEffect, useEffectEvent, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useStore } from "zustand";
import type { PaneId, TabState } from "../../bridge/types";
import type { SortSettings } from "../../listing/order";
import { entryId, Order, SelectionController } from "../../selection/controller";
import { nameFilter } from "../../listing/filter";
import { filterOf, quickAt, tabView, type ViewStore } from "../../selection/store";
import type { AppStore } from "../../store/store";
import { allTabs } from "../../store/apply";
import { localFilter } from "../../search/matching";
import { showsResults } from "../../search/query";
import { useTabSearch } from "../SearchArea";

/** The performance mark set once the page has painted its first listing; the start-up benchmark reads it. */
export const FIRST_LISTING_MARK = "plovik:first-listing-painted";
let firstListingMarked = false;

export function useFileViewList(input: {
  paneId: PaneId;
  tab: TabState;
  app: AppStore;
  views: ViewStore;
  showHidden: boolean;
  sort: SortSettings;
  day: number;
  /** Another tab or folder: the view starts afresh. */
  scope: string;
}) {
  const { paneId, tab, app, views, scope } = input;
  const tags = useStore(app.store, (state) => state.tagLabels);
  const outcome = useStore(app.store, (state) => state.outcomeSelection[tab.id]);
  const tabIds = useStore(app.store, (state) => (state.state ? allTabs(state.state).map((held) => held.id).join("\n") : ""));
  const viewState = useStore(views.store, (state) => tabView(tab.id, state));
  const filterText = useStore(views.store, (state) => filterOf(tab.id, tab.current_path, state));
  // An order computed elsewhere has come: the list is read again below.
  useStore(views.store, (state) => state.orders);
  const heldQuick = viewState.quick;
  // The quick-filter state counts only for the folder it was set in.
  const quick = useMemo(() => quickAt(heldQuick, tab.current_path), [heldQuick, tab.current_path]);

  // The visible lists of the window's tabs, cached per tab id and shared with the other pane's view.
  const visibleLists = views.lists;
  // A names search of this folder only narrows the list here; while any search is open the quick filters
  // stay off.
  const search = useTabSearch(tab.id);
  const localSearch = search && !showsResults(search.target, search.options) ? search.options : null;
  const list = visibleLists.visible({
    tab,
    showHidden: input.showHidden || (localSearch?.hidden ?? false),
    tags,
    sort: input.sort,
    filterText,
    quickFilter: search ? null : quick.value,
    day: input.day,
  });
  const entries = useMemo(
    () => (localSearch ? localFilter(list.entries, localSearch, true) : list.entries),
    [list.entries, localSearch],
  );
  const order = useMemo(() => Order.of(entries), [entries]);
  const [controller] = useState(() => new SelectionController(order));

  // The first listing of the page: marked once it is painted (the frame's callbacks run before its paint).
  const hasEntries = entries.length > 0;
  useEffect(() => {
    if (firstListingMarked || !hasEntries || typeof performance.mark !== "function") return;
    firstListingMarked = true;
    requestAnimationFrame(() => setTimeout(() => performance.mark(FIRST_LISTING_MARK), 0));
  }, [hasEntries]);

  // Forget what closed tabs held.
  useEffect(() => {
    if (tabIds === "") return;
    const ids = tabIds.split("\n");
    visibleLists.keepOnly(ids);
    views.keepTabs(ids);
  }, [tabIds, visibleLists, views]);

  // Reads the order and the tab of the moment; only a new scope runs it.
  const resetScope = useEffectEvent(() => {
    controller.reset(order);
    // Another folder in the same tab: what the view held for the old one goes, the view filter too.
    const shownBefore = views.showPath(tab.id, tab.current_path);
    if (shownBefore !== null && shownBefore !== tab.current_path) {
      views.setSelection(tab.id, { selected: [], cursor: null });
      views.setRenaming(tab.id, null);
      views.clearFilter(tab.id);
      views.setQuick(tab.id, null);
    }
  });
  useLayoutEffect(() => resetScope(), [scope]);

  useEffect(() => controller.setOrder(order), [controller, order]);
  useEffect(() => views.showList(paneId, { tabId: tab.id, entries, order }), [views, paneId, tab.id, entries, order]);

  // Entries named by an operation's outcome become the selection.
  useEffect(() => {
    if (!outcome || outcome.length === 0) return;
    views.setSelection(tab.id, { selected: outcome, cursor: outcome[0] });
    app.store.setState((state) => {
      const rest = { ...state.outcomeSelection };
      delete rest[tab.id];
      return { outcomeSelection: rest };
    });
  }, [outcome, tab.id, app, views]);

  // Type-ahead: the cursor goes to the first name beginning with the filter's first word.
  const lastFilter = useRef(filterText);
  useEffect(() => {
    const changed = lastFilter.current !== filterText;
    lastFilter.current = filterText;
    if (filterText === "") return;
    if (!changed && order.position(views.tabView(tab.id).selection.cursor) !== undefined) return;
    const matcher = nameFilter(filterText);
    const first = (matcher && entries.find((entry) => matcher.begins(entry.name))) ?? entries[0];
    views.setSelection(tab.id, first ? { selected: [entryId(first)], cursor: entryId(first) } : { selected: [], cursor: null });
  }, [filterText, entries, order, tab.id, views]);

  return { list, entries, order, controller, viewState, filterText, quick, searchText: localSearch ? localSearch.text : null };
}
