// The window's action registry: every action id that has something to run maps to a global action. The
// registry is built when asked, from the state, the selection and the preferences of that moment, so
// every run sees the current tab and selection. Key bindings, "menu-action" events, menus and command bars
// run actions through it.

import type { AnalysisRequest } from "../analysis/useAnalysis";
import type { BottomPanel } from "../bottompanel/panel";
import type { PageId } from "../preferences/catalogue";
import type { LibraryRequest } from "../tags/useItemDialogs";

import * as commands from "../bridge/commands";
import { showFailure } from "../bridge/notice";
import type { FileMeta, PaneId, TabState } from "../bridge/types";
import { emptyTrash as askEmptyTrash, newDocument } from "./naming";
import { isQuickFilterActive } from "../listing/quickFilters";
import type { ViewEntry } from "../listing/order";
import type { PrefsController } from "../prefs/controller";
import { stepScale, zoomPatch } from "../prefs/schema";
import { Order } from "../selection/controller";
import { quickAt } from "../selection/store";
import { activeTab, paneOf } from "../store/apply";
import { homePlace } from "../tabs/rules";
import { buildContext, fileNames, trashNameOf, VIRTUAL_PLACES, type ContextSources } from "./context";
import { bindActions, FILE_ACTION_IDS } from "./fileActions";
import { globalAction, navigationActions, runById, type ActionRegistry } from "./registry";
import { panelActions } from "./panelActions";
import { makeRoutines, type RoutineDeps } from "./routines";
import { runUndo } from "./undo";
import type { ActionContext, FileActions, PlaceToggle } from "./types";
import { kindEntries, type ShowKindDialog } from "../kinds/run";
import { viewActionTable } from "./viewActions";
import type { SearchCommands } from "../search/commands";
import { showsResults } from "../search/query";
import type { Launchers } from "../launchers/useLaunchers";
import type { PaletteCommand } from "../launchers/matching";
import { STANDARD_ORDER } from "../keys/defaults";

/** The actions that change files as soon as they run, without a dialog in between. */
const CHANGES_FILES: ReadonlySet<string> = new Set([
  "paste", "trash", "deleteForever", "duplicate", "makeLink", "copyToOtherPane", "moveToOtherPane",
]);
import type { WorkspaceCommands } from "../workspaces/menu";

/** The one entry an action on "the file" acts on: the sole selected entry, or the cursor when none is selected. */
function soleEntry(context: ActionContext | null): FileMeta | null {
  if (!context) return null;
  if (context.files.length === 1) return context.files[0];
  return context.files.length === 0 ? context.cursor : null;
}

export interface WindowActionDeps extends Omit<RoutineDeps, "visible" | "confirmTrash"> {
  controller: PrefsController;
  quit(): void;
  setActivePane(paneId: PaneId): void;
  /** Opens or closes the main menu as its header button does; false when there is no menu to open. */
  toggleMainMenu(): boolean;
  /** The bottom panel with its terminals, when the window has one. */
  bottomPanel?: BottomPanel;
  /** Opens the duplicates, compare or clean-folder dialog. */
  openAnalysis?(request: AnalysisRequest): void;
  /** Shows a dialog of the kind actions. */
  showKindDialog?: ShowKindDialog;
  /** The tabs' searches. */
  search?: SearchCommands;
  /** Opens the preferences dialog, at a page when one is given. */
  openPreferences?(page?: PageId): void;
  /** Opens the updates dialog. */
  openUpdates?(): void;
  /** Opens the server dialog for a pane. */
  openServers?(paneId: PaneId): void;
  /** Opens the library dialog for a tab and its selected names. */
  openLibrary?(request: LibraryRequest): void;
  /** The Quick access place operations. */
  places?: PlaceToggle;
  /** The command palette and the jump dialog. */
  launchers?: Launchers;
  /** Opens the operations history. */
  openOperations?(): void;
  /** Moves the focus to the next (1) or previous (-1) area of the active pane; false when there is none. */
  moveFocus?(paneId: PaneId, step: 1 | -1): boolean;
  /** Switches to a workspace by id, for the palette's rows past the ninth. */
  switchWorkspace?(id: string): void;
  /** The workspace runners. */
  workspaces?: WorkspaceRunners;
}

