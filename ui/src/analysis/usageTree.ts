// The size tree of the clean-folder dialog as plain data: the rows a tree shows under the size filter, the
// selection rules, the tree after items went to the trash, and the keys that move among the rows.

import { byteSize, countText } from "../listing/texts";

export interface UsageNode {
  name: string;
  path: string;
  is_dir: boolean;
  bytes: number;
  /** Entries counted below the node. */
  items: number;
  /** Largest first, as the back end gives them. */
  children: UsageNode[];
  /** Entries below the node that are not listed as children. */
  folded: number;
}

export interface Usage {
  inventory: { status: string; bytes: number; errors: string[] };
  root: UsageNode;
}

/** The thresholds of the size filter; 100 MB is the default. */
export const SIZE_THRESHOLDS: readonly number[] = [1_000_000, 10_000_000, 100_000_000, 1_000_000_000];
export const DEFAULT_THRESHOLD = 100_000_000;

/**
 * Whether the size filter starts on for a measured folder: only when some item directly inside it reaches
 * the threshold. An ordinary folder, whose items are all smaller, starts with every row shown rather than
 * with all of them folded into one closing row.
 */
export function filterStartsOn(root: UsageNode, threshold: number): boolean {
  return root.children.some((child) => child.bytes >= threshold);
}

const RING = ["blue", "teal", "grape", "orange", "pink", "cyan", "lime", "yellow"];

/** The colour of a first-level child by its index; its descendants inherit it. */
export const ringColour = (index: number): string => RING[index] ?? "gray";

export const INDENT_PX = 20;

/** A node shown as a row. */
export interface NodeRow {
  kind: "node";
  node: UsageNode;
  depth: number;
  colour: string;
  /** The node's share of its parent's bytes, in percent. */
  share: number;
  /** The paths of the node's ancestors below the root, nearest last. */
  ancestors: string[];
}

/** What follows a node's shown children: the rest of its bytes. */
export interface ClosingRow {
  kind: "closing";
  /** The path of the node the row closes. */
  of: string;
  depth: number;
  text: string;
}

export type UsageRow = NodeRow | ClosingRow;

export interface RowOptions {
  expanded: ReadonlySet<string>;
  /** The filter's threshold in bytes, or null with the filter off. */
  threshold: number | null;
}

/** The rows of the tree: each node's children in order, an expanded folder's rows after its own. */
export function usageRows(root: UsageNode, options: RowOptions): UsageRow[] {
  const rows: UsageRow[] = [];
  const walk = (node: UsageNode, depth: number, ancestors: string[], inherited: string | null) => {
    let hidden = 0;
    let shownBytes = 0;
    node.children.forEach((child, index) => {
      if (options.threshold !== null && child.bytes < options.threshold) {
        hidden += 1;
        return;
      }
      shownBytes += child.bytes;
      const colour = inherited ?? ringColour(index);
      const share = node.bytes > 0 ? (child.bytes / node.bytes) * 100 : 0;
      rows.push({ kind: "node", node: child, depth, colour, share, ancestors });
      if (child.is_dir && options.expanded.has(child.path)) walk(child, depth + 1, [...ancestors, child.path], colour);
    });
    if (node.bytes > shownBytes || hidden === node.children.length) {
      rows.push({ kind: "closing", of: node.path, depth, text: closingText(node.folded + hidden, node.bytes, node.bytes - shownBytes) });
    }
  };
  walk(root, 0, [], null);
  return rows;
}

function closingText(count: number, nodeBytes: number, rest: number): string {
  if (nodeBytes === 0) return "Empty";
  if (count === 0) return `Other · ${byteSize(rest)}`;
  return `${countText(count, "smaller item")} · ${byteSize(rest)}`;
}

/** A share in percent with one decimal; a share above zero but below 0.1 as "<0.1". */
export function shareText(share: number): string {
  if (share > 0 && share < 0.1) return "<0.1";
  return share.toFixed(1);
}

/** Every node of the tree below the root by path, with the paths of its ancestors below the root. */
export function indexNodes(root: UsageNode): Map<string, { node: UsageNode; ancestors: string[] }> {
  const index = new Map<string, { node: UsageNode; ancestors: string[] }>();
  const walk = (node: UsageNode, ancestors: string[]) => {
    for (const child of node.children) {
      index.set(child.path, { node: child, ancestors });
      walk(child, [...ancestors, child.path]);
    }
  };
  walk(root, []);
  return index;
}

