// Listings in compact form. A listing message arrives as bytes (the layout is in bridge/types.ts) and is
// kept in columns: one batch holds its entries' sizes, times, modes, child counts and kinds in typed arrays
// and their names in one string table, and each row the view shows is a small record that reads its
// batch. Names are not stored one by one: a row cuts its name from the batch's string table when asked,
// so a listing holds no string per entry beyond the rows the page reads. Paths are not stored either: most
// are the batch's folder followed by the name, and the few others are kept apart. Batches never change, so
// a row keeps its values for its life; a message that replaces rows brings a new batch with new rows. A
// batch can write its message again, so another reader can be given a listing whose bytes were handed on.

import type { FileMeta, ListingHead } from "./types";

/** The version of the listing bytes this reader takes. */
export const LISTING_BYTES_VERSION = 1;

const FOLDER = 1;
const LINK = 2;
const HIDDEN = 4;
const MODE_KNOWN = 8;
const CHILD_COUNT_KNOWN = 16;
const INCOMPLETE_UPLOAD = 32;

/** The entries of one listing message. */
export class ListingBatch {
  constructor(
    /** Every name of the batch, one after the other. */
    private readonly nameTable: string,
    /** Where each name starts in the table, in UTF-16 units, and where the last one ends. */
    private readonly nameStarts: Uint32Array,
    /** The folder part shared by the paths not given apart. */
    readonly base: string,
    /** The paths given in full, by index; none when every path is the base and the name. */
    readonly paths: ReadonlyMap<number, string> | null,
    readonly sizes: Float64Array,
    /** Milliseconds since 1970; NaN when unknown. */
    readonly modified: Float64Array,
    readonly modes: Uint32Array,
    readonly childCounts: Uint32Array,
    readonly flags: Uint8Array,
  ) {}

  get length(): number {
    return this.nameStarts.length - 1;
  }

  /** The name of the entry at `index`. */
  name(index: number): string {
    return this.nameTable.slice(this.nameStarts[index], this.nameStarts[index + 1]);
  }

  /** Whether the entry at `index` has the name `name`, told without cutting its name out. */
  hasName(index: number, name: string): boolean {
    const start = this.nameStarts[index];
    return this.nameStarts[index + 1] - start === name.length && this.nameTable.startsWith(name, start);
  }

  /**
   * The message of this batch under `head` in the layout it was read from, made anew: for a reader that
   * is given the listing after the bytes it came in were handed on.
   */
  encode(head: ListingHead): ArrayBuffer {
    const count = this.length;
    const headBytes = encoder.encode(JSON.stringify({ ...head, entries: [] }));
    const baseBytes = encoder.encode(this.base);
    const nameBytes = encoder.encode(this.nameTable.slice(0, this.nameStarts[count]));
    const nameUnits = new Uint32Array(count);
    for (let index = 0; index < count; index++) nameUnits[index] = this.nameStarts[index + 1] - this.nameStarts[index];
    const pathUnits = new Uint32Array(count);
    let given = "";
    // Set by ascending index when read, so the paths come out in the order the layout gives them.
    for (const [index, path] of this.paths ?? []) {
      pathUnits[index] = path.length;
      given += path;
    }
    const pathBytes = encoder.encode(given);
    const countAt = align(8 + headBytes.length, 4);
    const columnsAt = align(countAt + 16, 8);
    const textAt = columnsAt + count * ENTRY_COLUMN_BYTES;
    const buffer = new ArrayBuffer(textAt + baseBytes.length + nameBytes.length + pathBytes.length);
    const view = new DataView(buffer);
    const bytes = new Uint8Array(buffer);
    view.setUint32(0, LISTING_BYTES_VERSION, true);
    view.setUint32(4, headBytes.length, true);
    bytes.set(headBytes, 8);
    [count, baseBytes.length, nameBytes.length, pathBytes.length].forEach((value, index) => view.setUint32(countAt + 4 * index, value, true));
    let at = columnsAt;
    for (const column of [this.sizes, this.modified, this.modes, this.childCounts, nameUnits, pathUnits, this.flags]) {
      bytes.set(new Uint8Array(column.buffer, column.byteOffset, column.byteLength), at);
      at += column.byteLength;
    }
    for (const text of [baseBytes, nameBytes, pathBytes]) {
      bytes.set(text, at);
      at += text.length;
    }
    return buffer;
  }

  /** The rows of the batch, made once each. */
  rows(): ListingRow[] {
    const rows = new Array<ListingRow>(this.length);
    for (let index = 0; index < rows.length; index++) rows[index] = new ListingRow(this, index);
    return rows;
  }
}

/** One entry of a batch, read as a FileMeta. */
export class ListingRow implements FileMeta {
  constructor(
    /** The batch the row reads, and its index there. */
    readonly batch: ListingBatch,
    readonly index: number,
  ) {}

