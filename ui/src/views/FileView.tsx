// The body of a pane: the visible list of its active tab in one of four layouts, with only the entries
// near the viewport built. Mouse, keyboard and rubber band edit the tab's selection; typing narrows the
// list by name; an entry can be renamed in place.

import { useCallback, useEffect, useEffectEvent, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useStore } from "zustand";
import * as commands from "../bridge/commands";
import { platform } from "../bridge/platform";
import type { PaneId, TabState } from "../bridge/types";
import { keyPressOf, modeBindings, resolve, shortcutText } from "../keys/chords";
import { isQuickFilterActive, type QuickFilterValue } from "../listing/quickFilters";
import { VisibleLists } from "../listing/visible";
import type { ViewEntry } from "../listing/order";
import { usePrefs } from "../prefs/PrefsProvider";
import { paneSort, paneView, type Prefs, type PrefsPatch, type SortKey } from "../prefs/schema";
import {
  entryId, invertSelection, isKeyAction, modifiersOf, Order, selectAll, SelectionController, selectSameType,
  type Selection,
} from "../selection/controller";
import { withoutLastWord, nameFilter } from "../selection/filter";
import { filterOf, quickAt, tabView, type ViewStore } from "../selection/store";
import type { AppStore } from "../store/store";
import type { TabNavigator } from "../tabs/navigator";
import { allTabs } from "../store/apply";
import {
  boundWidth, COLUMN_TITLES, columnLayout, geometry, intersects, LIST_HEADER_HEIGHT, reorderColumns, scrollToReveal,
  toggleColumn, type ColumnId, type ListColumn, type Rect, type Viewport,
} from "./geometry";
import { Item } from "./Item";
import { ListHeader, sortAfterClick } from "./ListHeader";
import { commitRename, openEntries, openFolder, openParent, type OpenMode } from "./open";
import { EmptyState, emptyKind, FilterBox, QuickFilterBar } from "./Overlays";
import type { RenameEnd } from "./RenameField";
import { sizeCell, typeCell, modifiedCell, permissionsCell, type VolumeRow } from "./texts";
import { useToday } from "./today";

/** The performance mark set once the page has painted its first listing; the start-up benchmark reads it. */
export const FIRST_LISTING_MARK = "plovik:first-listing-painted";
let firstListingMarked = false;

// Each entry object gets a number of its own as its element key: two entries may show the same path (names
// that are not valid UTF-8 arrive with U+FFFD), and an entry keeps its element while the list around it
// changes.
const rowKeys = new WeakMap<object, number>();
let nextRowKey = 0;
function rowKey(entry: ViewEntry): number {
  let key = rowKeys.get(entry);
  if (key === undefined) {
    key = ++nextRowKey;
    rowKeys.set(entry, key);
  }
  return key;
}
const EDGE = 24;
const EDGE_STEP = 18;
const WHEEL_STEP = 40;

let measureContext: CanvasRenderingContext2D | null | undefined;

/** The width of `text` in 13 px of the view's font. */
export function textWidth(text: string): number {
  if (measureContext === undefined) {
    try {
      measureContext = document.createElement("canvas").getContext("2d");
    } catch {
      measureContext = null;
    }
    if (measureContext) measureContext.font = '13px "Inter Variable", Inter, system-ui, sans-serif';
  }
  return measureContext ? measureContext.measureText(text).width : text.length * 7.2;
}

function volumeOf(entry: ViewEntry, volumes: readonly VolumeRow[] | undefined): VolumeRow | null {
  if (!volumes) return null;
  const plain = entry.path.startsWith("local://") ? entry.path.slice(8) : entry.path;
  return volumes.find((volume) => volume.path === entry.path || volume.path === plain) ?? null;
}

interface Band {
  x0: number;
  y0: number;
  x: number;
  y: number;
  clientX: number;
  clientY: number;
  base: readonly string[];
}

