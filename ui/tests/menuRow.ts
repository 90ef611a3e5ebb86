// Finding a menu row by its label: a row's accessible name also holds the shortcut or hint it shows
// beside the label, so the label alone is matched exactly.

/** A name matcher for `getByRole` that accepts the menu row whose label is exactly `label`. */
export function rowLabel(label: string) {
  return (_name: string, element: Element) => element.querySelector(":scope > .context-menu__label")?.textContent === label;
}
