// Where every entry of a file view sits, for each layout and zoom: the cells, the index range built
// around the viewport, the arrow steps, the page size and the content size, and how the scroller's offset
// maps to the layout where the layout is taller than a page element may be.

import { ZOOM_SIZES, type ViewMode } from "../prefs/schema";

export const MARGIN = 8;
export const LIST_HEADER_HEIGHT = 31;

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Viewport {
  width: number;
  height: number;
  left: number;
  top: number;
}

export interface Steps {
  up: number;
  down: number;
  left: number;
  right: number;
}

/**
 * The tallest content the view gives its scroller. WebKit stops laying out an element at 33,554,432 px,
 * so a taller layout (a million rows) is shown through a scroller of this height whose offset is scaled.
 */
export const MAX_SCROLL_HEIGHT = 15_000_000;

/** Between the scroller's vertical offset and the layout's: one and the same unless the layout is too tall. */
export interface ScrollMap {
  /** The content height the scroller gets. */
  height: number;
  /** The layout offset shown at the scroller offset `top`. */
  toLayout(top: number): number;
  /** The scroller offset that shows the layout offset `top`. */
  toScroller(top: number): number;
}

/**
 * The map for a layout `height` tall under a header `top` high in a view `view` high: proportional, so
 * that the scroller's first and last offsets show the layout's first and last rows.
 */
export function scrollMap(height: number, top: number, view: number, limit = MAX_SCROLL_HEIGHT): ScrollMap {
  if (height <= limit) return { height, toLayout: (offset) => offset, toScroller: (offset) => offset };
  const layoutEnd = Math.max(0, top + height - view);
  const scrollerEnd = Math.max(1, top + limit - view);
  const scale = layoutEnd / scrollerEnd;
  return {
    height: limit,
    toLayout: (offset) => (offset >= scrollerEnd ? layoutEnd : Math.max(0, offset * scale)),
    toScroller: (offset) => Math.min(scrollerEnd, Math.max(0, offset / scale)),
  };
}

export interface Geometry {
  mode: ViewMode;
  /** Item size: the icon size in grid, else the row height. */
  size: number;
  iconSize: number;
  count: number;
  rect(index: number): Rect;
  /** The inclusive index range of entries whose rectangles can touch `area` (content coordinates). */
  range(area: Rect): [number, number];
  /** The range to build for the viewport: the touching entries widened by the layout's margin rows. */
  built(viewport: Viewport): [number, number];
  steps: Steps;
  page: number;
  contentWidth: number;
  /** The layout's height. */
  contentHeight: number;
  /** The top of the entries' area inside the scroll content (the list header sits above it). */
  top: number;
  /** The scroller's vertical offsets against the layout's. */
  scroll: ScrollMap;
}

export interface GeometryInput {
  mode: ViewMode;
  zoom: number;
  count: number;
  /** The viewport's client width and height. */
  width: number;
  height: number;
  /** The tab shows This PC. */
  volumes: boolean;
  /** The list columns' total width (list layout only). */
  columnsWidth?: number;
}

export function itemSize(mode: ViewMode, zoom: number): number {
  const sizes = ZOOM_SIZES[mode];
  return sizes[Math.min(sizes.length - 1, Math.max(0, Math.round(zoom)))];
}

export function iconSizeOf(mode: ViewMode, size: number): number {
  if (mode === "grid") return size;
  return Math.round((mode === "columns" ? 0.72 : 0.62) * size);
}

const clampIndex = (value: number, count: number) => Math.min(count - 1, Math.max(0, value));

function emptyRange(count: number, first: number, last: number): [number, number] {
  if (count === 0) return [0, -1];
  return [clampIndex(first, count), clampIndex(last, count)];
}

export function gridCell(size: number, volumes: boolean, width: number) {
  const cell = Math.max(Math.round(1.35 * size + 24), volumes ? 180 : 92);
  const height = size + (volumes ? 82 : 58);
  const perLine = Math.max(1, Math.floor((width - 16) / cell));
  const columnWidth = Math.floor((width - 16) / perLine);
  return { cell, height, perLine, columnWidth };
}

