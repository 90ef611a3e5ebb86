// The shown panes side by side, each with its tab strip and (when each pane has its own) top bar, and the
// splitter between them.

import { useRef, useState } from "react";
import { useStore } from "zustand";
import type { PaneId, Sidebar, UiState } from "../../bridge/types";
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

export function PaneArea(props: {
  state: UiState;
  /** Each pane shows its own top bar. */
  ownTopBars: boolean;
  app: AppStore;
  navigator: TabNavigator;
  views: ViewStore;
  sidebar: Sidebar | null;
  shortcut(action: string): string;
  setActivePane(paneId: PaneId): void;
}) {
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
        if (!tab) return null;
        const share = prefs.split ? (paneId === "left" ? prefs.splitRatio : 1 - prefs.splitRatio) : 1;
        return (
          <div key={paneId} className="panes__column" style={{ flexBasis: `${share * 100}%` }}>
            <Pane
              pane={pane}
              tab={tab}
              active={state.active_pane === paneId}
              dimmed={prefs.split && state.active_pane !== paneId}
              loading={loadingTabs.has(tab.id)}
              onActivate={() => props.setActivePane(paneId)}
              app={app}
              navigator={navigator}
              views={views}
              header={
                <>
                  {(pane.tabs.length > 1 || prefs.split) && (
                    <TabStrip
                      pane={pane}
                      navigator={navigator}
                      sidebar={sidebar}
                      shortcut={shortcut}
                      tabMark={(tabId) => <TerminalMark tabId={tabId} />}
                    />
                  )}
                  {props.ownTopBars && (
                    <PaneTopBar paneId={paneId} tab={tab} navigator={navigator} sidebar={sidebar} shortcut={shortcut} />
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
  );
}
