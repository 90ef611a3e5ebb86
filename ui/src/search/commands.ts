// The application's search commands: open a tab's search, change what it searches for, run a saved query
// and save the current one. They decide whether a search runs in the back end and keep the tab's view
// (its view filter, quick filters and selection) out of the search's way.

import { createContext, useContext } from "react";
import { serverTarget, displayPath } from "../bridge/location";
import type { PaneId, TabState } from "../bridge/types";
import { locationLabel } from "../pathbar/rules";
import { defaultQuery, showsResults, type Query, type SearchTarget } from "./query";
import type { SearchHit, SearchStore, TabSearch } from "./store";

export interface SearchCommandDeps {
  searches: SearchStore;
  views: {
    tabView(tabId: string): { filter: { text: string } | null };
    clearFilter(tabId: string): void;
    setQuick(tabId: string, quick: null): void;
    setSelection(tabId: string, selection: { selected: string[]; cursor: string | null }): void;
  };
  prefs(): { searchSubfolders: boolean; searchHostTools: boolean };
  setSearchSubfolders(recursive: boolean): void;
  focusField(paneId: PaneId): void;
  focusView(paneId: PaneId): void;
  saveSearch(paneId: PaneId, tabId: string, text: string, query: Query): void;
  /** The current items of the saved collection `name`, read for the tab. */
  openCollection(name: string, paneId: PaneId, tabId: string): Promise<SearchHit[]>;
  showFailure(error: unknown): void;
}

export interface SearchCommands {
  searches: SearchStore;
  setSearchQuery(paneId: PaneId, tabId: string, text: string | null, change?: Partial<Query>, target?: SearchTarget, fresh?: boolean): void;
  openSearch(paneId: PaneId, tabId: string, target: SearchTarget): void;
  runSaved(paneId: PaneId, tabId: string, saved: Query): void;
  saveQuery(paneId: PaneId, tabId: string): void;
  /** Shows the items of the collection `name` as the tab's finished results. */
  showCollection(paneId: PaneId, tabId: string, name: string, hits: readonly SearchHit[]): void;
  /** "Search again": a collection reads its own items afresh and stays the collection; a search runs anew. */
  searchAgain(paneId: PaneId, tabId: string): void;
}

export function makeSearchCommands(deps: SearchCommandDeps): SearchCommands {
  const { searches, views } = deps;

  const setSearchQuery: SearchCommands["setSearchQuery"] = (paneId, tabId, text, change = {}, target, fresh = false) => {
    const held = searches.get(tabId);
    if (text === null) {
      // The results' selection names hits, which the folder does not hold.
      if (held !== undefined && showsResults(held.target, held.options)) views.setSelection(tabId, { selected: [], cursor: null });
      searches.closeSearch(tabId);
      deps.focusView(paneId);
      return;
    }
    const wanted = target ?? held?.target ?? "names";
    const base = held ? (held.target === wanted ? held.options : { ...held.options, text: "", content: null }) : defaultQuery(deps.prefs().searchSubfolders);
    const options: Query = { ...base, ...change };
    if (wanted === "names") {
      options.text = text;
      options.content = null;
    } else {
      options.content = text === "" ? null : text;
    }
    if (change.recursive !== undefined && change.recursive !== deps.prefs().searchSubfolders) deps.setSearchSubfolders(change.recursive);
    views.setQuick(tabId, null);
    views.setSelection(tabId, { selected: [], cursor: null });
    const something = wanted === "names" ? text.trim() !== "" : options.content !== null;
    const busy = showsResults(wanted, options) && (something || fresh || Object.keys(change).length > 0);
    searches.startSearch(paneId, tabId, { query: text, target: wanted, options, busy }, deps.prefs().searchHostTools, fresh);
  };

  const openSearch: SearchCommands["openSearch"] = (paneId, tabId, target) => {
    const held = searches.get(tabId);
    let text = held?.query ?? "";
    if (!held && target === "names") text = views.tabView(tabId).filter?.text ?? "";
    views.clearFilter(tabId);
    if (!held || held.target !== target) setSearchQuery(paneId, tabId, text, {}, target);
    deps.focusField(paneId);
  };

  const runSaved: SearchCommands["runSaved"] = (paneId, tabId, saved) => {
    const target: SearchTarget = saved.content ? "contents" : "names";
    const options: Query = { ...defaultQuery(deps.prefs().searchSubfolders), ...saved };
    const text = target === "contents" ? (options.content ?? "") : options.text;
    views.clearFilter(tabId);
    views.setQuick(tabId, null);
    views.setSelection(tabId, { selected: [], cursor: null });
    searches.startSearch(paneId, tabId, { query: text, target, options, busy: showsResults(target, options) }, deps.prefs().searchHostTools, true);
    deps.focusField(paneId);
  };

  const saveQuery: SearchCommands["saveQuery"] = (paneId, tabId) => {
    const held = searches.get(tabId);
    if (held) deps.saveSearch(paneId, tabId, held.query, held.options);
  };

  const showCollection: SearchCommands["showCollection"] = (paneId, tabId, name, hits) => {
    // The selection named the previous results' hits, which these do not hold.
    views.setSelection(tabId, { selected: [], cursor: null });
    searches.showHits(paneId, tabId, name, hits, defaultQuery(true));
  };

  const searchAgain: SearchCommands["searchAgain"] = (paneId, tabId) => {
    const held = searches.get(tabId);
    if (held === undefined) return;
    const name = held.collection;
    if (name === undefined) {
      setSearchQuery(paneId, tabId, held.query, {}, held.target, true);
      return;
    }
    deps.openCollection(name, paneId, tabId).then(
      (hits) => {
        // Typing, another collection or a closed search since the call wins over its late answer.
        if (searches.get(tabId) === held) showCollection(paneId, tabId, name, hits);
      },
      (error) => deps.showFailure(error),
    );
  };

  return { searches, setSearchQuery, openSearch, runSaved, saveQuery, showCollection, searchAgain };
}

/** The search root: the query's start folder, else the tab's folder. */
export function searchRoot(search: Pick<TabSearch, "options">, tab: Pick<TabState, "current_path">): string {
  return search.options.root ?? tab.current_path;
}

/**
 * Where a search looks, in words: a collection's name, a server's location label, "Home" or the tab's title,
 * or a path.
 */
export function searchWhere(search: Pick<TabSearch, "options" | "collection">, tab: Pick<TabState, "current_path" | "title">, home: string | null): string {
  if (search.collection !== undefined) return `collection “${search.collection}”`;
  const root = searchRoot(search, tab);
  if (serverTarget(root) !== null) return locationLabel(root);
  if (root === tab.current_path) return home !== null && root === home ? "Home" : tab.title;
  return displayPath(root);
}

export const SearchContext = createContext<SearchCommands | null>(null);

export function useSearchCommands(): SearchCommands | null {
  return useContext(SearchContext);
}
