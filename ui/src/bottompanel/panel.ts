// The bottom panel of the window: the panel state of every tab, the status of every terminal, the handles
// the terminal session views register, and the routines the rest of the window calls (show, close, the busy
// check and its confirmations, folder following, changing a terminal's folder, drops, saving).

import { notifications } from "@mantine/notifications";
import { createStore, type StoreApi } from "zustand/vanilla";
import * as commands from "../bridge/commands";
import type { PaneId, SavedTerminals, TabState, TerminalSnapshot } from "../bridge/types";
import type { Dialogs } from "../dialogs/store";
import type { PrefsController } from "../prefs/controller";
import { activeTab, allTabs, paneOf } from "../store/apply";
import type { AppStore } from "../store/store";
import type { TabNavigator } from "../tabs/navigator";
import {
  BUSY_CHANGE_FOLDER,
  changeFolderCommand,
  dropNotice,
  dropText,
  hasControlCharacter,
  runFileCommand,
  sshHost,
  terminalTerms,
  UNTYPABLE_FOLDER,
} from "./shellText";
import * as rules from "./state";
import type { BottomView, PanelState, TabPanel, TerminalSlot } from "./state";

export interface TerminalStatus {
  title: string;
  unread: boolean;
  exited: boolean;
  folder: string | null;
  find: number;
}

export const noStatus: TerminalStatus = { title: "", unread: false, exited: false, folder: null, find: 0 };

/** What a session view offers the panel, by terminal id. */
export interface TerminalHandle {
  session(): number | null;
  type(text: string): boolean;
  paste(text: string): boolean;
  focus(): void;
  output(): string;
}

export interface BottomPanelState {
  panel: PanelState;
  status: Record<string, TerminalStatus>;
  /** The elements terminals attach to. */
  slots: Partial<Record<TerminalSlot, HTMLElement>>;
}

export interface BottomPanelDeps {
  app: AppStore;
  navigator: TabNavigator;
  dialogs: Dialogs;
  controller: PrefsController;
  notify(error: unknown): void;
  /** Gives the focus back to the active pane's file view. */
  focusPane(): void;
}

const SAVE_DELAY_MS = 500;

export class BottomPanel {
  readonly store: StoreApi<BottomPanelState> = createStore<BottomPanelState>(() => ({
    panel: rules.emptyPanelState,
    status: {},
    slots: {},
  }));
  private readonly handles = new Map<string, TerminalHandle>();
  private readonly sessions = new Map<string, { tabId: string; session: number; remote: boolean }>();
  private readonly scrollbacks = new Map<string, string>();
  /** Input for a new terminal, typed once its session runs. */
  private readonly startInput = new Map<string, string>();
  private restoreTried = false;
  private lastSaved: string | null = null;
  private saveTimer: ReturnType<typeof setTimeout> | null = null;
  private stopWatching: (() => void) | null = null;
  /** The active tab when the next change of the active tab was marked for following. */
  private followFrom: string | null = null;

  constructor(private readonly deps: BottomPanelDeps) {}

  // The state.

  get state(): BottomPanelState {
    return this.store.getState();
  }

  panelOf(tabId: string): TabPanel {
    return rules.panelOf(this.state.panel, tabId);
  }

  statusOf(terminalId: string): TerminalStatus {
    return this.state.status[terminalId] ?? noStatus;
  }

  private setPanel(change: (panel: PanelState) => PanelState): void {
    this.store.setState((current) => ({ panel: change(current.panel) }));
  }

  setStatus(terminalId: string, patch: Partial<TerminalStatus>): void {
    this.store.setState((current) => ({
      status: { ...current.status, [terminalId]: { ...(current.status[terminalId] ?? noStatus), ...patch } },
    }));
  }

  dropStatus(terminalId: string): void {
    this.store.setState((current) => {
      const status = { ...current.status };
      delete status[terminalId];
      return { status };
    });
  }

