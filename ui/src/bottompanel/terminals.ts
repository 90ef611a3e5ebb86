// The terminals of the bottom panel as the session views report them: the status of every terminal, the
// handles the views register, the sessions that run, and what a terminal takes once when it starts (the
// scrollback it restores, the input it types). Drops on a terminal paste through its handle.

import { notifications } from "@mantine/notifications";
import type { StoreApi } from "zustand/vanilla";
import { dropNotice, dropText } from "./shellText";
import { noStatus, tabOfTerminal, terminalEntry, type BottomPanelState, type TerminalEntry, type TerminalStatus } from "./state";

/** What a session view offers the panel, by terminal id. */
export interface TerminalHandle {
  session(): number | null;
  type(text: string): boolean;
  paste(text: string): boolean;
  focus(): void;
  output(): string;
}

export interface RunningSession {
  tabId: string;
  session: number;
  remote: boolean;
}

function takeOnce(held: Map<string, string>, terminalId: string): string | null {
  const value = held.get(terminalId) ?? null;
  held.delete(terminalId);
  return value;
}

export class TerminalRegistry {
  private readonly handles = new Map<string, TerminalHandle>();
  private readonly sessions = new Map<string, RunningSession>();
  private readonly scrollbacks = new Map<string, string>();
  /** Input for a new terminal, typed once its session runs. */
  private readonly startInput = new Map<string, string>();

  constructor(private readonly store: StoreApi<BottomPanelState>) {}

  // The status.

  statusOf(terminalId: string): TerminalStatus {
    return this.store.getState().status[terminalId] ?? noStatus;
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

  /** Which tab a terminal belongs to. */
  tabOf(terminalId: string): string | null {
    return tabOfTerminal(this.store.getState().panel, terminalId);
  }

  entryOf(terminalId: string): TerminalEntry | undefined {
    return terminalEntry(this.store.getState().panel, terminalId);
  }

  /** The folder a terminal is in: the one it reported last, else the one it started in. */
  folderOf(terminalId: string): string | null {
    return this.statusOf(terminalId).folder ?? this.entryOf(terminalId)?.path ?? null;
  }

  /** A terminal's label: its name when renamed, else the shell's title, else the name. */
  labelOf(terminalId: string): string {
    const entry = this.entryOf(terminalId);
    if (!entry) return "";
    return entry.named ? entry.name : this.statusOf(terminalId).title || entry.name;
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

  /** The sessions that run in the terminals of these tabs, or in one terminal when it is named. */
  runningSessions(tabIds: readonly string[], terminalId?: string): RunningSession[] {
    const tabs = new Set(tabIds);
    return [...this.sessions.entries()]
      .filter(([id, session]) => (terminalId === undefined ? tabs.has(session.tabId) : id === terminalId))
      .map(([, session]) => session);
  }

  // What a terminal takes once.

  /** Keeps the scrollback saved for a restored terminal until its view takes it. */
  keepScrollback(terminalId: string, scrollback: string): void {
    this.scrollbacks.set(terminalId, scrollback);
  }

  /** The scrollback saved for a restored terminal, given out once. */
  takeScrollback(terminalId: string): string | null {
    return takeOnce(this.scrollbacks, terminalId);
  }

  /** What a terminal's scrollback is now: its view's output, else the scrollback it has not yet taken. */
  scrollbackOf(terminalId: string): string | null {
    return this.handleOf(terminalId)?.output() ?? this.scrollbacks.get(terminalId) ?? null;
  }

  keepStartInput(terminalId: string, input: string): void {
    this.startInput.set(terminalId, input);
  }

  /** The input a new terminal types once its session runs, given out once. */
  takeStartInput(terminalId: string): string | null {
    return takeOnce(this.startInput, terminalId);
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
}
