import type { PaneId } from "../bridge/types";
import { openDialog } from "../dialogs/focus";

/** Moves focus to a pane's file list; an open dialog keeps it. */
export function focusFileList(pane: PaneId | undefined): void {
  if (!pane || openDialog()) return;
  const view = document.querySelector<HTMLElement>(`[data-pane="${pane}"] [data-file-view]`);
  view?.focus();
}