  setSlot(slot: TerminalSlot, element: HTMLElement | null): void {
    this.store.setState((current) => {
      const slots = { ...current.slots };
      if (element) slots[slot] = element;
      else delete slots[slot];
      return { slots };
    });
  }

  private prefs() {
    return this.deps.controller.snapshot().prefs;
  }

  private previewInPanel(): boolean {
    return this.prefs().previewPlace === "panel";
  }

  /** The tab's shown view, with "preview" read as "info" while the preview is elsewhere. */
  bottomTabOf(tabId: string): BottomView | null {
    return rules.bottomTabOf(this.panelOf(tabId), this.previewInPanel());
  }

  slotContext(): rules.SlotContext {
    const state = this.deps.app.state;
    const split = this.prefs().split;
    const tabOf = (pane: PaneId) => (state ? activeTab(paneOf(state, pane))?.id : undefined);
    return {
      placement: this.prefs().terminalPlacement,
      split,
      activePane: state?.active_pane ?? "left",
      activeTabs: { left: tabOf("left"), right: tabOf("right") },
    };
  }

  terminalSlotOf(tabId: string, terminalId: string): TerminalSlot | null {
    return rules.terminalSlotOf(this.state.panel, tabId, terminalId, this.slotContext());
  }

  private findTab(tabId: string): { pane: PaneId; tab: TabState } | null {
    const state = this.deps.app.state;
    if (!state) return null;
    for (const pane of ["left", "right"] as const) {
      const tab = paneOf(state, pane).tabs.find((candidate) => candidate.id === tabId);
      if (tab) return { pane, tab };
    }
    return null;
  }

  private canShell(tab: TabState): boolean {
    return tab.capabilities.shell === true && tab.unavailable === null;
  }

  /** Which terminal the tab of a terminal id belongs to. */
  tabOfTerminal(terminalId: string): string | null {
    for (const [tabId, panel] of Object.entries(this.state.panel.tabs)) {
      if (panel.terminals.some((terminal) => terminal.id === terminalId)) return tabId;
    }
    return null;
  }

  private entryOf(terminalId: string) {
    const tabId = this.tabOfTerminal(terminalId);
    return tabId ? this.panelOf(tabId).terminals.find((terminal) => terminal.id === terminalId) : undefined;
  }

  /** The folder a terminal is in: the one it reported last, else the one it started in. */
  folderOf(terminalId: string): string | null {
    return this.statusOf(terminalId).folder ?? this.entryOf(terminalId)?.path ?? null;
  }

  // Panel operations.

  showTerminal(tab: TabState): void {
    if (this.panelOf(tab.id).terminals.length === 0 && !this.canShell(tab)) return;
    this.setPanel((panel) => rules.showTerminal(panel, tab.id, tab.current_path));
  }

  addTerminal(tab: TabState, path = tab.current_path): string | null {
    if (!this.canShell(tab)) return null;
    let id: string | null = null;
    this.setPanel((panel) => {
      const added = rules.addTerminal(panel, tab.id, path);
      id = added.id;
      return added.state;
    });
    return id;
  }

  selectTerminal(tabId: string, terminalId: string, focus: boolean): void {
    this.setPanel((panel) => rules.selectTerminal(panel, tabId, terminalId, focus));
  }

  renameTerminal(tabId: string, terminalId: string, name: string): void {
    this.setPanel((panel) => rules.renameTerminal(panel, tabId, terminalId, name));
  }

  moveTerminal(tabId: string, terminalId: string, index: number): void {
    this.setPanel((panel) => rules.moveTerminal(panel, tabId, terminalId, index));
  }

  closeTerminal(tabId: string, terminalId: string): void {
    const closed = rules.closeTerminal(this.state.panel, tabId, terminalId);
    this.store.setState({ panel: closed.state });
    if (closed.paneFocus) this.deps.focusPane();
  }

  cycleTerminal(tabId: string, step: number, focus: boolean): void {
    this.setPanel((panel) => rules.cycleTerminal(panel, tabId, step, focus));
  }

