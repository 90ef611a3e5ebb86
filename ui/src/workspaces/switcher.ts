// Switching this window between workspaces and opening a workspace in a new window. One switch runs at a
// time; a second request while one runs is ignored. The Undo of a switch's notice acts only while that
// switch is the latest and its workspace is still the active one.

import type { TerminalSnapshot, UiState, WorkspaceOverview, WorkspaceRecord } from "../bridge/types";
import { replacementFor } from "./rules";

export interface SwitchOptions {
  reset?: boolean;
  quiet?: boolean;
  /** The notice's text in place of "Switched to <name>". */
  message?: string;
  /** A further button of the notice (the New Workspace dialog's "Customize…"). */
  action?: { label: string; run(): void };
}

export interface WorkspaceNotice {
  workspace: WorkspaceRecord;
  text: string;
  durationMs: number;
  undo?: () => Promise<boolean>;
  action?: { label: string; run(): void };
}

export interface SwitcherDeps {
  /** The shown overview; null before it is loaded. */
  overview(): WorkspaceOverview | null;
  /** The terminal check for every tab with terminals; false when the user refused. */
  terminalsMayEnd(): Promise<boolean>;
  /** The terminal snapshot, with scroll-back, handed to the workspace being left. */
  terminals(): TerminalSnapshot;
  /** Writes pending preference changes. */
  flushPrefs(): Promise<void>;
  switchWorkspace(id: string | null, reset: boolean, terminals: TerminalSnapshot): Promise<{ state: UiState; overview: WorkspaceOverview }>;
  openWorkspaceWindow(id: string): Promise<unknown>;
  /** Applies the state and the overview together (the caller may wrap it in a view transition); resolves
   * once they are applied. */
  apply(state: UiState, overview: WorkspaceOverview, reset: boolean): Promise<void> | void;
  applyOverview(overview: WorkspaceOverview): void;
  notice(notice: WorkspaceNotice): void;
  onError(error: unknown): void;
}

export const SWITCH_NOTICE_MS = 5000;
export const DETACH_NOTICE_MS = 4000;

export class WorkspaceSwitcher {
  private running = false;
  private switches = 0;

  constructor(private readonly deps: SwitcherDeps) {}

  /** Whether a switch is running now. */
  isSwitching(): boolean {
    return this.running;
  }

  /** Switches this window to workspace `id` (or to none); answers whether the window switched. */
  async switchTo(id: string | null, options: SwitchOptions = {}): Promise<boolean> {
    const reset = options.reset === true;
    const before = this.deps.overview();
    if (this.running || !before) return false;
    if (before.active === id && !reset) return true;
    this.running = true;
    const previous = before.active;
    try {
      if (!(await this.deps.terminalsMayEnd())) return false;
      await this.deps.flushPrefs();
      if (this.deps.overview()?.active !== previous) return false;
      const answer = await this.deps.switchWorkspace(id, reset, this.deps.terminals());
      this.switches += 1;
      const number = this.switches;
      await this.deps.apply(answer.state, answer.overview, reset);
      const workspace = answer.overview.workspaces.find((record) => record.id === answer.overview.active);
      if (!options.quiet && workspace) {
        this.deps.notice({
          workspace,
          text: options.message ?? (reset ? `Reopened the saved layout of ${workspace.name}` : `Switched to ${workspace.name}`),
          durationMs: SWITCH_NOTICE_MS,
          undo: reset ? undefined : () => this.undo(number, workspace.id, previous),
          action: options.action,
        });
      }
      return true;
    } catch (error) {
      this.deps.onError(error);
      return false;
    } finally {
      this.running = false;
    }
  }

  /** Goes back to `previous` quietly, while switch `number` is the latest and `id` is still active. */
  private undo(number: number, id: string, previous: string | null): Promise<boolean> {
    if (number !== this.switches || this.deps.overview()?.active !== id) return Promise.resolve(false);
    return this.switchTo(previous, { quiet: true });
  }

  /** Opens workspace `id` in a new window, first moving this window off it when it is the active one. */
  async detach(id: string): Promise<boolean> {
    const overview = this.deps.overview();
    if (!overview) return false;
    if (overview.active === id) {
      const moved = await this.switchTo(replacementFor(overview, id), { quiet: true });
      if (!moved) return false;
    }
    try {
      await this.deps.openWorkspaceWindow(id);
    } catch (error) {
      this.deps.onError(error);
      return false;
    }
    const shown = this.deps.overview();
    if (shown && !shown.elsewhere.includes(id)) this.deps.applyOverview({ ...shown, elsewhere: [...shown.elsewhere, id] });
    const workspace = (shown ?? overview).workspaces.find((record) => record.id === id);
    if (workspace) this.deps.notice({ workspace, text: `Opened ${workspace.name} in a new window`, durationMs: DETACH_NOTICE_MS });
    return true;
  }
}
