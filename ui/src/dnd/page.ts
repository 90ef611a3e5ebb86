// What the page's elements say about drops: the drop targets they mark, what a drag of entries writes into
// its data transfer, and the edge scrolling of whatever is under the pointer.
//
// Markers: an element with `data-drop-path` takes drops into that folder (folder entries, tabs, crumbs,
// sidebar rows, pane bodies, column rows); `data-terminal-drop` names a terminal; `data-pin-list` is the
// Quick access list, whose rows carry `data-place`. The element under the pointer carries `data-drop-over`
// with the effect, or `data-drop-edge` where a drop pins before or after a place.

import type { PaneId, TabState } from "../bridge/types";
import type { ViewEntry } from "../listing/order";
import { countText } from "../listing/texts";
import { entryId } from "../selection/controller";
import type { DragAndDrop, OutsideTarget } from "./controller";
import { edgeStep, FILES_DRAG_TYPE, modifiersOf, pinPosition, plainText, uriList, type DragRecord, type PinPosition } from "./rules";

export type Found =
  | { kind: "folder"; path: string; element: HTMLElement }
  | { kind: "terminal"; id: string; element: HTMLElement }
  | { kind: "pin"; position: PinPosition; element: HTMLElement };

const closest = (element: Element | null, selector: string) => (element?.closest(selector) as HTMLElement | null) ?? null;

/** The nearest element at or above `element` with a drop path that `accepts` takes. */
function folderTarget(element: Element | null, accepts: (path: string) => boolean): Found | null {
  for (let held = closest(element, "[data-drop-path]"); held; held = closest(held.parentElement, "[data-drop-path]")) {
    const path = held.dataset.dropPath!;
    if (accepts(path)) return { kind: "folder", path, element: held };
  }
  return null;
}

/** The target of the running internal drag under the pointer. */
export function internalTarget(dnd: DragAndDrop, record: DragRecord, element: Element | null, y: number): Found | null {
  const terminal = closest(element, "[data-terminal-drop]");
  if (terminal) return { kind: "terminal", id: terminal.dataset.terminalDrop!, element: terminal };
  const list = closest(element, "[data-pin-list]");
  if (list && record.anyFolder) {
    const row = closest(element, "[data-place]");
    const inList = row !== null && list.contains(row);
    const box = inList ? row.getBoundingClientRect() : null;
    const path = inList ? row.dataset.place! : "";
    const position = pinPosition(box ? { path, top: box.top, height: box.height, accepts: dnd.canDrop(path) } : null, y);
    if (position !== null) return { kind: "pin", position, element: inList ? row : list };
  }
  return folderTarget(element, (path) => dnd.canDrop(path));
}

/** Where a dragged tab pins over the Quick access list: a row's upper half before it, its lower half after
 * it (a tab carries no entries for the row's folder to take), beside the rows at the end. */
export function tabPinTarget(element: Element | null, y: number): Found | null {
  const list = closest(element, "[data-pin-list]");
  if (!list) return null;
  const row = closest(element, "[data-place]");
  const inList = row !== null && list.contains(row);
  const box = inList ? row.getBoundingClientRect() : null;
  const position = pinPosition(box ? { path: row!.dataset.place!, top: box.top, height: box.height, accepts: false } : null, y);
  return position === null ? null : { kind: "pin", position, element: inList ? row! : list };
}

/** The target of files from another program at an element: a terminal, or the nearest folder that may take
 * an outside drop. */
export function outsideFound(dnd: DragAndDrop, element: Element | null): Found | null {
  const terminal = closest(element, "[data-terminal-drop]");
  if (terminal) return { kind: "terminal", id: terminal.dataset.terminalDrop!, element: terminal };
  return folderTarget(element, (path) => dnd.canDropOutside(path));
}

export function outsideTarget(dnd: DragAndDrop, element: Element | null): OutsideTarget {
  const found = outsideFound(dnd, element);
  if (found?.kind === "terminal") return { terminal: found.id };
  return found?.kind === "folder" ? { folder: found.path } : null;
}

/** Whether a drag carries files of another program and none of the page's own types. */
export function isOutsideDrag(types: readonly string[]): boolean {
  if (types.some((type) => type.startsWith("application/x-plovik-"))) return false;
  return types.includes("Files") || types.includes("text/uri-list");
}

/** A pill with the single name or the count, shown beside the pointer while entries are dragged. */
function dragPicture(names: readonly string[]): HTMLElement {
  const pill = document.createElement("div");
  pill.className = "drag-picture";
  pill.textContent = names.length === 1 ? names[0] : countText(names.length, "item");
  document.body.append(pill);
  // The web view takes its picture during dragstart; the element is not needed after it.
  setTimeout(() => pill.remove(), 0);
  return pill;
}

