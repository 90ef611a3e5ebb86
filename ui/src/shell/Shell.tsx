// The window frame: header bar with caption buttons, sidebar, the panes with their splitter and status
// bars; key bindings and "menu-action" events dispatched through the action registry, the file actions
// the window's menus and command bars use, the prompt and confirmation dialogs; and the quit sequence.

import { Alert, Center, Loader } from "@mantine/core";
import { useCallback } from "react";
import { useStore } from "zustand";
import { CopyableError } from "../bridge/notice";
import { platform } from "../bridge/platform";
import type { UiState } from "../bridge/types";
import { FileActionsContext } from "../actions/types";
import { KindEntriesContext } from "../kinds/KindButtons";
import { BottomPanelArea, BottomPanelProvider } from "../terminal/BottomPanelArea";
import { DialogHost } from "../dialogs/DialogHost";
import { modeBindings, shortcutText } from "../keys/chords";
import { useMenuHost } from "../menu/model";
import { usePrefs } from "../prefs/PrefsProvider";
import { activeTab, paneOf } from "../store/apply";
import { useFrameState } from "../store/frameState";
import type { FirstListing } from "../store/firstListing";
import { HeaderBar } from "./frame/HeaderBar";
import { PaneArea } from "./frame/PaneArea";
import { FreeSpaceWatch } from "./frame/useFreeSpace";
import { useWindowActions } from "./frame/useWindowActions";
import { useWindowInput } from "./frame/useWindowInput";
import { useWindowLifecycle } from "./frame/useWindowLifecycle";
import { useWindowModel } from "./frame/useWindowModel";
import { useWindowTitle } from "./frame/useWindowTitle";
import { PreviewPanel } from "../preview/PreviewPanel";
import { SearchContext } from "../search/commands";
import { Sidebar } from "../sidebar/Sidebar";
import { DragContext, DragLayer } from "../dnd/DragLayer";
import { ServerDialogsContext } from "../servers/dialogs";

export function Shell({ firstState, firstListing }: { firstState?: Promise<UiState>; firstListing?: Promise<FirstListing | null> }) {
  const { prefs, keymaps, activeWorkspace, workspaces, controller } = usePrefs();
  const model = useWindowModel(firstState, controller, firstListing);
  const { app, navigator, views, dialogs, mainMenu, transfers, properties, batchRename } = model;
  const menuHost = useMenuHost();

  // Measure: the state, the sidebar and a failure to start.
  const state = useFrameState(app);
  const sidebar = useStore(app.store, (current) => current.sidebar);
  const startupFailure = useStore(app.store, (current) => current.startupFailure);

  // Derive: the shown tabs, and the active one's location when it is available.
  const shownTab = state ? activeTab(paneOf(state, state.active_pane)) : undefined;
  const activeLocation = shownTab && shownTab.unavailable === null ? shownTab.current_path : null;

  useWindowLifecycle({
    app,
    navigator,
    ready: state !== null,
    activePaneId: state?.active_pane,
    split: prefs.split,
    activeLocation,
    recordRecent: model.recordRecent,
  });
  const { quit, setActivePane, fileActions, runAction, busy } = useWindowActions(model, controller);
  // One function while the bindings stay: the parts drawn only when their inputs change take it as a prop.
  const shortcut = useCallback(
    (action: string) => shortcutText(modeBindings(keymaps, prefs.keyMode), action, platform),
    [keymaps, prefs.keyMode],
  );
  const followTerminalOnTabSwitch = useCallback(() => model.bottomPanel.followTerminalOnTabSwitch(), [model.bottomPanel]);
  useWindowInput({ app, keymaps, keyMode: prefs.keyMode, menuHost, runAction, busy, quit, followTerminalOnTabSwitch });
  useWindowTitle(shownTab, sidebar, activeWorkspace?.name ?? null, workspaces?.workspaces.length ?? 0);
  // The same functions from draw to draw, so the header bar draws only when what it shows changes.
  const openPreferences = model.preferences.open;
  const openAbout = useCallback(() => openPreferences("about"), [openPreferences]);
  const quitWindow = useCallback(() => void quit(), [quit]);

  // Render.
  if (startupFailure !== null) {
    return (
      <Center h="100vh">
        <Alert color="red" title="Plovik could not start" maw={480}>
          <CopyableError text={startupFailure} />
        </Alert>
      </Center>
    );
  }
  if (!state || !shownTab) {
    return (
      <Center h="100vh">
        <Loader size="sm" aria-label="Loading" />
      </Center>
    );
  }

  const ownTopBars = prefs.split && prefs.duplicatePaneToolbar;
  return (
    <FileActionsContext.Provider value={fileActions}>
      <KindEntriesContext.Provider value={(item) => fileActions.kindActions?.(fileActions.bind(state.active_pane, [item], item).context) ?? []}>
      <SearchContext.Provider value={model.search}>
      <BottomPanelProvider model={model} runAction={runAction} shortcut={shortcut}>
      <DragContext.Provider value={model.dnd}>
      <ServerDialogsContext.Provider value={model.connect.dialogs}>
      <div className="shell">
        <FreeSpaceWatch app={app} split={prefs.split} />
        <HeaderBar
          app={app}
          activePane={state.active_pane}
          ownTopBars={ownTopBars}
          undoLabel={state.undo_label}
          navigator={navigator}
          sidebar={sidebar}
          mainMenu={mainMenu}
          shortcut={shortcut}
          runAction={runAction}
          openOperations={transfers.openHistory}
          openAbout={openAbout}
          quit={quitWindow}
          workspaceLink={model.workspaces.link}
          workspaceMenu={model.workspaces.menuInput}
        />
        <div className="shell__body">
          {prefs.sidebar && <Sidebar app={app} navigator={navigator} dialogs={dialogs} places={model.places} shortcut={shortcut} />}
          <main className="main-area">
            <PaneArea
              state={state}
              ownTopBars={ownTopBars}
              app={app}
              navigator={navigator}
              views={views}
              sidebar={sidebar}
              shortcut={shortcut}
              setActivePane={setActivePane}
            />
            <BottomPanelArea state={state} />
          </main>
          {prefs.previewPanel && prefs.previewPlace === "sidebar" && <PreviewPanel app={app} views={views} shortcut={shortcut} runAction={runAction} />}
        </div>
        {transfers.element}
        {properties.element}
        {batchRename.element}
        {model.quickView.element}
        {model.analysis.element}
        {model.compress.element}
        {model.itemDialogs.element}
        {model.kindDialogs.element}
        {model.preferences.element}
        {model.updates.element}
        {model.launchers.element}
        {model.workspaces.element}
        {model.connect.element}
        <DialogHost dialogs={dialogs} />
        <DragLayer dnd={model.dnd} navigator={navigator} />
      </div>
      </ServerDialogsContext.Provider>
      </DragContext.Provider>
      </BottomPanelProvider>
      </SearchContext.Provider>
      </KindEntriesContext.Provider>
    </FileActionsContext.Provider>
  );
}
