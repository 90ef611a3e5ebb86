// The pointer in a file view: presses and releases edit the selection, a double click (or one click where
// set) opens, the middle button opens a folder in a tab, and a press beside the entries draws a rubber
// band that selects what it covers, scrolling the view near its edges; a press on an entry may start a drag
// of the selection.

import { useEffect, useEffectEvent, useLayoutEffect, useRef, useState, type RefObject } from "react";
import type { ViewEntry } from "../../listing/order";
import { usePaneMenusContext } from "../../menus/paneMenus";
import type { ViewMode } from "../../prefs/schema";
import { selectedEntries, type Order, type Selection, type SelectionController } from "../../selection/controller";
import type { ViewStore } from "../../selection/store";
import { intersects, type Geometry, type Rect, type Viewport } from "../../layout/geometry";
import type { OpenMode } from "../../actions/open";

const EDGE = 24;
const EDGE_STEP = 18;
/** A double click this soon after a single click opened a folder in the column layout is not a second open. */
const DOUBLE_CLICK_AFTER_OPEN_MS = 600;

interface Band {
  x0: number;
  y0: number;
  x: number;
  y: number;
  clientX: number;
  clientY: number;
  base: readonly string[];
}

function bandRect(held: Band): Rect {
  return {
    x: Math.min(held.x0, held.x),
    y: Math.min(held.y0, held.y),
    width: Math.abs(held.x - held.x0),
    height: Math.abs(held.y - held.y0),
  };
}

/** The rectangle to draw for a band: none until it has moved, nor while it is under 3 px both ways. */
function shownBand(band: Band | null): Rect | null {
  if (!band || (band.x === band.x0 && band.y === band.y0)) return null;
  const rect = bandRect(band);
  return rect.width >= 3 || rect.height >= 3 ? rect : null;
}

