// The order of a listing: the exact comparison with its tie-breaks, a key sort that reaches the same
// order natively for large lists, and the merge of a few changed entries into an already sorted list.

import type { FileMeta } from "../bridge/types";
import type { PaneSort, SortKey } from "../prefs/schema";
import { collationFor, type Collation } from "./collation";
import { typeLabel } from "./kinds";

/** An entry as the views show it: a listing entry, with its tags and its search hit's reference. */
export interface ViewEntry extends FileMeta {
  tags?: string[];
  reference?: string;
}

export type SortSettings = PaneSort;

export interface SortRecord {
  entry: ViewEntry;
  /** The name with one leading "." removed. */
  name: string;
  /** The type label, only when sorting by type. */
  label: string;
  value: number;
}

export function sortName(name: string): string {
  return name.startsWith(".") ? name.slice(1) : name;
}

export function sortValue(entry: FileMeta, key: SortKey): number {
  if (key === "size") return entry.is_dir ? (entry.child_count ?? -1) : entry.size;
  if (key === "modified") return entry.modified ?? 0;
  return 0;
}

export function sortRecord(entry: ViewEntry, key: SortKey): SortRecord {
  return {
    entry,
    name: sortName(entry.name),
    label: key === "type" ? typeLabel(entry) : "",
    value: sortValue(entry, key),
  };
}