export function FileView(props: {
  paneId: PaneId;
  tab: TabState;
  active: boolean;
  loading: boolean;
  app: AppStore;
  navigator: TabNavigator;
  views: ViewStore;
}) {
  const { paneId, tab, app, navigator, views } = props;
  const { prefs, setPrefs, keymaps } = usePrefs();
  const view = paneView(prefs, paneId);
  const sort = paneSort(prefs, paneId);
  const bindings = useMemo(() => modeBindings(keymaps, prefs.keyMode), [keymaps, prefs.keyMode]);
  const clipboard = useStore(app.store, (state) => state.state?.clipboard ?? null);
  const tags = useStore(app.store, (state) => state.tagLabels);
  const outcome = useStore(app.store, (state) => state.outcomeSelection[tab.id]);
  const volumes = useStore(app.store, (state) => state.sidebar?.volumes);
  const tabIds = useStore(app.store, (state) => (state.state ? allTabs(state.state).map((held) => held.id).join("\n") : ""));
  const viewState = useStore(views.store, (state) => tabView(tab.id, state));
  const filterText = useStore(views.store, (state) => filterOf(tab.id, tab.current_path, state));
  const heldQuick = viewState.quick;
  // The quick-filter state counts only for the folder it was set in.
  const quick = useMemo(() => quickAt(heldQuick, tab.current_path), [heldQuick, tab.current_path]);
  const selection = viewState.selection;
  const showsComputer = tab.current_path.startsWith("computer://");
  const day = useToday();

  // The visible lists of the tabs this view shows, cached per tab id.
  const [visibleLists] = useState(() => new VisibleLists());
  const list = visibleLists.visible({
    tab,
    showHidden: prefs.showHidden,
    tags,
    sort,
    filterText,
    quickFilter: quick.value,
    day,
  });
  const entries = list.entries;
  const order = useMemo(() => Order.of(entries), [entries]);
  const controller = useRef<SelectionController>(null as unknown as SelectionController);
  controller.current ??= new SelectionController(order);

  const scroller = useRef<HTMLDivElement>(null);
  const [viewport, setViewport] = useState<Viewport>({ width: 800, height: 600, left: 0, top: 0 });
  const [band, setBand] = useState<Band | null>(null);
  const bandRef = useRef<Band | null>(null);
  const ignoreDoubleClick = useRef(0);

  // The first listing of the page: marked once it is painted (the frame's callbacks run before its paint).
  const hasEntries = entries.length > 0;
  useEffect(() => {
    if (firstListingMarked || !hasEntries || typeof performance.mark !== "function") return;
    firstListingMarked = true;
    requestAnimationFrame(() => setTimeout(() => performance.mark(FIRST_LISTING_MARK), 0));
  }, [hasEntries]);

  // Forget what closed tabs held.
  useEffect(() => {
    if (tabIds === "") return;
    const ids = tabIds.split("\n");
    visibleLists.keepOnly(ids);
    views.keepTabs(ids);
  }, [tabIds, visibleLists, views]);

  const widths = prefs.columnWidths[paneId] ?? {};
  const columns = view.viewMode === "list" ? columnLayout(prefs.columns, widths, viewport.width) : null;
  const shape = geometry({
    mode: view.viewMode,
    zoom: view.zoom,
    count: entries.length,
    width: viewport.width,
    height: viewport.height,
    volumes: showsComputer,
    columnsWidth: columns?.total,
  });

  const select = useCallback((next: Selection | null) => next && views.setSelection(tab.id, next), [views, tab.id]);

  // A new scope: another tab or folder.
  const scope = `${tab.id}\n${tab.current_path}`;
  const [bandScope, setBandScope] = useState(scope);
  if (bandScope !== scope) {
    setBandScope(scope);
    setBand(null);
  }
  // Reads the order and the view's state of the moment; only a new scope runs it.
  const resetScope = useEffectEvent(() => {
    controller.current.reset(order);
    bandRef.current = null;
    const element = scroller.current;
    if (element) {
      element.scrollTop = 0;
      element.scrollLeft = 0;
      setViewport({ width: element.clientWidth || 800, height: element.clientHeight || 600, left: 0, top: 0 });
    }
    // Another folder in the same tab: what the view held for the old one goes, the view filter too.
    const shownBefore = views.showPath(tab.id, tab.current_path);
    if (shownBefore !== null && shownBefore !== tab.current_path) {
      views.setSelection(tab.id, { selected: [], cursor: null });
      views.setRenaming(tab.id, null);
      views.clearFilter(tab.id);
      views.setQuick(tab.id, null);
    }
  });
  useLayoutEffect(() => resetScope(), [scope]);

  useEffect(() => controller.current.setOrder(order), [order]);
  useEffect(() => views.showList(paneId, { tabId: tab.id, entries, order }), [views, paneId, tab.id, entries, order]);

  // Entries named by an operation's outcome become the selection.
  useEffect(() => {
    if (!outcome || outcome.length === 0) return;
    views.setSelection(tab.id, { selected: outcome, cursor: outcome[0] });
    app.store.setState((state) => {
      const rest = { ...state.outcomeSelection };
      delete rest[tab.id];
      return { outcomeSelection: rest };
    });
  }, [outcome, tab.id, app, views]);

  // Type-ahead: the cursor goes to the first name beginning with the filter's first word.
  const lastFilter = useRef(filterText);
  useEffect(() => {
    const changed = lastFilter.current !== filterText;
    lastFilter.current = filterText;
    if (filterText === "") return;
    if (!changed && order.position(views.tabView(tab.id).selection.cursor) !== undefined) return;
    const matcher = nameFilter(filterText);
    const first = (matcher && entries.find((entry) => matcher.begins(entry.name))) ?? entries[0];
    views.setSelection(tab.id, first ? { selected: [entryId(first)], cursor: entryId(first) } : { selected: [], cursor: null });
  }, [filterText, entries, order, tab.id, views]);

  // Measuring the viewport.
  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const measure = () =>
      setViewport((held) => {
        const width = element.clientWidth || 800;
        const height = element.clientHeight || 600;
        return held.width === width && held.height === height ? held : { ...held, width, height };
      });
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  // The view takes focus when it mounts in the active pane and nothing else has it.
  useEffect(() => {
    if (props.active && (document.activeElement === null || document.activeElement === document.body)) scroller.current?.focus();
  }, [props.active]);

  // The cursor is brought into view when it moves.
  const cursorIndex = order.position(selection.cursor);
  // Only a moved cursor scrolls; layout changes keep the user's scroll position.
  const revealCursor = useEffectEvent(() => {
    const element = scroller.current;
    if (!element || cursorIndex === undefined) return;
    const current = {
      width: element.clientWidth || viewport.width,
      height: element.clientHeight || viewport.height,
      left: element.scrollLeft,
      top: shape.scroll.toLayout(element.scrollTop),
    };
    const target = scrollToReveal(shape.rect(cursorIndex), current, shape);
    if (target) {
      element.scrollTop = shape.scroll.toScroller(target.top);
      element.scrollLeft = target.left;
    }
  });
  useLayoutEffect(() => revealCursor(), [selection.cursor]);

  const entryAt = (target: EventTarget | null): number | undefined => {
    const element = (target as Element | null)?.closest?.("[data-index]");
    if (!element || !scroller.current?.contains(element)) return undefined;
    const index = Number((element as HTMLElement).dataset.index);
    return Number.isInteger(index) ? index : undefined;
  };

  const open = (targets: readonly ViewEntry[], mode: OpenMode) => {
    if (targets.length > 0) openEntries(navigator, paneId, tab, targets, mode);
  };
  const openSelection = (mode: OpenMode) => {
    const current = views.tabView(tab.id).selection;
    const held = new Set(current.selected);
    const chosen = entries.filter((entry) => held.has(entryId(entry)));
    if (chosen.length > 0) open(chosen, mode);
    else if (cursorIndex !== undefined) open([entries[cursorIndex]], mode);
  };

  // Rubber band.
  const bandHits = (rect: Rect): string[] => {
    if (entries.length === 0) return [];
    const [first, last] = shape.range(rect);
    const hits: string[] = [];
    for (let index = first; index <= last; index++) if (intersects(shape.rect(index), rect)) hits.push(order.idAt(index)!);
    return hits;
  };
  const bandRect = (held: Band): Rect => ({
    x: Math.min(held.x0, held.x),
    y: Math.min(held.y0, held.y),
    width: Math.abs(held.x - held.x0),
    height: Math.abs(held.y - held.y0),
  });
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
    const current = views.tabView(tab.id).selection;
    views.setSelection(tab.id, { selected, cursor: hits.length > 0 ? hits[hits.length - 1] : current.cursor });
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
      setBand(null);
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
    };
  }, [banding]);

  const onPointerDown = (event: React.PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    const element = scroller.current!;
    element.focus({ preventScroll: true });
    const index = entryAt(event.target);
    const current = views.tabView(tab.id).selection;
    if (index !== undefined) {
      if (entries[index] && viewState.renaming === entries[index].name) return;
      select(controller.current.press(current, order.idAt(index)!, event));
      return;
    }
    const box = element.getBoundingClientRect();
    // Presses on the scroll bars are not on the content.
    const width = element.clientWidth || viewport.width;
    const height = element.clientHeight || viewport.height;
    if (event.clientX - box.left >= width || event.clientY - box.top >= height) return;
    controller.current.cancelPress();
    const modified = event.ctrlKey || event.metaKey || event.shiftKey;
    if (!modified) views.setSelection(tab.id, { selected: [], cursor: current.cursor });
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
    const result = controller.current.release(id, event);
    select(result.selection);
    if (!result.plain || index === undefined) return;
    const entry = entries[index];
    if (view.viewMode === "columns" && entry.is_dir) {
      ignoreDoubleClick.current = Date.now();
      open([entry], "default");
    } else if (prefs.singleClick) {
      open([entry], "default");
    }
  };

  const onDoubleClick = (event: React.MouseEvent<HTMLDivElement>) => {
    if (prefs.singleClick || Date.now() - ignoreDoubleClick.current < 600) return;
    const index = entryAt(event.target);
    if (index === undefined || viewState.renaming === entries[index].name) return;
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

  const onContextMenu = (event: React.MouseEvent<HTMLDivElement>) => {
    event.preventDefault();
    const index = entryAt(event.target);
    select(controller.current.selectForMenu(views.tabView(tab.id).selection, index === undefined ? null : order.idAt(index)!));
  };

  const onDragStart = (event: React.DragEvent<HTMLDivElement>) => {
    const index = entryAt(event.target);
    if (index === undefined) return;
    const { ids, selection: next } = controller.current.drag(views.tabView(tab.id).selection, order.idAt(index)!);
    select(next);
    event.dataTransfer.setData("text/plain", ids.join("\n"));
  };

  const setQuickValue = (value: QuickFilterValue, open = true) => {
    views.setQuick(tab.id, { path: tab.current_path, open, value });
    views.setSelection(tab.id, { selected: [], cursor: views.tabView(tab.id).selection.cursor });
  };
  const clearQuick = () => views.setQuick(tab.id, null);
  const setFilterText = (text: string) => views.setFilter(tab.id, tab.current_path, text);
  const focusList = () => scroller.current?.focus();

  const startRename = (entry: ViewEntry | undefined) => {
    if (!entry || showsComputer) return;
    views.setSelection(tab.id, { selected: [entryId(entry)], cursor: entryId(entry) });
    views.setRenaming(tab.id, entry.name);
  };

  const onRenameEnd = (entry: ViewEntry, end: RenameEnd) => {
    const at = order.position(entryId(entry));
    const neighbour = at === undefined || end.next === 0 ? undefined : entries[at + end.next];
    views.setRenaming(tab.id, null);
    if (end.kind === "commit") void commitRename(app, paneId, tab, entry, end.name);
    if (neighbour) startRename(neighbour);
    else focusList();
  };
  const onRenameEndRef = useRef(onRenameEnd);
  useLayoutEffect(() => {
    onRenameEndRef.current = onRenameEnd;
  });
  const stableRenameEnd = useCallback((entry: ViewEntry, end: RenameEnd) => onRenameEndRef.current(entry, end), []);

  const dismiss = (): boolean => {
    if (filterText !== "") {
      setFilterText("");
      return true;
    }
    if (quick.open || isQuickFilterActive(quick.value)) {
      clearQuick();
      return true;
    }
    const current = views.tabView(tab.id).selection;
    if (current.selected.length > 0) {
      views.setSelection(tab.id, { selected: [], cursor: current.cursor });
      return true;
    }
    return false;
  };

  const onKeyDown = (event: React.KeyboardEvent<HTMLDivElement>) => {
    if (event.target !== event.currentTarget || event.nativeEvent.isComposing) return;
    const press = keyPressOf(event.nativeEvent);
    const current = views.tabView(tab.id).selection;
    const done = () => {
      event.preventDefault();
      event.stopPropagation();
    };
    if (event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey && !event.ctrlKey && !event.altKey && !event.metaKey)) {
      done();
      return;
    }
    const action = resolve(press, bindings);

    // The view's own keys: the filter first, then type-ahead, then the column layout's folder keys.
    if (filterText !== "") {
      if (event.key === "Backspace" && !event.altKey && !event.metaKey) {
        setFilterText(event.ctrlKey ? withoutLastWord(filterText) : [...filterText].slice(0, -1).join(""));
        return done();
      }
      if (event.key === " " && !event.ctrlKey && !event.metaKey && !event.altKey) {
        setFilterText(`${filterText} `);
        return done();
      }
      if (action === "dismiss") {
        setFilterText("");
        return done();
      }
    }
    const altGraph = press.altGraph === true;
    const printable = [...event.key].length === 1 && !event.metaKey && ((!event.ctrlKey && !event.altKey) || altGraph);
    if (printable && action === null && prefs.keyMode === "standard" && !(event.key === " " && filterText === "")) {
      setFilterText(filterText + event.key);
      return done();
    }
    if (view.viewMode === "columns" && !event.shiftKey && (action === "moveLeft" || action === "moveRight")) {
      if (action === "moveLeft") void openParent(navigator, paneId, tab);
      else if (cursorIndex !== undefined && entries[cursorIndex].is_dir) void openFolder(navigator, paneId, tab, entries[cursorIndex].path);
      return done();
    }

    switch (action) {
      case "open":
        openSelection("default");
        return done();
      case "openInTab":
        openSelection("tab");
        return done();
      case "selectAll":
        select(selectAll(entries, current));
        return done();
      case "invertSelection":
        select(invertSelection(entries, current));
        return done();
      case "selectSameType":
        select(selectSameType(entries, current));
        return done();
      case "rename":
        if (cursorIndex === undefined) return;
        startRename(entries[cursorIndex]);
        return done();
      case "quickFilters":
        views.setQuick(tab.id, quick.open ? null : { ...quick, open: true });
        return done();
      case "dismiss":
        if (dismiss()) done();
        return;
    }
    if (isKeyAction(action)) {
      select(controller.current.move(current, action, modifiersOf(event), shape.steps, shape.page));
      done();
    }
  };

  // Ctrl with the wheel zooms this pane; the page never zooms by itself.
  const wheel = useRef({ sum: 0, direction: 0 });
  const zoomBy = useEffectEvent((step: number) =>
    setPrefs((held: Prefs): PrefsPatch => {
      const currentView = paneView(held, paneId);
      const zoom = Math.min(5, Math.max(0, currentView.zoom + step));
      return { paneViews: { ...held.paneViews, [paneId]: { ...currentView, zoom } } };
    }),
  );
  useEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const onWheel = (event: WheelEvent) => {
      if (!event.ctrlKey) return;
      event.preventDefault();
      const delta = event.deltaMode === 1 ? event.deltaY * 16 : event.deltaY;
      const direction = Math.sign(delta);
      if (direction === 0) return;
      if (direction !== wheel.current.direction) wheel.current = { sum: 0, direction };
      wheel.current.sum += Math.abs(delta);
      while (wheel.current.sum >= WHEEL_STEP) {
        wheel.current.sum = 0;
        zoomBy(direction < 0 ? 1 : -1);
      }
    };
    element.addEventListener("wheel", onWheel, { passive: false });
    return () => element.removeEventListener("wheel", onWheel);
  }, []);

  // List columns.
  const setWidth = (column: ColumnId, width: number | null) =>
    setPrefs((held) => {
      const saved = { ...(held.columnWidths[paneId] ?? {}) };
      if (width === null) delete saved[column];
      else saved[column] = width;
      return { columnWidths: { ...held.columnWidths, [paneId]: saved } };
    });
  const fitColumn = (column: ColumnId) => {
    let widest = textWidth(COLUMN_TITLES[column]) + 32;
    for (const entry of entries.slice(0, 512)) {
      const volume = volumeOf(entry, showsComputer ? volumes : undefined);
      const text =
        column === "name" ? entry.name
        : column === "size" ? sizeCell(entry, volume)
        : column === "type" ? typeCell(entry, volume)
        : column === "modified" ? modifiedCell(entry, volume, day)
        : permissionsCell(entry, volume);
      widest = Math.max(widest, textWidth(text) + 24 + (column === "name" ? shape.iconSize + 38 : 0));
    }
    setWidth(column, boundWidth(column, widest));
  };

  // Building the entries near the viewport, and the cursor entry wherever it is. Where the layout is
  // taller than the scroller, the rows are placed where the scaled offset shows them.
  const layoutTop = shape.scroll.toLayout(viewport.top);
  const shift = viewport.top - layoutTop;
  const placed = (rect: Rect): Rect => (shift === 0 ? rect : { ...rect, y: rect.y + shift });
  const [first, last] = shape.built({ ...viewport, top: layoutTop });
  const built: number[] = [];
  for (let index = first; index <= last; index++) built.push(index);
  if (cursorIndex !== undefined && (cursorIndex < first || cursorIndex > last)) built.push(cursorIndex);
  const selectedSet = useMemo(() => new Set(selection.selected), [selection.selected]);
  const marks = useMemo(() => {
    const map = new Map<string, "cut" | "copy">();
    if (clipboard) for (const path of clipboard.paths) map.set(path, clipboard.operation);
    return map;
  }, [clipboard]);
  const domPrefix = `file-${paneId}-`;
  const viewRight = viewport.left + viewport.width;

  const empty =
    entries.length === 0
      ? emptyKind({
          filterText,
          loading: props.loading || tab.loading || tab.needs_listing,
          server: "fine",
          quietConnect: false,
          quickActive: isQuickFilterActive(quick.value),
          location: tab.current_path,
          files: tab.files,
        })
      : null;
  const showHiddenShortcut = shortcutText(bindings, "showHidden", platform);

  return (
    <div className={`file-view file-view--${view.viewMode}`}>
      {quick.open && (
        <QuickFilterBar entries={list.base} value={quick.value} now={day} onValue={(value) => setQuickValue(value)} />
      )}
      <div
        ref={scroller}
        className="file-view__scroller pane__view"
        data-file-view
        tabIndex={0}
        role="listbox"
        aria-label="Files"
        aria-multiselectable="true"
        aria-activedescendant={cursorIndex === undefined ? undefined : `${domPrefix}${cursorIndex}`}
        style={{ overflowX: view.viewMode === "grid" || view.viewMode === "columns" ? "hidden" : "auto", overflowY: view.viewMode === "compact" ? "hidden" : "auto" }}
        onScroll={(event) => {
          const element = event.currentTarget;
          commands.holdThumbnails();
          setViewport((held) => ({ ...held, left: element.scrollLeft, top: element.scrollTop }));
        }}
        onPointerDown={onPointerDown}
        onPointerUp={onPointerUp}
        onDoubleClick={onDoubleClick}
        onAuxClick={onAuxClick}
        onContextMenu={onContextMenu}
        onDragStart={onDragStart}
        onKeyDown={onKeyDown}
      >
        {columns && (
          <div className="file-view__header-slot" style={{ height: LIST_HEADER_HEIGHT }}>
            <ListHeader
              columns={columns.columns}
              shown={prefs.columns}
              total={columns.total}
              scrollLeft={viewport.left}
              sort={sort}
              saved={widths}
              onSort={(key: SortKey) =>
                setPrefs((held) => ({ paneSorts: { ...held.paneSorts, [paneId]: sortAfterClick(paneSort(held, paneId), key) } }))
              }
              onWidth={setWidth}
              onFit={fitColumn}
              onReorder={(column: ListColumn, target: ListColumn) => setPrefs((held) => ({ columns: reorderColumns(held.columns, column, target) }))}
              onToggleColumn={(column: ListColumn) => setPrefs((held) => ({ columns: toggleColumn(held.columns, column) }))}
              onResetWidths={() => setPrefs((held) => ({ columnWidths: { ...held.columnWidths, [paneId]: {} } }))}
            />
          </div>
        )}
        <div className="file-view__content" style={{ width: shape.contentWidth, height: shape.scroll.height }}>
          {built.map((index) => {
            const entry = entries[index];
            const id = order.idAt(index)!;
            return (
              <Item
                key={rowKey(entry)}
                entry={entry}
                id={id}
                domId={`${domPrefix}${index}`}
                index={index}
                setSize={entries.length}
                rect={placed(shape.rect(index))}
                mode={view.viewMode}
                iconSize={shape.iconSize}
                selected={selectedSet.has(id)}
                cursor={selection.cursor === id}
                mark={marks.get(entry.path) ?? null}
                renaming={viewState.renaming === entry.name}
                thumbnails={prefs.thumbnails}
                volume={showsComputer ? volumeOf(entry, volumes) : null}
                columns={columns?.columns ?? null}
                viewRight={viewRight}
                today={day}
                onRenameEnd={stableRenameEnd}
              />
            );
          })}
          {band && (band.x !== band.x0 || band.y !== band.y0) && (() => {
            const rect = bandRect(band);
            return rect.width >= 3 || rect.height >= 3 ? (
              <div className="rubber-band" style={{ left: rect.x, top: rect.y + shift, width: rect.width, height: rect.height }} />
            ) : null;
          })()}
        </div>
        {empty && (
          <EmptyState
            state={empty}
            showHiddenShortcut={showHiddenShortcut}
            onClearFilter={() => {
              setFilterText("");
              focusList();
            }}
            onClearQuick={clearQuick}
            onShowHidden={() => setPrefs({ showHidden: true })}
            onEnterAddress={() => navigator.startEditing(tab.id)}
          />
        )}
      </div>
      {filterText !== "" && (
        <FilterBox
          text={filterText}
          shown={entries.length}
          total={list.total}
          onText={setFilterText}
          onClear={() => setFilterText("")}
          onReturn={(key) => {
            focusList();
            if (key) {
              scroller.current?.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
            }
          }}
        />
      )}
    </div>
  );
}

/** The view actions of the action table: layouts of the active pane. */
export function viewActionTable(setPrefs: (change: (current: Prefs) => PrefsPatch) => void, activePane: () => PaneId) {
  const layout = (viewMode: "grid" | "list" | "compact" | "columns") => () =>
    setPrefs((current) => ({ paneViews: { ...current.paneViews, [activePane()]: { ...paneView(current, activePane()), viewMode } } }));
  return {
    viewGrid: layout("grid"),
    viewList: layout("list"),
    viewCompact: layout("compact"),
    viewColumns: layout("columns"),
  };
}
