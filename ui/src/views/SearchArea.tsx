// A pane's body while its tab searches: the search bar over the results of a search in the back end, or
// over the folder the local filter narrows; the folder's view alone without a search.

import { useContext, type ReactNode } from "react";
import { useStore } from "zustand";
import { createStore } from "zustand/vanilla";
import { openEntries } from "../actions/open";
import { useDragAndDrop } from "../dnd/DragLayer";
import { startEntryDrag } from "../dnd/page";
import { FileActionsContext } from "../actions/types";
import { usePaneMenusContext } from "../menus/paneMenus";
import { serverHome, serverTarget } from "../bridge/location";
import type { Failure, PaneId, TabState } from "../bridge/types";
import { searchRoot, useSearchCommands, type SearchCommands } from "../search/commands";
import { showsResults } from "../search/query";
import { SearchBar } from "../search/SearchBar";
import { SearchResults } from "../search/SearchResults";
import type { SearchState, TabSearch } from "../search/store";
import type { ViewStore } from "../selection/store";
import type { AppStore } from "../store/store";
import { allTabs } from "../store/apply";
import { homePlace } from "../tabs/rules";
import { failureAdvice } from "./failureAdvice";
import { PaneBar } from "./FolderBar";
import { useServerDialogs } from "../servers/dialogs";
import type { TabNavigator } from "../tabs/navigator";

const NO_SEARCHES = createStore<SearchState>(() => ({ searches: {} }));

/** The tab's search, when it has one open. */
export function useTabSearch(tabId: string): TabSearch | undefined {
  const commands = useSearchCommands();
  return useStore(commands?.searches.store ?? NO_SEARCHES, (state) => state.searches[tabId]);
}

/** The failure a search that ended with an error reports: its own record, else one made of its warnings. */
export function searchFailure(search: Pick<TabSearch, "failure" | "status">): Failure {
  if (search.failure) return search.failure;
  const warnings = search.status?.warnings ?? [];
  return { kind: "other", service: null, message: warnings.length > 0 ? warnings.join("\n") : "The search could not finish." };
}

/** The retry button of a failed search on a server, by where its root is and whether the server is connected. */
export function searchRetryLabel(connected: boolean, ownServer: boolean): "Search Again" | "Reconnect and Search Again" | "Open Server in New Tab" {
  if (connected) return "Search Again";
  return ownServer ? "Reconnect and Search Again" : "Open Server in New Tab";
}

/** The failure bar of a search on a server that ended with an error, while the tab itself is fine. */
function SearchFailureBar(props: { paneId: PaneId; tab: TabState; search: TabSearch; commands: SearchCommands; app: AppStore; navigator: TabNavigator }) {
  const { paneId, tab, search, commands, navigator } = props;
  const root = searchRoot(search, tab);
  const name = serverTarget(root);
  const attempt = useStore(navigator.view, (view) => view.attempts[tab.id]);
  const serverDialogs = useServerDialogs();
  // A server is connected while a tab shows one of its folders without a failure.
  const connected = useStore(props.app.store, (state) =>
    name !== null && state.state !== null && allTabs(state.state).some((each) => serverTarget(each.current_path) === name && each.unavailable === null),
  );
  if (name === null || search.busy || search.status?.status !== "error" || tab.unavailable !== null || attempt !== undefined) return null;
  const failure = searchFailure(search);
  const advice = failureAdvice(failure, name, connected, "search");
  const ownServer = serverTarget(tab.current_path) === name;
  const label = searchRetryLabel(connected, ownServer);
  const again = () => commands.setSearchQuery(paneId, tab.id, search.query, {}, search.target, true);
  const retry = () => {
    if (label === "Search Again") again();
    else if (label === "Reconnect and Search Again") {
      const before = commands.searches.get(tab.id);
      void navigator.retryTab(paneId, tab.id, undefined, null, true).then((reconnected) => {
        if (reconnected && commands.searches.get(tab.id) === before) again();
      });
    } else void navigator.openNewTab(paneId, root);
  };
  const home = advice.home ? serverHome(root) : null;
  return (
    <PaneBar
      tone="warning"
      title={advice.title}
      message={advice.message}
      details={failure.message}
      home={home !== null ? () => void navigator.navigate(paneId, tab.id, home) : null}
      edit={advice.edit && serverDialogs ? () => serverDialogs.edit(paneId, name) : null}
      action={{ label, onClick: retry, variant: "filled" }}
    />
  );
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
  const menus = usePaneMenusContext();
  const home = useStore(props.app.store, (state) => homePlace(state.sidebar));
  const dnd = useDragAndDrop();
  const manage = { run: () => void fileActions?.run("library"), enabled: fileActions?.has?.("library") ?? false };
  const results = commands !== null && search !== undefined && showsResults(search.target, search.options);
  // The folder's view keeps its place among the children, so opening and closing a search never remakes it.
  return (
    <>
      {commands && search && <SearchFailureBar paneId={paneId} tab={tab} search={search} commands={commands} app={props.app} navigator={props.navigator} />}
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
          onMenu={(point, entry) => menus?.openAt(point, [entry], entry)}
          onDrag={(entries, event) => dnd !== null && startEntryDrag(dnd, paneId, tab, entries, event)}
        />
      ) : (
        props.children
      )}
    </>
  );
}
