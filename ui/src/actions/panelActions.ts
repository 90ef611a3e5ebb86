// The bottom panel's actions in the window's action registry, each against the active pane's active tab.

import type { BottomPanel } from "../bottompanel/panel";
import type { FileMeta, TabState } from "../bridge/types";
import { globalAction, type ActionRegistry } from "./registry";

/** `currentFile` is the one entry the active tab's selection names (or its cursor when nothing is selected). */
export function panelActions(panel: BottomPanel, currentTab: () => TabState | null, currentFile: () => FileMeta | null): ActionRegistry {
  const tab = currentTab();
  const terminals = tab ? panel.panelOf(tab.id).terminals : [];
  const canShell = tab !== null && tab.capabilities.shell === true && tab.unavailable === null;
  const activeId = tab ? panel.panelOf(tab.id).activeTerminalId : null;
  const runnable = (current: TabState, file: FileMeta | null): file is FileMeta =>
    file !== null && !file.is_dir && panel.canRunFile(current, file.path);
  const withTab = (run: (tab: TabState) => void | boolean) => () => {
    const current = currentTab();
    return current ? run(current) : false;
  };
  const withTerminal = (run: (tab: TabState, terminalId: string) => void | boolean) =>
    withTab((current) => {
      const terminalId = panel.panelOf(current.id).activeTerminalId;
      return terminalId ? run(current, terminalId) : false;
    });
  return {
    terminalPanel: globalAction("terminalPanel", withTab((current) => panel.toggleTerminal(current)), terminals.length > 0 || canShell),
    infoPanel: globalAction("infoPanel", withTab((current) => panel.toggleView(current, "info"))),
    terminalPlacement: globalAction("terminalPlacement", () => panel.toggleTerminalPlacement()),
    previewPanel: globalAction("previewPanel", () => panel.togglePreview()),
    previewPlacement: globalAction("previewPlacement", () => panel.movePreview()),
    newTerminal: globalAction("newTerminal", withTab((current) => panel.addTerminal(current) !== null), canShell),
    nextTerminal: globalAction("nextTerminal", withTab((current) => panel.showNeighbourTerminal(current, 1)), terminals.length >= 2),
    previousTerminal: globalAction("previousTerminal", withTab((current) => panel.showNeighbourTerminal(current, -1)), terminals.length >= 2),
    closeTerminal: globalAction(
      "closeTerminal",
      withTerminal((current, terminalId) => {
        if (panel.bottomTabOf(current.id) !== "terminal") return false;
        panel.busy.closeTerminalTab(current.id, terminalId);
      }),
      tab !== null && panel.bottomTabOf(tab.id) === "terminal",
    ),
    terminalFollowFolder: globalAction("terminalFollowFolder", withTab((current) => panel.folders.toggleFollowTerminal(current))),
    terminalShowFolder: globalAction("terminalShowFolder", withTerminal((_current, terminalId) => panel.folders.showTerminalFolder(terminalId)), activeId !== null),
    terminalChangeFolder: globalAction(
      "terminalChangeFolder",
      withTerminal((_current, terminalId) => void panel.folders.changeTerminalFolder(terminalId)),
      activeId !== null,
    ),
    runInTerminal: globalAction(
      "runInTerminal",
      withTab((current) => {
        const file = currentFile();
        if (!runnable(current, file)) return false;
        void panel.runInTerminal(current, file.path);
      }),
      tab !== null && runnable(tab, currentFile()),
    ),
    terminalFind: globalAction("terminalFind", withTab((current) => panel.requestFind(current)), activeId !== null),
  };
}
