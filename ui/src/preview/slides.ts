// Presentations as previews: the text of each slide, from the XML package (".pptx") or from the records of
// a legacy presentation inside a compound file (".ppt"). Both bound their work before the content is large.

import { compoundStream, openCompound } from "./compound";
import { elementsNamed, parseXml, resolvePart } from "./packageXml";
import { centralDirectory, checkPackage, isRefusal, PreviewRefusal } from "./zipGuard";

export const SLIDES_UNREADABLE = "This presentation could not be read; it may be damaged, password-protected or not a PowerPoint file";
export const SLIDES_DAMAGED = "This presentation could not be read; it may be damaged or not a PowerPoint file";
export const SLIDES_LOCKED = "This presentation is password-protected; open it in its app";
export const SLIDES_TOO_MUCH_TEXT = "This presentation has too much text to preview; open it in its app";
export const SLIDES_LIMIT = "This presentation exceeds the preview limit; open it in its app";

export const SLIDES_SHOWN = 500;
export const PART_LIMIT = 4 * 1024 * 1024;
export const PARTS_LIMIT = 32 * 1024 * 1024;
const TEXT_LIMIT = 2_000_000;
const RECORDS_LIMIT = 250_000;
const EDITS_LIMIT = 10_000;
const DEPTH_LIMIT = 32;

export interface SlidesPreview {
  type: "slides";
  /** Each slide's paragraphs. */
  slides: string[][];
  /** The number of slides the file declares. */
  total: number;
}

/** Refusals that reach the user as they stand; any other failure becomes the presentation's "could not be read". */
const OWN_KINDS = ["limit", "locked", "too_much_text", "damaged"] as const;

function rethrown(error: unknown, signal: AbortSignal): never {
  if (signal.aborted) throw error;
  if (isRefusal(error, OWN_KINDS)) throw error;
  throw new PreviewRefusal("unreadable", SLIDES_UNREADABLE);
}

/** A slide's paragraphs: each "p" gives its "t" texts, "br" as a line feed and "tab" as a tab, trimmed. */
function paragraphsOf(slide: Document): string[] {
  const paragraphs: string[] = [];
  for (const paragraph of elementsNamed(slide, "p")) {
    let text = "";
    const walker = slide.createTreeWalker(paragraph, NodeFilter.SHOW_ELEMENT);
    for (let node = walker.nextNode() as Element | null; node; node = walker.nextNode() as Element | null) {
      if (node.localName === "t") text += node.textContent ?? "";
      else if (node.localName === "br") text += "\n";
      else if (node.localName === "tab") text += "\t";
    }
    text = text.trim();
    if (text !== "") paragraphs.push(text);
  }
  return paragraphs;
}

/** ".pptx": the paragraphs of the first 500 slides. Parts are bounded by the sizes the zip check confirmed. */
export async function readPptx(bytes: Uint8Array, signal: AbortSignal): Promise<SlidesPreview> {
  try {
    await checkPackage(bytes, SLIDES_UNREADABLE, signal);
    // The zip check has inflated every member and found each the size its directory entry claims.
    const sizes = new Map(centralDirectory(bytes, SLIDES_UNREADABLE).map((member) => [member.name, member.size]));
    const { default: JSZip } = await import("jszip");
    const zip = await JSZip.loadAsync(bytes);
    let read = 0;
    const part = async (path: string): Promise<Document> => {
      const file = zip.file(path);
      const size = sizes.get(path);
      if (!file || size === undefined) throw new PreviewRefusal("unreadable", SLIDES_UNREADABLE);
      if (size > PART_LIMIT || read + size > PARTS_LIMIT) throw new PreviewRefusal("limit", SLIDES_LIMIT);
      read += size;
      const parsed = parseXml(await file.async("string"), SLIDES_UNREADABLE);
      signal.throwIfAborted();
      if (!parsed) throw new PreviewRefusal("unreadable", SLIDES_UNREADABLE);
      return parsed;
    };
    const presentation = await part("ppt/presentation.xml");
    const relations = await part("ppt/_rels/presentation.xml.rels");
    const targets = new Map<string, string>();
    for (const relation of elementsNamed(relations, "Relationship")) {
      const target = relation.getAttribute("Target");
      const id = relation.getAttribute("Id");
      if (!target || !id || relation.getAttribute("TargetMode") === "External") continue;
      if (!(relation.getAttribute("Type") ?? "").endsWith("/slide")) continue;
      const path = resolvePart(target, "ppt/presentation.xml");
      if (path !== null) targets.set(id, path);
    }
    const ids = elementsNamed(presentation, "sldId");
    const slides: string[][] = [];
    for (const slide of ids.slice(0, SLIDES_SHOWN)) {
      const relation = [...slide.attributes].find((attribute) => attribute.localName === "id" && attribute.namespaceURI !== null);
      const path = relation ? targets.get(relation.value) : undefined;
      if (path === undefined) throw new PreviewRefusal("unreadable", SLIDES_UNREADABLE);
      slides.push(paragraphsOf(await part(path)));
    }
    return { type: "slides", slides, total: ids.length };
  } catch (error) {
    rethrown(error, signal);
  }
}

