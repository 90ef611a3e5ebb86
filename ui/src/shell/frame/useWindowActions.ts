// The window's actions: the quit sequence, the active pane, the action registry that key bindings, menus
// and command bars run, and whether the window is busy with a dialog or an inline rename.

import { useCallback, useMemo } from "react";
import * as commands from "../../bridge/commands";
import { showFailure } from "../../bridge/notice";
import { platform } from "../../bridge/platform";
import type { PaneId } from "../../bridge/types";
import { destroyWindow } from "../../bridge/window";
import { makeWindowActions } from "../../actions/windowActions";
import { modeBindings, shortcutText } from "../../keys/chords";
import type { PrefsController } from "../../prefs/controller";
import { shownTabs } from "../../store/apply";
import { openDialog } from "../../dialogs/focus";
import { makeQuit } from "../quit";
import type { useWindowModel } from "./useWindowModel";

type WindowModel = ReturnType<typeof useWindowModel>;

export function useWindowActions(model: WindowModel, controller: PrefsController) {
  const { app, views, navigator, dialogs, mainMenu, transfers } = model;
  const openProperties = model.properties.open;
  const openBatchRename = model.batchRename.open;
  const openQuickView = model.quickView.open;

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
        places: model.places,
        quit: () => void quit(),
        setActivePane,
        toggleMainMenu: () => mainMenu.toggle(),
        shortcut: (action) => {
          const snapshot = controller.snapshot();
          return shortcutText(modeBindings(snapshot.keymaps, snapshot.prefs.keyMode), action, platform);
        },
      }),
    [app, views, navigator, dialogs, controller, transfers.review, openProperties, openBatchRename, openQuickView, quit,
      setActivePane, mainMenu, model.bottomPanel, model.analysis.open, model.compress.open,
      model.kindDialogs.showDialog, model.itemDialogs.openTags, model.itemDialogs.openWith, model.itemDialogs.openLibrary, model.search, model.preferences.open, model.updates.open, model.places],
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
