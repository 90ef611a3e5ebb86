// Cell texts and descriptions of entries in the file views.

import type { ViewEntry } from "../listing/order";
import { typeLabel, volumeLabel } from "../listing/kinds";
import { capacityText, countText, dateText, permissionString, sizeText } from "../listing/texts";

export interface VolumeRow {
  name: string;
  path: string;
  kind: string;
  total?: number;
  free: number;
}

export function sizeCell(entry: ViewEntry, volume: VolumeRow | null): string {
  if (volume) return capacityText(volume.free, volume.total ?? 0);
  if (entry.is_dir) return entry.child_count === null ? "—" : countText(entry.child_count, "item");
  return sizeText(entry.size);
}

export function typeCell(entry: ViewEntry, volume: VolumeRow | null): string {
  return volume ? volumeLabel(volume.kind) : typeLabel(entry);
}

export function modifiedCell(entry: ViewEntry, volume: VolumeRow | null, now: number): string {
  return volume ? "—" : dateText(entry.modified, now);
}

export function permissionsCell(entry: ViewEntry, volume: VolumeRow | null): string {
  return volume ? "—" : permissionString(entry.mode, entry.is_dir);
}

/** The accessible description: type, size, "Hidden" and the tags, joined with ". ". */
export function entryDescription(entry: ViewEntry, volume: VolumeRow | null): string {
  const parts = [typeCell(entry, volume)];
  if (volume) parts.push(capacityText(volume.free, volume.total ?? 0));
  else if (!entry.is_dir) parts.push(sizeText(entry.size));
  else if (entry.child_count !== null) parts.push(countText(entry.child_count, "item"));
  if (entry.hidden) parts.push("Hidden");
  if (entry.tags && entry.tags.length > 0) parts.push(`Tags: ${entry.tags.join(", ")}`);
  return parts.join(". ");
}
