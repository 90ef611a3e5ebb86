// The menu of a terminal in the terminal list.

import type { MenuRow } from "../menu/model";

export interface TerminalMenuContext {
  index: number;
  count: number;
  /** The menu is the active terminal's: only it shows the folder entries' shortcuts. */
  active: boolean;
  /** Why the terminal cannot change to the pane's folder, or null when it can. */
  changeBlocked: string | null;
  canAdd: boolean;
  shortcut(action: string): string;
}

export interface TerminalMenuActions {
  rename(): void;
  move(index: number): void;
  showFolder(): void;
  changeFolder(): void;
  add(): void;
  close(): void;
}

export function terminalMenuRows(context: TerminalMenuContext, run: TerminalMenuActions): MenuRow[] {
  const folderShortcut = (action: string) => (context.active ? context.shortcut(action) : undefined);
  return [
    { label: "Rename…", shortcut: "F2", onClick: run.rename },
    { label: "Move up", disabled: context.index === 0, onClick: () => run.move(context.index - 1) },
    { label: "Move down", disabled: context.index === context.count - 1, onClick: () => run.move(context.index + 1) },
    { type: "separator" },
    { label: "Show folder in pane", shortcut: folderShortcut("terminalShowFolder"), onClick: run.showFolder },
    {
      label: "Change to pane folder",
      shortcut: folderShortcut("terminalChangeFolder"),
      disabled: context.changeBlocked !== null,
      hint: context.changeBlocked || undefined,
      onClick: run.changeFolder,
    },
    { type: "separator" },
    { label: "New terminal", disabled: !context.canAdd, onClick: run.add },
    { type: "separator" },
    { label: "Close terminal", shortcut: "Delete", danger: true, onClick: run.close },
  ];
}
