// The objects of one window, made once: the state store, the tab navigator, the views' selection store,
// the dialogs, the main menu's link, the transfer, properties and batch-rename dialogs, the preferences, the
// update check with its dialog, the workspaces with their dialogs, the server and network folder dialogs, and
// drag and drop.

import { notifications } from "@mantine/notifications";
import { useState } from "react";
import { useStore } from "zustand";
import { useAnalysis } from "../../analysis/useAnalysis";
import { useConnectDialogs } from "../../connect/useConnectDialogs";
import { useCompress } from "../../archive/useCompress";
import { useKindDialogs } from "../../kinds/useKindDialogs";
import { BottomPanel } from "../../bottompanel/panel";
import { showFailure } from "../../bridge/notice";
import type { UiState } from "../../bridge/types";
import { fetchDialogCodeWhenIdle } from "../../dialogs/lazyDialog";
import { Dialogs } from "../../dialogs/store";
import { MainMenuLink } from "../../menus/MainMenuButton";
import type { PrefsController } from "../../prefs/controller";
import { useQuickView } from "../../preview/QuickView";
import { useProperties } from "../../properties/useProperties";
import { usePreferences } from "../../preferences/usePreferences";
import { useUpdates } from "../../updates/useUpdates";
import { useBatchRename } from "../../rename/useBatchRename";
import { useItemDialogs } from "../../tags/useItemDialogs";
import { ViewStore } from "../../selection/store";
import { makePlaceActions } from "../../sidebar/placeActions";
import { isPinnable } from "../../sidebar/places";
import { AppStore } from "../../store/store";
import type { FirstListing } from "../../store/firstListing";
import { focusFileList } from "../../tabs/focus";
import { TabNavigator } from "../../tabs/navigator";
import { withRecentLocation } from "../../tabs/rules";
import { useTransfers } from "../../transfers/useTransfers";
import { saveSearch } from "../../actions/naming";
import { trashNameOf } from "../../actions/context";
import { TRANSFER_NOTICE_MS } from "../../actions/routines";
import { runUndo, showUndoNotice } from "../../actions/undo";
import * as commands from "../../bridge/commands";
import { onSearch } from "../../bridge/events";
import { makeSearchCommands } from "../../search/commands";
import { SearchStore, type Progress, type SearchHit } from "../../search/store";
import { activeTab, allTabs, paneOf } from "../../store/apply";
import { useLaunchers } from "../../launchers/useLaunchers";
import type { JumpResult } from "../../launchers/jumpModel";
import { useWorkspaces } from "../../workspaces/useWorkspaces";
import { DragAndDrop } from "../../dnd/controller";
import { sidebarDevices } from "../../sidebar/servers";
import { openDialog } from "../../dialogs/focus";

const JUMP_SOURCE = {
  query: (text: string, near: string) => commands.jumpQuery(text, near) as Promise<JumpResult[]>,
  remove: (path: string) => commands.jumpRemove(path),
  clear: () => commands.jumpClear(),
};

class PanelHolder {
  panel: BottomPanel | null = null;
  hold(panel: BottomPanel): BottomPanel {
    this.panel = panel;
    return panel;
  }
}

