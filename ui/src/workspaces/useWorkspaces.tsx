// The window's workspaces: the switcher, the New Workspace dialog and the workspace manager (whose code
// loads with their first opening), the menu's link and the notice of workspace files that could not be read.

import { Suspense, useCallback, useEffect, useRef, useState } from "react";
import { lazyDialog } from "../dialogs/lazyDialog";
import { useStore } from "zustand";
import * as commands from "../bridge/commands";
import type { TerminalSnapshot } from "../bridge/types";
import type { MenuHost } from "../menu/model";
import type { PrefsController } from "../prefs/controller";
import type { AppStore } from "../store/store";
import { inViewTransition } from "../theme/transition";
import type { WorkspaceCommands, WorkspaceMenuInput } from "./menu";
import { showReadErrorsNotice, showWorkspaceNotice } from "./notices";
import { WorkspaceSwitcher } from "./switcher";
import { toggleWorkspaceMenu, WorkspaceMenuLink } from "./WorkspaceChip";

const NewWorkspaceDialog = lazyDialog(() => import("./NewWorkspaceDialog").then((module) => ({ default: module.NewWorkspaceDialog })));
const WorkspaceManager = lazyDialog(() => import("./WorkspaceManager").then((module) => ({ default: module.WorkspaceManager })));

/** The anchor of the workspace menu while no chip is shown. */
const MAIN_MENU_ANCHOR = '[data-menu-anchor="app-menu"]';

export interface WorkspaceDeps {
  controller: PrefsController;
  app: AppStore;
  /** The terminal check for every tab with terminals; false when the user refused. */
  terminalsMayEnd(): Promise<boolean>;
  /** The terminal snapshot, with scroll-back, handed to the workspace being left. */
  terminals(): TerminalSnapshot;
  /** Takes the terminals the back end restored for the tabs a switch installed. */
  restoreTerminals(): void;
  onError(error: unknown): void;
}

export function useWorkspaces(deps: WorkspaceDeps) {
  const { controller } = deps;
  const [creating, setCreating] = useState(false);
  const [managing, setManaging] = useState<{ initial: string | null } | null>(null);
  const [link] = useState(() => new WorkspaceMenuLink());
  // The functions given are the window's, made once with it.
  const [given] = useState(() => deps);

  const [switcher] = useState(
    () =>
      new WorkspaceSwitcher({
        overview: () => controller.snapshot().workspaces,
        terminalsMayEnd: () => given.terminalsMayEnd(),
        terminals: () => given.terminals(),
        flushPrefs: () => controller.flush(),
        switchWorkspace: (id, reset, terminals) => commands.switchWorkspace(id, reset, terminals),
        openWorkspaceWindow: (id) => commands.openWorkspaceWindow(id),
        apply: (state, overview) =>
          inViewTransition(() => {
            controller.applyOverview(overview, true);
            given.app.applySnapshot(state);
            given.restoreTerminals();
          }),
        applyOverview: (overview) => controller.applyOverview(overview),
        notice: showWorkspaceNotice,
        onError: (error) => given.onError(error),
      }),
  );

  const openManager = useCallback((initial?: string | null) => setManaging({ initial: initial ?? null }), []);
  const [workspaceCommands] = useState<WorkspaceCommands>(() => ({
    switchTo: (id, options) => switcher.switchTo(id, options),
    detach: (id) => switcher.detach(id),
    openNew: () => setCreating(true),
    openManager: (initial) => setManaging({ initial: initial ?? null }),
  }));

  // The notice of unreadable workspace files shows once each time errors appear.
  const errors = useStore(controller.store, (snapshot) => snapshot.workspaces?.errors.length ?? 0);
  const hadErrors = useRef(false);
  useEffect(() => {
    if (errors > 0 && !hadErrors.current) showReadErrorsNotice(() => openManager());
    hadErrors.current = errors > 0;
  }, [errors, openManager]);

  /** What the workspace menu shows now; shortcut gives an action's keys. */
  const menuInput = useCallback(
    (shortcut: (action: string) => string): WorkspaceMenuInput | null => {
      const snapshot = controller.snapshot();
      if (!snapshot.workspaces) return null;
      return {
        overview: snapshot.workspaces,
        commands: workspaceCommands,
        shortcut,
        switcherShowsName: snapshot.prefs.workspaceSwitcher === "name",
        setSwitcherShowsName: (shows) => controller.setPrefs({ workspaceSwitcher: shows ? "name" : "icon" }),
      };
    },
    [controller, workspaceCommands],
  );

  /** The `workspaces` action: with workspaces, the menu at the chip, or below the main-menu button without
   * one; without any, the New Workspace dialog once the overview is loaded. */
  const toggleMenu = useCallback(
    (host: MenuHost, shortcut: (action: string) => string): boolean => {
      const input = menuInput(shortcut);
      if (!input) return false;
      if (input.overview.workspaces.length === 0) {
        setCreating(true);
        return true;
      }
      if (link.toggle()) return true;
      const anchor = document.querySelector<HTMLElement>(MAIN_MENU_ANCHOR);
      if (!anchor) return false;
      toggleWorkspaceMenu(host, anchor, input);
      return true;
    },
    [link, menuInput],
  );

  /** The `workspace<n>` action: the n-th workspace of the overview; declines when there is none. */
  const switchToNumber = useCallback(
    (n: number): boolean => {
      const target = controller.snapshot().workspaces?.workspaces[n - 1];
      if (!target) return false;
      void switcher.switchTo(target.id);
      return true;
    },
    [controller, switcher],
  );

  /** The `resetWorkspace` action: the active workspace's saved layout; declines without one. */
  const resetActive = useCallback((): boolean => {
    const active = controller.snapshot().workspaces?.active ?? null;
    if (active === null) return false;
    void switcher.switchTo(active, { reset: true });
    return true;
  }, [controller, switcher]);

  const element = (
    <>
      {creating && (
        <Suspense fallback={null}>
          <NewWorkspaceDialog
            onClose={() => setCreating(false)}
            switchTo={(id, options) => switcher.switchTo(id, options)}
            customize={(id) => openManager(id)}
            onError={given.onError}
          />
        </Suspense>
      )}
      {managing && (
        <Suspense fallback={null}>
          <WorkspaceManager
            key={managing.initial ?? ""}
            opened={!creating}
            initial={managing.initial}
            onClose={() => setManaging(null)}
            onNew={() => setCreating(true)}
            switchTo={(id, options) => switcher.switchTo(id, options)}
            detach={(id) => switcher.detach(id)}
            onError={given.onError}
          />
        </Suspense>
      )}
    </>
  );

  return { commands: workspaceCommands, link, menuInput, toggleMenu, switchToNumber, resetActive, element };
}
