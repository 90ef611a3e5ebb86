import type { PaneId } from "../bridge/types";

/** Moves focus to a pane's file list. */
export function focusFileList(pane: PaneId | undefined): void {
  if (!pane) return;
  const view = document.querySelector<HTMLElement>(`[data-pane="${pane}"] [data-file-view]`);
  view?.focus();
}
