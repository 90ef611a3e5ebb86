// The order of a listing: the exact comparison with its tie-breaks, a key sort that reaches the same
// order natively for large lists, and the merge of changed entries into an already sorted list. Entries
// that compare equal keep their listing order, so a list merged batch by batch equals one sorted whole.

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

/**
 * The collation's order of two names that hold only printable ASCII characters, character by character
 * through their ranks and digit runs by value; NaN when a name holds anything else before they differ.
 * Agrees with the collation for such names and costs a fraction of its call.
 */
function asciiOrder(a: string, b: string, ranks: Uint16Array, zero: number): number {
  const lengthA = a.length;
  const lengthB = b.length;
  let i = 0;
  let j = 0;
  while (i < lengthA && j < lengthB) {
    const ca = a.charCodeAt(i);
    const cb = b.charCodeAt(j);
    const digitA = ca >= 48 && ca <= 57;
    const digitB = cb >= 48 && cb <= 57;
    if (digitA && digitB) {
      let endA = i + 1;
      while (endA < lengthA && a.charCodeAt(endA) >= 48 && a.charCodeAt(endA) <= 57) endA++;
      let endB = j + 1;
      while (endB < lengthB && b.charCodeAt(endB) >= 48 && b.charCodeAt(endB) <= 57) endB++;
      while (i < endA && a.charCodeAt(i) === 48) i++;
      while (j < endB && b.charCodeAt(j) === 48) j++;
      if (endA - i !== endB - j) return endA - i < endB - j ? -1 : 1;
      for (; i < endA; i++, j++) {
        const digit = a.charCodeAt(i) - b.charCodeAt(j);
        if (digit !== 0) return digit < 0 ? -1 : 1;
      }
      j = endB;
      continue;
    }
    if (ca < 32 || ca > 126 || cb < 32 || cb > 126) return NaN;
    const rankA = digitA ? zero : ranks[ca - 32];
    const rankB = digitB ? zero : ranks[cb - 32];
    if (rankA !== rankB) return rankA < rankB ? -1 : 1;
    i++;
    j++;
  }
  for (let rest = i; rest < lengthA; rest++) if (a.charCodeAt(rest) < 32 || a.charCodeAt(rest) > 126) return NaN;
  for (let rest = j; rest < lengthB; rest++) if (b.charCodeAt(rest) < 32 || b.charCodeAt(rest) > 126) return NaN;
  const restA = lengthA - i;
  const restB = lengthB - j;
  return restA === restB ? 0 : restA < restB ? -1 : 1;
}

const nameOrders = new WeakMap<Collation, (a: string, b: string) => number>();

/** The collation's comparison of names, through the ASCII path where both names allow it. */
export function nameOrder(collation: Collation = collationFor()): (a: string, b: string) => number {
  let order = nameOrders.get(collation);
  if (!order) {
    const ranks = Uint16Array.from(collation.rankChars, (character) => character.charCodeAt(0));
    const zero = ranks["0".charCodeAt(0) - 32];
    const { compare } = collation;
    order = (a, b) => {
      const fast = asciiOrder(a, b, ranks, zero);
      return fast === fast ? fast : compare(a, b);
    };
    nameOrders.set(collation, order);
  }
  return order;
}

