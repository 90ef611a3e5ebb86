// What the back end answers about items, and the texts the properties dialog and the info view make of it.

import { formatCount, locale } from "../bridge/platform";
import { countText, permissionString, sizeText } from "../listing/texts";

export interface ItemProperties {
  can_edit_permissions: boolean;
  count: number;
  name: string;
  mime: string;
  is_dir: boolean;
  location: string;
  size: number;
  modified: number | null;
  mode: number | null;
  accessed: number | null;
  created: number | null;
  owner: string | null;
  group: string | null;
  link_target: string | null;
}

export interface FolderSize {
  bytes: number;
  files: number;
  dirs: number;
  partial: boolean;
}

/** A volume as the sidebar lists it. */
export interface VolumeFacts {
  name: string;
  path: string;
  device?: string;
  file_system?: string;
  total?: number;
  free: number;
  removable?: boolean;
  kind: string;
}

/** "<size text> (<grouped> bytes)", "At least " first for a partial total, then the counts where they say more. */
export function sizeFact(size: FolderSize, isDir: boolean, inLocale: string = locale): string {
  let text = `${size.partial ? "At least " : ""}${sizeText(size.bytes)} (${formatCount(size.bytes, inLocale)} bytes)`;
  if (size.dirs > 0 || size.files > 1 || isDir) {
    text += ` — ${countText(size.files, "file", inLocale)}, ${countText(size.dirs, "folder", inLocale)}`;
  }
  return text;
}

/** The size text and, from 1,000 bytes on, " · " and the exact count with digit grouping. */
export function sizeWithBytes(bytes: number, inLocale: string = locale): string {
  return bytes >= 1000 ? `${sizeText(bytes)} · ${formatCount(bytes, inLocale)} bytes` : sizeText(bytes);
}

/** The mode's lowest bits in octal, padded to `digits` places. */
export function octalText(mode: number, digits: 3 | 4): string {
  const mask = digits === 4 ? 0o7777 : 0o777;
  return (mode & mask).toString(8).padStart(digits, "0");
}

/** The nine permission letters in three groups, each place with whether it is set. */
export function permissionGroups(mode: number): { letter: string; set: boolean }[][] {
  const letters = permissionString(mode, false).slice(1);
  return [0, 3, 6].map((start) => Array.from(letters.slice(start, start + 3), (letter, offset) => ({ letter: "rwx"[offset], set: letter !== "-" })));
}

const fullFormats = new Map<string, Intl.DateTimeFormat>();

/** The locale's full date with a medium time; "Unknown" when missing. */
export function fullDate(time: number | null | undefined, inLocale: string = locale): string {
  if (time === null || time === undefined) return "Unknown";
  let format = fullFormats.get(inLocale);
  if (!format) {
    format = new Intl.DateTimeFormat(inLocale, { dateStyle: "full", timeStyle: "medium" });
    fullFormats.set(inLocale, format);
  }
  return format.format(time);
}
