// The open dialog holds the keyboard: while one is open no key reaches the views behind it, and a focus
// that falls out of it (its field closed or left the page) goes back to it, never to a file list. An
// overlay that gives the focus to an element of its own choice as it closes keeps it there.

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

/** Elements an overlay gave the focus to as it closed, which keep it while they hold it. */
const handedBack = new WeakMap<Document, Element>();

/**
 * Gives the focus to `element` as an overlay closes (a place's row after its style panel): the element
 * keeps it, where a closed overlay otherwise sends the focus on to the view.
 */
export function focusAfterOverlay(element: HTMLElement): void {
  handedBack.set(element.ownerDocument, element);
  element.focus({ preventScroll: true });
}

/** Whether the focus rests on the element an overlay gave it to; once it has moved on, it no longer does. */
export function holdsHandedFocus(doc: Document = document): boolean {
  const handed = handedBack.get(doc);
  if (handed === undefined) return false;
  if (doc.activeElement === handed) return true;
  handedBack.delete(doc);
  return false;
}
