// The rows of a results view in its three layouts (flat, by folder, tree), their heights, and the window of
// rows to build around the viewport.

import { collationFor } from "../listing/collation";
import type { HitLine, SearchHit } from "./store";
import type { SearchTarget } from "./query";

export type ResultLayout = "tree" | "grouped" | "flat";

export type ResultRow =
  | { kind: "folder"; key: string; label: string; count: number; depth: number; path: string; hit: SearchHit | null; open: boolean }
  | { kind: "hit"; key: string; hit: SearchHit; depth: number; open: boolean; lines: boolean }
  | { kind: "line"; key: string; hit: SearchHit; line: HitLine; depth: number }
  | { kind: "more"; key: string; hit: SearchHit; count: number; depth: number };

export const ROW_HEIGHTS = { flatHit: 56, tree: 30, groupedContentsHit: 44, groupedNamesHit: 34, folder: 32, line: 22 } as const;

export function rowHeight(row: ResultRow, layout: ResultLayout, target: SearchTarget): number {
  if (row.kind === "line" || row.kind === "more") return ROW_HEIGHTS.line;
  if (layout === "tree") return ROW_HEIGHTS.tree;
  if (row.kind === "folder") return ROW_HEIGHTS.folder;
  if (layout === "flat") return ROW_HEIGHTS.flatHit;
  return target === "contents" ? ROW_HEIGHTS.groupedContentsHit : ROW_HEIGHTS.groupedNamesHit;
}

/** The location of a hit itself: its folder and its name. */
export function hitLocation(hit: SearchHit): string {
  return hit.parent.endsWith("/") ? `${hit.parent}${hit.file.name}` : `${hit.parent}/${hit.file.name}`;
}

/** The path of `location` below `root` as its folder names; null when it lies outside. */
function below(root: string, location: string): string[] | null {
  if (location === root) return [];
  const base = root.endsWith("/") ? root : `${root}/`;
  if (!location.startsWith(base)) return null;
  return location.slice(base.length).split("/").filter((part) => part !== "");
}

function lineRows(hit: SearchHit, depth: number): ResultRow[] {
  const rows: ResultRow[] = hit.lines.map((line) => ({ kind: "line", key: `${hit.reference}#${line.line}`, hit, line, depth }));
  if (hit.more > 0) rows.push({ kind: "more", key: `${hit.reference}#more`, hit, count: hit.more, depth });
  return rows;
}

function hitRows(hit: SearchHit, depth: number, target: SearchTarget, collapsed: ReadonlySet<string>): ResultRow[] {
  const lines = target === "contents" && (hit.lines.length > 0 || hit.more > 0);
  const open = lines && !collapsed.has(hit.reference);
  const row: ResultRow = { kind: "hit", key: hit.reference, hit, depth, open, lines };
  return open ? [row, ...lineRows(hit, depth + 1)] : [row];
}

interface Node {
  name: string;
  path: string;
  folders: Map<string, Node>;
  hits: SearchHit[];
  /** The hit that is this folder itself. */
  own: SearchHit | null;
  count: number;
}

const newNode = (name: string, path: string): Node => ({ name, path, folders: new Map(), hits: [], own: null, count: 0 });

function countHits(node: Node): number {
  let total = node.hits.length;
  for (const child of node.folders.values()) total += countHits(child) + (child.own ? 1 : 0);
  node.count = total;
  return total;
}

/** The plain row of a hit at depth 0 and 1 (flat and by folder), made once for each hit: a new batch of hits
 * makes rows for its own hits alone. */
const plainRows = new WeakMap<SearchHit, [ResultRow | undefined, ResultRow | undefined]>();

function plainRow(hit: SearchHit, depth: 0 | 1): ResultRow {
  let made = plainRows.get(hit);
  if (!made) plainRows.set(hit, (made = [undefined, undefined]));
  return (made[depth] ??= { kind: "hit", key: hit.reference, hit, depth, open: false, lines: false });
}