export interface WorkspaceRunners {
  commands: WorkspaceCommands;
  /** Toggles the workspace menu; false when there is nowhere to open it. */
  toggleMenu(): boolean;
  /** Switches to the n-th workspace; false when there is none. */
  switchToNumber(n: number): boolean;
  /** Reopens the active workspace's saved layout; false without an active workspace. */
  resetActive(): boolean;
}

export interface WindowActions {
  fileActions: FileActions;
  registry(): ActionRegistry;
  /** The command palette's list, from one registry built now. */
  paletteCommands(): PaletteCommand[];
  /** Runs an action by id; false when unknown or not handled. A throwing run goes to the failure notice. */
  runAction(id: string): boolean;
}

export function makeWindowActions(deps: WindowActionDeps): WindowActions {
  const { app, views, navigator, controller } = deps;
  const prefs = () => controller.snapshot().prefs;
  const setPrefs = controller.setPrefs.bind(controller);

  // What a tab's view shows now; a tab no view shows lists its files as they are.
  const shownList = (tab: TabState) => Object.values(views.store.getState().shown).find((list) => list?.tabId === tab.id);

  const visible = (paneId: PaneId): readonly ViewEntry[] => {
    const tab = app.state ? activeTab(paneOf(app.state, paneId)) : undefined;
    return tab ? (shownList(tab)?.entries ?? tab.files) : [];
  };

  const sources = (): ContextSources | null => {
    const state = app.state;
    if (!state) return null;
    return {
      state,
      sidebar: app.store.getState().sidebar,
      split: prefs().split,
      // A server tab is connected unless a connection attempt for it is running, failed or was cancelled.
      connected: (tab: TabState) => navigator.view.getState().attempts[tab.id] === undefined,
      view: (tab: TabState) => {
        const selection = views.tabView(tab.id).selection;
        const shown = shownList(tab);
        return {
          entries: shown?.entries ?? tab.files,
          order: shown?.order ?? Order.of(tab.files),
          selected: selection.selected,
          cursor: selection.cursor,
        };
      },
    };
  };

  const namingDeps = { ...deps, confirmTrash: () => prefs().confirmTrash };
  const routines = makeRoutines({ ...namingDeps, visible });

  const contextFor = (paneId: PaneId, files?: readonly ViewEntry[], target?: ViewEntry | null): ActionContext | null => {
    const from = sources();
    return from ? buildContext(from, paneId, files, target) : null;
  };

  const activePane = (): PaneId => app.state?.active_pane ?? "left";
  const activeContext = () => contextFor(activePane(), undefined, null);

  const dismiss = (): boolean => {
    const context = activeContext();
    if (!context) return false;
    const tabId = context.tab.id;
    if (deps.search?.searches.get(tabId)) {
      deps.search.setSearchQuery(context.paneId, tabId, null);
      return true;
    }
    const held = views.tabView(tabId);
    const quick = quickAt(held.quick, context.tab.current_path);
    if (quick.open || isQuickFilterActive(quick.value)) {
      views.setQuick(tabId, null);
      return true;
    }
    if (held.selection.selected.length > 0) {
      views.setSelection(tabId, { selected: [], cursor: held.selection.cursor });
      return true;
    }
    if (app.state?.clipboard) {
      commands.markClipboard(context.paneId, tabId, "copy", []).then((reply) => app.applySnapshot(reply), showFailure);
      return true;
    }
    return false;
  };

  const analysisActions = (): ActionRegistry => {
    const open = deps.openAnalysis;
    if (!open) return {};
    const context = activeContext();
    const local = context !== null && context.tab.unavailable === null;
    return {
      duplicates: globalAction(
        "duplicates",
        () => {
          if (!context) return false;
          open({ kind: "duplicates", paneId: context.paneId, tabId: context.tab.id });
        },
        local,
      ),
      compare: globalAction("compare", () => {
        if (!context) return false;
        // With both panes shown the other pane's folder is the destination.
        open({ kind: "compare", source: context.tab.current_path, destination: context.split ? (context.destination?.current_path ?? "") : "" });
      }),
      cleanFolder: globalAction("cleanFolder", () => {
        if (!context) return false;
        open({ kind: "clean", path: context.tab.current_path, pick: false });
      }),
    };
  };

  const showsSearchResults = (tab: TabState): boolean => {
    const held = deps.search?.searches.get(tab.id);
    return held !== undefined && showsResults(held.target, held.options);
  };

  const searchActions = (): ActionRegistry => {
    const search = deps.search;
    if (!search) return {};
    const open = (target: "names" | "contents") => () => {
      const tab = activeContext()?.tab;
      if (!tab) return false;
      search.openSearch(activePane(), tab.id, target);
    };
    return { search: globalAction("search", open("names")), searchContents: globalAction("searchContents", open("contents")) };
  };

  const dialogActions = (): ActionRegistry => {
    const { openPreferences, openUpdates, openServers, openLibrary } = deps;
    return {
      ...(openServers && { connectSsh: globalAction("connectSsh", () => openServers(activePane())) }),
      ...(openLibrary && {
        library: globalAction("library", () => {
          const context = activeContext();
          if (!context) return false;
          openLibrary({ paneId: context.paneId, tabId: context.tab.id, names: fileNames(context.files) });
        }),
      }),
      ...(openPreferences && {
        preferences: globalAction("preferences", () => openPreferences()),
        shortcuts: globalAction("shortcuts", () => openPreferences("keyboard")),
      }),
      ...(openUpdates && { checkUpdates: globalAction("checkUpdates", () => openUpdates()) }),
    };
  };

  const launcherActions = (): ActionRegistry => {
    const launchers = deps.launchers;
    if (!launchers) return {};
    return {
      commandPalette: globalAction("commandPalette", () => launchers.openPalette(paletteCommands())),
      jump: globalAction("jump", () => {
        const tab = activeContext()?.tab;
        if (!tab) return false;
        // A choice goes to the tab that is active then.
        launchers.openJump(tab.current_path, (path) => {
          const target = activeContext()?.tab;
          if (target) void navigator.navigate(activePane(), target.id, path);
        });
      }),
    };
  };

  const workspaceActions = (): ActionRegistry => {
    const runners = deps.workspaces;
    if (!runners) return {};
    return {
      workspaces: globalAction("workspaces", () => runners.toggleMenu()),
      newWorkspace: globalAction("newWorkspace", () => runners.commands.openNew()),
      manageWorkspaces: globalAction("manageWorkspaces", () => runners.commands.openManager()),
      resetWorkspace: globalAction("resetWorkspace", () => runners.resetActive()),
      ...Object.fromEntries(
        [1, 2, 3, 4, 5, 6, 7, 8, 9].map((n) => [`workspace${n}`, globalAction(`workspace${n}`, () => runners.switchToNumber(n))]),
      ),
    };
  };

  const registry = (): ActionRegistry => {
    const table: ActionRegistry = {
      quit: globalAction("quit", () => deps.quit()),
      split: globalAction("split", () => setPrefs((current) => ({ split: !current.split }))),
      sidebar: globalAction("sidebar", () => setPrefs((current) => ({ sidebar: !current.sidebar }))),
      showHidden: globalAction("showHidden", () => setPrefs((current) => ({ showHidden: !current.showHidden }))),
      previewPanel: globalAction("previewPanel", () => setPrefs((current) => ({ previewPanel: !current.previewPanel }))),
      zoomIn: globalAction("zoomIn", () => setPrefs((current) => zoomPatch(current, activePane(), 1))),
      zoomOut: globalAction("zoomOut", () => setPrefs((current) => zoomPatch(current, activePane(), -1))),
      zoomReset: globalAction("zoomReset", () => setPrefs((current) => zoomPatch(current, activePane(), 0))),
      uiScaleUp: globalAction("uiScaleUp", () => setPrefs((current) => ({ uiScale: stepScale(current.uiScale, 1) }))),
      uiScaleDown: globalAction("uiScaleDown", () => setPrefs((current) => ({ uiScale: stepScale(current.uiScale, -1) }))),
      uiScaleReset: globalAction("uiScaleReset", () => setPrefs({ uiScale: 100 })),
      ...Object.fromEntries(
        Object.entries(viewActionTable(setPrefs, activePane)).map(([id, run]) => [id, globalAction(id, run)]),
      ),
      switchPane: globalAction("switchPane", () => {
        if (!prefs().split) return false;
        deps.setActivePane(activePane() === "left" ? "right" : "left");
      }),
      undo: globalAction(
        "undo",
        () => {
          if ((app.state?.undo_label ?? null) === null) return false;
          void runUndo(app);
        },
        (app.state?.undo_label ?? null) !== null,
      ),
      dismiss: globalAction("dismiss", dismiss),
      menu: globalAction("menu", () => deps.toggleMainMenu()),
      newWindow: globalAction("newWindow", () => {
        const tab = activeContext()?.tab;
        if (tab) commands.openWindow(tab.current_path).catch(showFailure);
      }),
      home: globalAction("home", () => {
        const home = homePlace(app.store.getState().sidebar);
        const tab = activeContext()?.tab;
        if (home === null || !tab) return false;
        void navigator.navigate(activePane(), tab.id, home);
      }),
      openCursor: globalAction("openCursor", () => {
        const context = activeContext();
        if (!context?.cursor) return false;
        void routines.openItems(context, [context.cursor], "default");
      }),
      quickFilters: globalAction("quickFilters", () => {
        const tab = activeContext()?.tab;
        if (!tab) return false;
        views.toggleQuickBar(tab.id, tab.current_path);
      }),
      ...searchActions(),
      bookmark: globalAction("bookmark", () => {
        const context = activeContext();
        if (!context || !deps.places || context.inTrash || VIRTUAL_PLACES.includes(context.tab.current_path)) return false;
        deps.places.toggle(context.tab.current_path, context.tab.title);
      }),
      ...navigationActions({ app, navigator, showsSearchResults }),
      ...analysisActions(),
      ...dialogActions(),
      ...launcherActions(),
      ...(deps.moveFocus && {
        focusNext: globalAction("focusNext", () => deps.moveFocus!(activePane(), 1)),
        focusPrevious: globalAction("focusPrevious", () => deps.moveFocus!(activePane(), -1)),
      }),
      ...workspaceActions(),
      ...(deps.bottomPanel ? panelActions(deps.bottomPanel, () => activeContext()?.tab ?? null, () => soleEntry(activeContext())) : {}),
    };
    const context = activeContext();
    if (context) {
      const bound = bindActions(context, routines);
      for (const id of FILE_ACTION_IDS) {
        const action = bound[id];
        table[id] = { run: action.run, enabled: action.enabled, label: action.label };
      }
    }
    return table;
  };

  const runGuarded = (table: ActionRegistry, id: string): boolean => {
    try {
      return runById(table, id);
    } catch (error) {
      showFailure(error);
      return true;
    }
  };
  const runAction = (id: string): boolean => runGuarded(registry(), id);

  // Which ids the registry has does not change with the state (the file actions are there whenever a tab
  // is), so one build answers every later question.
  let registryIds: ReadonlySet<string> | null = null;
  const hasAction = (id: string) => (registryIds ??= new Set([...Object.keys(registry()), ...FILE_ACTION_IDS])).has(id);

  const workspaceCommands = (table: ActionRegistry): PaletteCommand[] => {
    const overview = controller.snapshot().workspaces;
    if (!overview) return [];
    const elsewhere = new Set(overview.elsewhere);
    return overview.workspaces.map((workspace, index) => {
      const numbered = index < 9 ? `workspace${index + 1}` : null;
      const switchTo = deps.switchWorkspace;
      const run = numbered !== null && numbered in table ? () => runGuarded(table, numbered) : switchTo ? () => switchTo(workspace.id) : null;
      return {
        id: `workspace:${workspace.id}`,
        label: `Switch to workspace: ${workspace.name}`,
        shortcut: numbered !== null ? deps.shortcut(numbered) : "",
        enabled: run !== null && workspace.id !== overview.active && !elsewhere.has(workspace.id),
        run: () => run?.(),
      };
    });
  };

  /**
   * Every labelled action of one registry built now, in the key table's order, then the workspaces and the
   * operations history.
   */
  const paletteCommands = (): PaletteCommand[] => {
    const table = registry();
    const order = [...STANDARD_ORDER.filter((id) => id in table), ...Object.keys(table).filter((id) => !STANDARD_ORDER.includes(id))];
    const actions = order
      .filter((id) => table[id].label !== id)
      .map((id): PaletteCommand => ({
        id,
        label: table[id].label,
        shortcut: deps.shortcut(id),
        enabled: table[id].enabled,
        changesFiles: CHANGES_FILES.has(id),
        run: () => runGuarded(table, id),
      }));
    const openOperations = deps.openOperations;
    return [
      ...actions,
      ...workspaceCommands(table),
      ...(openOperations
        ? [{ id: "operations", label: "Operations: transfers and history", shortcut: "", enabled: true, run: () => openOperations() }]
        : []),
    ];
  };

  const fileActions: FileActions = {
    bind: (paneId, files, target) => {
      const context = contextFor(paneId, files, target);
      if (!context) throw new Error("The window has no state yet");
      return { context, actions: bindActions(context, routines) };
    },
    run: runAction,
    has: hasAction,
    shortcut: (id) => deps.shortcut(id),
    openItems: (context, entries, mode) => void routines.openItems(context, entries, mode),
    openInNewWindow: (path) => void commands.openWindow(path).catch(showFailure),
    openTerminalHere: (paneId, path) => {
      commands.newTab(paneId, path).then((pane) => {
        app.replacePane(pane);
        navigator.activatePane(paneId);
        const tab = activeTab(pane);
        if (tab && deps.bottomPanel) deps.bottomPanel.addTerminal(tab);
      }, showFailure);
    },
    copyDetails: (context, format) => routines.copyDetails(context, format),
    restore: (context) => void routines.restore(context),
    clearTags: (context) => void routines.clearTags(context),
    ...(deps.openOpenWith && { openWithOther: (context: ActionContext) => void routines.openWithOther(context) }),
    desktopShell: (context, action) =>
      void commands.windowsShell(context.paneId, context.tab.id, fileNames(context.files), action).then((ui) => {
        app.applySnapshot(ui);
        app.loadSidebar();
      }, showFailure),
    emptyTrash: () => void askEmptyTrash(deps, trashNameOf(app.store.getState().sidebar)),
    newDocument: (context, template: FileMeta | null) => void newDocument(namingDeps, context.paneId, context.tab, template),
    templates: () => app.store.getState().templates,
    kindActions: (context) => {
      const showDialog = deps.showKindDialog;
      if (!showDialog || context.inTrash || context.deviceOverview) return [];
      return kindEntries({
        paneId: context.paneId,
        tabId: context.tab.id,
        capabilities: context.tab.capabilities,
        files: context.files,
        applyOutcome: (outcome, tabId) => app.applyOutcome(outcome, tabId),
        onError: showFailure,
        showDialog,
      });
    },
    ...(deps.openAnalysis && {
      cleanFolder: (path: string, pick: boolean) => deps.openAnalysis!({ kind: "clean", path, pick }),
    }),
    places: deps.places,
    workspaces: deps.workspaces?.commands,
  };

  return { fileActions, registry, runAction, paletteCommands };
}
