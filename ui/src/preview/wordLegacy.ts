// Legacy Word documents (".doc") as previews: the main text read through the piece table of the file's
// compound container, with field codes left out and their results kept. Every offset is checked against
// the stream it points into before it is read.

import { compoundStream, openCompound } from "./compound";
import { wordCount } from "./sanitize";
import { isRefusal, PreviewRefusal } from "./zipGuard";

export const WORD_UNREADABLE = "This document could not be read; it may be damaged or not a Word file";
export const WORD_OLDER = "This older Word format cannot be previewed; open it in its app";
export const WORD_LOCKED = "This document is password-protected; open it in its app";
export const WORD_TOO_MUCH_TEXT = "This document has too much text to preview; open it in its app";

export const WORD_TEXT_LIMIT = 2_000_000;
const PIECES_LIMIT = 100_000;
const FIELDS_LIMIT = 128;
const RUN = 8192;

/** Compressed text bytes 0x80 to 0x9F that stand for other characters; the rest of that range is dropped later. */
const COMPRESSED: Readonly<Record<number, number>> = {
  0x82: 0x201a, 0x83: 0x0192, 0x84: 0x201e, 0x85: 0x2026, 0x86: 0x2020, 0x87: 0x2021, 0x88: 0x02c6, 0x89: 0x2030,
  0x8a: 0x0160, 0x8b: 0x2039, 0x8c: 0x0152, 0x91: 0x2018, 0x92: 0x2019, 0x93: 0x201c, 0x94: 0x201d, 0x95: 0x2022,
  0x96: 0x2013, 0x97: 0x2014, 0x98: 0x02dc, 0x99: 0x2122, 0x9a: 0x0161, 0x9b: 0x203a, 0x9c: 0x0153, 0x9f: 0x0178,
};

export interface WordText {
  body: HTMLElement;
  words: number;
  pages: null;
  textOnly: true;
}

const damaged = () => new PreviewRefusal("unreadable", WORD_UNREADABLE);

class Stream {
  readonly view: DataView;

  constructor(readonly bytes: Uint8Array) {
    this.view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  }

  u8(at: number): number {
    if (at < 0 || at + 1 > this.bytes.length) throw damaged();
    return this.bytes[at];
  }

  u16(at: number): number {
    if (at < 0 || at + 2 > this.bytes.length) throw damaged();
    return this.view.getUint16(at, true);
  }

  u32(at: number): number {
    if (at < 0 || at + 4 > this.bytes.length) throw damaged();
    return this.view.getUint32(at, true);
  }
}

/** Drops what lies inside a field's code and keeps its result: 0x13 opens, 0x14 separates, 0x15 closes. */
class FieldFilter {
  private readonly open: boolean[] = [];
  private beforeSeparator = 0;
  text = "";

  push(codes: ArrayLike<number>): void {
    let kept = "";
    for (let index = 0; index < codes.length; index++) {
      const code = codes[index];
      if (code === 0x13) {
        if (this.open.length >= FIELDS_LIMIT) throw damaged();
        this.open.push(false);
        this.beforeSeparator++;
      } else if (code === 0x14) {
        const last = this.open.length - 1;
        if (last >= 0 && !this.open[last]) {
          this.open[last] = true;
          this.beforeSeparator--;
        }
      } else if (code === 0x15) {
        if (this.open.length > 0 && !this.open.pop()) this.beforeSeparator--;
      } else if (this.beforeSeparator === 0) {
        kept += String.fromCharCode(code);
      }
    }
    this.text += kept;
  }
}

/** What a control character of Word's text becomes: a line break, a tab for a cell end, a non-breaking or
 * optional hyphen, or nothing; undefined for a character that stays. */
function cleanedControl(code: number): string | undefined {
  if (code === 0x0b || code === 0x0c || code === 0x0e) return "\n";
  if (code === 0x07) return "\t";
  if (code === 0x1e) return "\u2011";
  if (code === 0x1f) return "\u00ad";
  if (code <= 0x08 || (code >= 0x0e && code <= 0x1d) || (code >= 0x7f && code <= 0x9f)) return "";
  return undefined;
}

/** The text as the preview shows it: line breaks unified, cell ends as tabs, other controls removed. */
export function cleanWordText(text: string): string {
  let cleaned = "";
  for (const character of text.replace(/\r\n?/g, "\n")) cleaned += cleanedControl(character.charCodeAt(0)) ?? character;
  return cleaned.trim();
}

