// The folders of the bottom panel's terminals and of the panes: the pane follows its terminal's folder when
// asked or while following is on, a terminal changes to its pane's folder, and a path a terminal printed
// opens in the pane.

import { notifications } from "@mantine/notifications";
import type { PaneId, TabState } from "../bridge/types";
import type { Dialogs } from "../dialogs/store";
import type { PrefsController } from "../prefs/controller";
import { paneOf } from "../store/apply";
import type { AppStore } from "../store/store";
import type { TabNavigator } from "../tabs/navigator";
import type { BusyConfirmations } from "./busy";
import { BUSY_CHANGE_FOLDER, changeFolderCommand, hasControlCharacter, sshHost, terminalTerms, UNTYPABLE_FOLDER } from "./shellText";
import type { BottomView, TabPanel, TerminalSlot } from "./state";
import type { TerminalRegistry } from "./terminals";

/** What folder following reads of the panel: where terminals are shown. */
export interface ShownTerminals {
  panelOf(tabId: string): TabPanel;
  bottomTabOf(tabId: string): BottomView | null;
  terminalSlotOf(tabId: string, terminalId: string): TerminalSlot | null;
}

export interface FolderDeps {
  app: AppStore;
  navigator: TabNavigator;
  dialogs: Dialogs;
  controller: PrefsController;
  terminals: TerminalRegistry;
  busy: BusyConfirmations;
  shown: ShownTerminals;
}

export class FolderFollowing {
  constructor(private readonly deps: FolderDeps) {}

  private findTab(tabId: string): { pane: PaneId; tab: TabState } | null {
    const state = this.deps.app.state;
    if (!state) return null;
    for (const pane of ["left", "right"] as const) {
      const tab = paneOf(state, pane).tabs.find((candidate) => candidate.id === tabId);
      if (tab) return { pane, tab };
    }
    return null;
  }

  private following(): boolean {
    return this.deps.controller.snapshot().prefs.terminalFollowFolder;
  }

  /** Why "Change terminal to pane folder" cannot run now, or null when it can. */
  changeFolderBlocked(terminalId: string, paneFolder: string): string | null {
    const { terminals } = this.deps;
    const entry = terminals.entryOf(terminalId);
    if (!entry) return "";
    if (terminals.statusOf(terminalId).exited || !terminals.handleOf(terminalId)?.session()) return "The terminal's shell has ended";
    const path = terminalTerms(entry.path, paneFolder);
    if (path === null) {
      const host = sshHost(entry.path);
      return host !== null ? `The pane's folder is not on ${host}` : "The pane's folder is not on this computer";
    }
    if (hasControlCharacter(path)) return UNTYPABLE_FOLDER;
    return null;
  }

  showTerminalFolder(terminalId: string): void {
    const tabId = this.deps.terminals.tabOf(terminalId);
    const folder = this.deps.terminals.folderOf(terminalId);
    const found = tabId ? this.findTab(tabId) : null;
    if (!found || folder === null || folder === found.tab.current_path) return;
    void this.deps.navigator.navigate(found.pane, found.tab.id, folder);
  }

  terminalFolderChanged(tabId: string, terminalId: string, folder: string): void {
    this.deps.terminals.setStatus(terminalId, { folder });
    if (!this.following() || this.deps.shown.terminalSlotOf(tabId, terminalId) === null) return;
    this.showTerminalFolder(terminalId);
  }

  toggleFollowTerminal(tab: TabState): void {
    const on = !this.following();
    this.deps.controller.setPrefs({ terminalFollowFolder: on });
    const terminalId = this.deps.shown.panelOf(tab.id).activeTerminalId;
    if (on && terminalId && this.deps.shown.bottomTabOf(tab.id) === "terminal") this.showTerminalFolder(terminalId);
  }

  /** Types a cd to the pane's folder into a local shell at its prompt, or into an SSH shell once confirmed. */
  async changeTerminalFolder(terminalId: string): Promise<void> {
    const { terminals } = this.deps;
    const tabId = terminals.tabOf(terminalId);
    const found = tabId ? this.findTab(tabId) : null;
    const entry = terminals.entryOf(terminalId);
    const handle = terminals.handleOf(terminalId);
    const session = handle?.session() ?? null;
    if (!found || !entry || !handle || session === null) return;
    const path = terminalTerms(entry.path, found.tab.current_path);
    const command = path === null ? null : changeFolderCommand(path);
    if (command === null) return;
    const host = sshHost(entry.path);
    if (host !== null) {
      const agreed = await this.deps.dialogs.ask({
        title: "Change the terminal's folder?",
        message: `Plovik cannot tell whether a program is running on ${host}. If one is, it receives the cd command as typed text.`,
        confirmLabel: "Change folder",
        danger: false,
      });
      if (!agreed) return;
    } else {
      const busy = await this.deps.busy.sessionBusy(session);
      if (busy === null) return;
      if (busy) {
        notifications.show({ message: BUSY_CHANGE_FOLDER, autoClose: 5000 });
        return;
      }
    }
    if (handle.session() !== session) return;
    handle.type(command);
    handle.focus();
  }

  /** Opens a path a terminal printed: a folder in the tab, anything else selected in its parent. */
  openTerminalPath(tabId: string, path: string, isFolder: boolean): void {
    const found = this.findTab(tabId);
    if (!found) return;
    if (isFolder) {
      void this.deps.navigator.navigate(found.pane, tabId, path);
      return;
    }
    // The parent keeps the scheme and host: "local:///a" and "ssh://h/a" have "local:///" and "ssh://h/".
    const root = /^[a-z]+:\/\/[^/]*\//.exec(path)?.[0] ?? "";
    const cut = path.lastIndexOf("/");
    if (cut < root.length - 1) return;
    const parent = cut === root.length - 1 ? root : path.slice(0, cut);
    void this.deps.navigator.navigate(found.pane, tabId, parent, path.slice(cut + 1));
  }
}