/** The comparison of two sort records under the sort settings. */
export function compareEntries(
  settings: SortSettings,
  collation: Collation = collationFor(),
): (a: SortRecord, b: SortRecord) => number {
  const compare = nameOrder(collation);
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
const PRINTABLE_ASCII = /^[\x20-\x7e]*$/;
const LARGEST_KEY_VALUE = 2 ** 56 - 2;
/** The longest digit run whose length a key's length unit tells exactly. */
const LONGEST_KEYED_DIGITS = 223;

/**
 * Whether the key of a sort name, and of a value when the order has one, orders its entry exactly as the
 * comparison does against every other such key it differs from: a name of printable ASCII too short for
 * a digit run to outgrow its length unit, and a whole value in the keys' range.
 */
function keyIsExact(name: string, value: number | null): boolean {
  if (name.length > LONGEST_KEYED_DIGITS || !PRINTABLE_ASCII.test(name)) return false;
  return value === null || (Number.isInteger(value) && value >= -1 && value <= LARGEST_KEY_VALUE);
}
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
        buffer[out++] = 32 + Math.min(end - start, LONGEST_KEYED_DIGITS);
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

/** The first index in [from, end) for which `before` fails; `before` holds for a prefix of the range. */
function gallopIndex(from: number, end: number, before: (index: number) => boolean): number {
  let low = from;
  let step = 1;
  let high = from;
  while (high < end && before(high)) {
    low = high + 1;
    high = from + step;
    step *= 2;
  }
  high = Math.min(high, end);
  while (low < high) {
    const middle = (low + high) >>> 1;
    if (before(middle)) low = middle + 1;
    else high = middle;
  }
  return low;
}

/** The first index in [from, list.length) whose item does not pass `before`; `before` holds for a prefix. */
function gallop<T>(list: readonly T[], from: number, before: (item: T) => boolean): number {
  return gallopIndex(from, list.length, (index) => before(list[index]));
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
  // Every key in one buffer: key `i` is `units` from `starts[i]` to `starts[i + 1]`.
  const starts = new Uint32Array(n + 1);
  let units = new Uint16Array(Math.max(256, n * 24));
  let at = 0;
  // Whether every key is exact: the keys' order is then the comparison's, and no final pass is needed.
  let exact = true;
  for (let index = 0; index < n; index++) {
    const record = records[index];
    if (exact && !keyIsExact(record.name, numeric ? record.value : null)) exact = false;
    // Every name unit becomes at most two units; digit runs add two more each.
    const needed = 16 + 3 * record.name.length;
    if (at + needed > units.length) {
      const grown = new Uint16Array(Math.max(units.length * 2, at + needed));
      grown.set(units.subarray(0, at));
      units = grown;
    }
    if (settings.foldersFirst) units[at++] = record.entry.is_dir ? 48 : 49;
    if (ranks) at = writeNumber(units, at, ranks.get(record.label)!);
    else if (numeric) at = writeNumber(units, at, record.value + 1);
    at = names.write(units, at, record.name);
    starts[index + 1] = at;
  }
  // A loop of its own over 16-bit units: one comparison reading both this buffer and the merge's bytes
  // made the merge's comparisons slower in the page's engine.
  const keyOrder = (a: number, b: number): number => {
    let i = starts[a];
    const endA = starts[a + 1];
    let j = starts[b];
    const endB = starts[b + 1];
    for (; i < endA && j < endB; i++, j++) {
      const difference = units[i] - units[j];
      if (difference !== 0) return difference;
    }
    return endA - i - (endB - j);
  };
  // Entries that compare equal keep their listing order in both directions: a descending sort reverses
  // the keys' order, so there the later entry comes first. Sorted as indexes through a comparison
  // function, which the engine does faster than it sorts strings without one.
  const order: number[] = [];
  for (let index = 0; index < n; index++) order.push(index);
  if (settings.sortDesc) order.sort((a, b) => keyOrder(a, b) || b - a);
  else order.sort((a, b) => keyOrder(a, b) || a - b);

  const ascending = compareEntries({ ...settings, sortDesc: false }, collation);
  const ordered: SortRecord[] = [];
  for (let index = 0; index < n; index++) ordered.push(records[order[index]]);
  // Entries whose keys are equal are ordered by the comparison.
  let runStart = 0;
  for (let index = 1; index <= n; index++) {
    if (index < n && keyOrder(order[index - 1], order[index]) === 0) continue;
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
      const reversed = head.concat(tail);
      return exact ? reversed : finishByMerging(reversed, compareEntries(settings, collation));
    }
    ordered.reverse();
  }
  return exact ? ordered : finishByMerging(ordered, compareEntries(settings, collation));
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
  if (n < KEY_SORT_MIN || (numeric && hasManyValues(records, Math.sqrt(n)))) {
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
 * The sorted entries with the `removed` entries (by identity) dropped and the `added` ones inserted, each
 * after the last remaining entry that does not compare higher, as a full sort of the listing with the added
 * entries last would place them. Costs a pass over the list and a few comparisons per added entry.
 */
export function mergeSorted(
  sorted: readonly ViewEntry[],
  added: readonly ViewEntry[],
  removed: ReadonlySet<ViewEntry>,
  settings: SortSettings,
  collation: Collation = collationFor(),
): ViewEntry[] {
  const compare = compareEntries(settings, collation);
  const key = settings.sortKey;
  const remaining = removed.size > 0 ? sorted.filter((entry) => !removed.has(entry)) : sorted;
  const incoming = sortRecords(
    added.map((entry) => sortRecord(entry, key)),
    settings,
    collation,
  );
  const out: ViewEntry[] = [];
  let low = 0;
  for (const record of incoming) {
    const end = gallop(remaining, low, (entry) => compare(sortRecord(entry, key), record) <= 0);
    for (let index = low; index < end; index++) out.push(remaining[index]);
    out.push(record.entry);
    low = end;
  }
  for (let index = low; index < remaining.length; index++) out.push(remaining[index]);
  return out;
}

/**
 * The merge keys of a list, packed into one buffer: the key of entry `i` is `units` from `starts[i]` to
 * `starts[i + 1]`, and an empty key is none. Keys compare unit by unit, as strings of their units would.
 * One buffer for every key lets a merge read the keys it compares from a few cache lines, where a string
 * object per entry lay wherever the entry's batch had put it.
 */
export interface PackedKeys {
  units: Uint8Array;
  starts: Uint32Array;
}

/** A sorted list with the merge key of each entry. */
export interface KeyedList {
  entries: ViewEntry[];
  keys: PackedKeys;
}

function hasKey(keys: PackedKeys, index: number): boolean {
  return keys.starts[index + 1] > keys.starts[index];
}

/** The plain order of key `a` of `left` and key `b` of `right`: negative, zero or positive. */
function keyOrder(left: PackedKeys, a: number, right: PackedKeys, b: number): number {
  const leftUnits = left.units;
  const rightUnits = right.units;
  let i = left.starts[a];
  const leftEnd = left.starts[a + 1];
  let j = right.starts[b];
  const rightEnd = right.starts[b + 1];
  for (; i < leftEnd && j < rightEnd; i++, j++) {
    const difference = leftUnits[i] - rightUnits[j];
    if (difference !== 0) return difference;
  }
  return leftEnd - i - (rightEnd - j);
}

/**
 * Merge keys: for an entry whose key is exact (`keyIsExact`), units whose plain order is the comparison's
 * order except where two keys are equal (the comparison then decides); none for other entries, and none in
 * the type order (its ranks depend on the whole list). Keys let a listing
 * that streams in be merged by comparing bytes; they are dropped once it is complete.
 */
export class MergeKeys {
  private readonly names: NameKeys;
  private readonly numeric: boolean;
  private buffer = new Uint16Array(256);

  constructor(private readonly settings: SortSettings, collation: Collation = collationFor()) {
    this.names = new NameKeys(collation);
    this.numeric = settings.sortKey === "size" || settings.sortKey === "modified";
  }

  /** The keys of `entries`, in their order. */
  pack(entries: readonly ViewEntry[]): PackedKeys {
    const starts = new Uint32Array(entries.length + 1);
    let units = new Uint8Array(Math.max(256, entries.length * 24));
    let at = 0;
    for (let index = 0; index < entries.length; index++) {
      const length = this.write(entries[index]);
      if (at + length > units.length) {
        const grown = new Uint8Array(Math.max(units.length * 2, at + length));
        grown.set(units.subarray(0, at));
        units = grown;
      }
      // Every unit of a key is below 256: ranks, digits, the folder flag and the digits of values.
      const buffer = this.buffer;
      for (let unit = 0; unit < length; unit++) units[at + unit] = buffer[unit];
      at += length;
      starts[index + 1] = at;
    }
    return { units, starts };
  }

  /** Writes the key of `entry` at the start of the buffer; answers its length, 0 when it has none. */
  private write(entry: ViewEntry): number {
    const { settings } = this;
    if (settings.sortKey === "type") return 0;
    const name = sortName(entry.name);
    const value = this.numeric ? sortValue(entry, settings.sortKey) : null;
    if (!keyIsExact(name, value)) return 0;
    const needed = 16 + 3 * name.length;
    if (needed > this.buffer.length) this.buffer = new Uint16Array(needed * 2);
    const buffer = this.buffer;
    let at = 0;
    // Descending lists are merged in descending key order: there folders must have the higher flag.
    if (settings.foldersFirst) buffer[at++] = entry.is_dir !== settings.sortDesc ? 48 : 49;
    if (value !== null) at = writeNumber(buffer, at, value + 1);
    return this.names.write(buffer, at, name);
  }
}

/** The keys of a sorted list, for `mergeKeyed`. */
export function keyedList(entries: ViewEntry[], keys: MergeKeys): KeyedList {
  return { entries, keys: keys.pack(entries) };
}

/** The list without the `removed` entries (by identity), with their keys. */
function withoutRemoved(list: KeyedList, removed: ReadonlySet<ViewEntry>): KeyedList {
  const { entries, keys } = list;
  const kept: ViewEntry[] = [];
  const units = new Uint8Array(keys.starts[entries.length]);
  const starts = new Uint32Array(entries.length + 1);
  // The units of the removed entries so far, and the first entry of the run of kept ones not yet copied.
  let shift = 0;
  let runFrom = 0;
  for (let index = 0; index <= entries.length; index++) {
    if (index < entries.length && !removed.has(entries[index])) {
      kept.push(entries[index]);
      starts[kept.length] = keys.starts[index + 1] - shift;
      continue;
    }
    // The end of a run of kept entries: their keys move at once.
    units.set(keys.units.subarray(keys.starts[runFrom], keys.starts[index]), keys.starts[runFrom] - shift);
    if (index < entries.length) {
      shift += keys.starts[index + 1] - keys.starts[index];
      runFrom = index + 1;
    }
  }
  return { entries: kept, keys: { units, starts: starts.subarray(0, kept.length + 1) } };
}

/**
 * The positions of the `removed` entries in the keyed list, ascending: each found by a binary search of the
 * order, then by identity among the entries that tie with it. Null when they are too many to search for
 * one by one, or when one is not where the order puts it.
 */
function removedPositions(
  list: KeyedList,
  removed: ReadonlySet<ViewEntry>,
  keys: MergeKeys,
  direction: number,
  exactOrder: (a: ViewEntry, b: ViewEntry) => number,
): number[] | null {
  const { entries, keys: held } = list;
  if (removed.size > entries.length >>> 5) return null;
  const sought = [...removed];
  const soughtKeys = keys.pack(sought);
  const positions: number[] = [];
  for (let item = 0; item < sought.length; item++) {
    const entry = sought[item];
    const order = (index: number) => {
      if (hasKey(held, index) && hasKey(soughtKeys, item)) {
        const difference = keyOrder(held, index, soughtKeys, item);
        if (difference !== 0) return direction * difference;
      }
      return exactOrder(entries[index], entry);
    };
    let low = gallopIndex(0, entries.length, (index) => order(index) < 0);
    while (low < entries.length && entries[low] !== entry && order(low) === 0) low++;
    if (low === entries.length || entries[low] !== entry) return null;
    positions.push(low);
  }
  return positions.sort((a, b) => a - b);
}

/**
 * `mergeSorted` over a keyed list: the same result, comparing key bytes wherever both entries have keys
 * that differ. Costs a pass over the list, a sort of the added entries and a few comparisons for each of
 * them.
 */
export function mergeKeyed(
  sorted: KeyedList,
  added: readonly ViewEntry[],
  removed: ReadonlySet<ViewEntry>,
  settings: SortSettings,
  keys: MergeKeys,
  collation: Collation = collationFor(),
): KeyedList {
  const exact = compareEntries(settings, collation);
  const sortKey = settings.sortKey;
  const direction = settings.sortDesc ? -1 : 1;
  const exactOrder = (a: ViewEntry, b: ViewEntry) => exact(sortRecord(a, sortKey), sortRecord(b, sortKey));

  // A few removed entries are found by searching the order; a pass over the whole list to find them costs
  // as much as the merge itself.
  const found = removed.size > 0 ? removedPositions(sorted, removed, keys, direction, exactOrder) : [];
  const { entries, keys: held } = found === null ? withoutRemoved(sorted, removed) : sorted;
  const skipped = found ?? [];
  const incoming = keys.pack(added);
  const order = incomingOrder(added, incoming, direction, exactOrder);

  let skippedUnits = 0;
  for (const index of skipped) skippedUnits += held.starts[index + 1] - held.starts[index];
  const count = entries.length - skipped.length + added.length;
  const outEntries: ViewEntry[] = new Array(count);
  const outUnits = new Uint8Array(held.starts[entries.length] - skippedUnits + incoming.starts[added.length]);
  const outStarts = new Uint32Array(count + 1);
  let written = 0;
  let writtenUnits = 0;
  /** Copies the held entries from `from` up to `to` with their keys. */
  const copyRun = (from: number, to: number) => {
    if (to <= from) return;
    const shift = writtenUnits - held.starts[from];
    outUnits.set(held.units.subarray(held.starts[from], held.starts[to]), writtenUnits);
    for (let index = from; index < to; index++) {
      outEntries[written++] = entries[index];
      outStarts[written] = held.starts[index + 1] + shift;
    }
    writtenUnits = held.starts[to] + shift;
  };
  /** `copyRun` leaving out the removed entries it passes. */
  let skip = 0;
  const copyHeld = (from: number, to: number) => {
    for (; skip < skipped.length && skipped[skip] < to; skip++) {
      copyRun(from, skipped[skip]);
      from = skipped[skip] + 1;
    }
    copyRun(from, to);
  };

  let item = 0;
  // Whether the held entry at `index` comes before the added entry `item` (or ties with it).
  const before = (index: number) => {
    if (hasKey(held, index) && hasKey(incoming, item)) {
      const difference = keyOrder(held, index, incoming, item);
      if (difference !== 0) return direction * difference < 0;
    }
    return exactOrder(entries[index], added[item]) <= 0;
  };
  let next = 0;
  for (let position = 0; position < order.length; position++) {
    item = order[position];
    // The first held entry that comes after, searched from the last insertion.
    const low = gallopIndex(next, entries.length, before);
    copyHeld(next, low);
    outEntries[written++] = added[item];
    outUnits.set(incoming.units.subarray(incoming.starts[item], incoming.starts[item + 1]), writtenUnits);
    writtenUnits += incoming.starts[item + 1] - incoming.starts[item];
    outStarts[written] = writtenUnits;
    next = low;
  }
  copyHeld(next, entries.length);
  return { entries: outEntries, keys: { units: outUnits, starts: outStarts } };
}

/**
 * The indexes of the added entries in merge order. With keys for all of them, the keys sort the indexes
 * with the listing order breaking ties, then each run of equal keys is ordered by the comparison;
 * otherwise the comparison decides wherever two entries lack keys that differ.
 */
function incomingOrder(
  added: readonly ViewEntry[],
  incoming: PackedKeys,
  direction: number,
  exactOrder: (a: ViewEntry, b: ViewEntry) => number,
): number[] {
  const count = added.length;
  const order: number[] = [];
  let keyless = false;
  for (let index = 0; index < count; index++) {
    order.push(index);
    if (!hasKey(incoming, index)) keyless = true;
  }
  if (keyless || count < 64) {
    return order.sort((a, b) => {
      if (hasKey(incoming, a) && hasKey(incoming, b)) {
        const difference = keyOrder(incoming, a, incoming, b);
        if (difference !== 0) return direction * difference;
      }
      return exactOrder(added[a], added[b]);
    });
  }
  // A comparison function: the engine sorts numbers through it faster than it sorts strings without one.
  order.sort((a, b) => direction * keyOrder(incoming, a, incoming, b) || a - b);
  let start = 0;
  for (let index = 1; index <= count; index++) {
    if (index < count && keyOrder(incoming, order[index], incoming, order[start]) === 0) continue;
    if (index - start > 1) {
      const run = order.slice(start, index).sort((a, b) => exactOrder(added[a], added[b]));
      for (let offset = 0; offset < run.length; offset++) order[start + offset] = run[offset];
    }
    start = index;
  }
  return order;
}

/** The entries that left a listing and those that came into it; rows are told apart by identity. */
export interface ListingChanges {
  added: FileMeta[];
  removed: FileMeta[];
}

/**
 * What changed between two listings, walked in order: a cursor follows the new listing; the same object
 * at the cursor advances it; another object with the same path there advances it too, the old one counting
 * as removed and the new one as added; any other old entry counts as removed, and the new entries from the
 * cursor on count as added. With `removedAtMost`, null as soon as more entries than that count as removed
 * (at once when the new listing is that much shorter): a caller that would then start anew does not walk a
 * listing that was left.
 */
export function listingChanges(previous: readonly FileMeta[], next: readonly FileMeta[]): ListingChanges;
export function listingChanges(previous: readonly FileMeta[], next: readonly FileMeta[], removedAtMost: number): ListingChanges | null;
export function listingChanges(previous: readonly FileMeta[], next: readonly FileMeta[], removedAtMost = Infinity): ListingChanges | null {
  // Each new entry stands for one old entry at most: the others count as removed whatever they hold.
  if (previous.length - next.length > removedAtMost) return null;
  const added: FileMeta[] = [];
  const removed: FileMeta[] = [];
  let cursor = 0;
  for (const old of previous) {
    const candidate = next[cursor];
    if (candidate === old) {
      cursor += 1;
      continue;
    }
    if (candidate !== undefined && candidate.path === old.path) {
      added.push(candidate);
      cursor += 1;
    }
    removed.push(old);
    if (removed.length > removedAtMost) return null;
  }
  for (let index = cursor; index < next.length; index++) added.push(next[index]);
  return { added, removed };
}