function textBody(text: string): HTMLElement {
  const page = document.implementation.createHTMLDocument("");
  if (text === "") return page.body;
  for (const line of text.split("\n")) {
    const paragraph = page.createElement("p");
    if (line === "") paragraph.append(page.createElement("br"));
    else paragraph.textContent = line;
    page.body.append(paragraph);
  }
  return page.body;
}

/** The main text of a ".doc" as paragraphs, with its word count. */
export async function readDoc(bytes: Uint8Array, signal: AbortSignal): Promise<WordText> {
  try {
    const compound = await openCompound(bytes);
    signal.throwIfAborted();
    const main = compoundStream(compound, "WordDocument");
    if (!main) throw damaged();
    const word = new Stream(main);
    if (word.u16(0) !== 0xa5ec) throw damaged();
    if (word.u16(2) < 0x00c1) throw new PreviewRefusal("older_format", WORD_OLDER);
    const flags = word.u16(10);
    if ((flags & 0x0100) !== 0) throw new PreviewRefusal("locked", WORD_LOCKED);

    const csw = word.u16(32);
    const cslw = word.u16(34 + 2 * csw);
    const longs = 36 + 2 * csw;
    if (cslw < 4) throw damaged();
    const ccpText = word.u32(longs + 12);
    if (ccpText > WORD_TEXT_LIMIT) throw new PreviewRefusal("too_much_text", WORD_TOO_MUCH_TEXT);
    const cbMac = word.u32(longs);
    if (cbMac > main.length) throw damaged();
    const pairsCount = word.u16(longs + 4 * cslw);
    if (pairsCount < 34) throw damaged();
    const pairs = longs + 4 * cslw + 2;
    const fibEnd = pairs + 8 * pairsCount;
    if (fibEnd > main.length) throw damaged();
    if (ccpText === 0) return { body: textBody(""), words: 0, pages: null, textOnly: true };

    const tableBytes = compoundStream(compound, (flags & 0x0200) !== 0 ? "1Table" : "0Table");
    if (!tableBytes) throw damaged();
    const table = new Stream(tableBytes);
    const fcClx = word.u32(pairs + 264);
    const lcbClx = word.u32(pairs + 268);
    const clxEnd = fcClx + lcbClx;
    if (clxEnd > tableBytes.length) throw damaged();
    let at = fcClx;
    while (at < clxEnd && table.u8(at) === 0x01) at += 3 + table.u16(at + 1);
    if (at + 5 > clxEnd || table.u8(at) !== 0x02) throw damaged();
    const size = table.u32(at + 1);
    const plc = at + 5;
    if (size < 4 || (size - 4) % 12 !== 0 || plc + size > clxEnd) throw damaged();
    const count = (size - 4) / 12;
    if (count < 1 || count > PIECES_LIMIT) throw damaged();
    if (table.u32(plc) !== 0 || table.u32(plc + 4 * count) < ccpText) throw damaged();

    const fields = new FieldFilter();
    for (let piece = 0; piece < count; piece++) {
      const start = table.u32(plc + 4 * piece);
      const end = table.u32(plc + 4 * (piece + 1));
      if (start >= ccpText) break;
      if (end < start) throw damaged();
      const fc = table.u32(plc + 4 * (count + 1) + 8 * piece + 2);
      const compressed = (fc & 0x40000000) !== 0;
      let offset = fc & 0x3fffffff;
      if (compressed) {
        if (offset % 2 !== 0) throw damaged();
        offset /= 2;
      }
      const characters = Math.min(end, ccpText) - start;
      const width = compressed ? 1 : 2;
      if (offset < fibEnd || offset + characters * width > cbMac) throw damaged();
      for (let done = 0; done < characters; done += RUN) {
        const run = Math.min(RUN, characters - done);
        const from = offset + done * width;
        const codes = new Uint16Array(run);
        for (let index = 0; index < run; index++) {
          if (compressed) {
            const byte = main[from + index];
            codes[index] = COMPRESSED[byte] ?? byte;
          } else {
            codes[index] = word.u16(from + 2 * index);
          }
        }
        fields.push(codes);
      }
      signal.throwIfAborted();
    }
    const text = cleanWordText(fields.text);
    return { body: textBody(text), words: wordCount(text), pages: null, textOnly: true };
  } catch (error) {
    if (signal.aborted) throw error;
    if (isRefusal(error, ["older_format", "locked", "too_much_text"])) throw error;
    throw new PreviewRefusal("unreadable", WORD_UNREADABLE);
  }
}
