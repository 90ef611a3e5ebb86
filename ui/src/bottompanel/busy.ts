// Whether a program may run in the bottom panel's terminals, and the confirmations asked before what would
// end it: closing tabs or the window, closing a terminal.

import * as commands from "../bridge/commands";
import type { Dialogs } from "../dialogs/store";
import type { TerminalRegistry } from "./terminals";

export interface BusyDeps {
  terminals: TerminalRegistry;
  dialogs: Dialogs;
  notify(error: unknown): void;
  /** Closes a terminal once nothing keeps it. */
  closeTerminal(tabId: string, terminalId: string): void;
}

export class BusyConfirmations {
  constructor(private readonly deps: BusyDeps) {}

  /** Whether a program may run in the terminals of these tabs (or in one terminal). */
  async mayBeBusy(tabIds: readonly string[], terminalId?: string): Promise<boolean> {
    const running = this.deps.terminals.runningSessions(tabIds, terminalId);
    if (running.some((session) => session.remote)) return true;
    const answers = await Promise.all(running.map((session) => commands.terminalBusy(session.session)));
    return answers.some(Boolean);
  }

  /** Whether a program runs in a local session's shell; null when the check failed, which was reported. */
  async sessionBusy(session: number): Promise<boolean | null> {
    try {
      return await commands.terminalBusy(session);
    } catch (error) {
      this.deps.notify(error);
      return null;
    }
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

  /** Closes a terminal of the tab, once confirmed when a program may still run in it. */
  closeTerminalTab(tabId: string, terminalId: string): void {
    const { terminals } = this.deps;
    if (terminals.tabOf(terminalId) !== tabId) return;
    this.mayBeBusy([tabId], terminalId).then(
      async (busy) => {
        if (busy) {
          const agreed = await this.deps.dialogs.ask({
            title: "Close terminal?",
            message: `A program may still be running in “${terminals.labelOf(terminalId)}”. Closing this terminal will end its shell and any running program.`,
            confirmLabel: "Close terminal",
            danger: true,
          });
          if (!agreed) return;
        }
        this.deps.closeTerminal(tabId, terminalId);
      },
      (error) => this.deps.notify(error),
    );
  }
}