/** Writes what a drag of entries carries: the allowed effects, the page's own record, the "file:" URIs of
 * local entries for other programs, the display paths as text, and the drag picture. */
export function writeDrag(transfer: DataTransfer, record: DragRecord, names: readonly string[]): void {
  transfer.effectAllowed = record.mayMove ? "copyMove" : "copy";
  transfer.setData(FILES_DRAG_TYPE, JSON.stringify({ paneId: record.paneId, tabId: record.tabId, names: record.ids }));
  const uris = uriList(record.paths);
  if (uris !== "") transfer.setData("text/uri-list", uris);
  transfer.setData("text/plain", plainText(record.paths));
  try {
    transfer.setDragImage(dragPicture(names), -12, -12);
  } catch {
    // A data transfer made by a script has no picture.
  }
}

/**
 * Starts the drag of a tab's entries (folder entries or search hits) from the page's dragstart: the record,
 * then what the drag carries. False when the drag may not start; the caller then cancels the event.
 *
 * The drag ends also when the element it started on has left the page before the drag ends (a tab dragged
 * over becomes active and its pane shows other rows; a row scrolled out of a virtual list is dropped): the
 * web view then sends dragend to that element alone, and it never reaches the window's listener.
 */
export function startEntryDrag(dnd: DragAndDrop, paneId: PaneId, tab: TabState, entries: readonly ViewEntry[], event: DragEvent): boolean {
  if (!event.dataTransfer) return false;
  const record = dnd.startDrag(
    paneId,
    tab,
    entries.map((entry) => ({ id: entryId(entry), name: entry.name, path: entry.path, is_dir: entry.is_dir, reference: entry.reference })),
    modifiersOf(event),
  );
  if (!record) return false;
  writeDrag(event.dataTransfer, record, entries.map((entry) => entry.name));
  event.target?.addEventListener("dragend", () => dnd.endDrag(), { once: true });
  return true;
}

/** Marks the element under the pointer; the mark moves with the target. */
export class DropMark {
  private element: HTMLElement | null = null;

  set(found: Found | null, effect: string | null): void {
    const element = found?.element ?? null;
    if (this.element && this.element !== element) {
      delete this.element.dataset.dropOver;
      delete this.element.dataset.dropEdge;
    }
    this.element = element;
    if (!element || !found) return;
    if (found.kind === "pin" && found.position !== "end") {
      element.dataset.dropEdge = found.position.edge;
      delete element.dataset.dropOver;
    } else {
      element.dataset.dropOver = effect ?? "copy";
      delete element.dataset.dropEdge;
    }
  }

  clear(): void {
    this.set(null, null);
  }
}

const SCROLL_IDLE_MS = 1000;

/** Scrolls the element under the pointer, or its nearest ancestor that can still scroll toward the pointer,
 * while the pointer rests in an edge zone during a drag. */
export class EdgeScroller {
  private frame = 0;
  private point: { x: number; y: number; at: number } | null = null;

  constructor(private readonly now: () => number = () => performance.now()) {}

  note(x: number, y: number): void {
    this.point = { x, y, at: this.now() };
    if (this.frame === 0) this.frame = requestAnimationFrame(() => this.step());
  }

  stop(): void {
    if (this.frame !== 0) cancelAnimationFrame(this.frame);
    this.frame = 0;
    this.point = null;
  }

  private step(): void {
    this.frame = 0;
    const point = this.point;
    if (!point || this.now() - point.at > SCROLL_IDLE_MS) {
      this.point = null;
      return;
    }
    for (let element = document.elementFromPoint(point.x, point.y) as HTMLElement | null; element; element = element.parentElement) {
      const box = element.getBoundingClientRect();
      const dy = element.scrollHeight > element.clientHeight ? edgeStep(point.y, box.top, box.bottom) : 0;
      const dx = element.scrollWidth > element.clientWidth ? edgeStep(point.x, box.left, box.right) : 0;
      const canY = dy < 0 ? element.scrollTop > 0 : dy > 0 && element.scrollTop + element.clientHeight < element.scrollHeight;
      const canX = dx < 0 ? element.scrollLeft > 0 : dx > 0 && element.scrollLeft + element.clientWidth < element.scrollWidth;
      if (canY || canX) {
        if (canY) element.scrollTop += dy;
        if (canX) element.scrollLeft += dx;
        break;
      }
    }
    this.frame = requestAnimationFrame(() => this.step());
  }
}
