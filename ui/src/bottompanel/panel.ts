// The bottom panel of the window: the panel state of every tab and the routines the rest of the window
// calls on it (show, hide, the terminals of a tab, the preview's place, running a file, saving). It holds
// the terminal registry, folder following and the busy confirmations, each in a module of its own.

import { createStore, type StoreApi } from "zustand/vanilla";
import * as commands from "../bridge/commands";
import type { PaneId, SavedTerminals, TabState, TerminalSnapshot } from "../bridge/types";
import type { Dialogs } from "../dialogs/store";
import type { PrefsController } from "../prefs/controller";
import { activeTab, allTabs, paneOf } from "../store/apply";
import type { AppStore } from "../store/store";
import type { TabNavigator } from "../tabs/navigator";
import { BusyConfirmations } from "./busy";
import { FolderFollowing } from "./folders";
import { runFileCommand, sshHost } from "./shellText";
import * as rules from "./state";
import type { BottomPanelState, BottomView, PanelState, TabPanel, TerminalSlot } from "./state";
import { TerminalRegistry } from "./terminals";
import { keepTyping } from "./typedAhead";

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
  readonly terminals = new TerminalRegistry(this.store);
  readonly busy: BusyConfirmations;
  readonly folders: FolderFollowing;
  private restoreTried = false;
  private lastSaved: string | null = null;
  private saveTimer: ReturnType<typeof setTimeout> | null = null;
  private stopWatching: (() => void) | null = null;
  /** The active tab when the next change of the active tab was marked for following. */
  private followFrom: string | null = null;
  /** The terminal that takes the keys typed before its view has the focus, and the end of that keeping. */
  private typingFor: string | null = null;
  private stopTyping: (() => void) | null = null;

  constructor(private readonly deps: BottomPanelDeps) {
    const { terminals } = this;
    this.busy = new BusyConfirmations({ ...deps, terminals, closeTerminal: (tabId, terminalId) => this.closeTerminal(tabId, terminalId) });
    this.folders = new FolderFollowing({ ...deps, terminals, busy: this.busy, shown: this });
  }

  // The state.

  get state(): BottomPanelState {
    return this.store.getState();
  }

  panelOf(tabId: string): TabPanel {
    return rules.panelOf(this.state.panel, tabId);
  }

  private setPanel(change: (panel: PanelState) => PanelState): void {
    this.store.setState((current) => ({ panel: change(current.panel) }));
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

  private canShell(tab: TabState): boolean {
    return tab.capabilities.shell === true && tab.unavailable === null;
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
    if (terminalId) this.terminals.setStatus(terminalId, { find: this.terminals.statusOf(terminalId).find + 1 });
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
    const entry = activeId ? this.terminals.entryOf(activeId) : undefined;
    const handle = activeId ? this.terminals.handleOf(activeId) : undefined;
    const session = handle?.session() ?? null;
    const command = entry ? runFileCommand(entry.path, file) : null;
    if (activeId && handle && session !== null && command !== null && sshHost(entry!.path) === null) {
      const busy = await this.busy.sessionBusy(session);
      if (busy === null) return;
      if (!busy && handle.session() === session) {
        this.setPanel((panel) => rules.showTerminal(panel, tab.id, tab.current_path));
        handle.type(command);
        return;
      }
    }
    const id = this.addTerminal(tab);
    if (id !== null) this.terminals.keepStartInput(id, runFileCommand(tab.current_path, file)!);
  }

  // Saving and restoring.

  snapshot(withScrollback: boolean): NonNullable<TerminalSnapshot> {
    return rules.terminalSnapshot(this.state.panel, {
      folder: (id) => this.terminals.statusOf(id).folder,
      scrollback: withScrollback ? (id) => this.terminals.scrollbackOf(id) : undefined,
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
      if (current.panel !== previous.panel) this.keepTypingForFocus(current.panel, previous.panel);
    });
    this.stopWatching = () => {
      unsubscribeApp();
      unsubscribePanel();
      this.endTyping();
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

  /**
   * A shown terminal asked to take the focus while the focus is outside every terminal: what is typed until its
   * view takes it goes to that terminal. Keeping ends when the terminal closes.
   */
  private keepTypingForFocus(current: PanelState, previous: PanelState): void {
    const request = current.focus;
    if (request !== previous.focus && request?.terminalId) {
      this.endTyping();
      const terminalId = request.terminalId;
      // Only a terminal that shows takes the focus; one that has it already takes the keys itself.
      if (this.terminalSlotOf(request.tabId, terminalId) === null || document.activeElement?.closest(".terminal-slot")) return;
      this.typingFor = terminalId;
      this.stopTyping = keepTyping(
        (node) => node instanceof Element && node.closest(".terminal-view")?.getAttribute("data-terminal-id") === terminalId,
        (text) => this.terminals.handleOf(terminalId)?.type(text),
      );
    } else if (this.typingFor !== null && rules.terminalEntry(current, this.typingFor) === undefined) {
      this.endTyping();
    }
  }

  private endTyping(): void {
    this.stopTyping?.();
    this.stopTyping = null;
    this.typingFor = null;
  }

  private applyRestored(saved: Record<string, SavedTerminals>): void {
    for (const [tabId, record] of Object.entries(saved)) {
      if (this.panelOf(tabId).terminals.length > 0) continue;
      record.terminals.forEach((terminal, index) => {
        if (terminal.scrollback) this.terminals.keepScrollback(`${tabId}:terminal:${index + 1}`, terminal.scrollback);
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
