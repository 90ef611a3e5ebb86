// The window's actions: the quit sequence, the active pane, the action registry that key bindings, menus
// and command bars run, and whether the window is busy with a dialog or an inline rename.

import { useCallback, useEffect, useMemo, useState } from "react";
import * as commands from "../../bridge/commands";
import { showFailure } from "../../bridge/notice";
import { platform } from "../../bridge/platform";
import type { PaneId } from "../../bridge/types";
import { destroyWindow } from "../../bridge/window";
import { makeWindowActions } from "../../actions/windowActions";
import { modeBindings, shortcutText } from "../../keys/chords";
import type { PrefsController } from "../../prefs/controller";
import { activeTab, paneOf, shownTabs } from "../../store/apply";
import { FocusCycle } from "../focusCycle";
import { openDialog } from "../../dialogs/focus";
import { useMenuHost } from "../../menu/model";
import { makeQuit } from "../quit";
import type { useWindowModel } from "./useWindowModel";

type WindowModel = ReturnType<typeof useWindowModel>;

export function useWindowActions(model: WindowModel, controller: PrefsController) {
  const { app, views, navigator, dialogs, mainMenu, transfers } = model;
  const { commands: workspaceCommands, toggleMenu: toggleWorkspaceMenu, switchToNumber, resetActive } = model.workspaces;
  const openProperties = model.properties.open;
  const openBatchRename = model.batchRename.open;
  const openQuickView = model.quickView.open;

  const menuHost = useMenuHost();
  const shortcut = useCallback(
    (action: string) => {
      const snapshot = controller.snapshot();
      return shortcutText(modeBindings(snapshot.keymaps, snapshot.prefs.keyMode), action, platform);
    },
    [controller],
  );

  const quit = useMemo(
    () =>
      makeQuit({
        flushPrefs: () => controller.flushOrThrow(),
        saveSession: () => commands.saveSession(model.bottomPanel.closingSnapshot()),
        destroy: () => destroyWindow(),
        notify: showFailure,
      }),
    [controller, model.bottomPanel],
  );

  // F6 and Shift+F6: the path bar takes the focus by starting the active tab's location editing.
  const [focusCycle] = useState(
    () =>
      new FocusCycle(document, () => {
        const tab = app.state ? activeTab(paneOf(app.state, app.state.active_pane)) : undefined;
        if (tab) navigator.startEditing(tab.id);
      }),
  );
  useEffect(() => focusCycle.attach(() => app.state?.active_pane ?? null), [focusCycle, app]);

  const setActivePane = useCallback(
    (paneId: PaneId) => {
      const current = app.state;
      if (!current || current.active_pane === paneId) return;
      app.replaceState({ ...current, active_pane: paneId });
      commands.setActivePane(paneId).catch(() => undefined);
    },
    [app],
  );

  const { fileActions, runAction } = useMemo(
    () =>
      makeWindowActions({
        app,
        views,
        navigator,
        dialogs,
        controller,
        review: transfers.review,
        askTakenNames: transfers.askTakenNames,
        openProperties,
        openBatchRename,
        openQuickView,
        bottomPanel: model.bottomPanel,
        openAnalysis: model.analysis.open,
        openCompress: model.compress.open,
        openTags: model.itemDialogs.openTags,
        openOpenWith: model.itemDialogs.openWith,
        openLibrary: model.itemDialogs.openLibrary,
        showKindDialog: model.kindDialogs.showDialog,
        search: model.search,
        openPreferences: model.preferences.open,
        openUpdates: model.updates.open,
        openServers: model.connect.dialogs.connect,
        places: model.places,
        launchers: model.launchers.launchers,
        openOperations: transfers.openHistory,
        moveFocus: (paneId, step) => focusCycle.move(paneId, step),
        switchWorkspace: (id) => void workspaceCommands.switchTo(id),
        workspaces: {
          commands: workspaceCommands,
          toggleMenu: () => toggleWorkspaceMenu(menuHost, shortcut),
          switchToNumber,
          resetActive,
        },
        quit: () => void quit(),
        setActivePane,
        toggleMainMenu: () => mainMenu.toggle(),
        shortcut,
      }),
    [app, views, navigator, dialogs, controller, transfers.review, transfers.askTakenNames, openProperties, openBatchRename, openQuickView, quit,
      setActivePane, mainMenu, model.bottomPanel, model.analysis.open, model.compress.open,
      model.kindDialogs.showDialog, model.itemDialogs.openTags, model.itemDialogs.openWith, model.itemDialogs.openLibrary, model.search, model.preferences.open, model.updates.open, model.places,
      model.launchers.launchers, transfers.openHistory, focusCycle,
      workspaceCommands, toggleWorkspaceMenu, switchToNumber, resetActive, menuHost, shortcut, model.connect.dialogs.connect],
  );

  // Keys and "menu-action" events wait while a dialog (the window's prompts and every other modal dialog) or
  // an inline rename in a shown tab is open.
  const busy = useCallback(() => {
    const current = app.state;
    const renaming = current !== null && shownTabs(current, controller.snapshot().prefs.split).some((tab) => views.tabView(tab.id).renaming !== null);
    return dialogs.isOpen() || openDialog() !== null || renaming;
  }, [app, controller, dialogs, views]);

  return { quit, setActivePane, fileActions, runAction, busy };
}
