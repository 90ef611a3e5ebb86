import * as XLSX from "@e965/xlsx";
import { describe, expect, it } from "vitest";
import { readPpt, SLIDES_DAMAGED, SLIDES_LOCKED, SLIDES_UNREADABLE } from "../src/preview/slides";
import { readDoc, WORD_LOCKED, WORD_OLDER, WORD_TEXT_LIMIT, WORD_TOO_MUCH_TEXT, WORD_UNREADABLE } from "../src/preview/wordLegacy";

const signal = () => new AbortController().signal;

/** A compound file holding the given streams, written by the spreadsheet library's compound-file writer. */
function compound(streams: Record<string, Uint8Array>): Uint8Array {
  const file = XLSX.CFB.utils.cfb_new();
  for (const [name, data] of Object.entries(streams)) XLSX.CFB.utils.cfb_add(file, `/${name}`, data);
  return new Uint8Array(XLSX.CFB.write(file, { type: "array" }) as ArrayLike<number>);
}

const TEXT_AT = 1024;

interface WordOptions {
  nFib?: number;
  flags?: number;
  /** The declared character count; the text's length by default. */
  ccpText?: number;
}

/** A Word 97 document whose main text is `text`, stored compressed (one byte a character) or as UTF-16. */
function wordFile(text: Uint8Array | string, options: WordOptions = {}): Uint8Array {
  const compressed = typeof text !== "string";
  const characters = compressed ? text.length : text.length;
  const body = compressed ? text : new Uint8Array(new Uint16Array([...text].map((c) => c.charCodeAt(0))).buffer);
  const main = new Uint8Array(TEXT_AT + body.length);
  const view = new DataView(main.buffer);
  view.setUint16(0, 0xa5ec, true);
  view.setUint16(2, options.nFib ?? 0x00c1, true);
  view.setUint16(10, options.flags ?? 0, true);
  const csw = 14;
  view.setUint16(32, csw, true);
  const longs = 36 + 2 * csw;
  view.setUint16(34 + 2 * csw, 22, true);
  view.setUint32(longs, main.length, true);
  view.setUint32(longs + 12, options.ccpText ?? characters, true);
  const pairsCount = 93;
  view.setUint16(longs + 88, pairsCount, true);
  const pairs = longs + 88 + 2;
  main.set(body, TEXT_AT);
  // The piece table: one piece over the whole text.
  const table = new Uint8Array(5 + 4 * 2 + 8);
  const tableView = new DataView(table.buffer);
  table[0] = 0x02;
  tableView.setUint32(1, 4 * 2 + 8, true);
  tableView.setUint32(5, 0, true);
  tableView.setUint32(9, characters, true);
  tableView.setUint32(13 + 2, compressed ? (TEXT_AT * 2) | 0x40000000 : TEXT_AT, true);
  view.setUint32(pairs + 264, 0, true);
  view.setUint32(pairs + 268, table.length, true);
  return compound({ WordDocument: main, "0Table": table });
}

const latin1 = (text: string) => Uint8Array.from(text, (c) => c.charCodeAt(0));

describe("the legacy Word reader", () => {
  it.each([
    ["plain text with paragraphs", wordFile("First line\rSecond\r\rThird"), ["First line", "Second", "", "Third"]],
    ["a field's code dropped and its result kept", wordFile("Page \x13 PAGE \\* MERGEFORMAT \x143\x15 of 9"), ["Page 3 of 9"]],
    ["compressed 0x80 dropped and 0x93 as a left quotation mark", wordFile(Uint8Array.from([0x93, 0x68, 0x69, 0x80, 0x94])), ["\u201chi\u201d"]],
    ["cell ends as tabs", wordFile(latin1("a\x07b\x07")), ["a\tb"]],
  ])("reads %s", async (_, bytes, lines) => {
    const preview = await readDoc(bytes, signal());
    expect([...preview.body.querySelectorAll("p")].map((paragraph) => paragraph.textContent)).toEqual(lines);
    expect(preview.textOnly).toBe(true);
  });

  it.each([
    ["an older format", wordFile("x", { nFib: 0x00c0 }), WORD_OLDER, "older_format"],
    ["a password-protected file", wordFile("x", { flags: 0x0100 }), WORD_LOCKED, "locked"],
    ["more than 2,000,000 characters", wordFile("x", { ccpText: WORD_TEXT_LIMIT + 1 }), WORD_TOO_MUCH_TEXT, "too_much_text"],
    ["a missing table stream", wordFile("x", { flags: 0x0200 }), WORD_UNREADABLE, "unreadable"],
    ["a file that is no compound file", latin1("just some text that is long enough to look like a file"), WORD_UNREADABLE, "unreadable"],
  ])("refuses %s", async (_, bytes, text, kind) => {
    await expect(readDoc(bytes, signal())).rejects.toMatchObject({ kind, message: text });
  });

  it("previews exactly 2,000,000 characters", async () => {
    const text = new Uint8Array(WORD_TEXT_LIMIT).fill(0x61);
    for (let at = 9; at < text.length; at += 10) text[at] = 0x20;
    const preview = await readDoc(wordFile(text), signal());
    expect(preview.words).toBe(WORD_TEXT_LIMIT / 10);
  });
});

