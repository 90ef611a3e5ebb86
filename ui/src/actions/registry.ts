// The action registry: every action id maps to a global action {run, enabled, label}. Key bindings, menus,
// the command palette and "menu-action" events run actions through it by id.

import { platform } from "../bridge/platform";
import type { PaneId, TabState } from "../bridge/types";
import { actionLabel } from "../keys/defaults";
import { activeTab, paneOf } from "../store/apply";
import type { AppStore } from "../store/store";
import type { TabNavigator } from "../tabs/navigator";

export interface GlobalAction {
  /** Runs the action; false reports it as not handled, which leaves the key to the web view. */
  run(): boolean | void | Promise<unknown>;
  enabled: boolean;
  label: string;
}

export type ActionRegistry = Record<string, GlobalAction>;

export function globalAction(id: string, run: GlobalAction["run"], enabled = true): GlobalAction {
  return { run, enabled, label: actionLabel(id, platform === "windows") };
}

/** Runs an action by id: false when the id is unknown or its run declines. */
export function runById(registry: ActionRegistry, id: string): boolean {
  const action = registry[id];
  if (!action) return false;
  const result = action.run();
  return result !== false;
}

export interface NavigationContext {
  app: AppStore;
  navigator: TabNavigator;
  /** The tab shows a list of search results (Parent then does nothing). */
  showsSearchResults?(tab: TabState): boolean;
}

/** The actions of tabs and tab navigation, against the active pane's active tab. */
export function navigationActions({ app, navigator, showsSearchResults }: NavigationContext): ActionRegistry {
  const current = (): { pane: PaneId; tab: TabState } | null => {
    const state = app.state;
    if (!state) return null;
    const tab = activeTab(paneOf(state, state.active_pane));
    return tab ? { pane: state.active_pane, tab } : null;
  };
  const withTab = (run: (pane: PaneId, tab: TabState) => boolean | void) => () => {
    const found = current();
    return found ? run(found.pane, found.tab) : false;
  };
  const stepTab = (delta: number) =>
    withTab((pane) => {
      const state = app.state!;
      const record = paneOf(state, pane);
      if (record.tabs.length < 2) return;
      const index = record.tabs.findIndex((tab) => tab.id === record.active_tab_id);
      const next = record.tabs[(index + delta + record.tabs.length) % record.tabs.length];
      navigator.selectTab(pane, next.id);
    });
  return {
    back: globalAction("back", withTab((pane, tab) => {
      if (tab.back.length > 0) void navigator.goHistory(pane, tab.id, false);
    })),
    forward: globalAction("forward", withTab((pane, tab) => {
      if (tab.forward.length > 0) void navigator.goHistory(pane, tab.id, true);
    })),
    parent: globalAction("parent", withTab((pane, tab) => {
      if (showsSearchResults?.(tab)) return false;
      void navigator.goUp(pane, tab.id);
    })),
    reload: globalAction("reload", () => app.refreshAll().then(() => app.loadSidebar())),
    newTab: globalAction("newTab", withTab((pane, tab) => void navigator.openNewTab(pane, tab.current_path))),
    closeTab: globalAction("closeTab", withTab((pane, tab) => void navigator.closeTab(pane, tab.id))),
    reopenTab: globalAction("reopenTab", () => void navigator.reopenTab(app.state?.active_pane ?? "left")),
    moveTabToOtherPane: globalAction("moveTabToOtherPane", withTab((pane, tab) => void navigator.moveTab(pane, tab.id))),
    nextTab: globalAction("nextTab", stepTab(1)),
    previousTab: globalAction("previousTab", stepTab(-1)),
    location: globalAction("location", withTab((_pane, tab) => navigator.startEditing(tab.id))),
    ...Object.fromEntries(
      [1, 2, 3, 4, 5, 6, 7, 8, 9].map((n) => [
        `tab${n}`,
        globalAction(`tab${n}`, withTab((pane) => {
          const tab = paneOf(app.state!, pane).tabs[n - 1];
          if (!tab) return false;
          navigator.selectTab(pane, tab.id);
        })),
      ]),
    ),
  };
}
