// Listing messages in the bytes the back end sends (the layout is in src/bridge/types.ts), for tests that
// feed the page's listing path as the channel does.

import { readListingMessage, type ListingMessage } from "../src/bridge/listing";
import type { ListingUpdate } from "../src/bridge/types";

const encoder = new TextEncoder();

export function listingBytes(update: ListingUpdate): ArrayBuffer {
  const { entries, ...head } = update;
  const headBytes = encoder.encode(JSON.stringify(head));
  const first = entries[0];
  const base = first && first.path.endsWith(first.name) ? first.path.slice(0, first.path.length - first.name.length) : "";
  const given = entries.map((entry) => (entry.path === base + entry.name ? "" : entry.path));
  const baseBytes = encoder.encode(base);
  const nameBytes = encoder.encode(entries.map((entry) => entry.name).join(""));
  const pathBytes = encoder.encode(given.join(""));
  const n = entries.length;
  const countAt = Math.ceil((8 + headBytes.length) / 4) * 4;
  const columnsAt = Math.ceil((countAt + 16) / 8) * 8;
  const textAt = columnsAt + n * (8 + 8 + 4 + 4 + 4 + 4 + 1);
  const buffer = new ArrayBuffer(textAt + baseBytes.length + nameBytes.length + pathBytes.length);
  const view = new DataView(buffer);
  const bytes = new Uint8Array(buffer);
  view.setUint32(0, 1, true);
  view.setUint32(4, headBytes.length, true);
  bytes.set(headBytes, 8);
  [n, baseBytes.length, nameBytes.length, pathBytes.length].forEach((value, index) => view.setUint32(countAt + 4 * index, value, true));
  let at = columnsAt;
  const column = (width: number, write: (at: number, entry: (typeof entries)[number], index: number) => void) => {
    entries.forEach((entry, index) => write(at + width * index, entry, index));
    at += width * n;
  };
  column(8, (offset, entry) => view.setFloat64(offset, entry.size, true));
  column(8, (offset, entry) => view.setFloat64(offset, entry.modified ?? NaN, true));
  column(4, (offset, entry) => view.setUint32(offset, entry.mode ?? 0, true));
  column(4, (offset, entry) => view.setUint32(offset, entry.child_count ?? 0, true));
  column(4, (offset, entry) => view.setUint32(offset, entry.name.length, true));
  column(4, (offset, _, index) => view.setUint32(offset, given[index].length, true));
  column(1, (offset, entry) =>
    view.setUint8(
      offset,
      (entry.is_dir ? 1 : 0) | (entry.is_symlink ? 2 : 0) | (entry.hidden ? 4 : 0) | (entry.mode !== null ? 8 : 0) | (entry.child_count !== null ? 16 : 0) |
        (entry.incomplete_upload ? 32 : 0),
    ),
  );
  bytes.set(baseBytes, at);
  bytes.set(nameBytes, at + baseBytes.length);
  bytes.set(pathBytes, at + baseBytes.length + nameBytes.length);
  return buffer;
}

/** The message as the page reads it from its bytes. */
export function listingMessage(update: ListingUpdate): ListingMessage {
  return readListingMessage(listingBytes(update));
}