export function geometry(input: GeometryInput): Geometry {
  const shape = layout(input);
  return { ...shape, scroll: scrollMap(shape.contentHeight, shape.top, input.height) };
}

function layout(input: GeometryInput): Omit<Geometry, "scroll"> {
  const { mode, count, width: W, height: H, volumes } = input;
  const S = itemSize(mode, input.zoom);
  const iconSize = iconSizeOf(mode, S);
  switch (mode) {
    case "grid": {
      const { height: h, perLine: p, columnWidth: w } = gridCell(S, volumes, W);
      const rows = Math.ceil(count / p);
      const range = (area: Rect): [number, number] => {
        const firstRow = Math.floor((area.y - MARGIN) / h);
        const lastRow = Math.floor((area.y + area.height - MARGIN) / h);
        return emptyRange(count, firstRow * p, lastRow * p + p - 1);
      };
      return {
        mode, size: S, iconSize, count, top: 0,
        rect: (i) => ({ x: MARGIN + (i % p) * w, y: MARGIN + Math.floor(i / p) * h, width: w - 6, height: h - 6 }),
        range,
        built: (view) => {
          const [first, last] = range({ x: 0, y: view.top, width: W, height: view.height });
          return count === 0 ? [0, -1] : emptyRange(count, first - 4 * p, last + 4 * p);
        },
        steps: { up: -p, down: p, left: -1, right: 1 },
        page: p * Math.max(1, Math.floor(H / h)),
        contentWidth: W,
        contentHeight: rows * h + 16,
      };
    }
    case "list": {
      const total = input.columnsWidth ?? W;
      const range = (area: Rect): [number, number] =>
        emptyRange(count, Math.floor((area.y - MARGIN) / S), Math.floor((area.y + area.height - MARGIN) / S));
      return {
        mode, size: S, iconSize, count, top: LIST_HEADER_HEIGHT,
        rect: (i) => ({ x: MARGIN, y: MARGIN + i * S, width: total - 16, height: S - 1 }),
        range,
        built: (view) => {
          const [first, last] = range({ x: 0, y: view.top, width: W, height: Math.max(0, view.height - LIST_HEADER_HEIGHT) });
          return count === 0 ? [0, -1] : emptyRange(count, first - 4, last + 4);
        },
        steps: { up: -1, down: 1, left: 0, right: 0 },
        page: Math.max(1, Math.floor((H - LIST_HEADER_HEIGHT) / S)),
        contentWidth: total,
        contentHeight: count * S + 16,
      };
    }
    case "compact": {
      const d = volumes ? Math.max(44, S) : S;
      const columnWidth = (volumes ? 270 : 230) + 26 * input.zoom;
      const r = Math.max(1, Math.floor((H - 28) / d));
      const columns = Math.ceil(count / r);
      const range = (area: Rect): [number, number] => {
        const firstColumn = Math.floor((area.x - MARGIN) / columnWidth);
        const lastColumn = Math.floor((area.x + area.width - MARGIN) / columnWidth);
        return emptyRange(count, firstColumn * r, lastColumn * r + r - 1);
      };
      return {
        mode, size: S, iconSize, count, top: 0,
        rect: (i) => ({
          x: MARGIN + Math.floor(i / r) * columnWidth,
          y: MARGIN + (i % r) * d,
          width: columnWidth - 6,
          height: d - 2,
        }),
        range,
        built: (view) => {
          const [first, last] = range({ x: view.left, y: 0, width: view.width, height: H });
          return count === 0 ? [0, -1] : emptyRange(count, first - r, last + r);
        },
        steps: { up: -1, down: 1, left: -r, right: r },
        page: r,
        contentWidth: columns * columnWidth + 16,
        contentHeight: H - 12,
      };
    }
    case "columns": {
      const row = volumes ? Math.max(44, S) : S;
      const range = (area: Rect): [number, number] =>
        emptyRange(count, Math.floor((area.y - 4) / row), Math.floor((area.y + area.height - 4) / row));
      return {
        mode, size: row, iconSize, count, top: 0,
        rect: (i) => ({ x: 5, y: 4 + i * row, width: W - 10, height: row - 1 }),
        range,
        built: (view) => {
          const [first, last] = range({ x: 0, y: view.top, width: W, height: view.height });
          return count === 0 ? [0, -1] : emptyRange(count, first - 4, last + 4);
        },
        steps: { up: -1, down: 1, left: 0, right: 0 },
        page: Math.max(1, Math.floor(H / row)),
        contentWidth: W,
        contentHeight: count * row + 8,
      };
    }
  }
}