  private focusInPanel(): boolean {
    return document.activeElement?.closest(".bottom-panel") != null;
  }

  toggleTerminal(tab: TabState): void {
    if (this.bottomTabOf(tab.id) === "terminal") this.hideBottomPanel(tab);
    else this.showTerminal(tab);
  }

  toggleView(tab: TabState, view: BottomView): void {
    const wasShown = this.bottomTabOf(tab.id) === view;
    const inPanel = this.focusInPanel();
    if (view === "terminal" && !wasShown) {
      this.showTerminal(tab);
      return;
    }
    this.setPanel((panel) => rules.setView(panel, tab.id, view, true));
    if (wasShown && inPanel) this.deps.focusPane();
  }

  toggleBottomPanel(tab: TabState): void {
    if (this.bottomTabOf(tab.id) !== null) {
      this.hideBottomPanel(tab);
      return;
    }
    const view = rules.defaultView(this.panelOf(tab.id), this.canShell(tab), this.previewInPanel());
    if (view === "terminal") this.showTerminal(tab);
    else this.setPanel((panel) => rules.setView(panel, tab.id, view));
  }

  hideBottomPanel(tab: TabState): void {
    const returnFocus = this.bottomTabOf(tab.id) === "terminal" || this.focusInPanel();
    this.setPanel((panel) => rules.setView(panel, tab.id, null));
    if (returnFocus) this.deps.focusPane();
  }

  /** The preview's toggle: the active tab's preview view while the preview sits in the bottom panel, the
   * preview panel beside the panes otherwise. */
  togglePreview(): void {
    if (!this.previewInPanel()) {
      this.deps.controller.setPrefs({ previewPanel: !this.prefs().previewPanel });
      return;
    }
    const tab = this.activeTab();
    if (tab) this.toggleView(tab, "preview");
  }

  /** Moves the preview between the panel beside the panes and the bottom panel; the focus goes back to the
   * pane when it was in what the preview leaves. */
  movePreview(): void {
    if (this.previewInPanel()) {
      const inPanel = this.focusInPanel();
      this.deps.controller.setPrefs({ previewPlace: "sidebar", previewPanel: true });
      this.setPanel((panel) => rules.hidePreviews(panel));
      if (inPanel) this.deps.focusPane();
      return;
    }
    const focusLeaves = document.activeElement?.closest(".terminal-slot, .preview-panel") != null;
    this.deps.controller.setPrefs({ previewPlace: "panel", previewPanel: false });
    const tab = this.activeTab();
    if (tab) this.setPanel((panel) => rules.setView(panel, tab.id, "preview"));
    if (focusLeaves) this.deps.focusPane();
  }

  toggleTerminalPlacement(): void {
    const placement = this.prefs().terminalPlacement === "pane" ? "full" : "pane";
    this.deps.controller.setPrefs({ terminalPlacement: placement });
    const tab = this.activeTab();
    if (tab && this.bottomTabOf(tab.id) === "terminal") this.showTerminal(tab);
  }

  activeTab(): TabState | null {
    const state = this.deps.app.state;
    return state ? (activeTab(paneOf(state, state.active_pane)) ?? null) : null;
  }

  /** Shows the terminal view when hidden, then the neighbouring terminal. */
  showNeighbourTerminal(tab: TabState, step: number): void {
    const opened = this.bottomTabOf(tab.id) !== "terminal";
    const inTerminal = document.activeElement?.closest(".terminal-slot") != null;
    if (opened) this.showTerminal(tab);
    this.cycleTerminal(tab.id, step, opened || inTerminal);
  }

  /** Marks the next change of the active tab: the new tab's terminal then shows with the focus if it was
   * shown, otherwise the pane takes the focus. */
  followTerminalOnTabSwitch(): void {
    this.followFrom = this.activeTab()?.id ?? null;
  }

  private followTabSwitch(): void {
    if (this.followFrom === null) return;
    const tab = this.activeTab();
    if (!tab || tab.id === this.followFrom) return;
    this.followFrom = null;
    if (this.bottomTabOf(tab.id) === "terminal") this.showTerminal(tab);
    else this.deps.focusPane();
  }

