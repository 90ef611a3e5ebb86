// The bottom panel's state of every tab: its terminals, the active one, the shown view and the one shown
// last; and what the panel's store holds beside it. Every change is a pure function from one state to the
// next, so that the panel store and its tests share one set of rules.

import type { SavedTerminals, TerminalSnapshot } from "../bridge/types";

export type BottomView = "terminal" | "preview" | "info";
export type TerminalSlot = "left" | "right" | "full";

export interface TerminalEntry {
  id: string;
  name: string;
  /** The location string of the folder the terminal was started in. */
  path: string;
  named: boolean;
  restored: boolean;
}

export interface TabPanel {
  terminals: TerminalEntry[];
  activeTerminalId: string | null;
  /** How many terminals the tab has made; names and ids count from it. */
  terminalNumber: number;
  shown: BottomView | null;
  last: BottomView | null;
}

export interface FocusRequest {
  tabId: string;
  terminalId: string | null;
  id: number;
}

export interface PanelState {
  tabs: Record<string, TabPanel>;
  focus: FocusRequest | null;
}

export interface TerminalStatus {
  title: string;
  unread: boolean;
  exited: boolean;
  folder: string | null;
  find: number;
}

export const noStatus: TerminalStatus = { title: "", unread: false, exited: false, folder: null, find: 0 };

/** The panel's store: the state of every tab, the status of every terminal, and the elements terminals
 * attach to. */
export interface BottomPanelState {
  panel: PanelState;
  status: Record<string, TerminalStatus>;
  slots: Partial<Record<TerminalSlot, HTMLElement>>;
}

export const emptyPanel: TabPanel = { terminals: [], activeTerminalId: null, terminalNumber: 0, shown: null, last: null };
export const emptyPanelState: PanelState = { tabs: {}, focus: null };

export const panelOf = (state: PanelState, tabId: string): TabPanel => state.tabs[tabId] ?? emptyPanel;

/** Which tab a terminal id belongs to. */
export function tabOfTerminal(state: PanelState, terminalId: string): string | null {
  for (const [tabId, panel] of Object.entries(state.tabs)) {
    if (panel.terminals.some((terminal) => terminal.id === terminalId)) return tabId;
  }
  return null;
}

export function terminalEntry(state: PanelState, terminalId: string): TerminalEntry | undefined {
  const tabId = tabOfTerminal(state, terminalId);
  return tabId ? panelOf(state, tabId).terminals.find((terminal) => terminal.id === terminalId) : undefined;
}

function withTab(state: PanelState, tabId: string, change: (panel: TabPanel) => TabPanel): PanelState {
  return { ...state, tabs: { ...state.tabs, [tabId]: change(panelOf(state, tabId)) } };
}

function requestFocus(state: PanelState, tabId: string, terminalId: string | null): PanelState {
  return { ...state, focus: { tabId, terminalId, id: (state.focus?.id ?? 0) + 1 } };
}

/** Drops the panels of tabs that are no longer open. */
export function retain(state: PanelState, openTabIds: readonly string[]): PanelState {
  const open = new Set(openTabIds);
  const kept = Object.entries(state.tabs).filter(([tabId]) => open.has(tabId));
  if (kept.length === Object.keys(state.tabs).length) return state;
  return { ...state, tabs: Object.fromEntries(kept) };
}

/** Builds the terminals of saved tabs; tabs that already have terminals keep theirs. */
export function restore(state: PanelState, saved: Record<string, SavedTerminals>): PanelState {
  let next = state;
  for (const [tabId, record] of Object.entries(saved)) {
    if (panelOf(next, tabId).terminals.length > 0 || record.terminals.length === 0) continue;
    next = withTab(next, tabId, (panel) => {
      const terminals = record.terminals.map((terminal, index) => ({
        id: `${tabId}:terminal:${index + 1}`,
        name: terminal.name,
        path: terminal.folder,
        named: terminal.named,
        restored: true,
      }));
      const active = Math.min(Math.max(0, Math.trunc(record.active) || 0), terminals.length - 1);
      return {
        terminals,
        activeTerminalId: terminals[active].id,
        terminalNumber: Math.max(record.next_number, terminals.length),
        shown: record.shown ? "terminal" : panel.shown,
        last: record.shown ? "terminal" : (panel.last ?? "terminal"),
      };
    });
  }
  return next;
}

