// A pane's body while its tab searches: the search bar over the results of a search in the back end, or
// over the folder the local filter narrows; the folder's view alone without a search.

import { useContext, type ReactNode } from "react";
import { useStore } from "zustand";
import { createStore } from "zustand/vanilla";
import { openEntries } from "../actions/open";
import { FileActionsContext } from "../actions/types";
import type { PaneId, TabState } from "../bridge/types";
import { useSearchCommands } from "../search/commands";
import { showsResults } from "../search/query";
import { SearchBar } from "../search/SearchBar";
import { SearchResults } from "../search/SearchResults";
import type { SearchState, TabSearch } from "../search/store";
import type { ViewStore } from "../selection/store";
import type { AppStore } from "../store/store";
import { homePlace } from "../tabs/rules";
import type { TabNavigator } from "../tabs/navigator";

const NO_SEARCHES = createStore<SearchState>(() => ({ searches: {} }));

/** The tab's search, when it has one open. */
export function useTabSearch(tabId: string): TabSearch | undefined {
  const commands = useSearchCommands();
  return useStore(commands?.searches.store ?? NO_SEARCHES, (state) => state.searches[tabId]);
}

export function SearchArea(props: {
  paneId: PaneId;
  tab: TabState;
  app: AppStore;
  views: ViewStore;
  navigator: TabNavigator;
  /** The folder's view. */
  children: ReactNode;
}) {
  const { paneId, tab } = props;
  const commands = useSearchCommands();
  const search = useTabSearch(tab.id);
  const fileActions = useContext(FileActionsContext);
  const home = useStore(props.app.store, (state) => homePlace(state.sidebar));
  const manage = { run: () => void fileActions?.run("library"), enabled: fileActions?.has?.("library") ?? false };
  const results = commands !== null && search !== undefined && showsResults(search.target, search.options);
  // The folder's view keeps its place among the children, so opening and closing a search never remakes it.
  return (
    <>
      {commands && search && (
        <SearchBar paneId={paneId} tab={tab} search={search} commands={commands} views={props.views} home={home} manageSavedSearches={manage} />
      )}
      {results ? (
        <SearchResults
          paneId={paneId}
          tab={tab}
          search={search}
          commands={commands}
          views={props.views}
          home={home}
          onOpen={(entry) => void openEntries(props.navigator, paneId, tab, [entry], "default")}
        />
      ) : (
        props.children
      )}
    </>
  );
}
