// The Folders tree as rows: the shown nodes in order with their depths, and the window of rows a long list
// of children keeps in the page while it scrolls.

import { savedRootName, sharePlace } from "../bridge/location";
import type { Crumb, FileMeta } from "../bridge/types";
import type { Place } from "./places";

export const TREE_ROW_HEIGHT = 30;
/** Children of one node beyond this count are drawn only near the visible part. */
export const WINDOWED_CHILDREN = 200;
const WINDOW_STEP = 12;
const WINDOW_MARGIN = 24;

export interface TreeRow {
  path: string;
  name: string;
  depth: number;
  parent: string | null;
  /** It has or may have children. */
  expandable: boolean;
  expanded: boolean;
  /** A child of a node with more than 200 children: drawn only inside the window. */
  windowed: boolean;
}

/** The top node: the deepest root among the tab's crumbs or SMB share's folder (under the share's name, as
 * its tab is titled), else the first crumb (a saved server's root under its saved name, as its tab is
 * titled); none for This computer. */
export function treeTop(crumbs: readonly Crumb[], roots: readonly Place[]): Place | null {
  const shown = crumbs.filter((crumb) => crumb.path !== "computer:///");
  if (shown.length === 0) return null;
  const rootPaths = new Map(roots.map((root) => [root.path.replace(/\/+$/, "") || root.path, root]));
  for (let index = shown.length - 1; index >= 0; index -= 1) {
    const crumb = shown[index];
    const root = rootPaths.get(crumb.path.replace(/\/+$/, "") || crumb.path) ?? rootPaths.get(crumb.path);
    if (root) return { kind: root.kind, name: root.name, path: crumb.path };
    const share = sharePlace(crumb.path);
    if (share?.rest === "/") return { kind: "folder", name: share.name, path: crumb.path };
  }
  return { kind: "folder", name: savedRootName(shown[0].path) ?? shown[0].name, path: shown[0].path };
}

/** The shown rows below `top`: the children of every expanded node, hidden folders left out unless shown
 * or on the active path. */
export function treeRows(
  top: Place,
  children: ReadonlyMap<string, readonly FileMeta[]>,
  expanded: ReadonlySet<string>,
  showHidden: boolean,
  activePath: ReadonlySet<string>,
): TreeRow[] {
  const rows: TreeRow[] = [];
  const visit = (path: string, name: string, depth: number, parent: string | null, childCount: number | null, windowed: boolean) => {
    const known = children.get(path);
    const open = expanded.has(path);
    const expandable = known ? known.length > 0 : childCount !== 0;
    rows.push({ path, name, depth, parent, expandable, expanded: open && expandable, windowed });
    if (!open || !known) return;
    const shown = known.filter((folder) => showHidden || !folder.hidden || activePath.has(folder.path));
    const big = shown.length > WINDOWED_CHILDREN;
    for (const folder of shown) {
      // A share's folder of gvfs's bridge is named by its share, as its tab is, not by the bridge's name.
      const share = sharePlace(folder.path);
      const name = share?.rest === "/" ? share.name : folder.name;
      visit(folder.path, name, depth + 1, path, folder.child_count, big);
    }
  };
  visit(top.path, top.name, 0, null, null, false);
  return rows;
}

/** The rows drawn for a scroll position: from the nearest lower multiple of 12 at least 24 rows above the
 * view to the next multiple of 12 at least 24 rows below it (end exclusive). */
export function treeWindow(scrollTop: number, viewHeight: number, rowHeight: number): { start: number; end: number } {
  const height = rowHeight > 0 ? rowHeight : TREE_ROW_HEIGHT;
  const first = Math.floor(Math.max(0, scrollTop) / height);
  const last = Math.ceil((Math.max(0, scrollTop) + Math.max(0, viewHeight)) / height);
  const start = Math.max(0, Math.floor((first - WINDOW_MARGIN) / WINDOW_STEP) * WINDOW_STEP);
  const end = Math.ceil((last + WINDOW_MARGIN) / WINDOW_STEP) * WINDOW_STEP;
  return { start, end };
}

export type TreeSlot = { kind: "row"; row: TreeRow; index: number } | { kind: "gap"; rows: number; key: string };

/** The rows to draw and the gaps that stand for the skipped ones; rows on the active path and the focused
 * row are always drawn. */
export function treeSlots(rows: readonly TreeRow[], window: { start: number; end: number }, keep: ReadonlySet<string>): TreeSlot[] {
  const slots: TreeSlot[] = [];
  let gap = 0;
  rows.forEach((row, index) => {
    const drawn = !row.windowed || (index >= window.start && index < window.end) || keep.has(row.path);
    if (!drawn) {
      gap += 1;
      return;
    }
    if (gap > 0) slots.push({ kind: "gap", rows: gap, key: `gap-${index}` });
    gap = 0;
    slots.push({ kind: "row", row, index });
  });
  if (gap > 0) slots.push({ kind: "gap", rows: gap, key: "gap-end" });
  return slots;
}

/** Type-ahead over the shown rows: the next row after `from` whose name begins with the typed text; a
 * repeated single character cycles through the rows beginning with it. */
export function typeAheadRow(rows: readonly TreeRow[], from: number, typed: string): number {
  const text = typed.toLocaleLowerCase();
  const repeated = text.length > 1 && [...text].every((character) => character === text[0]);
  const prefix = repeated ? text[0] : text;
  const begin = repeated || text.length === 1 ? from + 1 : from;
  for (let step = 0; step < rows.length; step += 1) {
    const index = (begin + step) % rows.length;
    if (rows[index].name.toLocaleLowerCase().startsWith(prefix)) return index;
  }
  return -1;
}

/** What the tree says when a folder it showed is no longer there. */
export function goneNotice(name: string): string {
  return `“${name}” is no longer there`;
}
