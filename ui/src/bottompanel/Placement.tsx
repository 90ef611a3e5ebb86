// Where the bottom panel sits: at the foot of each pane (placement "pane"), or once below both panes for the
// active pane's tab (placement "full").

import type { PaneId, TabState, UiState } from "../bridge/types";
import { usePrefs } from "../prefs/PrefsProvider";
import { activeTab, paneOf } from "../store/apply";
import { BottomPanelFrame } from "./BottomPanelFrame";
import { useBottomPanel } from "./context";

export function PaneBottomPanel({ paneId, tab }: { paneId: PaneId; tab: TabState }) {
  const { prefs } = usePrefs();
  const link = useBottomPanel();
  if (!link || prefs.terminalPlacement !== "pane") return null;
  return <BottomPanelFrame paneId={paneId} tab={tab} slot={paneId} />;
}

export function FullBottomPanel({ state }: { state: UiState }) {
  const { prefs } = usePrefs();
  const tab = activeTab(paneOf(state, state.active_pane));
  const link = useBottomPanel();
  if (!link || prefs.terminalPlacement !== "full" || !tab) return null;
  return <BottomPanelFrame paneId={state.active_pane} tab={tab} slot="full" />;
}
