// The open dialog holds the keyboard: while one is open no key reaches the views behind it, and a focus
// that falls out of it (its field closed or left the page) goes back to it, never to a file list.

/** The topmost open modal dialog of the page, or null when none is open. */
export function openDialog(doc: Document = document): HTMLElement | null {
  const open = doc.querySelectorAll<HTMLElement>("[role=dialog][aria-modal=true]");
  return open.length > 0 ? open[open.length - 1] : null;
}

/** Gives the focus back to the open dialog unless it already holds it: to the element it marks with
 *  `data-dialog-focus` (where its own keys are handled), else to the dialog itself. False when none is open. */
export function refocusOpenDialog(doc: Document = document): boolean {
  const dialog = openDialog(doc);
  if (!dialog) return false;
  if (!dialog.contains(doc.activeElement)) (dialog.querySelector<HTMLElement>("[data-dialog-focus]") ?? dialog).focus();
  return true;
}