  requestFind(tab: TabState): void {
    if (this.bottomTabOf(tab.id) !== "terminal") this.showTerminal(tab);
    const terminalId = this.panelOf(tab.id).activeTerminalId;
    if (terminalId) this.setStatus(terminalId, { find: this.statusOf(terminalId).find + 1 });
  }

  // Sessions and handles.

  registerHandle(terminalId: string, handle: TerminalHandle): () => void {
    this.handles.set(terminalId, handle);
    return () => {
      if (this.handles.get(terminalId) === handle) this.handles.delete(terminalId);
    };
  }

  handleOf(terminalId: string): TerminalHandle | undefined {
    return this.handles.get(terminalId);
  }

  sessionStarted(terminalId: string, tabId: string, session: number, remote: boolean): void {
    this.sessions.set(terminalId, { tabId, session, remote });
  }

  sessionEnded(terminalId: string, session: number): void {
    if (this.sessions.get(terminalId)?.session === session) this.sessions.delete(terminalId);
  }

  /** The scrollback saved for a restored terminal, given out once. */
  takeScrollback(terminalId: string): string | null {
    const saved = this.scrollbacks.get(terminalId) ?? null;
    this.scrollbacks.delete(terminalId);
    return saved;
  }

  /** The input a new terminal types once its session runs, given out once. */
  takeStartInput(terminalId: string): string | null {
    const input = this.startInput.get(terminalId) ?? null;
    this.startInput.delete(terminalId);
    return input;
  }

  /** Whether a file can be run in a terminal of the tab. */
  canRunFile(tab: TabState, file: string): boolean {
    return this.canShell(tab) && runFileCommand(tab.current_path, file) !== null;
  }

  /**
   * Runs a file: in the tab's active terminal when it is local and its shell waits at its prompt, otherwise
   * in a new terminal in the tab's folder, whose shell has nothing else to run.
   */
  async runInTerminal(tab: TabState, file: string): Promise<void> {
    if (!this.canRunFile(tab, file)) return;
    const activeId = this.panelOf(tab.id).activeTerminalId;
    const entry = activeId ? this.entryOf(activeId) : undefined;
    const handle = activeId ? this.handleOf(activeId) : undefined;
    const session = handle?.session() ?? null;
    const command = entry ? runFileCommand(entry.path, file) : null;
    if (activeId && handle && session !== null && command !== null && sshHost(entry!.path) === null) {
      let busy: boolean;
      try {
        busy = await commands.terminalBusy(session);
      } catch (error) {
        this.deps.notify(error);
        return;
      }
      if (!busy && handle.session() === session) {
        this.setPanel((panel) => rules.showTerminal(panel, tab.id, tab.current_path));
        handle.type(command);
        return;
      }
    }
    const id = this.addTerminal(tab);
    if (id !== null) this.startInput.set(id, runFileCommand(tab.current_path, file)!);
  }

  // The busy check and the confirmations.

  /** Whether a program may run in the terminals of these tabs (or in one terminal). */
  async mayBeBusy(tabIds: readonly string[], terminalId?: string): Promise<boolean> {
    const tabs = new Set(tabIds);
    const running = [...this.sessions.entries()]
      .filter(([id, session]) => (terminalId === undefined ? tabs.has(session.tabId) : id === terminalId))
      .map(([, session]) => session);
    if (running.some((session) => session.remote)) return true;
    const answers = await Promise.all(running.map((session) => commands.terminalBusy(session.session)));
    return answers.some(Boolean);
  }

  /** Proceeds when no program may run in the tabs' terminals, or once the user agreed to end them. */
  ifShellsMayEnd(tabIds: readonly string[], proceed: () => void, cancel?: () => void): void {
    this.mayBeBusy(tabIds).then(
      async (busy) => {
        if (!busy) return proceed();
        const agreed = await this.deps.dialogs.ask({
          title: "End running programs?",
          message: `Programs may still be running in the terminals of ${tabIds.length > 1 ? "these tabs" : "this tab"}. All of their shells and programs will end.`,
          confirmLabel: "End and continue",
          danger: true,
        });
        if (agreed) proceed();
        else cancel?.();
      },
      (error) => {
        this.deps.notify(error);
        cancel?.();
      },
    );
  }