export function useFileViewPointer(input: {
  scroller: RefObject<HTMLDivElement | null>;
  views: ViewStore;
  tabId: string;
  /** Another tab or folder: a band in progress ends. */
  scope: string;
  entries: readonly ViewEntry[];
  order: Order;
  controller: SelectionController;
  shape: Geometry;
  viewport: Viewport;
  /** The name under edit in place: presses on it belong to the field. */
  renaming: string | null;
  viewMode: ViewMode;
  singleClick: boolean;
  select(next: Selection | null): void;
  open(targets: readonly ViewEntry[], mode: OpenMode): void;
  /** Starts a drag of the entries; false when it may not start. */
  startDrag(entries: readonly ViewEntry[], event: DragEvent): boolean;
}) {
  const { scroller, views, tabId, scope, entries, order, controller, shape, viewport, select, open } = input;
  // The band is held with the scope it began in: in another scope there is none, from that scope's first
  // draw on, with no second draw to clear it.
  const [heldBand, setHeldBand] = useState<{ scope: string; band: Band } | null>(null);
  const band = heldBand !== null && heldBand.scope === scope ? heldBand.band : null;
  const setBand = (next: Band | null) => setHeldBand(next === null ? null : { scope, band: next });
  const bandRef = useRef<Band | null>(null);
  const ignoreDoubleClick = useRef(0);
  const menus = usePaneMenusContext();

  useLayoutEffect(() => {
    bandRef.current = null;
  }, [scope]);

  const entryAt = (target: EventTarget | null): number | undefined => {
    const element = (target as Element | null)?.closest?.("[data-index]");
    if (!element || !scroller.current?.contains(element)) return undefined;
    const index = Number((element as HTMLElement).dataset.index);
    return Number.isInteger(index) ? index : undefined;
  };

  const bandHits = (rect: Rect): string[] => {
    if (entries.length === 0) return [];
    const [first, last] = shape.range(rect);
    const hits: string[] = [];
    for (let index = first; index <= last; index++) if (intersects(shape.rect(index), rect)) hits.push(order.idAt(index)!);
    return hits;
  };
  const updateBand = (held: Band) => {
    const element = scroller.current;
    if (!element) return;
    const box = element.getBoundingClientRect();
    const next = {
      ...held,
      x: held.clientX - box.left + element.scrollLeft,
      y: held.clientY - box.top + shape.scroll.toLayout(element.scrollTop) - shape.top,
    };
    bandRef.current = next;
    setBand(next);
    const hits = bandHits(bandRect(next));
    const base = new Set(next.base);
    const selected = [...next.base, ...hits.filter((id) => !base.has(id))];
    const current = views.tabView(tabId).selection;
    views.setSelection(tabId, { selected, cursor: hits.length > 0 ? hits[hits.length - 1] : current.cursor });
  };
  const moveBand = useEffectEvent(updateBand);

  // The listeners live for one band; they read the band of the moment through its ref.
  const banding = band !== null;
  useEffect(() => {
    if (!banding) return;
    let frame = 0;
    const step = () => {
      const element = scroller.current;
      const held = bandRef.current;
      if (!element || !held) return;
      const box = element.getBoundingClientRect();
      let dx = 0;
      let dy = 0;
      if (held.clientY < box.top + EDGE) dy = -EDGE_STEP;
      else if (held.clientY > box.bottom - EDGE) dy = EDGE_STEP;
      if (held.clientX < box.left + EDGE) dx = -EDGE_STEP;
      else if (held.clientX > box.right - EDGE) dx = EDGE_STEP;
      if (dx !== 0 || dy !== 0) {
        const top = element.scrollTop;
        const left = element.scrollLeft;
        element.scrollTop += dy;
        element.scrollLeft += dx;
        if (element.scrollTop !== top || element.scrollLeft !== left) moveBand(held);
      }
      frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    const move = (event: PointerEvent) => {
      const held = bandRef.current;
      if (held) moveBand({ ...held, clientX: event.clientX, clientY: event.clientY });
    };
    const end = () => {
      bandRef.current = null;
      setHeldBand(null);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", end);
    window.addEventListener("pointercancel", end);
    window.addEventListener("blur", end);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", end);
      window.removeEventListener("pointercancel", end);
      window.removeEventListener("blur", end);
      // A band that another scope ended (its listeners go here) never comes back with its own scope.
      setHeldBand(null);
    };
  }, [banding, scroller]);

  const onPointerDown = (event: React.PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    const element = scroller.current!;
    element.focus({ preventScroll: true });
    const index = entryAt(event.target);
    const current = views.tabView(tabId).selection;
    if (index !== undefined) {
      if (entries[index] && input.renaming === entries[index].name) return;
      select(controller.press(current, order.idAt(index)!, event));
      return;
    }
    const box = element.getBoundingClientRect();
    // Presses on the scroll bars are not on the content.
    const width = element.clientWidth || viewport.width;
    const height = element.clientHeight || viewport.height;
    if (event.clientX - box.left >= width || event.clientY - box.top >= height) return;
    controller.cancelPress();
    const modified = event.ctrlKey || event.metaKey || event.shiftKey;
    if (!modified) views.setSelection(tabId, { selected: [], cursor: current.cursor });
    const x = event.clientX - box.left + element.scrollLeft;
    const y = event.clientY - box.top + shape.scroll.toLayout(element.scrollTop) - shape.top;
    const started: Band = { x0: x, y0: y, x, y, clientX: event.clientX, clientY: event.clientY, base: modified ? current.selected : [] };
    bandRef.current = started;
    setBand(started);
    event.preventDefault();
  };

  const onPointerUp = (event: React.PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0 || bandRef.current) return;
    const index = entryAt(event.target);
    const id = index === undefined ? null : order.idAt(index)!;
    const result = controller.release(id, event);
    select(result.selection);
    if (!result.plain || index === undefined) return;
    const entry = entries[index];
    if (input.viewMode === "columns" && entry.is_dir) {
      ignoreDoubleClick.current = Date.now();
      open([entry], "default");
    } else if (input.singleClick) {
      open([entry], "default");
    }
  };

  const onDoubleClick = (event: React.MouseEvent<HTMLDivElement>) => {
    if (input.singleClick || Date.now() - ignoreDoubleClick.current < DOUBLE_CLICK_AFTER_OPEN_MS) return;
    const index = entryAt(event.target);
    if (index === undefined || input.renaming === entries[index].name) return;
    open([entries[index]], event.ctrlKey || event.metaKey || event.shiftKey ? "tab" : "default");
  };

  const onAuxClick = (event: React.MouseEvent<HTMLDivElement>) => {
    if (event.button !== 1) return;
    const index = entryAt(event.target);
    if (index !== undefined && entries[index].is_dir) {
      event.preventDefault();
      open([entries[index]], "tab");
    }
  };

  // The web view's own menu never shows. An entry outside the selection becomes the only selected one, and
  // the menu applies to the selection; beside the entries it is the folder's menu.
  const onContextMenu = (event: React.MouseEvent<HTMLDivElement>) => {
    event.preventDefault();
    const index = entryAt(event.target);
    select(controller.selectForMenu(views.tabView(tabId).selection, index === undefined ? null : order.idAt(index)!));
    if (!menus) return;
    const clicked = index === undefined ? null : entries[index];
    const chosen = clicked ? selectedEntries(entries, order, views.tabView(tabId).selection.selected) : [];
    menus.openAt({ x: event.clientX, y: event.clientY }, chosen, clicked);
  };

  // A drag starts only on an entry; from empty space it never does.
  const onDragStart = (event: React.DragEvent<HTMLDivElement>) => {
    const index = entryAt(event.target);
    if (index === undefined) {
      event.preventDefault();
      return;
    }
    const { ids, selection: next } = controller.drag(views.tabView(tabId).selection, order.idAt(index)!);
    select(next);
    if (!input.startDrag(selectedEntries(entries, order, ids), event.nativeEvent)) event.preventDefault();
  };

  return {
    band: shownBand(band),
    handlers: { onPointerDown, onPointerUp, onDoubleClick, onAuxClick, onContextMenu, onDragStart },
  };
}
