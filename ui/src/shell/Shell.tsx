// The window frame: header bar with caption buttons, sidebar, the panes with their splitter and status
// bars; key bindings and "menu-action" events dispatched through the action registry, the file actions
// the window's menus and command bars use, the prompt and confirmation dialogs; and the quit sequence.

import { ActionIcon, Alert, Center, Group, Loader, Tooltip } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { IconCommand, IconLayoutColumns, IconLayoutSidebar, IconLayoutSidebarRight } from "@tabler/icons-react";
import { useCallback, useEffect, useEffectEvent, useMemo, useRef, useState } from "react";
import { useStore } from "zustand";
import * as commands from "../bridge/commands";
import { onCloseRequested, onMenuAction, onOpenFolder, unlisten } from "../bridge/events";
import { CopyableError, showFailure } from "../bridge/notice";
import { platform } from "../bridge/platform";
import type { DiskUsage, PaneId, TabState, UiState } from "../bridge/types";
import { closeWindow, destroyWindow, setWindowTitle, startDraggingWindow, toggleMaximizeWindow } from "../bridge/window";
import { keyPressOf, modeBindings, resolve, shortcutText, withKeys } from "../keys/chords";
import { FILE_ACTIONS, globalModifierActions } from "../keys/defaults";
import { usePrefs } from "../prefs/PrefsProvider";
import { makeWindowActions } from "../actions/windowActions";
import { FileActionsContext } from "../actions/types";
import { DialogHost } from "../dialogs/DialogHost";
import { Dialogs } from "../dialogs/store";
import { useMenuHost } from "../menu/model";
import { TopBar } from "../pathbar/TopBar";
import { AppStore } from "../store/store";
import { focusFileList } from "../tabs/focus";
import { TabNavigator } from "../tabs/navigator";
import { withRecentLocation } from "../tabs/rules";
import { TabStrip } from "../tabs/TabStrip";
import { activeTab, paneOf, shownTabs } from "../store/apply";
import { MainMenuButton, MainMenuLink } from "../menus/MainMenuButton";
import { CaptionButtons } from "./CaptionButtons";
import { isTextField, keepsFocus, keepViewFocus } from "./focus";
import { serverLabel, windowTitle } from "./layout";
import { Pane } from "./Pane";
import { makeQuit } from "./quit";
import { RESTART_NOTICE, takeRestartMark } from "./restart";
import { Splitter } from "./Splitter";
import { ViewStore } from "../selection/store";
import { useTransfers } from "../transfers/useTransfers";
import { useProperties } from "../properties/useProperties";
import { useBatchRename } from "../rename/useBatchRename";

/** The window is created without system decorations, so the page draws the caption buttons. */
const WINDOW_HAS_SYSTEM_DECORATIONS = false;