  get name(): string {
    return this.batch.name(this.index);
  }
  /** `name === this.name`, for searches that look at many rows. */
  hasName(name: string): boolean {
    return this.batch.hasName(this.index, name);
  }
  get path(): string {
    return this.batch.paths?.get(this.index) ?? this.batch.base + this.name;
  }
  get is_dir(): boolean {
    return (this.batch.flags[this.index] & FOLDER) !== 0;
  }
  get is_symlink(): boolean {
    return (this.batch.flags[this.index] & LINK) !== 0;
  }
  get hidden(): boolean {
    return (this.batch.flags[this.index] & HIDDEN) !== 0;
  }
  get size(): number {
    return this.batch.sizes[this.index];
  }
  get modified(): number | null {
    const value = this.batch.modified[this.index];
    return Number.isNaN(value) ? null : value;
  }
  get mode(): number | null {
    return this.batch.flags[this.index] & MODE_KNOWN ? this.batch.modes[this.index] : null;
  }
  get child_count(): number | null {
    return this.batch.flags[this.index] & CHILD_COUNT_KNOWN ? this.batch.childCounts[this.index] : null;
  }
  get incomplete_upload(): boolean {
    return (this.batch.flags[this.index] & INCOMPLETE_UPLOAD) !== 0;
  }

  /** The plain record, for whatever copies or sends rows. */
  toJSON(): FileMeta {
    return plainEntry(this);
  }
}

/** Whether `entry` has the name `name`; a compact row tells it without making its name. */
export function hasName(entry: FileMeta, name: string): boolean {
  return entry instanceof ListingRow ? entry.hasName(name) : entry.name === name;
}

/** A plain object with the fields of `entry`: own properties, which spreading and copying keep. */
export function plainEntry(entry: FileMeta): FileMeta {
  return {
    name: entry.name,
    path: entry.path,
    is_dir: entry.is_dir,
    is_symlink: entry.is_symlink,
    hidden: entry.hidden,
    size: entry.size,
    modified: entry.modified,
    mode: entry.mode,
    child_count: entry.child_count,
    ...(entry.incomplete_upload ? { incomplete_upload: true } : {}),
  };
}

const decoder = new TextDecoder();
const encoder = new TextEncoder();
/** The bytes of one entry's columns: size, time, mode, child count, name and path units, flags. */
const ENTRY_COLUMN_BYTES = 8 + 8 + 4 + 4 + 4 + 4 + 1;

/** Where each string of the given UTF-16 lengths starts in their table, and where the last one ends. */
function starts(units: Uint32Array): Uint32Array {
  const out = new Uint32Array(units.length + 1);
  for (let index = 0; index < units.length; index++) out[index + 1] = out[index] + units[index];
  return out;
}

const align = (offset: number, to: number) => Math.ceil(offset / to) * to;

/**
 * Reads one listing message: its head and its entries. Throws on bytes of another layout. With `kept`
 * (the caller keeps the bytes, unchanged, as long as the batch) the batch reads its columns from them;
 * otherwise it copies exactly the columns, so the message's own buffer can go.
 */
export function decodeListingMessage(buffer: ArrayBuffer, kept = false): { head: ListingHead; entries: ListingBatch } {
  const view = new DataView(buffer);
  const version = view.getUint32(0, true);
  if (version !== LISTING_BYTES_VERSION) throw new Error(`Unknown listing message version ${version}`);
  const headLength = view.getUint32(4, true);
  const head = JSON.parse(decoder.decode(new Uint8Array(buffer, 8, headLength))) as ListingHead;
  let at = align(8 + headLength, 4);
  const count = view.getUint32(at, true);
  const baseBytes = view.getUint32(at + 4, true);
  const nameBytes = view.getUint32(at + 8, true);
  const pathBytes = view.getUint32(at + 12, true);
  at = align(at + 16, 8);
  const own = <T extends { slice(): T }>(column: T): T => (kept ? column : column.slice());
  const sizes = own(new Float64Array(buffer, at, count));
  at += 8 * count;
  const modified = own(new Float64Array(buffer, at, count));
  at += 8 * count;
  const modes = own(new Uint32Array(buffer, at, count));
  at += 4 * count;
  const childCounts = own(new Uint32Array(buffer, at, count));
  at += 4 * count;
  const nameUnits = new Uint32Array(buffer, at, count);
  at += 4 * count;
  const pathUnits = new Uint32Array(buffer, at, count);
  at += 4 * count;
  const flags = own(new Uint8Array(buffer, at, count));
  at += count;
  const text = (bytes: number) => {
    const decoded = decoder.decode(new Uint8Array(buffer, at, bytes));
    at += bytes;
    return decoded;
  };
  const base = text(baseBytes);
  const nameTable = text(nameBytes);
  const nameStarts = starts(nameUnits);
  let paths: Map<number, string> | null = null;
  if (pathBytes > 0) {
    paths = new Map();
    const given = text(pathBytes);
    let start = 0;
    for (let index = 0; index < count; index++) {
      if (pathUnits[index] === 0) continue;
      paths.set(index, given.slice(start, start + pathUnits[index]));
      start += pathUnits[index];
    }
  }
  return { head, entries: new ListingBatch(nameTable, nameStarts, base, paths, sizes, modified, modes, childCounts, flags) };
}
