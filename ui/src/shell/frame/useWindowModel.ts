// The objects of one window, made once: the state store, the tab navigator, the views' selection store,
// the dialogs, the main menu's link, and the transfer, properties and batch-rename dialogs.

import { useState } from "react";
import { useAnalysis } from "../../analysis/useAnalysis";
import { BottomPanel } from "../../bottompanel/panel";
import { showFailure } from "../../bridge/notice";
import type { UiState } from "../../bridge/types";
import { Dialogs } from "../../dialogs/store";
import { MainMenuLink } from "../../menus/MainMenuButton";
import type { PrefsController } from "../../prefs/controller";
import { useQuickView } from "../../preview/QuickView";
import { useProperties } from "../../properties/useProperties";
import { useBatchRename } from "../../rename/useBatchRename";
import { ViewStore } from "../../selection/store";
import { makePlaceActions } from "../../sidebar/placeActions";
import { AppStore } from "../../store/store";
import { focusFileList } from "../../tabs/focus";
import { TabNavigator } from "../../tabs/navigator";
import { withRecentLocation } from "../../tabs/rules";
import { useTransfers } from "../../transfers/useTransfers";

class PanelHolder {
  panel: BottomPanel | null = null;
  hold(panel: BottomPanel): BottomPanel {
    this.panel = panel;
    return panel;
  }
}

export function useWindowModel(firstState: Promise<UiState> | undefined, controller: PrefsController) {
  // The bottom panel is made after the store and the navigator, which reach it through this holder.
  const [held] = useState(() => new PanelHolder());
  const [app] = useState(
    () =>
      new AppStore({
        firstState,
        notify: showFailure,
        terminalSnapshot: () => held.panel?.savedSnapshot() ?? null,
        isSplit: () => controller.snapshot().prefs.split,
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
  const analysis = useAnalysis();
  const properties = useProperties({ applyState: (update) => app.applySnapshot(update) });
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
        resetTabView: (tabId) => {
          views.clearFilter(tabId);
          views.setQuick(tabId, null);
          views.setRenaming(tabId, null);
        },
        recordRecent: (location) => recordRecent(location),
        confirmClose: (tabIds) => held.panel?.shellsMayEnd(tabIds) ?? Promise.resolve(true),
      }),
  );
  const [dialogs] = useState(() => new Dialogs());
  const [places] = useState(() => makePlaceActions(controller, () => app.store.getState().sidebar));
  const [mainMenu] = useState(() => new MainMenuLink());
  const quickView = useQuickView({ app, views, dialogs });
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
  return {
    app, navigator, views, dialogs, mainMenu, transfers, properties, batchRename, quickView, bottomPanel, analysis,
    recordRecent, places,
  };
}