interface PptRecord {
  version: number;
  instance: number;
  type: number;
  /** The offset of the record's body, and its length. */
  body: number;
  length: number;
}

const CURRENT_USER_ATOM = 0x0ff6;
const USER_EDIT_ATOM = 0x0ff5;
const PERSIST_DIRECTORY_ATOM = 0x1772;
const DOCUMENT_CONTAINER = 0x03e8;
const SLIDE_LIST_WITH_TEXT = 0x0ff0;
const SLIDE_PERSIST_ATOM = 0x03f3;
const SLIDE_CONTAINER = 0x03ee;
const TEXT_CHARS_ATOM = 0x0fa0;
const TEXT_BYTES_ATOM = 0x0fa8;
const CLIENT_TEXTBOX = 0xf00d;
const ENCRYPTED_TOKEN = 0xf3d1c4df;

/** The records of a legacy presentation's document stream, each checked to lie inside its parent. */
class PptStream {
  private records = 0;
  private textBytes = 0;
  private readonly view: DataView;

  constructor(private readonly bytes: Uint8Array) {
    this.view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  }

  u32(at: number): number {
    if (at + 4 > this.bytes.length) throw new PreviewRefusal("damaged", SLIDES_DAMAGED);
    return this.view.getUint32(at, true);
  }

  record(at: number, end = this.bytes.length): PptRecord {
    if (++this.records > RECORDS_LIMIT) throw new PreviewRefusal("damaged", SLIDES_DAMAGED);
    if (at < 0 || at + 8 > end) throw new PreviewRefusal("damaged", SLIDES_DAMAGED);
    const head = this.view.getUint16(at, true);
    const length = this.view.getUint32(at + 4, true);
    if (at + 8 + length > end) throw new PreviewRefusal("damaged", SLIDES_DAMAGED);
    return { version: head & 0xf, instance: head >> 4, type: this.view.getUint16(at + 2, true), body: at + 8, length };
  }

  children(parent: PptRecord): PptRecord[] {
    const found: PptRecord[] = [];
    const end = parent.body + parent.length;
    for (let at = parent.body; at < end; ) {
      const child = this.record(at, end);
      found.push(child);
      at = child.body + child.length;
    }
    return found;
  }

  /** A text atom's pieces: NULs dropped, split at CR, LF and VT runs, trimmed, empty ones left out. */
  pieces(atom: PptRecord): string[] {
    this.textBytes += atom.length;
    if (this.textBytes > TEXT_LIMIT) throw new PreviewRefusal("too_much_text", SLIDES_TOO_MUCH_TEXT);
    const data = this.bytes.subarray(atom.body, atom.body + atom.length);
    const text = atom.type === TEXT_CHARS_ATOM ? new TextDecoder("utf-16le").decode(data) : latin1(data);
    return text
      .replace(/\0/g, "")
      .split(/[\r\n\v]+/)
      .map((piece) => piece.trim())
      .filter((piece) => piece !== "");
  }

  /** The text atoms of a slide, depth first through containers and client text boxes. */
  slideText(slide: PptRecord, depth = 0): string[] {
    if (depth > DEPTH_LIMIT) throw new PreviewRefusal("damaged", SLIDES_DAMAGED);
    const found: string[] = [];
    for (const child of this.children(slide)) {
      if (child.type === TEXT_CHARS_ATOM || child.type === TEXT_BYTES_ATOM) found.push(...this.pieces(child));
      else if (child.version === 0xf || child.type === CLIENT_TEXTBOX) found.push(...this.slideText(child, depth + 1));
    }
    return found;
  }
}