function descendantPaths(node: UsageNode, into: Set<string> = new Set()): Set<string> {
  for (const child of node.children) {
    into.add(child.path);
    descendantPaths(child, into);
  }
  return into;
}

/** Selecting a node drops every selected node below it, then adds it; selecting it again removes it. */
export function toggleSelection(selected: readonly string[], node: UsageNode): string[] {
  if (selected.includes(node.path)) return selected.filter((path) => path !== node.path);
  const below = descendantPaths(node);
  return [...selected.filter((path) => !below.has(path)), node.path];
}

export interface Trashed {
  root: UsageNode;
  /** The bytes of the trashed nodes. */
  bytes: number;
}

/**
 * The tree once the nodes at `paths` went to the trash: each leaves its parent's children, and every
 * ancestor loses its bytes and its items plus one.
 */
export function withoutTrashed(root: UsageNode, paths: readonly string[]): Trashed {
  const gone = new Set(paths);
  const prune = (node: UsageNode): { node: UsageNode; bytes: number; items: number } => {
    let bytes = 0;
    let items = 0;
    let changed = false;
    const children: UsageNode[] = [];
    for (const child of node.children) {
      if (gone.has(child.path)) {
        bytes += child.bytes;
        items += child.items + 1;
        changed = true;
        continue;
      }
      const pruned = prune(child);
      if (pruned.node !== child) changed = true;
      bytes += pruned.bytes;
      items += pruned.items;
      children.push(pruned.node);
    }
    if (!changed) return { node, bytes: 0, items: 0 };
    return { node: { ...node, children, bytes: Math.max(0, node.bytes - bytes), items: Math.max(0, node.items - items) }, bytes, items };
  };
  const pruned = prune(root);
  return { root: pruned.node, bytes: pruned.bytes };
}

/** The selection without every selected node that was trashed or holds a trashed node. */
export function selectionAfterTrash(selected: readonly string[], trashed: readonly string[], root: UsageNode): string[] {
  const index = indexNodes(root);
  const touched = new Set(trashed.flatMap((path) => [path, ...(index.get(path)?.ancestors ?? [])]));
  return selected.filter((path) => !touched.has(path));
}

/** The items text of a trash request: “<name>” for one node, else "<n> items". */
export function itemsText(nodes: readonly UsageNode[]): string {
  return nodes.length === 1 ? `“${nodes[0].name}”` : countText(nodes.length, "item");
}

export type TreeKey = "ArrowDown" | "ArrowUp" | "Home" | "End" | "ArrowRight" | "ArrowLeft";

/**
 * What a key does among the node rows: the row to focus and the expanded set after it. ArrowRight expands
 * a collapsed folder or moves on from an expanded one; ArrowLeft collapses an expanded folder or moves to
 * its parent's row.
 */
export function treeKey(rows: readonly UsageRow[], focused: string | null, key: TreeKey, expanded: ReadonlySet<string>): { focus: string | null; expanded: ReadonlySet<string> } {
  const nodes = rows.filter((row): row is NodeRow => row.kind === "node");
  if (nodes.length === 0) return { focus: null, expanded };
  const at = nodes.findIndex((row) => row.node.path === focused);
  const to = (index: number) => ({ focus: nodes[Math.max(0, Math.min(nodes.length - 1, index))].node.path, expanded });
  if (at < 0 || key === "Home") return key === "End" ? to(nodes.length - 1) : to(0);
  const row = nodes[at];
  const open = row.node.is_dir && expanded.has(row.node.path);
  switch (key) {
    case "ArrowDown":
      return to(at + 1);
    case "ArrowUp":
      return to(at - 1);
    case "End":
      return to(nodes.length - 1);
    case "ArrowRight":
      if (row.node.is_dir && !open) return { focus: row.node.path, expanded: new Set([...expanded, row.node.path]) };
      return to(open ? at + 1 : at);
    case "ArrowLeft": {
      if (open) return { focus: row.node.path, expanded: new Set([...expanded].filter((path) => path !== row.node.path)) };
      const parent = row.ancestors.at(-1);
      return { focus: parent ?? row.node.path, expanded };
    }
  }
}

/** The line beside a scan's total: the total is the space the items take on disk, which a person would
 * otherwise compare with the sum of file sizes that Properties shows. */
export function usageSummary(items: number, where: string): string {
  return `on disk (space taken, not the sum of file sizes) · ${countText(items, "item")} in ${where}`;
}