/** A legacy PowerPoint record: version and instance, type, and the body or the child records. */
function record(type: number, body: Uint8Array | Uint8Array[], version = Array.isArray(body) ? 0xf : 0, instance = 0): Uint8Array {
  const content = Array.isArray(body) ? concat(body) : body;
  const out = new Uint8Array(8 + content.length);
  const view = new DataView(out.buffer);
  view.setUint16(0, version | (instance << 4), true);
  view.setUint16(2, type, true);
  view.setUint32(4, content.length, true);
  out.set(content, 8);
  return out;
}

function concat(parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

const u32s = (...values: number[]) => new Uint8Array(new Uint32Array(values).buffer);
const chars = (text: string) => record(0x0fa0, new Uint8Array(new Uint16Array([...text].map((c) => c.charCodeAt(0))).buffer));
const bytesAtom = (text: string) => record(0x0fa8, latin1(text));

/** A presentation of two slides: titles in the slide list, body text inside each slide's drawing. */
function pptFile(options: { token?: number; encryptedEdit?: boolean } = {}): Uint8Array {
  const slideOne = record(0x03ee, [record(0xf002, [record(0xf00d, [bytesAtom("Own text\rsecond")])])]);
  const slideTwo = record(0x03ee, [record(0x0ff1, new Uint8Array(4))]);
  const list = record(0x0ff0, [record(0x03f3, u32s(2, 0, 0, 0, 0)), chars("Title one\0"), record(0x03f3, u32s(3, 0, 0, 0, 0)), bytesAtom("Title two")]);
  const documentRecord = record(0x03e8, [record(0x03e9, new Uint8Array(40)), list]);
  const at = { document: 0, one: documentRecord.length, two: documentRecord.length + slideOne.length };
  const directoryAt = at.two + slideTwo.length;
  const directory = record(0x1772, u32s(1 | (3 << 20), at.document, at.one, at.two));
  const editAt = directoryAt + directory.length;
  const edit = record(0x0ff5, options.encryptedEdit ? u32s(0, 0, 0, directoryAt, 1, 4, 1, 5) : u32s(0, 0, 0, directoryAt, 1, 4, 1));
  const stream = concat([documentRecord, slideOne, slideTwo, directory, edit]);
  const user = record(0x0ff6, u32s(20, options.token ?? 0xe391c05f, editAt, 0, 0));
  return compound({ "PowerPoint Document": stream, "Current User": user });
}

describe("the legacy PowerPoint reader", () => {
  it("reads each slide's list text and its own text", async () => {
    expect(await readPpt(pptFile(), signal())).toEqual({ type: "slides", slides: [["Title one", "Own text", "second"], ["Title two"]], total: 2 });
  });

  it.each([
    ["an encrypted current user record", pptFile({ token: 0xf3d1c4df }), SLIDES_LOCKED, "locked"],
    ["an encrypted edit", pptFile({ encryptedEdit: true }), SLIDES_LOCKED, "locked"],
    ["a file without its streams", compound({ Other: new Uint8Array(8) }), SLIDES_DAMAGED, "damaged"],
    ["bytes that are no compound file", latin1("plain text"), SLIDES_UNREADABLE, "unreadable"],
  ])("refuses %s", async (_, bytes, text, kind) => {
    await expect(readPpt(bytes, signal())).rejects.toMatchObject({ kind, message: text });
  });
});