/** One character per byte, in runs small enough for the call stack. */
export function latin1(data: Uint8Array): string {
  let text = "";
  for (let at = 0; at < data.length; at += 8192) text += String.fromCharCode(...data.subarray(at, at + 8192));
  return text;
}

/** ".ppt": the text of the first 500 slides, through the persist directory of the newest edit. */
export async function readPpt(bytes: Uint8Array, signal: AbortSignal): Promise<SlidesPreview> {
  try {
    const compound = await openCompound(bytes);
    signal.throwIfAborted();
    const document = compoundStream(compound, "PowerPoint Document");
    const user = compoundStream(compound, "Current User");
    if (!document || !user) throw new PreviewRefusal("damaged", SLIDES_DAMAGED);
    const userView = new DataView(user.buffer, user.byteOffset, user.byteLength);
    if (user.length < 20 || userView.getUint16(2, true) !== CURRENT_USER_ATOM) throw new PreviewRefusal("damaged", SLIDES_DAMAGED);
    if (userView.getUint32(12, true) === ENCRYPTED_TOKEN) throw new PreviewRefusal("locked", SLIDES_LOCKED);

    const stream = new PptStream(document);
    const persist = new Map<number, number>();
    const seen = new Set<number>();
    let documentId: number | null = null;
    for (let edit = userView.getUint32(16, true); ; ) {
      if (seen.has(edit) || seen.size >= EDITS_LIMIT) throw new PreviewRefusal("damaged", SLIDES_DAMAGED);
      seen.add(edit);
      const atom = stream.record(edit);
      if (atom.type !== USER_EDIT_ATOM || atom.length < 20) throw new PreviewRefusal("damaged", SLIDES_DAMAGED);
      if (atom.length >= 32 && stream.u32(atom.body + 28) !== 0) throw new PreviewRefusal("locked", SLIDES_LOCKED);
      documentId ??= stream.u32(atom.body + 16);
      const directory = stream.record(stream.u32(atom.body + 12));
      if (directory.type !== PERSIST_DIRECTORY_ATOM) throw new PreviewRefusal("damaged", SLIDES_DAMAGED);
      const end = directory.body + directory.length;
      for (let at = directory.body; at < end; ) {
        if (at + 4 > end) throw new PreviewRefusal("damaged", SLIDES_DAMAGED);
        const word = stream.u32(at);
        const first = word & 0xfffff;
        const count = word >>> 20;
        if (count < 1 || at + 4 + count * 4 > end) throw new PreviewRefusal("damaged", SLIDES_DAMAGED);
        for (let index = 0; index < count; index++) {
          // Newer edits come first, so an id already known keeps its offset.
          if (!persist.has(first + index)) persist.set(first + index, stream.u32(at + 4 + index * 4));
        }
        at += 4 + count * 4;
      }
      edit = stream.u32(atom.body + 8);
      if (edit === 0) break;
    }
    const recordOf = (id: number, type: number): PptRecord => {
      const offset = persist.get(id);
      if (offset === undefined) throw new PreviewRefusal("damaged", SLIDES_DAMAGED);
      const record = stream.record(offset);
      if (record.type !== type) throw new PreviewRefusal("damaged", SLIDES_DAMAGED);
      return record;
    };
    const container = recordOf(documentId!, DOCUMENT_CONTAINER);
    const list = stream.children(container).find((child) => child.type === SLIDE_LIST_WITH_TEXT && child.instance === 0);
    if (!list) return { type: "slides", slides: [], total: 0 };

    const slides: string[][] = [];
    let total = 0;
    let current: { id: number; pieces: string[] } | null = null;
    const finish = () => {
      if (current === null) return;
      slides.push([...current.pieces, ...stream.slideText(recordOf(current.id, SLIDE_CONTAINER))]);
      current = null;
    };
    for (const child of stream.children(list)) {
      signal.throwIfAborted();
      if (child.type === SLIDE_PERSIST_ATOM) {
        finish();
        total++;
        if (total <= SLIDES_SHOWN) current = { id: stream.u32(child.body), pieces: [] };
      } else if (child.type === TEXT_CHARS_ATOM || child.type === TEXT_BYTES_ATOM) {
        const pieces = stream.pieces(child);
        if (current !== null) (current as { pieces: string[] }).pieces.push(...pieces);
      }
    }
    finish();
    return { type: "slides", slides, total };
  } catch (error) {
    rethrown(error, signal);
  }
}
