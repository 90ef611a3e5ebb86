import type { PaneId } from "../bridge/types";
import { openDialog } from "../dialogs/focus";

/** Moves focus to a pane's file list; an open dialog keeps it. */
export function focusFileList(pane: PaneId | undefined): void {
  if (!pane || openDialog()) return;
  const view = document.querySelector<HTMLElement>(`[data-pane="${pane}"] [data-file-view]`);
  view?.focus();
}

/** Where the focus rested when a command was sent, for `focusFileListAfter` when it answers. */
export type FocusMark = Element | null;

export function markFocus(): FocusMark {
  return document.activeElement;
}

/**
 * Gives the focus back to a pane's file list as a command answers, unless the user has moved it since the
 * command was sent: a field opened while a slow command ran keeps the focus, and the keys typed into it stay
 * there. A focus that fell to nothing (its row or menu gone) goes back to the list.
 */
export function focusFileListAfter(pane: PaneId | undefined, mark: FocusMark): void {
  const now = document.activeElement;
  if (now !== null && now !== document.body && now !== mark) return;
  focusFileList(pane);
}
