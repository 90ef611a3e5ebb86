// What reaches the window from outside its views: key presses, through one listener for the whole window
// after the page's own handlers, and the close request and "menu-action" events of the back end.

import { useEffect } from "react";
import { onCloseRequested, onMenuAction, unlisten } from "../../bridge/events";
import { platform } from "../../bridge/platform";
import { keyPressOf, modeBindings, resolve, type KeyMode, type MergedKeymaps } from "../../keys/chords";
import { FILE_ACTIONS, globalModifierActions, TERMINAL_ACTIONS } from "../../keys/defaults";
import type { MenuHost } from "../../menu/model";
import type { AppStore } from "../../store/store";
import { isTextField } from "../focus";

export function useWindowInput(input: {
  app: AppStore;
  keymaps: MergedKeymaps;
  keyMode: KeyMode;
  menuHost: MenuHost;
  runAction(action: string): boolean;
  busy(): boolean;
  quit(): Promise<void>;
  /** Marks the next change of the active tab for the terminal panel to follow. */
  followTerminalOnTabSwitch?(): void;
}) {
  const { app, keymaps, keyMode, menuHost, runAction, busy, quit, followTerminalOnTabSwitch } = input;

  useEffect(() => {
    const bindings = modeBindings(keymaps, keyMode);
    const globalActions = globalModifierActions(platform === "windows");
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.isComposing || event.defaultPrevented || !app.state || busy()) return;
      if (document.activeElement?.closest("[role=dialog]")) return;
      const action = resolve(keyPressOf(event), bindings);
      if (!action) return;
      // An open menu takes the keys, except the one that closes the main menu as it opened it.
      if (document.querySelector("[role=menu]") && action !== "menu") return;
      // Inside a terminal only the terminal actions run; every other key belongs to the shell.
      if (document.activeElement?.closest(".terminal-slot")) {
        if (!TERMINAL_ACTIONS.has(action)) return;
        const pane = app.state.active_pane === "left" ? app.state.left_pane : app.state.right_pane;
        const switching = (action === "nextTab" || action === "previousTab") && pane.tabs.length > 1;
        if (switching) followTerminalOnTabSwitch?.();
        if (runAction(action)) {
          event.preventDefault();
          event.stopPropagation();
        }
        return;
      }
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
  }, [app, keymaps, keyMode, runAction, busy, followTerminalOnTabSwitch]);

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
}