export function useWindowModel(
  firstState: Promise<UiState> | undefined,
  controller: PrefsController,
  firstListing?: Promise<FirstListing | null>,
) {
  // The bottom panel is made after the store and the navigator, which reach it through this holder.
  const [held] = useState(() => new PanelHolder());
  const [app] = useState(
    () =>
      new AppStore({
        firstState,
        firstListing,
        notify: showFailure,
        terminalSnapshot: () => held.panel?.savedSnapshot() ?? null,
        isSplit: () => controller.snapshot().prefs.split,
        shownListed: fetchDialogCodeWhenIdle,
      }),
  );
  /** A location the user reached joins the recent server locations. */
  const recordRecent = (location: string) => {
    const servers = controller.snapshot().prefs.servers;
    const recent = withRecentLocation(servers.recent, location);
    if (recent !== servers.recent) controller.setPrefs({ servers: { ...servers, recent: [...recent] } });
  };
  const transfers = useTransfers({
    applyOutcome: (outcome, tabId, path) => app.applyOutcome(outcome, tabId, path),
    onError: showFailure,
  });
  const [views] = useState(() => new ViewStore());
  const [searches] = useState(() => {
    let listening: Promise<unknown> | null = null;
    const made: SearchStore = new SearchStore({
      searchStream: (paneId, tabId, query, opId, fresh) => commands.searchStream(paneId, tabId, query, opId, fresh),
      stopSearch: (tabId) => commands.stopSearch(tabId),
      cancelOperation: (opId) => commands.cancelOperation(opId),
      // The one listener of the window, made when the first search runs.
      listening: async () => {
        listening ??= onSearch((progress) => made.arrive(progress as unknown as Progress));
        await listening;
      },
    });
    // A closed tab's search goes with it.
    app.store.subscribe((current) => {
      if (current.state) made.keepTabs(allTabs(current.state).map((tab) => tab.id));
    });
    return made;
  });
  const kindDialogs = useKindDialogs();
  const compress = useCompress({ onOutcome: (outcome, tabId) => app.applyOutcome(outcome, tabId) });
  const properties = useProperties({ applyState: (update) => app.applySnapshot(update) });
  const updates = useUpdates(controller, useStore(controller.store, (snapshot) => snapshot.prefs.checkUpdates));
  const workspaces = useWorkspaces({
    controller,
    app,
    terminalsMayEnd: () => {
      const state = app.state;
      return held.panel && state ? held.panel.busy.shellsMayEnd(allTabs(state).map((tab) => tab.id)) : Promise.resolve(true);
    },
    terminals: () => held.panel?.closingSnapshot() ?? null,
    restoreTerminals: () => held.panel?.takeRestored(),
    onError: showFailure,
  });
  const preferences = usePreferences({ onCheckUpdates: updates.open, onManageWorkspaces: () => workspaces.commands.openManager() });
  const batchRename = useBatchRename({
    applyOutcome: (outcome, tabId) => app.applyOutcome(outcome, tabId),
    applyState: (update) => app.applySnapshot(update),
  });
  const [navigator] = useState(
    () =>
      new TabNavigator({
        app,
        notify: showFailure,
        isSplit: () => controller.snapshot().prefs.split,
        setSplit: (split) => controller.setPrefs({ split }),
        focusFileList: () => focusFileList(app.state?.active_pane),
        select: (tabId, names) =>
          app.store.setState((current) => ({ outcomeSelection: { ...current.outcomeSelection, [tabId]: names } })),
        resetTabView: (tabId, path) => {
          views.clearFilter(tabId);
          views.setQuick(tabId, null);
          views.setRenaming(tabId, null);
          // With the landing snapshot, so the view draws the new folder once, not once more to clear it.
          views.startFolder(tabId, path);
          searches.closeSearch(tabId);
        },
        recordRecent: (location) => recordRecent(location),
        confirmClose: (tabIds) => held.panel?.busy.shellsMayEnd(tabIds) ?? Promise.resolve(true),
      }),
  );
  const analysis = useAnalysis({
    onOutcome: (outcome) => app.applyOutcome(outcome),
    onTrashed: (outcome, items, restorable) => {
      app.applyOutcome(outcome);
      if (outcome.errors.length > 0) return;
      const undoable = restorable && (app.state?.undo_label ?? null) !== null;
      showUndoNotice(`${items} moved to the ${trashNameOf(app.store.getState().sidebar)}`, undoable ? () => void runUndo(app) : null);
    },
    reveal: (folder, name) => {
      const pane = app.state?.active_pane ?? "left";
      const tab = app.state ? activeTab(paneOf(app.state, pane)) : undefined;
      if (tab) void navigator.navigate(pane, tab.id, folder, name);
    },
  });
  const connect = useConnectDialogs({ controller, openLocation: (paneId, location) => void navigator.openLocation(paneId, location) });
  const [dialogs] = useState(() => new Dialogs());
  const [search] = useState(() =>
    makeSearchCommands({
      searches,
      views,
      prefs: () => controller.snapshot().prefs,
      setSearchSubfolders: (searchSubfolders) => controller.setPrefs({ searchSubfolders }),
      focusField: (paneId) =>
        requestAnimationFrame(() => document.querySelector<HTMLElement>(`[data-pane="${paneId}"] .search-bar__field input`)?.focus()),
      focusView: (paneId) => focusFileList(paneId),
      saveSearch: (paneId, tabId, text, query) => saveSearch({ dialogs }, paneId, tabId, text, query),
      openCollection: (name, paneId, tabId) => commands.openCollection(name, paneId, tabId) as Promise<SearchHit[]>,
      showFailure,
    }),
  );
  const itemDialogs = useItemDialogs({
    runQuery: (paneId, tabId, query) => search.runSaved(paneId, tabId, query),
    showCollection: (paneId, tabId, name, items) => search.showCollection(paneId, tabId, name, items),
  });
  const [places] = useState(() => makePlaceActions(controller, () => app.store.getState().sidebar));
  const [mainMenu] = useState(() => new MainMenuLink());
  const quickView = useQuickView({ app, views, dialogs });
  // Restored server tabs never connect by themselves: a server counts as connected only as the sidebar
  // reports it.
  const launchers = useLaunchers(JUMP_SOURCE, (target) =>
    sidebarDevices(app.store.getState().sidebar).some((device) => device.id === target && device.connected),
  );
  const [bottomPanel] = useState(
    () =>
      held.hold(new BottomPanel({
        app,
        navigator,
        dialogs,
        controller,
        notify: showFailure,
        focusPane: () => focusFileList(app.state?.active_pane),
      })),
  );
  const [dnd] = useState(
    () =>
      new DragAndDrop({
        commands,
        state: () => app.state,
        sidebar: () => app.store.getState().sidebar,
        connected: (target) => sidebarDevices(app.store.getState().sidebar).some((device) => device.id === target && device.connected),
        review: (request) => transfers.review(request),
        applyState: (update) => app.applySnapshot(update),
        pin: (folders, position) => places.pin(folders, position),
        pinnable: (location) => isPinnable(location, app.store.getState().sidebar?.places ?? []),
        dropOnTerminal: (terminalId, locations) => held.panel?.terminals.dropOnTerminal(terminalId, locations),
        dialogOpen: () => openDialog() !== null,
        notify: showFailure,
        announce: (text) => notifications.show({ message: text, autoClose: TRANSFER_NOTICE_MS }),
      }),
  );
  return {
    app, navigator, views, dialogs, mainMenu, transfers, properties, batchRename, quickView, bottomPanel, analysis,
    compress, kindDialogs, preferences, updates, workspaces, connect, itemDialogs,
    recordRecent, search, places, launchers, dnd,
  };
}
