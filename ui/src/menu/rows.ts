// The rows a menu shows and the rows it can move between.

import type { MenuItem, MenuRow, MenuRows } from "./model";

/** A menu's rows: still pending, arrived (cleaned), or failed. */
export type RowsState = { kind: "loading" } | { kind: "ready"; items: MenuItem[] } | { kind: "failed" };

export function isPending(rows: MenuRows): rows is Promise<readonly MenuRow[]> {
  return typeof (rows as Promise<readonly MenuRow[]>).then === "function";
}

/** The rows a menu shows in each state: a pending, failed or empty menu shows one disabled row saying so. */
export function shownItems(state: RowsState, emptyLabel: string | undefined): MenuItem[] {
  if (state.kind === "loading") return [{ label: "Loading…", disabled: true }];
  if (state.kind === "failed") return [{ label: "Not available", disabled: true }];
  if (state.items.length === 0) return [{ label: emptyLabel ?? "Nothing available", disabled: true }];
  return state.items;
}

/** Whether a row can become active: items and submenus that are not disabled. */
export function isSelectable(item: MenuItem): boolean {
  const type = item.type ?? "item";
  return (type === "item" || type === "submenu") && !item.disabled;
}

/** The next selectable row after `from` in `direction`, wrapping; -1 when there is none. */
export function stepRow(items: readonly MenuItem[], from: number, direction: 1 | -1): number {
  const count = items.length;
  for (let step = 1; step <= count; step++) {
    const index = (((from + direction * step) % count) + count) % count;
    if (isSelectable(items[index])) return index;
  }
  return -1;
}

export function firstRow(items: readonly MenuItem[]): number {
  return stepRow(items, -1, 1);
}

export function lastRow(items: readonly MenuItem[]): number {
  return stepRow(items, items.length, -1);
}

/** The row a menu opens with: its current row, else its first selectable row. */
export function openingRow(items: readonly MenuItem[]): number {
  const current = items.findIndex((item) => item.current && isSelectable(item));
  return current >= 0 ? current : firstRow(items);
}

/** The part of a shortcut text a row shows: what comes before the first " / ". */
export function shownShortcut(shortcut: string): string {
  const cut = shortcut.indexOf(" / ");
  return cut < 0 ? shortcut : shortcut.slice(0, cut);
}
