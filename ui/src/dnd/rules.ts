// The rules of dragging entries: what a drag carries, whether a folder may take it, whether a drop copies or
// moves, where a drop over the Quick access list pins, and how fast a view scrolls near its edges. Pure:
// the drag controller feeds them the state of the moment.
//
// Every path comparison here is exact: two names that differ only in case are two files.

import { differentServers, dragUris, displayPath } from "../bridge/location";
import type { Capabilities, PaneId } from "../bridge/types";

/** The page's own type of a drag of entries: JSON {paneId, tabId, names}. */
export const FILES_DRAG_TYPE = "application/x-plovik-files";

export type DropEffect = "copy" | "move";

export interface DragModifiers {
  copy: boolean;
  move: boolean;
}

/** Where a drop of folders pins them in Quick access: before or after a place, or at the end. */
export type PinEdge = "before" | "after";
export type PinPosition = "end" | { path: string; edge: PinEdge };

export interface DraggedFolder {
  name: string;
  path: string;
}

/** Where the pointer last was during a drag: a pin position, a destination folder or a terminal. */
export interface DragOver {
  pin: PinPosition | null;
  destination: string | null;
  terminal: string | null;
  effect: DropEffect | null;
}

export const NOWHERE: DragOver = Object.freeze({ pin: null, destination: null, terminal: null, effect: null });

export interface DragRecord {
  paneId: PaneId;
  tabId: string;
  /** The dragged ids in their order. */
  ids: readonly string[];
  idSet: ReadonlySet<string>;
  /** The folder each dragged id lives in: the tab's folder, or a search hit's own folder. */
  folders: ReadonlyMap<string, string>;
  /** The locations of the dragged entries. */
  paths: ReadonlySet<string>;
  draggedFolders: readonly DraggedFolder[];
  anyFolder: boolean;
  /** The source may lose its entries: the tab's capability `write`. */
  mayMove: boolean;
  last: DragOver;
}

/** What a record is built from: each dragged entry with its id. */
export interface DraggedEntry {
  id: string;
  name: string;
  path: string;
  is_dir: boolean;
  /** Set for a search hit, which lives in its own folder. */
  reference?: string;
}

/** The folder a location lies in. */
export function parentLocation(location: string): string {
  const cut = location.lastIndexOf("/");
  const parent = cut < 0 ? location : location.slice(0, cut);
  return parent.endsWith("://") ? `${parent}/` : parent;
}

export function makeDragRecord(input: {
  paneId: PaneId;
  tabId: string;
  folder: string;
  mayMove: boolean;
  entries: readonly DraggedEntry[];
}): DragRecord {
  const folders = new Map<string, string>();
  for (const entry of input.entries) folders.set(entry.id, entry.reference === undefined ? input.folder : parentLocation(entry.path));
  const draggedFolders = input.entries.filter((entry) => entry.is_dir).map((entry) => ({ name: entry.name, path: entry.path }));
  return {
    paneId: input.paneId,
    tabId: input.tabId,
    ids: input.entries.map((entry) => entry.id),
    idSet: new Set(input.entries.map((entry) => entry.id)),
    folders,
    paths: new Set(input.entries.map((entry) => entry.path)),
    draggedFolders,
    anyFolder: draggedFolders.length > 0,
    mayMove: input.mayMove,
    last: NOWHERE,
  };
}

/** The drag source folder for drop effects: the first source folder when the source may move, else none. */
export function sourceFolderOf(record: DragRecord): string | null {
  if (!record.mayMove) return null;
  return record.folders.get(record.ids[0]) ?? null;
}

/** The modifiers of a drag event: copy with Ctrl or when only copying is allowed, move with Shift or when
 * only moving is allowed. */
export function modifiersOf(event: {
  ctrlKey: boolean;
  shiftKey: boolean;
  dataTransfer: { effectAllowed: string } | null;
}): DragModifiers {
  const allowed = event.dataTransfer?.effectAllowed;
  return { copy: event.ctrlKey || allowed === "copy", move: event.shiftKey || allowed === "move" };
}

/**
 * The effect shown over a destination folder. `sameVolume` is the same-volume answer for the destination,
 * undefined while none has come: "copy" shows until it does.
 */