function codeUnitOrder(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

/** The comparison of two sort records under the sort settings. */
export function compareEntries(
  settings: SortSettings,
  collation: Collation = collationFor(),
): (a: SortRecord, b: SortRecord) => number {
  const { compare } = collation;
  const sign = settings.sortDesc ? -1 : 1;
  const key = settings.sortKey;
  return (a, b) => {
    if (settings.foldersFirst && a.entry.is_dir !== b.entry.is_dir) return a.entry.is_dir ? -1 : 1;
    let result = 0;
    if (key === "type") result = a.label === b.label ? 0 : compare(a.label, b.label);
    else if (key === "size" || key === "modified") result = a.value - b.value;
    if (result === 0) result = compare(a.name, b.name);
    if (result === 0) result = codeUnitOrder(a.entry.path, b.entry.path);
    return sign * Math.sign(result);
  };
}

const KEY_SORT_MIN = 512;
const KEY_SORT_LIMIT = 16_777_216;
const NUMBER_LIMIT = 2 ** 56;

/** Writes a rank or value as 8 big-endian base-128 digits, each the character with code 128 + digit. */
function writeNumber(buffer: Uint16Array, at: number, value: number): number {
  let rest = Math.min(NUMBER_LIMIT, Math.max(0, Math.floor(value)));
  for (let index = 7; index >= 0; index--) {
    const digit = rest % 128;
    buffer[at + index] = 128 + digit;
    rest = (rest - digit) / 128;
  }
  return at + 8;
}

/** Translates names into code units whose plain order follows the collation for most names. */
class NameKeys {
  private readonly other = new Map<number, readonly number[]>();
  private readonly ranks: Uint16Array;
  private readonly zero: number;

  constructor(collation: Collation) {
    this.ranks = Uint16Array.from(collation.rankChars, (character) => character.charCodeAt(0));
    this.zero = this.ranks["0".charCodeAt(0) - 32];
  }

  /** Writes the key of `name` at `at`; answers the position after it. */
  write(buffer: Uint16Array, at: number, name: string): number {
    const ranks = this.ranks;
    const length = name.length;
    let out = at;
    let index = 0;
    while (index < length) {
      const code = name.charCodeAt(index);
      if (code >= 48 && code <= 57) {
        let end = index + 1;
        while (end < length && name.charCodeAt(end) >= 48 && name.charCodeAt(end) <= 57) end++;
        let start = index;
        while (start < end && name.charCodeAt(start) === 48) start++;
        buffer[out++] = this.zero;
        buffer[out++] = 32 + Math.min(end - start, 223);
        for (let digit = start; digit < end; digit++) buffer[out++] = name.charCodeAt(digit);
        index = end;
      } else if (code >= 32 && code <= 126) {
        buffer[out++] = ranks[code - 32];
        index += 1;
      } else {
        const point = name.codePointAt(index)!;
        for (const unit of this.translate(point)) buffer[out++] = unit;
        index += point > 0xffff ? 2 : 1;
      }
    }
    return out;
  }

  private translate(point: number): readonly number[] {
    let found = this.other.get(point);
    if (found === undefined) {
      const base = String.fromCodePoint(point).normalize("NFD").replace(/[\u0300-\u036f]/g, "");
      if (base.length > 0 && /^[\x20-\x7e]+$/.test(base)) {
        found = Array.from(base, (character) => this.ranks[character.charCodeAt(0) - 32]);
      } else {
        const shifted = String.fromCodePoint(Math.min(0x10ffff, 256 + point));
        found = Array.from({ length: shifted.length }, (_, index) => shifted.charCodeAt(index));
      }
      this.other.set(point, found);
    }
    return found;
  }
}

/** Two keys equal apart from their last three units (the position). */
function sameKey(a: string, b: string): boolean {
  if (a.length !== b.length) return false;
  for (let index = a.length - 4; index >= 0; index--) if (a.charCodeAt(index) !== b.charCodeAt(index)) return false;
  return true;
}

function hasManyValues(records: readonly SortRecord[], bound: number): boolean {
  const seen = new Set<number>();
  for (const record of records) {
    seen.add(record.value);
    if (seen.size > bound) return true;
  }
  return false;
}

function typeRanks(records: readonly SortRecord[], collation: Collation): Map<string, number> {
  const labels = [...new Set(records.map((record) => record.label))].sort(collation.compare);
  const ranks = new Map<string, number>();
  let rank = 0;
  labels.forEach((label, index) => {
    if (index > 0 && collation.compare(labels[index - 1], label) !== 0) rank += 1;
    ranks.set(label, rank);
  });
  return ranks;
}

/** The first index in [from, list.length) whose item does not pass `before`; `before` holds for a prefix. */
function gallop<T>(list: readonly T[], from: number, before: (item: T) => boolean): number {
  let low = from;
  let step = 1;
  let high = from;
  while (high < list.length && before(list[high])) {
    low = high + 1;
    high = from + step;
    step *= 2;
  }
  high = Math.min(high, list.length);
  while (low < high) {
    const middle = (low + high) >>> 1;
    if (before(list[middle])) low = middle + 1;
    else high = middle;
  }
  return low;
}

/**
 * Merges two neighbouring ascending runs; the earlier run wins ties. Stretches that stay in one run are
 * found by galloping, so runs that are nearly in order cost few comparisons.
 */
function mergeRuns<T>(left: T[], right: T[], compare: (a: T, b: T) => number): T[] {
  const out: T[] = [];
  let i = 0;
  let j = 0;
  while (i < left.length && j < right.length) {
    const pivot = right[j];
    const leftEnd = gallop(left, i, (item) => compare(item, pivot) <= 0);
    for (; i < leftEnd; i++) out.push(left[i]);
    if (i >= left.length) break;
    const head = left[i];
    const rightEnd = gallop(right, j, (item) => compare(item, head) < 0);
    for (; j < rightEnd; j++) out.push(right[j]);
  }
  for (; i < left.length; i++) out.push(left[i]);
  for (; j < right.length; j++) out.push(right[j]);
  return out;
}

/** The final pass: cuts the list into ascending runs and merges them, or sorts again when there are many. */
function finishByMerging(records: SortRecord[], compare: (a: SortRecord, b: SortRecord) => number): SortRecord[] {
  const runs: SortRecord[][] = [];
  let start = 0;
  for (let index = 1; index < records.length; index++) {
    if (compare(records[index - 1], records[index]) > 0) {
      runs.push(records.slice(start, index));
      start = index;
    }
  }
  if (runs.length === 0) return records;
  runs.push(records.slice(start));
  if (runs.length > records.length / 8) return records.sort(compare);
  let current = runs;
  while (current.length > 1) {
    const next: SortRecord[][] = [];
    for (let index = 0; index < current.length; index += 2) {
      next.push(index + 1 < current.length ? mergeRuns(current[index], current[index + 1], compare) : current[index]);
    }
    current = next;
  }
  return current[0];
}

function keySort(records: SortRecord[], settings: SortSettings, collation: Collation): SortRecord[] {
  const n = records.length;
  const names = new NameKeys(collation);
  const ranks = settings.sortKey === "type" ? typeRanks(records, collation) : null;
  const numeric = settings.sortKey === "size" || settings.sortKey === "modified";
  const keys = new Array<string>(n);
  let buffer = new Uint16Array(256);
  for (let index = 0; index < n; index++) {
    const record = records[index];
    // Every name unit becomes at most two units; digit runs add two more each.
    const needed = 16 + 3 * record.name.length;
    if (needed > buffer.length) buffer = new Uint16Array(needed * 2);
    let at = 0;
    if (settings.foldersFirst) buffer[at++] = record.entry.is_dir ? 48 : 49;
    if (ranks) at = writeNumber(buffer, at, ranks.get(record.label)!);
    else if (numeric) at = writeNumber(buffer, at, record.value + 1);
    at = names.write(buffer, at, record.name);
    buffer[at++] = 0;
    buffer[at++] = (index >> 16) & 255;
    buffer[at++] = (index >> 8) & 255;
    buffer[at++] = index & 255;
    keys[index] = String.fromCharCode.apply(null, buffer.subarray(0, at) as unknown as number[]);
  }
  keys.sort();

  const ascending = compareEntries({ ...settings, sortDesc: false }, collation);
  const ordered = new Array<SortRecord>(n);
  for (let index = 0; index < n; index++) {
    const key = keys[index];
    const length = key.length;
    ordered[index] = records[(key.charCodeAt(length - 3) << 16) | (key.charCodeAt(length - 2) << 8) | key.charCodeAt(length - 1)];
  }
  // Entries whose keys are equal (apart from their position) are ordered by the comparison.
  let runStart = 0;
  for (let index = 1; index <= n; index++) {
    if (index < n && sameKey(keys[index - 1], keys[index])) continue;
    if (index - runStart > 1) {
      const run = ordered.slice(runStart, index).sort(ascending);
      for (let offset = 0; offset < run.length; offset++) ordered[runStart + offset] = run[offset];
    }
    runStart = index;
  }

  if (settings.sortDesc) {
    if (settings.foldersFirst) {
      let folders = 0;
      while (folders < n && ordered[folders].entry.is_dir) folders++;
      const head = ordered.slice(0, folders).reverse();
      const tail = ordered.slice(folders).reverse();
      return finishByMerging(head.concat(tail), compareEntries(settings, collation));
    }
    ordered.reverse();
  }
  return finishByMerging(ordered, compareEntries(settings, collation));
}

/** The records of `entries` in the exact order of the comparison. */
export function sortRecords(
  records: SortRecord[],
  settings: SortSettings,
  collation: Collation = collationFor(),
): SortRecord[] {
  const n = records.length;
  const compare = compareEntries(settings, collation);
  const numeric = settings.sortKey === "size" || settings.sortKey === "modified";
  if (n < KEY_SORT_MIN || n >= KEY_SORT_LIMIT || (numeric && hasManyValues(records, Math.sqrt(n)))) {
    return records.slice().sort(compare);
  }
  return keySort(records, settings, collation);
}

export function sortEntries(
  entries: readonly ViewEntry[],
  settings: SortSettings,
  collation: Collation = collationFor(),
): ViewEntry[] {
  const records = entries.map((entry) => sortRecord(entry, settings.sortKey));
  return sortRecords(records, settings, collation).map((record) => record.entry);
}

/**
 * The sorted records with the removed paths dropped and the added entries inserted, each before the first
 * remaining entry that does not compare lower.
 */
export function mergeSortedRecords(
  sorted: readonly SortRecord[],
  added: readonly ViewEntry[],
  removed: ReadonlySet<string>,
  settings: SortSettings,
  collation: Collation = collationFor(),
): SortRecord[] {
  const compare = compareEntries(settings, collation);
  const remaining = removed.size > 0 ? sorted.filter((record) => !removed.has(record.entry.path)) : sorted;
  const incoming = added.map((entry) => sortRecord(entry, settings.sortKey)).sort(compare);
  const out: SortRecord[] = [];
  let low = 0;
  for (const record of incoming) {
    let high = remaining.length;
    let start = low;
    while (start < high) {
      const middle = (start + high) >>> 1;
      if (compare(remaining[middle], record) < 0) start = middle + 1;
      else high = middle;
    }
    for (let index = low; index < start; index++) out.push(remaining[index]);
    out.push(record);
    low = start;
  }
  for (let index = low; index < remaining.length; index++) out.push(remaining[index]);
  return out;
}

export function mergeSorted(
  sorted: readonly ViewEntry[],
  added: readonly ViewEntry[],
  removed: Iterable<string>,
  settings: SortSettings,
  collation: Collation = collationFor(),
): ViewEntry[] {
  const records = sorted.map((entry) => sortRecord(entry, settings.sortKey));
  return mergeSortedRecords(records, added, new Set(removed), settings, collation).map((record) => record.entry);
}

function sameEntry(a: FileMeta, b: FileMeta): boolean {
  return (
    a.name === b.name &&
    a.is_dir === b.is_dir &&
    a.is_symlink === b.is_symlink &&
    a.hidden === b.hidden &&
    a.size === b.size &&
    a.modified === b.modified &&
    a.mode === b.mode &&
    a.child_count === b.child_count
  );
}

export interface ListingChanges {
  added: FileMeta[];
  removed: string[];
}

/**
 * What changed between two listings, walked in order: a cursor follows the new listing; an old entry
 * found at the cursor advances it (counting as removed and added when any field differs), any other old
 * entry counts as removed, and the new entries from the cursor on count as added.
 */
export function listingChanges(previous: readonly FileMeta[], next: readonly FileMeta[]): ListingChanges {
  const added: FileMeta[] = [];
  const removed: string[] = [];
  let cursor = 0;
  for (const old of previous) {
    const candidate = next[cursor];
    if (candidate !== undefined && candidate.path === old.path) {
      if (candidate !== old && !sameEntry(old, candidate)) {
        removed.push(old.path);
        added.push(candidate);
      }
      cursor += 1;
    } else {
      removed.push(old.path);
    }
  }
  for (let index = cursor; index < next.length; index++) added.push(next[index]);
  return { added, removed };
}
