// What the window does over its life: the state store and the navigator run while it is mounted, a
// restarted page says so, the active view keeps the focus, shown panes list their folders, folders handed
// to this window open in tabs, and the active server location joins the recent ones.

import { notifications } from "@mantine/notifications";
import { useEffect, useEffectEvent } from "react";
import * as commands from "../../bridge/commands";
import { onOpenFolder, unlisten } from "../../bridge/events";
import type { PaneId } from "../../bridge/types";
import type { AppStore } from "../../store/store";
import { focusFileList } from "../../tabs/focus";
import type { TabNavigator } from "../../tabs/navigator";
import { keepsFocus, keepViewFocus } from "../focus";
import { RESTART_NOTICE, takeRestartMark } from "../restart";

export function useWindowLifecycle(input: {
  app: AppStore;
  navigator: TabNavigator;
  /** The first state has arrived. */
  ready: boolean;
  activePaneId: PaneId | undefined;
  split: boolean;
  /** The active tab's location when it is available, else null. */
  activeLocation: string | null;
  recordRecent(location: string): void;
}) {
  const { app, navigator, ready, activePaneId, split, activeLocation } = input;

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
  }, [activePaneId, split]);

  // A pane that the split shows lists its folder at once.
  useEffect(() => {
    if (ready) app.loadShownTabs();
  }, [app, ready, split]);

  // Folders handed to this window: those that came before the interface listened, then each new one.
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

  // The active tab's location joins the recent server locations when it is an available server location.
  const recordActiveLocation = useEffectEvent((location: string) => input.recordRecent(location));
  useEffect(() => {
    if (activeLocation !== null) recordActiveLocation(activeLocation);
  }, [activeLocation]);
}
