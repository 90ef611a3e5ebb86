// The shown panes side by side, each with its tab strip and (when each pane has its own) top bar, and the
// splitter between them.

import { memo, useRef, useState } from "react";
import { useStore } from "zustand";
import type { PaneId, PaneState, Sidebar, UiState } from "../../bridge/types";
import { usePrefs } from "../../prefs/PrefsProvider";
import type { ViewStore } from "../../selection/store";
import { activeTab, paneOf } from "../../store/apply";
import type { AppStore } from "../../store/store";
import type { TabNavigator } from "../../tabs/navigator";
import { TerminalMark } from "../../bottompanel/TerminalMark";
import { TabStrip } from "../../tabs/TabStrip";
import { Pane } from "../Pane";
import { Splitter } from "../Splitter";
import { PaneTopBar } from "./PaneTopBar";

const tabMark = (tabId: string) => <TerminalMark tabId={tabId} />;

/** What the pane area passes to each pane unchanged. */
type PanePlumbing = {
  /** Each pane shows its own top bar. */
  ownTopBars: boolean;
  app: AppStore;
  navigator: TabNavigator;
  views: ViewStore;
  sidebar: Sidebar | null;
  shortcut(action: string): string;
  setActivePane(paneId: PaneId): void;
};

/**
 * One pane with its tab strip and top bar. Its props are the pane's record and plain values, so a tab
 * command in the other pane (which keeps this pane's record) draws this one not again.
 */
const PaneColumn = memo(function PaneColumn(
  props: PanePlumbing & { pane: PaneState; active: boolean; split: boolean; share: number; loading: boolean },
) {
  const { pane, navigator, sidebar, shortcut, setActivePane } = props;
  const tab = activeTab(pane);
  const ghosts = useStore(navigator.view, (view) => (props.ownTopBars && tab ? view.ghosts[tab.id] : undefined));
  if (!tab) return null;
  return (
    <div className="panes__column" style={{ flexBasis: `${props.share * 100}%` }}>
      <Pane
        pane={pane}
        tab={tab}
        active={props.active}
        dimmed={props.split && !props.active}
        loading={props.loading}
        onActivate={() => setActivePane(pane.id)}
        app={props.app}
        navigator={navigator}
        views={props.views}
        header={
          <>
            {(pane.tabs.length > 1 || props.split) && (
              <TabStrip pane={pane} navigator={navigator} sidebar={sidebar} shortcut={shortcut} tabMark={tabMark} />
            )}
            {props.ownTopBars && <PaneTopBar paneId={pane.id} tab={tab} ghosts={ghosts} navigator={navigator} sidebar={sidebar} shortcut={shortcut} />}
          </>
        }
      />
    </div>
  );
});

export function PaneArea(props: PanePlumbing & { state: UiState }) {
  const { state, app, navigator, views, sidebar, shortcut } = props;
  const { prefs, setPrefs } = usePrefs();
  const [dragging, setDragging] = useState(false);
  const panesRef = useRef<HTMLDivElement>(null);
  const loadingTabs = useStore(app.store, (current) => current.loadingTabs);
  const panes: PaneId[] = prefs.split ? ["left", "right"] : [state.active_pane];

  return (
    <div ref={panesRef} className={`panes${dragging ? " panes--dragging" : ""}`}>
      {panes.map((paneId) => {
        const pane = paneOf(state, paneId);
        const tab = activeTab(pane);
        return (
          <PaneColumn
            key={paneId}
            pane={pane}
            active={state.active_pane === paneId}
            split={prefs.split}
            share={prefs.split ? (paneId === "left" ? prefs.splitRatio : 1 - prefs.splitRatio) : 1}
            loading={tab !== undefined && loadingTabs.has(tab.id)}
            ownTopBars={props.ownTopBars}
            app={app}
            navigator={navigator}
            views={views}
            sidebar={sidebar}
            shortcut={shortcut}
            setActivePane={props.setActivePane}
          />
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
  );
}