/** A new terminal after the others, made active and shown with a focus request. */
export function addTerminal(state: PanelState, tabId: string, path: string): { state: PanelState; id: string } {
  const number = panelOf(state, tabId).terminalNumber + 1;
  const id = `${tabId}:terminal:${number}`;
  const next = withTab(state, tabId, (panel) => ({
    ...panel,
    terminals: [...panel.terminals, { id, name: `Terminal ${number}`, path, named: false, restored: false }],
    activeTerminalId: id,
    terminalNumber: number,
    shown: "terminal",
    last: "terminal",
  }));
  return { state: requestFocus(next, tabId, id), id };
}

/** Shows the active terminal, adding one when the tab has none. */
export function showTerminal(state: PanelState, tabId: string, path: string): PanelState {
  const panel = panelOf(state, tabId);
  if (panel.terminals.length === 0) return addTerminal(state, tabId, path).state;
  const next = withTab(state, tabId, (current) => ({ ...current, shown: "terminal", last: "terminal" }));
  return requestFocus(next, tabId, panel.activeTerminalId);
}

export function selectTerminal(state: PanelState, tabId: string, terminalId: string, focus: boolean): PanelState {
  if (!panelOf(state, tabId).terminals.some((terminal) => terminal.id === terminalId)) return state;
  const next = withTab(state, tabId, (panel) => ({ ...panel, activeTerminalId: terminalId }));
  return focus ? requestFocus(next, tabId, terminalId) : next;
}

export function renameTerminal(state: PanelState, tabId: string, terminalId: string, name: string): PanelState {
  const trimmed = name.trim();
  const entry = panelOf(state, tabId).terminals.find((terminal) => terminal.id === terminalId);
  if (!entry || trimmed === "" || trimmed === entry.name) return state;
  return withTab(state, tabId, (panel) => ({
    ...panel,
    terminals: panel.terminals.map((terminal) => (terminal.id === terminalId ? { ...terminal, name: trimmed, named: true } : terminal)),
  }));
}

export function moveTerminal(state: PanelState, tabId: string, terminalId: string, index: number): PanelState {
  const terminals = panelOf(state, tabId).terminals;
  const from = terminals.findIndex((terminal) => terminal.id === terminalId);
  if (from < 0) return state;
  const to = Math.min(Math.max(0, Math.trunc(index) || 0), terminals.length - 1);
  if (to === from) return state;
  const moved = terminals.filter((terminal) => terminal.id !== terminalId);
  moved.splice(to, 0, terminals[from]);
  return withTab(state, tabId, (panel) => ({ ...panel, terminals: moved }));
}

/** Removes a terminal; `paneFocus` is set when the tab's last terminal closed, so the pane takes the focus. */
export function closeTerminal(state: PanelState, tabId: string, terminalId: string): { state: PanelState; paneFocus: boolean } {
  const panel = panelOf(state, tabId);
  const index = panel.terminals.findIndex((terminal) => terminal.id === terminalId);
  if (index < 0) return { state, paneFocus: false };
  const terminals = panel.terminals.filter((terminal) => terminal.id !== terminalId);
  const activeTerminalId =
    panel.activeTerminalId === terminalId ? (terminals[Math.min(index, terminals.length - 1)]?.id ?? null) : panel.activeTerminalId;
  const shown = terminals.length === 0 && panel.shown === "terminal" ? null : panel.shown;
  const next = withTab(state, tabId, () => ({ ...panel, terminals, activeTerminalId, shown }));
  return { state: requestFocus(next, tabId, activeTerminalId), paneFocus: terminals.length === 0 };
}

