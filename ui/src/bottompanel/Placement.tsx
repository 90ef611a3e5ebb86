// Where the bottom panel sits: at the foot of each pane (placement "pane"), or once below both panes for the
// active pane's tab (placement "full").

import type { PaneId, TabState, UiState } from "../bridge/types";
import { usePrefs } from "../prefs/PrefsProvider";
import { activeTab, paneOf } from "../store/apply";
import { useLiveTab } from "../store/frameState";
import type { AppStore } from "../store/store";
import { BottomPanelFrame } from "./BottomPanelFrame";
import { useBottomPanel } from "./context";

/** The pane's bottom panel; `tab` is the pane's record of its tab apart from the listing. */
export function PaneBottomPanel({ paneId, tab, app }: { paneId: PaneId; tab: TabState; app: AppStore }) {
  const { prefs } = usePrefs();
  const link = useBottomPanel();
  if (!link || prefs.terminalPlacement !== "pane") return null;
  return <LiveBottomPanelFrame paneId={paneId} tab={tab} app={app} />;
}

/** The panel shows the tab's current listing (the preview and the info of the selected entries). */
function LiveBottomPanelFrame({ paneId, tab, app }: { paneId: PaneId; tab: TabState; app: AppStore }) {
  return <BottomPanelFrame paneId={paneId} tab={useLiveTab(app, tab)} slot={paneId} />;
}

export function FullBottomPanel({ state }: { state: UiState }) {
  const { prefs } = usePrefs();
  const tab = activeTab(paneOf(state, state.active_pane));
  const link = useBottomPanel();
  if (!link || prefs.terminalPlacement !== "full" || !tab) return null;
  return <BottomPanelFrame paneId={state.active_pane} tab={tab} slot="full" />;
}
