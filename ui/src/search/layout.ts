// The rows of a results view in its three layouts (flat, by folder, tree), their heights, and the window of
// rows to build around the viewport.

import { collationFor } from "../listing/collation";
import type { HitLine, HitList, SearchHit } from "./store";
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


/**
 * The rows of a results view, read one at a time: what the view builds near its viewport, the keys move
 * through and a collapse changes, without an array of every row where the layout needs none.
 */
export interface RowList {
  readonly count: number;
  row(index: number): ResultRow;
  /** The top of row `index`; `top(count)` is the height of all rows. */
  top(index: number): number;
  /** The row that holds the vertical position `y` (0 when there are none). */
  indexAt(y: number): number;
  /** The keys of the rows that open and close. */
  readonly collapsible: readonly string[];
  /** Whether any of those is open. */
  readonly anyOpen: boolean;
}

/** The rows to build: from 5 above to 6 below the viewport. */
export function rowListWindow(rows: RowList, scrollTop: number, height: number): { first: number; last: number } {
  if (rows.count <= 0) return { first: 0, last: -1 };
  const first = Math.max(0, rows.indexAt(scrollTop) - 5);
  const last = Math.min(rows.count - 1, rows.indexAt(scrollTop + height) + 6);
  return { first, last };
}

/** Every row made at once: the tree, whose order depends on every hit, and the contents by file. */
function arrayRows(rows: ResultRow[], layout: ResultLayout, target: SearchTarget): RowList {
  const offsets = rowOffsets(rows, layout, target);
  const collapsible = rows.filter((row) => row.kind === "folder" || (row.kind === "hit" && row.lines));
  return {
    count: rows.length,
    row: (index) => rows[index],
    top: (index) => offsets[index],
    indexAt: (y) => rowAt(offsets, y),
    collapsible: collapsible.map((row) => row.key),
    anyOpen: collapsible.some((row) => row.kind !== "line" && row.kind !== "more" && row.open),
  };
}

/** One row per hit, all of one height. */
function flatRows(hits: HitList): RowList {
  const height = ROW_HEIGHTS.flatHit;
  return {
    count: hits.length,
    row: (index) => plainRow(hits.at(index), 0),
    top: (index) => index * height,
    indexAt: (y) => Math.max(0, Math.min(hits.length - 1, Math.floor(y / height))),
    collapsible: [],
    anyOpen: false,
  };
}

interface Group {
  parent: string;
  key: string;
  label: string;
  /** The group's hits in their order; only the first `size` of them belong to a list made earlier. */
  members: SearchHit[];
}

/** The folders of a hit array in the order their first hits came, with their hits, followed as the array grows. */
class Groups {
  readonly list: Group[] = [];
  private readonly byParent = new Map<string, Group>();
  private taken = 0;

  constructor(private readonly root: string) {}

  /** Takes the hits up to `hits.length` that this has not taken yet. */
  follow(hits: HitList): void {
    for (; this.taken < hits.length; this.taken += 1) {
      const hit = hits.at(this.taken);
      let group = this.byParent.get(hit.parent);
      if (!group) {
        const relative = below(this.root, hit.parent);
        const label = relative === null ? hit.parent : relative.length === 0 ? "This folder" : relative.join("/");
        group = { parent: hit.parent, key: `folder:${hit.parent}`, label, members: [] };
        this.byParent.set(hit.parent, group);
        this.list.push(group);
      }
      group.members.push(hit);
    }
  }

  get length(): number {
    return this.taken;
  }
}

/** The groups of each hit array: a new batch adds its own hits to the groups made before. */
const groupsOf = new WeakMap<readonly SearchHit[], Map<string, Groups>>();

function groupsFor(hits: HitList, root: string): Groups {
  let byRoot = groupsOf.get(hits.backing);
  if (!byRoot) groupsOf.set(hits.backing, (byRoot = new Map()));
  let groups = byRoot.get(root);
  // A list shorter than what the groups hold (one taken before a later batch) gets groups of its own.
  if (groups && groups.length > hits.length) return followed(new Groups(root), hits);
  if (!groups) byRoot.set(root, (groups = new Groups(root)));
  return followed(groups, hits);
}

function followed(groups: Groups, hits: HitList): Groups {
  groups.follow(hits);
  return groups;
}

/** Names by folder: a folder row, then its hits unless it is closed. Made in the time of the folders, not the hits. */
function groupedRows(hits: HitList, root: string, collapsed: ReadonlySet<string>): RowList {
  const groups = groupsFor(hits, root).list.slice();
  const sizes = groups.map((group) => group.members.length);
  const opens = groups.map((group) => !collapsed.has(group.key));
  // The first row of each group and its top, and after the last group the count and the height of all rows.
  const starts = new Array<number>(groups.length + 1);
  const tops = new Array<number>(groups.length + 1);
  starts[0] = 0;
  tops[0] = 0;
  for (let index = 0; index < groups.length; index += 1) {
    const shown = opens[index] ? sizes[index] : 0;
    starts[index + 1] = starts[index] + 1 + shown;
    tops[index + 1] = tops[index] + ROW_HEIGHTS.folder + shown * ROW_HEIGHTS.groupedNamesHit;
  }
  const folderRows = new Map<number, ResultRow>();
  const last = (values: number[], value: number) => {
    let low = 0;
    let high = groups.length - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (values[middle] <= value) low = middle;
      else high = middle - 1;
    }
    return low;
  };
  const count = starts[groups.length];
  return {
    count,
    row: (index) => {
      const at = last(starts, index);
      const group = groups[at];
      if (index === starts[at]) {
        let row = folderRows.get(at);
        if (!row) {
          row = { kind: "folder", key: group.key, label: group.label, count: sizes[at], depth: 0, path: group.parent, hit: null, open: opens[at] };
          folderRows.set(at, row);
        }
        return row;
      }
      return plainRow(group.members[index - starts[at] - 1], 1);
    },
    top: (index) => {
      if (index >= count) return tops[groups.length];
      const at = last(starts, index);
      return index === starts[at] ? tops[at] : tops[at] + ROW_HEIGHTS.folder + (index - starts[at] - 1) * ROW_HEIGHTS.groupedNamesHit;
    },
    indexAt: (y) => {
      if (count === 0) return 0;
      const at = last(tops, Math.max(0, y));
      const within = y - tops[at] - ROW_HEIGHTS.folder;
      if (within < 0 || !opens[at]) return starts[at];
      return Math.min(starts[at] + 1 + Math.floor(within / ROW_HEIGHTS.groupedNamesHit), starts[at + 1] - 1, count - 1);
    },
    collapsible: groups.map((group) => group.key),
    anyOpen: opens.some((open) => open),
  };
}

/** The rows of `hits` in `layout`: the flat and by-folder names layouts follow the hits as they come, the others
 * are made whole. */
export function resultRowList(
  hits: HitList,
  layout: ResultLayout,
  target: SearchTarget,
  root: string,
  collapsed: ReadonlySet<string>,
): RowList {
  if (layout === "flat") return flatRows(hits);
  if (layout === "grouped" && target === "names") return groupedRows(hits, root, collapsed);
  return arrayRows(resultRows(hits.toArray(), layout, target, root, collapsed), layout, target);
}