/** Shows a view, or hides the panel when toggling the view already shown. */
export function setView(state: PanelState, tabId: string, view: BottomView | null, toggle = false): PanelState {
  return withTab(state, tabId, (panel) => {
    if (view === null) return { ...panel, shown: null };
    return { ...panel, shown: toggle && panel.shown === view ? null : view, last: view };
  });
}

export function cycleTerminal(state: PanelState, tabId: string, step: number, focus: boolean): PanelState {
  const panel = panelOf(state, tabId);
  if (panel.terminals.length < 2) return state;
  const index = panel.terminals.findIndex((terminal) => terminal.id === panel.activeTerminalId);
  const count = panel.terminals.length;
  const next = panel.terminals[(((index + step) % count) + count) % count];
  return selectTerminal(state, tabId, next.id, focus);
}

/** The preview has left the bottom panel: every tab that shows its preview view hides the panel. */
export function hidePreviews(state: PanelState): PanelState {
  const showing = Object.entries(state.tabs).filter(([, panel]) => panel.shown === "preview");
  if (showing.length === 0) return state;
  const tabs = { ...state.tabs };
  for (const [tabId, panel] of showing) tabs[tabId] = { ...panel, shown: null };
  return { ...state, tabs };
}

/** The view a tab shows: "preview" counts as "info" while the preview is not placed in the panel. */
export function bottomTabOf(panel: TabPanel, previewInPanel: boolean): BottomView | null {
  return panel.shown === "preview" && !previewInPanel ? "info" : panel.shown;
}

/** The view the panel opens on when none is named. */
export function defaultView(panel: TabPanel, canShell: boolean, previewInPanel: boolean): BottomView {
  const hasTerminals = panel.terminals.length > 0;
  const view = panel.last ?? (hasTerminals || canShell ? "terminal" : "info");
  if (view === "preview" && !previewInPanel) return "info";
  if (view === "terminal" && !hasTerminals && !canShell) return "info";
  return view;
}

export interface SlotContext {
  placement: "pane" | "full";
  split: boolean;
  activePane: "left" | "right";
  /** The active tab of each shown pane. */
  activeTabs: { left?: string; right?: string };
}

/** Where a terminal is attached: only the active terminal of a tab that shows the terminal view. */
export function terminalSlotOf(state: PanelState, tabId: string, terminalId: string, context: SlotContext): TerminalSlot | null {
  const panel = panelOf(state, tabId);
  if (panel.shown !== "terminal" || panel.activeTerminalId !== terminalId) return null;
  const other = context.activePane === "left" ? "right" : "left";
  if (context.placement === "full") return context.activeTabs[context.activePane] === tabId ? "full" : null;
  if (context.activeTabs[context.activePane] === tabId) return context.activePane;
  if (context.split && context.activeTabs[other] === tabId) return other;
  return null;
}

export interface SnapshotSources {
  /** The folder a terminal reported last, if any. */
  folder(terminalId: string): string | null;
  /** The serialised scrollback of a terminal, when asked for. */
  scrollback?(terminalId: string): string | null;
}

/** The saved form of every tab that has terminals. */
export function terminalSnapshot(state: PanelState, sources: SnapshotSources): NonNullable<TerminalSnapshot> {
  const snapshot: NonNullable<TerminalSnapshot> = {};
  for (const [tabId, panel] of Object.entries(state.tabs)) {
    if (panel.terminals.length === 0) continue;
    const active = panel.terminals.findIndex((terminal) => terminal.id === panel.activeTerminalId);
    snapshot[tabId] = {
      terminals: panel.terminals.map((terminal) => {
        const saved: SavedTerminals["terminals"][number] = {
          name: terminal.name,
          named: terminal.named,
          folder: sources.folder(terminal.id) ?? terminal.path,
        };
        const scrollback = sources.scrollback?.(terminal.id);
        if (scrollback) saved.scrollback = scrollback;
        return saved;
      }),
      active: Math.max(0, active),
      shown: panel.shown === "terminal",
      next_number: panel.terminalNumber || panel.terminals.length,
    };
  }
  return snapshot;
}
