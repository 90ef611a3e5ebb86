// The texts file actions show and copy: entries texts, and the four copy-details formats.

import { displayPath, parseLocation } from "../bridge/location";
import { typeLabel } from "../listing/kinds";
import type { ViewEntry } from "../listing/order";
import { countText } from "../listing/texts";
import { placeName } from "../pathbar/rules";
import type { CopyDetailsFormat } from "./types";

/** “name” for one entry, else the count text of the entries with the word. */
export function entriesText(entries: readonly Pick<ViewEntry, "name">[], word = "item"): string {
  return entries.length === 1 ? `“${entries[0].name}”` : countText(entries.length, word);
}

/** A place of the sidebar: its location and the name it shows. */
type NamedPlace = { name: string; path: string };

/**
 * A folder as a notice names it: by the name the sidebar gives the place (`places`), else by its own name in
 * quotation marks; a root by the name of its place ("This computer", a saved server's name).
 */
export function placeText(location: string, places: readonly NamedPlace[] = []): string {
  const place = places.find((each) => each.path === location);
  if (place) return place.name;
  const parsed = parseLocation(location);
  const name = parsed.kind === "local" || parsed.kind === "server" || parsed.kind === "archive" ? parsed.path.replace(/\/+$/, "").split("/").pop() ?? "" : "";
  return name === "" ? placeName(location) : `“${name}”`;
}

/** What a finished copy or move into `destination` says it did with `count` items. */
export function transferredText(operation: "copy" | "cut", count: number, destination: string, places: readonly NamedPlace[] = []): string {
  return `${operation === "copy" ? "Copied" : "Moved"} ${countText(count, "item")} to ${placeText(destination, places)}`;
}

/** A control character (C0, DEL and C1) or the line or paragraph separator. */
function isUnsafe(code: number): boolean {
  return code <= 0x1f || (code >= 0x7f && code <= 0x9f) || code === 0x2028 || code === 0x2029;
}

/** The value, or when it holds a control character or a line or paragraph separator, its JSON string. */
export function safeText(value: string): string {
  if (![...value].some((character) => isUnsafe(character.charCodeAt(0)))) return value;
  return JSON.stringify(value).replace(
    /[\u007f-\u009f\u2028\u2029]/g,
    (character) => `\\u${character.charCodeAt(0).toString(16).padStart(4, "0")}`,
  );
}

const hexEscape = (character: string) => `%${character.charCodeAt(0).toString(16).toUpperCase().padStart(2, "0")}`;

/** The "file:" address of a shown path, percent-encoded in its authority and its path. */
export function markdownAddress(path: string): string {
  let address: string;
  if (/^[A-Za-z]:[\\/]/.test(path)) address = `file:///${path.replace(/\\/g, "/")}`;
  else if (path.startsWith("\\\\")) address = `file://${path.slice(2).replace(/\\/g, "/")}`;
  else if (/^[A-Za-z][A-Za-z0-9+.-]*:\/\//.test(path)) address = path;
  else address = `file://${path.startsWith("/") ? "" : "/"}${path}`;
  const schemeEnd = address.indexOf("://") + 3;
  const scheme = address.slice(0, schemeEnd);
  const rest = address.slice(schemeEnd);
  const slash = rest.indexOf("/");
  const authority = slash < 0 ? rest : rest.slice(0, slash);
  const tail = slash < 0 ? "" : rest.slice(slash);
  const encodedAuthority = encodeURIComponent(authority)
    .replace(/[!'()*]/g, hexEscape)
    .replace(/%3A/g, ":")
    .replace(/%40/g, "@")
    .replace(/%5B/g, "[")
    .replace(/%5D/g, "]");
  const encodedTail = encodeURI(tail).replace(/[?#()[\]<>"'`&]/g, hexEscape);
  return scheme + encodedAuthority + encodedTail;
}

/** "[name](address)", the name's Markdown characters escaped. */
export function markdownLink(name: string, path: string): string {
  const label = safeText(name)
    .replace(/[\\`*_[\]()<>!|]/g, (character) => `\\${character}`)
    .replace(/&/g, "&amp;");
  return `[${label}](${markdownAddress(path)})`;
}

/** One spreadsheet cell: safe text, formula starts defused, quoted when it holds a quote, tab or line end. */
export function tsvCell(value: string): string {
  let cell = safeText(value);
  if (/^\s*[=+\-@]/.test(cell)) cell = `'${cell}`;
  if (/["\t\r\n]/.test(cell)) cell = `"${cell.replace(/"/g, '""')}"`;
  return cell;
}

export const TSV_HEADER = ["Name", "Type", "Size (bytes)", "Modified", "Path"];

function tsvRow(entry: ViewEntry): string {
  const cells = [
    entry.name,
    typeLabel(entry),
    entry.is_dir ? "" : String(entry.size),
    entry.modified === null ? "" : new Date(entry.modified).toISOString(),
    displayPath(entry.path),
  ];
  return cells.map(tsvCell).join("\t");
}

/** The text a copy-details format writes for the entries: one line each, joined by LF. */
export function detailsText(entries: readonly ViewEntry[], format: CopyDetailsFormat): string {
  switch (format) {
    case "names":
      return entries.map((entry) => safeText(entry.name)).join("\n");
    case "paths":
      return entries.map((entry) => safeText(displayPath(entry.path))).join("\n");
    case "markdown":
      return entries.map((entry) => markdownLink(entry.name, displayPath(entry.path))).join("\n");
    case "tsv":
      return [TSV_HEADER.join("\t"), ...entries.map(tsvRow)].join("\n");
  }
}

export const DETAILS_WHAT: Record<CopyDetailsFormat, string> = {
  names: "filenames",
  paths: "paths",
  markdown: "Markdown links",
  tsv: "file details",
};