/** The rows of every layout; `collapsed` holds the keys of closed folder rows and hits. */
export function resultRows(
  hits: readonly SearchHit[],
  layout: ResultLayout,
  target: SearchTarget,
  root: string,
  collapsed: ReadonlySet<string>,
): ResultRow[] {
  if (layout === "flat") return hits.map((hit) => plainRow(hit, 0));
  if (layout === "grouped") {
    if (target === "contents") return hits.flatMap((hit) => hitRows(hit, 0, target, collapsed));
    const groups = new Map<string, SearchHit[]>();
    for (const hit of hits) {
      const group = groups.get(hit.parent);
      if (group) group.push(hit);
      else groups.set(hit.parent, [hit]);
    }
    const rows: ResultRow[] = [];
    for (const [parent, members] of groups) {
      const key = `folder:${parent}`;
      const open = !collapsed.has(key);
      const relative = below(root, parent);
      const label = relative === null ? parent : relative.length === 0 ? "This folder" : relative.join("/");
      rows.push({ kind: "folder", key, label, count: members.length, depth: 0, path: parent, hit: null, open });
      if (open) for (const hit of members) rows.push(plainRow(hit, 1));
    }
    return rows;
  }
  return treeRows(hits, target, root, collapsed);
}

function treeRows(hits: readonly SearchHit[], target: SearchTarget, root: string, collapsed: ReadonlySet<string>): ResultRow[] {
  const top = newNode("", root);
  const nodeAt = (location: string): Node => {
    const parts = below(root, location);
    if (parts === null) {
      // A folder outside the root hangs directly under it, by its whole path.
      let node = top.folders.get(location);
      if (!node) top.folders.set(location, (node = newNode(location, location)));
      return node;
    }
    let node = top;
    let path = root;
    for (const part of parts) {
      path = path.endsWith("/") ? `${path}${part}` : `${path}/${part}`;
      let next = node.folders.get(part);
      if (!next) node.folders.set(part, (next = newNode(part, path)));
      node = next;
    }
    return node;
  };
  for (const hit of hits) nodeAt(hit.parent).hits.push(hit);
  // A folder hit with other hits inside it becomes its folder's own row.
  for (const hit of hits) {
    if (!hit.file.is_dir) continue;
    const parent = nodeAt(hit.parent);
    const own = parent.folders.get(hit.file.name);
    if (own && own.path === hitLocation(hit)) {
      own.own = hit;
      parent.hits = parent.hits.filter((each) => each !== hit);
    }
  }
  countHits(top);
  const collation = collationFor();
  const rows: ResultRow[] = [];
  const walk = (node: Node, depth: number) => {
    const folders = [...node.folders.values()].sort((a, b) => collation.compare(a.name, b.name));
    for (const folder of folders) {
      // A row with nothing of its own and one subfolder takes that subfolder in, unless it is a hit.
      let shown = folder;
      const names = [folder.name];
      while (!shown.own && shown.hits.length === 0 && shown.folders.size === 1) {
        const only = [...shown.folders.values()][0];
        if (only.own) break;
        names.push(only.name);
        shown = only;
      }
      const key = `folder:${shown.path}`;
      const open = !collapsed.has(key);
      rows.push({ kind: "folder", key, label: names.join(" / "), count: shown.count, depth, path: shown.path, hit: shown.own, open });
      if (open) walk(shown, depth + 1);
    }
    const named = [...node.hits].sort((a, b) => collation.compare(a.file.name, b.file.name));
    for (const hit of named) rows.push(...hitRows(hit, depth, target, collapsed));
  };
  walk(top, 0);
  return rows;
}

/** The running sum of row heights: `offsets[i]` is the top of row i, the last entry the total height. */
export function rowOffsets(rows: readonly ResultRow[], layout: ResultLayout, target: SearchTarget): number[] {
  const offsets = new Array<number>(rows.length + 1);
  offsets[0] = 0;
  for (let i = 0; i < rows.length; i += 1) offsets[i + 1] = offsets[i] + rowHeight(rows[i], layout, target);
  return offsets;
}

/** The row that holds the vertical position `y`. */
function rowAt(offsets: readonly number[], y: number): number {
  let low = 0;
  let high = offsets.length - 2;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (offsets[middle] <= y) low = middle;
    else high = middle - 1;
  }
  return Math.max(0, low);
}

/** The rows to build: from 5 above to 6 below the viewport. */
export function rowWindow(offsets: readonly number[], scrollTop: number, height: number): { first: number; last: number } {
  const count = offsets.length - 1;
  if (count <= 0) return { first: 0, last: -1 };
  const first = Math.max(0, rowAt(offsets, scrollTop) - 5);
  const last = Math.min(count - 1, rowAt(offsets, scrollTop + height) + 6);
  return { first, last };
}
