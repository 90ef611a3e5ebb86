// The check every zip package passes before a library or reader opens it. Members claim their own sizes,
// and a 64 MiB file can inflate to gigabytes inside the page, so each member is inflated once here with a
// running count that stops at the caps. XML that declares an entity is refused before any parser sees it:
// the web view's parser expands internal entities without limit.

export const MEMBER_LIMIT = 64 * 1024 * 1024;
export const PACKAGE_LIMIT = 128 * 1024 * 1024;
export const LIMIT_TEXT = "Documents are previewed up to 64 MiB; open this file in its app";

const ENTITY = "<!ENTITY";
const XML_MEMBER = /\.(xml|rels|xhtml|html|htm|opf|ncx)$/i;

/**
 * Why a preview is refused. Each reader passes on the refusals that say more than its own "could not be
 * read" and turns every other failure into that one; it decides by this kind, never by the text.
 */
export type RefusalKind = "unreadable" | "damaged" | "limit" | "locked" | "too_much_text" | "older_format" | "not_read";

/** A refusal whose text is shown to the user as it stands. */
export class PreviewRefusal extends Error {
  constructor(
    readonly kind: RefusalKind,
    message: string,
  ) {
    super(message);
  }
}

/** Whether `error` is a refusal of one of `kinds`. */
export function isRefusal(error: unknown, kinds: readonly RefusalKind[]): error is PreviewRefusal {
  return error instanceof PreviewRefusal && kinds.includes(error.kind);
}

interface Member {
  name: string;
  method: number;
  flags: number;
  compressed: number;
  size: number;
  offset: number;
}

function u16(view: DataView, at: number): number {
  return view.getUint16(at, true);
}

function u32(view: DataView, at: number): number {
  return view.getUint32(at, true);
}

function u64(view: DataView, at: number): number {
  return Number(view.getBigUint64(at, true));
}

/** The members as the central directory lists them (local headers can lie). */
export function centralDirectory(bytes: Uint8Array, unreadable: string): Member[] {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const fail = () => new PreviewRefusal("unreadable", unreadable);
  let end = -1;
  for (let at = bytes.length - 22; at >= Math.max(0, bytes.length - 22 - 65535); at--) {
    if (u32(view, at) === 0x06054b50) {
      end = at;
      break;
    }
  }
  if (end < 0) throw fail();
  let count = u16(view, end + 10);
  let offset = u32(view, end + 16);
  if (count === 0xffff || offset === 0xffffffff) {
    const locator = end - 20;
    if (locator < 0 || u32(view, locator) !== 0x07064b50) throw fail();
    const record = u64(view, locator + 8);
    if (record + 56 > bytes.length || u32(view, record) !== 0x06064b50) throw fail();
    count = u64(view, record + 32);
    offset = u64(view, record + 48);
  }
  const members: Member[] = [];
  let at = offset;
  for (let index = 0; index < count; index++) {
    if (at + 46 > bytes.length || u32(view, at) !== 0x02014b50) throw fail();
    const nameLength = u16(view, at + 28);
    const extraLength = u16(view, at + 30);
    const commentLength = u16(view, at + 32);
    if (at + 46 + nameLength + extraLength > bytes.length) throw fail();
    const member: Member = {
      name: new TextDecoder().decode(bytes.subarray(at + 46, at + 46 + nameLength)),
      method: u16(view, at + 10),
      flags: u16(view, at + 8),
      compressed: u32(view, at + 20),
      size: u32(view, at + 24),
      offset: u32(view, at + 42),
    };
    // ZIP64: the extra field holds, in order, each of the three values the record marks as 0xFFFFFFFF.
    let extra = at + 46 + nameLength;
    const extraEnd = extra + extraLength;
    while (extra + 4 <= extraEnd) {
      const id = u16(view, extra);
      const length = u16(view, extra + 2);
      if (id === 0x0001) {
        let field = extra + 4;
        for (const key of ["size", "compressed", "offset"] as const) {
          if (member[key] !== 0xffffffff) continue;
          if (field + 8 > extra + 4 + length) throw fail();
          member[key] = u64(view, field);
          field += 8;
        }
      }
      extra += 4 + length;
    }
    members.push(member);
    at += 46 + nameLength + extraLength + commentLength;
  }
  return members;
}

/** Looks for "<!ENTITY" across the chunks of a stream of text. */
class EntityScan {
  private tail = "";
  private decoder = new TextDecoder();
  found = false;

  push(chunk: Uint8Array): void {
    const text = this.tail + this.decoder.decode(chunk, { stream: true });
    if (text.includes(ENTITY)) this.found = true;
    this.tail = text.slice(-(ENTITY.length - 1));
  }
}

/**
 * Inflates every member once with a running count. Fails with the limit text past 64 MiB for one member or
 * 128 MiB for the package, with `unreadable` for a member stored in another way, encrypted, or whose
 * inflated length differs from the directory's, and for an XML member that declares an entity.
 */
export async function checkPackage(bytes: Uint8Array, unreadable: string, signal?: AbortSignal): Promise<void> {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let total = 0;
  for (const member of centralDirectory(bytes, unreadable)) {
    signal?.throwIfAborted();
    if (member.name.endsWith("/") && member.size === 0) continue;
    if ((member.flags & 1) !== 0 || (member.method !== 0 && member.method !== 8)) throw new PreviewRefusal("unreadable", unreadable);
    if (member.size > MEMBER_LIMIT || total + member.size > PACKAGE_LIMIT) throw new PreviewRefusal("limit", LIMIT_TEXT);
    const local = member.offset;
    if (local + 30 > bytes.length || u32(view, local) !== 0x04034b50) throw new PreviewRefusal("unreadable", unreadable);
    const start = local + 30 + u16(view, local + 26) + u16(view, local + 28);
    const data = bytes.subarray(start, start + member.compressed);
    if (data.length !== member.compressed) throw new PreviewRefusal("unreadable", unreadable);
    const scan = XML_MEMBER.test(member.name) ? new EntityScan() : null;
    let inflated = 0;
    if (member.method === 0) {
      inflated = data.length;
      scan?.push(data);
    } else {
      const source = new ReadableStream<Uint8Array>({
        start(controller) {
          controller.enqueue(data);
          controller.close();
        },
      });
      const reader = source.pipeThrough(new DecompressionStream("deflate-raw") as unknown as ReadableWritablePair<Uint8Array, Uint8Array>).getReader();
      try {
        for (;;) {
          const { done, value } = await reader.read();
          if (done) break;
          inflated += value.length;
          if (inflated > MEMBER_LIMIT || total + inflated > PACKAGE_LIMIT) throw new PreviewRefusal("limit", LIMIT_TEXT);
          scan?.push(value);
          if (scan?.found) break;
          signal?.throwIfAborted();
        }
      } catch (error) {
        if (error instanceof PreviewRefusal || signal?.aborted) throw error;
        throw new PreviewRefusal("unreadable", unreadable);
      } finally {
        reader.cancel().catch(() => undefined);
      }
    }
    if (scan?.found) throw new PreviewRefusal("unreadable", unreadable);
    if (inflated !== member.size) throw new PreviewRefusal("unreadable", unreadable);
    total += inflated;
  }
}

/** Refuses an XML text that declares an entity, before it is parsed. */
export function refuseEntities(text: string, unreadable: string): string {
  if (text.includes(ENTITY)) throw new PreviewRefusal("unreadable", unreadable);
  return text;
}
