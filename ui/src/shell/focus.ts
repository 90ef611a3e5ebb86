// Keyboard focus of the window. The active pane's file view is where keys act, so it takes the focus
// whenever nothing holds it (a notice, alert, menu or dialog closed under the focus, or a press landed
// on a part that takes none), and after the active pane or the split changes, unless the focus is in a
// place that keeps it. While a dialog is open the focus that falls goes back to the dialog instead.

import { holdsHandedFocus, refocusOpenDialog } from "../dialogs/focus";

/** Places that keep the focus when the active pane or the split changes. */
const KEEPS_FOCUS = ".sidebar, .list-header, [role=tablist], .quick-filters, .bottom-panel";

export function isTextField(element: Element | null): boolean {
  if (!element) return false;
  return (
    element instanceof HTMLInputElement ||
    element instanceof HTMLTextAreaElement ||
    element instanceof HTMLSelectElement ||
    (element as HTMLElement).isContentEditable
  );
}

/** Nothing holds the focus: it rests on the page itself. */
export function isFocusFree(doc: Document = document): boolean {
  const focused = doc.activeElement;
  return focused === null || focused === doc.body || focused === doc.documentElement;
}

/** Whether a change of the active pane or the split leaves the focus where it is. */
export function keepsFocus(element: Element | null): boolean {
  return isTextField(element) || element?.closest(`${KEEPS_FOCUS}, [role=dialog], [role=menu]`) != null;
}

/** Menus, dialogs, notices and alerts: when one of them closes, the focus goes back to the view. */
const OVERLAY = "[role=menu], [role=dialog], [role=alert]";

function holdsOverlay(node: Node): boolean {
  return node instanceof Element && (node.matches(OVERLAY) || node.querySelector(OVERLAY) !== null);
}

/** Whether a closed overlay leaves the focus where it is: in a text field, a dialog or another menu. */
function keepsFocusAfterOverlay(element: Element | null): boolean {
  return isTextField(element) || element?.closest("[role=dialog], [role=menu]") != null;
}

/**
 * An open menu takes the focus that falls while it is open, as a dialog does: its first item (or the menu)
 * is focused, so keys go on to the menu and not to the view behind it. False when no menu is open or the one
 * open cannot take the focus (it is leaving the page, or not shown).
 */
function refocusOpenMenu(doc: Document): boolean {
  const menus = doc.querySelectorAll<HTMLElement>("[role=menu]");
  const menu = menus[menus.length - 1];
  if (!menu) return false;
  if (!menu.contains(doc.activeElement)) {
    (menu.querySelector<HTMLElement>("[role=menuitem]") ?? menu).focus({ preventScroll: true });
  }
  return menu.contains(doc.activeElement);
}

/**
 * Gives the focus to the view (through `focusView`) on the next turn whenever it falls to the page (the
 * focused element lost it, or was taken out of the page), and whenever a menu, dialog, notice or alert
 * closes, unless the focus went on to a text field, a dialog, another menu or an element the overlay gave it
 * to (`focusAfterOverlay`). While a dialog is open, the
 * focus goes back to that dialog and the view never takes it; while a menu is open, to that menu. Answers the function that stops watching.
 */
export function keepViewFocus(focusView: () => void, doc: Document = document): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let overlayClosed = false;
  const check = () => {
    timer = null;
    const closed = overlayClosed;
    overlayClosed = false;
    if (holdsHandedFocus(doc)) return;
    if (!isFocusFree(doc) && !(closed && !keepsFocusAfterOverlay(doc.activeElement))) return;
    if (!refocusOpenDialog(doc) && !refocusOpenMenu(doc)) focusView();
  };
  const schedule = () => {
    timer ??= setTimeout(check, 0);
  };
  doc.addEventListener("focusout", schedule);
  // A focused element that leaves the page takes the focus with it without a focusout.
  const observer = new MutationObserver((records) => {
    let removed = false;
    for (const record of records) {
      for (const node of record.removedNodes) {
        removed = true;
        if (!overlayClosed && holdsOverlay(node)) overlayClosed = true;
      }
    }
    if (removed) schedule();
  });
  observer.observe(doc.body, { childList: true, subtree: true });
  return () => {
    doc.removeEventListener("focusout", schedule);
    observer.disconnect();
    if (timer !== null) clearTimeout(timer);
  };
}