export function Shell({ firstState }: { firstState?: Promise<UiState> }) {
  const prefsContext = usePrefs();
  const { prefs, setPrefs, keymaps, activeWorkspace, workspaces, controller } = prefsContext;
  const [app] = useState(
    () =>
      new AppStore({
        firstState,
        notify: showFailure,
        terminalSnapshot: () => null,
        isSplit: () => controller.snapshot().prefs.split,
      }),
  );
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
  const propertiesDialog = useProperties({ applyState: (update) => app.applySnapshot(update) });
  const openProperties = propertiesDialog.open;
  const batchRename = useBatchRename({
    applyOutcome: (outcome, tabId) => app.applyOutcome(outcome, tabId),
    applyState: (update) => app.applySnapshot(update),
  });
  const openBatchRename = batchRename.open;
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
        resetTabView: (tabId) => {
          views.clearFilter(tabId);
          views.setQuick(tabId, null);
          views.setRenaming(tabId, null);
        },
        recordRecent: (location) => recordRecent(location),
      }),
  );
  const state = useStore(app.store, (current) => current.state);
  const sidebar = useStore(app.store, (current) => current.sidebar);
  const startupFailure = useStore(app.store, (current) => current.startupFailure);
  const [space, setSpace] = useState<Partial<Record<PaneId, DiskUsage | null>>>({});
  const [dragging, setDragging] = useState(false);
  const panesRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    void app.start();
    return () => app.stop();
  }, [app]);

  useEffect(() => {
    navigator.start();
    return () => navigator.dispose();
  }, [navigator]);

  useEffect(() => {
    if (takeRestartMark()) notifications.show({ color: "yellow", ...RESTART_NOTICE, autoClose: 10000 });
  }, []);

  // Folders handed to this window: those that came before the interface listened, then each new one.
  const ready = state !== null;
  const activePaneId = state?.active_pane;

  // The active pane's view holds the keyboard focus whenever nothing else does, and gets it back when a
  // menu, dialog, notice or alert closes.
  useEffect(() => {
    if (!ready) return;
    return keepViewFocus(() => focusFileList(app.state?.active_pane));
  }, [app, ready]);

  // A change of the active pane or of the split hands the focus to the active view on the next turn.
  useEffect(() => {
    if (!activePaneId) return;
    const timer = setTimeout(() => {
      if (!keepsFocus(document.activeElement)) focusFileList(activePaneId);
    }, 0);
    return () => clearTimeout(timer);
  }, [activePaneId, prefs.split]);

  // A pane that the split shows lists its folder at once.
  useEffect(() => {
    if (ready) app.loadShownTabs();
  }, [app, ready, prefs.split]);
  useEffect(() => {
    if (!ready) return;
    const open = (folder: { path: string; select: string[] }) =>
      void navigator.openNewTab(app.state?.active_pane ?? "left", folder.path, true, folder.select);
    const subscription = onOpenFolder(open);
    commands.takeOpenedFolders().then(
      (folders) => folders.forEach(open),
      () => undefined,
    );
    return () => void unlisten(subscription);
  }, [app, navigator, ready]);

  const quit = useMemo(
    () =>
      makeQuit({
        flushPrefs: () => controller.flushOrThrow(),
        saveSession: () => commands.saveSession(null),
        destroy: () => destroyWindow(),
        notify: showFailure,
      }),
    [controller],
  );

  const setActivePane = useCallback(
    (paneId: PaneId) => {
      const current = app.state;
      if (!current || current.active_pane === paneId) return;
      app.replaceState({ ...current, active_pane: paneId });
      commands.setActivePane(paneId).catch(() => undefined);
    },
    [app],
  );

  const [dialogs] = useState(() => new Dialogs());
  const menuHost = useMenuHost();
  const [mainMenu] = useState(() => new MainMenuLink());
  const { fileActions, runAction } = useMemo(
    () =>
      makeWindowActions({
        app,
        views,
        navigator,
        dialogs,
        controller,
        review: transfers.review,
        openProperties,
        openBatchRename,
        quit: () => void quit(),
        setActivePane,
        toggleMainMenu: () => mainMenu.toggle(),
        shortcut: (action) => {
          const snapshot = controller.snapshot();
          return shortcutText(modeBindings(snapshot.keymaps, snapshot.prefs.keyMode), action, platform);
        },
      }),
    [app, views, navigator, dialogs, controller, transfers.review, openProperties, openBatchRename, quit, setActivePane, mainMenu],
  );
  // Keys and "menu-action" events wait while a dialog or an inline rename in a shown tab is open.
  const busy = useCallback(() => {
    const current = app.state;
    const renaming = current !== null && shownTabs(current, controller.snapshot().prefs.split).some((tab) => views.tabView(tab.id).renaming !== null);
    return dialogs.isOpen() || renaming;
  }, [app, controller, dialogs, views]);

  // Key presses: one listener for the whole window, after the page's own handlers.
  useEffect(() => {
    const bindings = modeBindings(keymaps, prefs.keyMode);
    const globalActions = globalModifierActions(platform === "windows");
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.isComposing || event.defaultPrevented || !app.state || busy()) return;
      if (document.activeElement?.closest("[role=dialog]")) return;
      const action = resolve(keyPressOf(event), bindings);
      if (!action) return;
      // An open menu takes the keys, except the one that closes the main menu as it opened it.
      if (document.querySelector("[role=menu]") && action !== "menu") return;
      const modified = event.ctrlKey || event.metaKey || event.altKey || /^F\d+$/.test(event.key);
      if (modified && globalActions.has(action)) {
        if (runAction(action)) {
          event.preventDefault();
          event.stopPropagation();
        }
        return;
      }
      const focus = document.activeElement;
      if (isTextField(focus)) return;
      if (event.key === " " && focus instanceof HTMLButtonElement) return;
      const inFileView = focus?.closest("[data-file-view]") !== null && focus !== null;
      if (inFileView || (modified && !FILE_ACTIONS.has(action))) {
        if (runAction(action)) {
          event.preventDefault();
          event.stopPropagation();
        }
      }
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [app, keymaps, prefs.keyMode, runAction, busy]);

  // The window's close request and actions sent by the back end.
  useEffect(() => {
    const closing = onCloseRequested(() => void quit());
    const menu = onMenuAction((action) => {
      if (!app.state || (action !== "quit" && busy())) return;
      menuHost.close();
      runAction(action);
    });
    return () => {
      void unlisten(closing);
      void unlisten(menu);
    };
  }, [app, quit, runAction, busy, menuHost]);

  const leftTab = state ? activeTab(state.left_pane) : undefined;
  const rightTab = state ? activeTab(state.right_pane) : undefined;
  const shownTab = state ? activeTab(paneOf(state, state.active_pane)) : undefined;

  // The active tab's location joins the recent server locations when it is an available server location.
  const activeLocation = shownTab && shownTab.unavailable === null ? shownTab.current_path : null;
  const recordActiveLocation = useEffectEvent((location: string) => recordRecent(location));
  useEffect(() => {
    if (activeLocation !== null) recordActiveLocation(activeLocation);
  }, [activeLocation]);

  // Window title.
  const workspaceCount = workspaces?.workspaces.length ?? 0;
  const title = shownTab
    ? windowTitle({
        tabTitle: shownTab.title,
        server: serverLabel(shownTab.current_path),
        workspace: activeWorkspace?.name ?? null,
        workspaceCount,
      })
    : "Plovik";
  useEffect(() => {
    document.title = title;
    setWindowTitle(title);
  }, [title]);

  // Free space of the shown tabs: asked once when a folder is shown, not for every batch of its listing,
  // and again after each change the folder shows later (which may have used or freed space).
  const spaceKey = (tab: TabState | undefined) =>
    tab ? `${tab.id}\n${tab.current_path}\n${tab.loading || tab.needs_listing ? "listing" : tab.revision}` : "";
  const leftKey = spaceKey(leftTab);
  const rightKey = spaceKey(rightTab);
  useEffect(() => {
    const current = app.state;
    if (!current) return;
    const panes: PaneId[] = prefs.split ? ["left", "right"] : [current.active_pane];
    let live = true;
    for (const paneId of panes) {
      const tab = activeTab(paneOf(current, paneId));
      if (!tab || tab.needs_listing) continue;
      commands.diskUsage(paneId, tab.id).then(
        (usage) => live && setSpace((held) => ({ ...held, [paneId]: usage })),
        () => live && setSpace((held) => ({ ...held, [paneId]: null })),
      );
    }
    return () => {
      live = false;
    };
  }, [app, leftKey, rightKey, prefs.split]);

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

  const shortcut = (action: string) => shortcutText(modeBindings(keymaps, prefs.keyMode), action, platform);
  const panes: PaneId[] = prefs.split ? ["left", "right"] : [state.active_pane];
  const ownTopBars = prefs.split && prefs.duplicatePaneToolbar;
  const dragRegion = {
    onMouseDown: (event: React.MouseEvent) => {
      if (event.button === 0 && event.detail === 1 && event.target === event.currentTarget) startDraggingWindow();
    },
    onDoubleClick: (event: React.MouseEvent) => {
      if (event.target === event.currentTarget) toggleMaximizeWindow();
    },
  };

  return (
    <FileActionsContext.Provider value={fileActions}>
      <div className="shell">
        <header className="header-bar" {...dragRegion}>
          <div
            className="header-bar__start"
            style={prefs.sidebar ? { width: prefs.sidebarWidth } : undefined}
            {...dragRegion}
          >
            <Tooltip label={withKeys(prefs.sidebar ? "Hide sidebar" : "Show sidebar", shortcut("sidebar"))}>
              <ActionIcon aria-label={prefs.sidebar ? "Hide sidebar" : "Show sidebar"} onClick={() => runAction("sidebar")}>
                <IconLayoutSidebar size={18} />
              </ActionIcon>
            </Tooltip>
          </div>
          <div className="header-bar__main" {...dragRegion}>
            {!ownTopBars && (
              <TopBar
                paneId={state.active_pane}
                tab={shownTab}
                navigator={navigator}
                sidebar={sidebar}
                showHidden={prefs.showHidden}
                shortcut={shortcut}
                notify={showFailure}
                focusFileList={() => focusFileList(state.active_pane)}
              />
            )}
          </div>
          <Group className="header-bar__end" gap={4} wrap="nowrap" {...dragRegion}>
            <Tooltip label={withKeys("Split view", shortcut("split"))}>
              <ActionIcon className="header-bar__split" aria-label="Split view" aria-pressed={prefs.split} onClick={() => runAction("split")}>
                <IconLayoutColumns size={18} />
              </ActionIcon>
            </Tooltip>
            <Tooltip label={withKeys("Search commands", shortcut("commandPalette"))}>
              <ActionIcon aria-label="Search commands">
                <IconCommand size={18} />
              </ActionIcon>
            </Tooltip>
            <MainMenuButton
              link={mainMenu}
              undoLabel={state.undo_label}
              location={shownTab.current_path}
              shortcut={shortcut}
              openOperations={transfers.openHistory}
              quit={() => void quit()}
            />
            {prefs.previewPlace === "sidebar" && (
              <Tooltip label="Preview panel">
                <ActionIcon aria-label="Preview panel" aria-pressed={prefs.previewPanel} onClick={() => setPrefs((current) => ({ previewPanel: !current.previewPanel }))}>
                  <IconLayoutSidebarRight size={18} />
                </ActionIcon>
              </Tooltip>
            )}
            {!WINDOW_HAS_SYSTEM_DECORATIONS && <CaptionButtons onClose={() => closeWindow()} />}
          </Group>
        </header>
        <div className="shell__body">
          {prefs.sidebar && <nav className="sidebar" aria-label="Sidebar" style={{ width: prefs.sidebarWidth }} />}
          <main className="main-area">
            <div ref={panesRef} className={`panes${dragging ? " panes--dragging" : ""}`}>
              {panes.map((paneId) => {
                const pane = paneOf(state, paneId);
                const tab = activeTab(pane);
                if (!tab) return null;
                const share = prefs.split ? (paneId === "left" ? prefs.splitRatio : 1 - prefs.splitRatio) : 1;
                return (
                  <div key={paneId} className="panes__column" style={{ flexBasis: `${share * 100}%` }}>
                    <Pane
                      pane={pane}
                      tab={tab}
                      active={state.active_pane === paneId}
                      dimmed={prefs.split && state.active_pane !== paneId}
                      loading={app.isLoading(tab.id)}
                      space={space[paneId] ?? null}
                      onActivate={() => setActivePane(paneId)}
                      app={app}
                      navigator={navigator}
                      views={views}
                      header={
                        <>
                          {(pane.tabs.length > 1 || prefs.split) && (
                            <TabStrip pane={pane} navigator={navigator} sidebar={sidebar} shortcut={shortcut} />
                          )}
                          {ownTopBars && (
                            <TopBar
                              paneId={paneId}
                              tab={tab}
                              navigator={navigator}
                              sidebar={sidebar}
                              showHidden={prefs.showHidden}
                              shortcut={shortcut}
                              notify={showFailure}
                              focusFileList={() => focusFileList(paneId)}
                            />
                          )}
                        </>
                      }
                    />
                  </div>
                );
              })}
              {prefs.split && (
                <Splitter
                  ratio={prefs.splitRatio}
                  container={() => panesRef.current}
                  onChange={(splitRatio) => setPrefs({ splitRatio })}
                  onDragging={setDragging}
                />
              )}
            </div>
          </main>
        </div>
        {transfers.element}
        {propertiesDialog.element}
        {batchRename.element}
        <DialogHost dialogs={dialogs} />
      </div>
    </FileActionsContext.Provider>
  );
}