export function dropEffect(
  sourceFolder: string | null,
  destination: string,
  modifiers: DragModifiers,
  sameVolume: boolean | undefined,
): DropEffect {
  if (modifiers.copy || sourceFolder === null) return "copy";
  if (modifiers.move) return "move";
  if (differentServers(sourceFolder, destination)) return "copy";
  return sameVolume === true ? "move" : "copy";
}

export interface DropPlace {
  /** The destination's known capabilities; null when none are known. */
  capabilities: Capabilities | null;
  /** Not a server location, or its server is connected. */
  reachable: boolean;
}

/** Whether an internal drag may drop on a folder. */
export function canDrop(record: DragRecord | null, destination: string, place: DropPlace): boolean {
  if (record === null || !place.reachable) return false;
  if (place.capabilities?.write === false) return false;
  if (record.paths.has(destination)) return false;
  return record.ids.some((id) => record.folders.get(id) !== destination);
}

/** The ids a drop on a destination transfers: those living in another folder; none when the destination
 * is itself dragged. */
export function idsToTransfer(record: DragRecord, destination: string): string[] {
  if (record.paths.has(destination)) return [];
  return record.ids.filter((id) => record.folders.get(id) !== destination);
}

/** The distinct source folders of the ids a drop transfers. */
export function sourceFolders(record: DragRecord, ids: readonly string[]): string[] {
  return [...new Set(ids.map((id) => record.folders.get(id)!))];
}

/**
 * Whether a drop moves: never with the copy flag; always with the move flag; otherwise only when no source
 * folder is on another server than the destination and every source folder is on the destination's volume.
 */
export function dropMoves(flags: DragModifiers, sources: readonly string[], destination: string, onSameVolume: readonly boolean[]): boolean {
  if (flags.copy) return false;
  if (flags.move) return true;
  if (sources.some((source) => differentServers(source, destination))) return false;
  return onSameVolume.length === sources.length && onSameVolume.every(Boolean);
}

/** The "text/uri-list" of a drag out: the local entries' "file:" URIs, CR LF between them. */
export function uriList(paths: Iterable<string>): string {
  return dragUris([...paths]);
}

/** The "text/plain" of a drag out: the entries' display paths, one a line. */
export function plainText(paths: Iterable<string>): string {
  return [...paths].map(displayPath).join("\n");
}

/**
 * The pin position over the Quick access list. Over a row that accepts a drop of files, only its top and
 * bottom bands (8 px, or a quarter of the row when smaller) pin, and null means an ordinary drop on the row;
 * over a row that does not, its upper half pins before it and its lower half after. Beside the rows: "end".
 */
export function pinPosition(
  row: { path: string; top: number; height: number; accepts: boolean } | null,
  y: number,
): PinPosition | null {
  if (row === null) return "end";
  const offset = y - row.top;
  if (!row.accepts) return { path: row.path, edge: offset < row.height / 2 ? "before" : "after" };
  const band = Math.min(8, row.height / 4);
  if (offset < band) return { path: row.path, edge: "before" };
  if (offset >= row.height - band) return { path: row.path, edge: "after" };
  return null;
}

/** The edge zone of an element of a size: 40 px, or a quarter of the size when smaller. */
export function edgeZone(size: number): number {
  return Math.min(40, size / 4);
}

/**
 * The scroll step per frame along one axis for a pointer at `position` inside [start, end): negative toward
 * the start edge, positive toward the end, 0 outside the zones. The step is 22 px at the edge itself and
 * falls off across the zone, taken up to the next whole pixel.
 */
export function edgeStep(position: number, start: number, end: number): number {
  const zone = edgeZone(end - start);
  if (zone <= 0) return 0;
  const fromStart = position - start;
  const fromEnd = end - position;
  if (fromStart < zone && fromStart <= fromEnd) return -Math.ceil(22 * (1 - Math.max(0, fromStart) / zone));
  if (fromEnd < zone) return Math.ceil(22 * (1 - Math.max(0, fromEnd) / zone));
  return 0;
}

/** The preview card's place: 18 px right of and 20 px below the pointer, its left edge at most 332 px and
 * its top at most 92 px before the window's right and bottom edges, and at least 12 px inside. */
export function previewPlace(x: number, y: number, width: number, height: number): { left: number; top: number } {
  return {
    left: Math.max(12, Math.min(x + 18, width - 332)),
    top: Math.max(12, Math.min(y + 20, height - 92)),
  };
}