  /** The same check, as a promise: true to go on. */
  shellsMayEnd(tabIds: readonly string[]): Promise<boolean> {
    return new Promise((resolve) => this.ifShellsMayEnd(tabIds, () => resolve(true), () => resolve(false)));
  }

  closeTerminalTab(tabId: string, terminalId: string): void {
    const entry = this.panelOf(tabId).terminals.find((terminal) => terminal.id === terminalId);
    if (!entry) return;
    this.mayBeBusy([tabId], terminalId).then(
      async (busy) => {
        if (busy) {
          const agreed = await this.deps.dialogs.ask({
            title: "Close terminal?",
            message: `A program may still be running in “${this.labelOf(terminalId)}”. Closing this terminal will end its shell and any running program.`,
            confirmLabel: "Close terminal",
            danger: true,
          });
          if (!agreed) return;
        }
        this.closeTerminal(tabId, terminalId);
      },
      (error) => this.deps.notify(error),
    );
  }

  /** A terminal's label: its name when renamed, else the shell's title, else the name. */
  labelOf(terminalId: string): string {
    const entry = this.entryOf(terminalId);
    if (!entry) return "";
    return entry.named ? entry.name : this.statusOf(terminalId).title || entry.name;
  }

  // Folders.

  /** Why "Change terminal to pane folder" cannot run now, or null when it can. */
  changeFolderBlocked(terminalId: string, paneFolder: string): string | null {
    const entry = this.entryOf(terminalId);
    if (!entry) return "";
    if (this.statusOf(terminalId).exited || !this.handleOf(terminalId)?.session()) return "The terminal's shell has ended";
    const path = terminalTerms(entry.path, paneFolder);
    if (path === null) {
      const host = sshHost(entry.path);
      return host !== null ? `The pane's folder is not on ${host}` : "The pane's folder is not on this computer";
    }
    if (hasControlCharacter(path)) return UNTYPABLE_FOLDER;
    return null;
  }

  private tabFolder(tabId: string): { pane: PaneId; tab: TabState } | null {
    return this.findTab(tabId);
  }

  showTerminalFolder(terminalId: string): void {
    const tabId = this.tabOfTerminal(terminalId);
    const folder = this.folderOf(terminalId);
    const found = tabId ? this.tabFolder(tabId) : null;
    if (!found || folder === null || folder === found.tab.current_path) return;
    void this.deps.navigator.navigate(found.pane, found.tab.id, folder);
  }

  terminalFolderChanged(tabId: string, terminalId: string, folder: string): void {
    this.setStatus(terminalId, { folder });
    if (!this.prefs().terminalFollowFolder || this.terminalSlotOf(tabId, terminalId) === null) return;
    this.showTerminalFolder(terminalId);
  }

  toggleFollowTerminal(tab: TabState): void {
    const on = !this.prefs().terminalFollowFolder;
    this.deps.controller.setPrefs({ terminalFollowFolder: on });
    const terminalId = this.panelOf(tab.id).activeTerminalId;
    if (on && terminalId && this.bottomTabOf(tab.id) === "terminal") this.showTerminalFolder(terminalId);
  }

