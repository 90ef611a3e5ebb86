// The parts of the column view that are plain data: the chain of ancestor columns, a side column's
// entries, its rows near the viewport, and the column width's bounds and keys.

import type { Crumb, FileMeta } from "../bridge/types";
import { sortEntries, type SortSettings } from "../listing/order";

export const DEFAULT_WIDTH = 240;
export const MIN_WIDTH = 160;
export const MAX_WIDTH = 480;
export const OVERSCAN_ROWS = 6;

/**
 * The crumbs from the column root to the current folder. Without the root among them the chain starts at
 * the first crumb after This Computer, which lists volumes rather than a folder.
 */
export function chainOf(crumbs: readonly Crumb[], root: string | null): Crumb[] {
  const start = root === null ? -1 : crumbs.findIndex((crumb) => crumb.path === root);
  if (start >= 0) return crumbs.slice(start);
  const skip = crumbs.length > 1 && crumbs[0].path === "computer:///" ? 1 : 0;
  return crumbs.slice(skip);
}

/** A side column's entries: hidden ones only with `showHidden`, but always the trail entry, sorted. */
export function sideEntries(listing: readonly FileMeta[], showHidden: boolean, trail: string | null, sort: SortSettings): FileMeta[] {
  const kept = listing.filter((entry) => showHidden || !entry.hidden || entry.path === trail);
  return sortEntries(kept, sort);
}

/** The rows to build: from 6 above to 6 below the viewport. */
export function rowRange(scrollTop: number, height: number, rowHeight: number, count: number): [number, number] {
  const first = Math.max(0, Math.floor((scrollTop - 2) / rowHeight) - OVERSCAN_ROWS);
  const last = Math.min(count, Math.ceil((scrollTop + height - 2) / rowHeight) + OVERSCAN_ROWS);
  return [first, last];
}

export function clampWidth(width: number): number {
  return Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, Math.round(width)));
}

/** The width after a key on a width handle, or null for keys it leaves alone. */
export function widthAfterKey(width: number, key: string, modifiers: { shiftKey: boolean; ctrlKey: boolean; metaKey: boolean; altKey: boolean }): number | null {
  if (modifiers.ctrlKey || modifiers.metaKey || modifiers.altKey) return null;
  if (key === "Home" || key === "Enter") return DEFAULT_WIDTH;
  const step = modifiers.shiftKey ? 40 : 10;
  if (key === "ArrowLeft") return clampWidth(width - step);
  if (key === "ArrowRight") return clampWidth(width + step);
  return null;
}
