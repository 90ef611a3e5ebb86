// The widths of the list layout's columns: what a column needs to show its title and its cells whole.

import type { ViewEntry } from "../../listing/order";
import { boundWidth, COLUMN_TITLES, type ColumnId } from "../../layout/geometry";
import { modifiedCell, permissionsCell, sizeCell, typeCell, type VolumeRow } from "../texts";

/** Cells past this many entries are not measured: fitting stays quick in a large folder. */
const MEASURED_ENTRIES = 512;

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

/** The mounted volume an entry of This Computer stands for. */
export function volumeOf(entry: ViewEntry, volumes: readonly VolumeRow[] | undefined): VolumeRow | null {
  if (!volumes) return null;
  const plain = entry.path.startsWith("local://") ? entry.path.slice(8) : entry.path;
  return volumes.find((volume) => volume.path === entry.path || volume.path === plain) ?? null;
}

/** The width that shows a column's title and the cells of the first entries whole, within its bounds. */
export function fittedWidth(
  column: ColumnId,
  entries: readonly ViewEntry[],
  volumes: readonly VolumeRow[] | undefined,
  day: number,
  iconSize: number,
): number {
  let widest = textWidth(COLUMN_TITLES[column]) + 32;
  for (const entry of entries.slice(0, MEASURED_ENTRIES)) {
    const volume = volumeOf(entry, volumes);
    const text =
      column === "name" ? entry.name
      : column === "size" ? sizeCell(entry, volume)
      : column === "type" ? typeCell(entry, volume)
      : column === "modified" ? modifiedCell(entry, volume, day)
      : permissionsCell(entry, volume);
    widest = Math.max(widest, textWidth(text) + 24 + (column === "name" ? iconSize + 38 : 0));
  }
  return boundWidth(column, widest);
}