  /** Types a cd to the pane's folder into a local shell at its prompt, or into an SSH shell once confirmed. */
  async changeTerminalFolder(terminalId: string): Promise<void> {
    const tabId = this.tabOfTerminal(terminalId);
    const found = tabId ? this.tabFolder(tabId) : null;
    const entry = this.entryOf(terminalId);
    const handle = this.handleOf(terminalId);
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
      let busy: boolean;
      try {
        busy = await commands.terminalBusy(session);
      } catch (error) {
        this.deps.notify(error);
        return;
      }
      if (busy) {
        notifications.show({ message: BUSY_CHANGE_FOLDER, autoClose: 5000 });
        return;
      }
    }
    if (handle.session() !== session) return;
    handle.type(command);
    handle.focus();
  }

  /** Pastes the paths of dropped locations into a terminal. */
  dropOnTerminal(terminalId: string, locations: readonly string[]): void {
    const entry = this.entryOf(terminalId);
    const handle = this.handleOf(terminalId);
    if (!entry || !handle) return;
    const result = dropText(entry.path, locations);
    const notice = dropNotice(entry.path, result);
    if (notice) notifications.show({ ...notice, autoClose: 5000 });
    if (result.text === "") return;
    handle.paste(result.text);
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

  // Saving and restoring.

  snapshot(withScrollback: boolean): NonNullable<TerminalSnapshot> {
    return rules.terminalSnapshot(this.state.panel, {
      folder: (id) => this.statusOf(id).folder,
      scrollback: withScrollback ? (id) => this.handleOf(id)?.output() ?? this.scrollbacks.get(id) ?? null : undefined,
    });
  }

  /** The snapshot for a save of the session: null (keep what was saved) until the restore was tried. */
  savedSnapshot(): TerminalSnapshot {
    return this.restoreTried ? this.snapshot(false) : null;
  }

  /** The snapshot handed over when the window closes, with scrollback; null until the restore was tried. */
  closingSnapshot(): TerminalSnapshot {
    return this.restoreTried ? this.snapshot(true) : null;
  }

  /** Takes the saved terminals once, then keeps the panel to the open tabs and saves its changes. */
  start(): void {
    if (this.stopWatching) return;
    const unsubscribeApp = this.deps.app.store.subscribe((current, previous) => {
      if (current.state === previous.state) return;
      this.retainOpenTabs();
      this.followTabSwitch();
    });
    const unsubscribePanel = this.store.subscribe((current, previous) => {
      if (current.panel !== previous.panel || current.status !== previous.status) this.scheduleSave();
    });
    this.stopWatching = () => {
      unsubscribeApp();
      unsubscribePanel();
      if (this.saveTimer !== null) clearTimeout(this.saveTimer);
    };
    this.takeRestored();
  }

  /** Takes the terminals the back end restored for the current tabs: at start, and after a workspace switch
   * replaced the tabs. */
  takeRestored(): void {
    commands.takeRestoredTerminals().then(
      (saved) => this.applyRestored(saved ?? {}),
      () => this.applyRestored({}),
    );
  }

  stop(): void {
    this.stopWatching?.();
    this.stopWatching = null;
  }

  private applyRestored(saved: Record<string, SavedTerminals>): void {
    for (const [tabId, record] of Object.entries(saved)) {
      if (this.panelOf(tabId).terminals.length > 0) continue;
      record.terminals.forEach((terminal, index) => {
        if (terminal.scrollback) this.scrollbacks.set(`${tabId}:terminal:${index + 1}`, terminal.scrollback);
      });
    }
    this.setPanel((panel) => rules.restore(panel, saved));
    this.restoreTried = true;
    this.lastSaved = JSON.stringify(this.snapshot(false));
    this.retainOpenTabs();
  }

  private retainOpenTabs(): void {
    const state = this.deps.app.state;
    if (!state || !this.restoreTried) return;
    const open = allTabs(state).map((tab) => tab.id);
    this.setPanel((panel) => rules.retain(panel, open));
  }

  private scheduleSave(): void {
    if (!this.restoreTried) return;
    if (this.saveTimer !== null) clearTimeout(this.saveTimer);
    this.saveTimer = setTimeout(() => {
      this.saveTimer = null;
      const snapshot = this.snapshot(false);
      const text = JSON.stringify(snapshot);
      if (text === this.lastSaved) return;
      this.lastSaved = text;
      commands.saveSession(snapshot).catch(() => undefined);
    }, SAVE_DELAY_MS);
  }
}