export function intersects(a: Rect, b: Rect): boolean {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

/** The scroll offsets that bring `rect` into view, or null when it is in view already. */
export function scrollToReveal(rect: Rect, viewport: Viewport, geometryOf: Pick<Geometry, "mode" | "top">): { left: number; top: number } | null {
  let { left, top } = viewport;
  const header = geometryOf.top;
  const margin = 4;
  const visibleHeight = viewport.height - header;
  if (rect.y - margin < top) top = Math.max(0, rect.y - margin);
  else if (rect.y + rect.height + margin > top + visibleHeight) top = rect.y + rect.height + margin - visibleHeight;
  if (geometryOf.mode === "compact") {
    if (rect.x - MARGIN < left) left = Math.max(0, rect.x - MARGIN);
    else if (rect.x + rect.width + MARGIN > left + viewport.width) left = rect.x + rect.width + MARGIN - viewport.width;
  }
  if (left === viewport.left && top === viewport.top) return null;
  return { left, top };
}

// List columns.

export const LIST_COLUMNS = ["size", "type", "modified", "permissions"] as const;
export type ListColumn = (typeof LIST_COLUMNS)[number];
export type ColumnId = "name" | ListColumn;

export const COLUMN_TITLES: Readonly<Record<ColumnId, string>> = {
  name: "Name",
  size: "Size",
  type: "Type",
  modified: "Modified",
  permissions: "Permissions",
};

export const COLUMN_DEFAULTS: Readonly<Record<ColumnId, { width: number; min: number }>> = {
  name: { width: 280, min: 150 },
  size: { width: 92, min: 80 },
  type: { width: 140, min: 80 },
  modified: { width: 160, min: 110 },
  permissions: { width: 104, min: 90 },
};

export const MAX_COLUMN_WIDTH = 1600;

export function boundWidth(column: ColumnId, width: number): number {
  return Math.min(MAX_COLUMN_WIDTH, Math.max(COLUMN_DEFAULTS[column].min, Math.round(width)));
}

export interface ColumnLayout {
  columns: { id: ColumnId; width: number }[];
  total: number;
}

/** The shown columns' widths: saved or default, the name column taking the space left unless set. */
export function columnLayout(shown: readonly ListColumn[], saved: Readonly<Record<string, number>>, viewWidth: number): ColumnLayout {
  const others = shown.map((id) => ({ id: id as ColumnId, width: boundWidth(id, saved[id] ?? COLUMN_DEFAULTS[id].width) }));
  const othersWidth = others.reduce((sum, column) => sum + column.width, 0);
  const name =
    saved.name !== undefined ? boundWidth("name", saved.name) : boundWidth("name", Math.max(280, viewWidth - 36 - othersWidth));
  const columns = [{ id: "name" as ColumnId, width: name }, ...others];
  return { columns, total: Math.max(viewWidth, 36 + name + othersWidth) };
}

/** The shown columns after toggling one: removal keeps the order, adding restores the fixed order. */
export function toggleColumn(shown: readonly ListColumn[], column: ListColumn): ListColumn[] {
  if (shown.includes(column)) return shown.filter((item) => item !== column);
  const wanted = new Set([...shown, column]);
  return LIST_COLUMNS.filter((item) => wanted.has(item));
}

/** Moves `column` to the place of `target`. */
export function reorderColumns(shown: readonly ListColumn[], column: ListColumn, target: ListColumn): ListColumn[] {
  const rest = shown.filter((item) => item !== column);
  const at = rest.indexOf(target);
  if (at < 0 || column === target) return shown.slice();
  const from = shown.indexOf(column);
  const to = shown.indexOf(target);
  rest.splice(from < to ? at + 1 : at, 0, column);
  return rest;
}
