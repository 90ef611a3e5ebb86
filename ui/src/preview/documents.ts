// Word documents and spreadsheets as previews. The libraries load with the first document that needs
// them; every zip package passes the package check first, so no member inflates past the caps.

import { previewBytes } from "../bridge/commands";
import { cancellable } from "../bridge/operations";
import type { FileMeta } from "../bridge/types";
import { extensionOf } from "../listing/kinds";
import { sanitize, wordCount } from "./sanitize";
import { readEpub, type BookPreview } from "./epub";
import { readPpt, readPptx, type SlidesPreview } from "./slides";
import { readDoc } from "./wordLegacy";
import { checkPackage, isRefusal, LIMIT_TEXT, PreviewRefusal, refuseEntities } from "./zipGuard";

type DocumentItem = Pick<FileMeta, "name" | "path" | "size">;

export const BYTES_LIMIT = 64 * 1024 * 1024;
export const DOCUMENT_UNREADABLE = "This document could not be read; it may be damaged or not a Word file";
export const SHEET_UNREADABLE = "This spreadsheet could not be read; it may be damaged or not an Excel file";
export const SHEET_LOCKED = "This spreadsheet is password-protected; open it in its app";

export const SHEET_ROWS = 200;
export const SHEET_COLUMNS = 50;
export const SHEET_CELL = 4096;
export const SHEETS = 32;

export interface DocumentPreview {
  type: "document";
  body: HTMLElement;
  words: number;
  pages: number | null;
  /** Plain text laid out as paragraphs (legacy Word files): line breaks are kept. */
  textOnly: boolean;
}

export interface Sheet {
  name: string;
  columns: string[];
  rows: string[][];
  truncated: boolean;
}

export interface SheetsPreview {
  type: "sheets";
  sheets: Sheet[];
  total: number;
}

/** The file's bytes, from its local address or through the back end, never above 64 MiB. */
export async function readBytes(item: DocumentItem, url: string | null, signal: AbortSignal): Promise<Uint8Array> {
  if (item.size > BYTES_LIMIT) throw new PreviewRefusal("limit", LIMIT_TEXT);
  let buffer: ArrayBuffer;
  if (url !== null) {
    const answer = await fetch(url, { signal });
    if (!answer.ok) throw new PreviewRefusal("not_read", `Cannot read this file (${answer.status})`);
    buffer = await answer.arrayBuffer();
  } else {
    buffer = await cancellable("preview", signal, (opId) => previewBytes(item.path, opId));
  }
  signal.throwIfAborted();
  if (buffer.byteLength > BYTES_LIMIT) throw new PreviewRefusal("limit", LIMIT_TEXT);
  return new Uint8Array(buffer);
}

function isZip(bytes: Uint8Array): boolean {
  return bytes[0] === 0x50 && bytes[1] === 0x4b;
}

/** A ".docx" as sanitised HTML with its word and page counts. */
export async function readDocx(bytes: Uint8Array, signal: AbortSignal): Promise<DocumentPreview> {
  try {
    if (!isZip(bytes)) throw new PreviewRefusal("unreadable", DOCUMENT_UNREADABLE);
    await checkPackage(bytes, DOCUMENT_UNREADABLE, signal);
    const [mammoth, { default: JSZip }] = await Promise.all([import("mammoth"), import("jszip")]);
    const buffer = bytes.slice().buffer;
    const [converted, zip] = await Promise.all([mammoth.convertToHtml({ arrayBuffer: buffer }), JSZip.loadAsync(buffer)]);
    signal.throwIfAborted();
    const body = sanitize(converted.value);
    const app = zip.file("docProps/app.xml");
    let pages: number | null = null;
    if (app) {
      const text = refuseEntities(await app.async("string"), DOCUMENT_UNREADABLE);
      const found = /<(?:\w+:)?Pages>\s*(\d+)\s*</.exec(text);
      const count = found ? Number(found[1]) : 0;
      pages = count > 0 ? count : null;
    }
    return { type: "document", body, words: wordCount(body.textContent ?? ""), pages, textOnly: false };
  } catch (error) {
    if (signal.aborted) throw error;
    if (isRefusal(error, ["limit"])) throw error;
    throw new PreviewRefusal("unreadable", DOCUMENT_UNREADABLE);
  }
}

/** The spreadsheet letters of a column index: A … Z, AA, …. */
export function columnLetters(index: number): string {
  let text = "";
  for (let at = index + 1; at > 0; at = Math.floor((at - 1) / 26)) text = String.fromCharCode(65 + ((at - 1) % 26)) + text;
  return text;
}

interface Cell {
  v?: unknown;
  w?: string;
  f?: string;
}

function cellText(cell: Cell | undefined, format: (cell: Cell) => string): { text: string; cut: boolean } {
  if (!cell) return { text: "", cut: false };
  let text: string;
  if (cell.f !== undefined && (cell.v === undefined || cell.v === null)) text = `=${cell.f}`;
  else if (typeof cell.w === "string") text = cell.w;
  else text = format(cell);
  return text.length > SHEET_CELL ? { text: `${text.slice(0, SHEET_CELL)}…`, cut: true } : { text, cut: false };
}

/** ".xls" and ".xlsx": the first 32 sheets, each up to 200 rows, 50 columns and 4,096 characters a cell. */
export async function readSheets(bytes: Uint8Array, signal: AbortSignal): Promise<SheetsPreview> {
  try {
    const compound = bytes[0] === 0xd0 && bytes[1] === 0xcf;
    const older = bytes[0] === 0x09 && [0x00, 0x02, 0x04, 0x08].includes(bytes[1]);
    if (!isZip(bytes) && !compound && !older) throw new PreviewRefusal("unreadable", SHEET_UNREADABLE);
    if (isZip(bytes)) await checkPackage(bytes, SHEET_UNREADABLE, signal);
    const XLSX = await import("@e965/xlsx");
    const names = XLSX.read(bytes, { type: "array", bookSheets: true }).SheetNames;
    const book = XLSX.read(bytes, { type: "array", dense: true, sheetRows: SHEET_ROWS + 1, cellHTML: false, sheets: names.slice(0, SHEETS) });
    signal.throwIfAborted();
    const sheets: Sheet[] = names.slice(0, SHEETS).map((name) => {
      const sheet = book.Sheets[name];
      const reference = (sheet?.["!fullref"] as string | undefined) ?? sheet?.["!ref"];
      if (!sheet || !reference) return { name, columns: [], rows: [], truncated: false };
      const range = XLSX.utils.decode_range(reference);
      const columnCount = Math.min(SHEET_COLUMNS, range.e.c + 1);
      const rowCount = Math.min(SHEET_ROWS, range.e.r + 1);
      const dense = (sheet["!data"] ?? []) as (Cell | undefined)[][];
      let cut = false;
      const rows: string[][] = [];
      for (let row = 0; row < rowCount; row++) {
        const cells: string[] = [];
        for (let column = 0; column < columnCount; column++) {
          const shown = cellText(dense[row]?.[column], (cell) => XLSX.utils.format_cell(cell as never));
          cut ||= shown.cut;
          cells.push(shown.text);
        }
        rows.push(cells);
      }
      const fits = range.e.r < SHEET_ROWS && range.e.c < SHEET_COLUMNS;
      if (fits && rows.every((cells) => cells.every((text) => text === ""))) return { name, columns: [], rows: [], truncated: false };
      return {
        name,
        columns: Array.from({ length: columnCount }, (_, index) => columnLetters(index)),
        rows,
        truncated: range.e.r >= SHEET_ROWS || range.e.c >= SHEET_COLUMNS || cut,
      };
    });
    return { type: "sheets", sheets, total: names.length };
  } catch (error) {
    if (signal.aborted) throw error;
    if (isRefusal(error, ["limit"])) throw error;
    // The spreadsheet library tells an encrypted workbook from a damaged one only in its error's text; the
    // page's own refusals are decided by their kind above.
    const text = error instanceof PreviewRefusal ? "" : error instanceof Error ? error.message : String(error);
    if (/password|encrypt/i.test(text)) throw new PreviewRefusal("locked", SHEET_LOCKED);
    throw new PreviewRefusal("unreadable", SHEET_UNREADABLE);
  }
}

export type DocumentData = DocumentPreview | SheetsPreview | BookPreview | SlidesPreview;

/** The reader of a document viewer's item. */
export async function loadDocument(
  item: DocumentItem,
  viewer: "document" | "book" | "presentation" | "spreadsheet",
  url: string | null,
  signal: AbortSignal,
): Promise<DocumentData> {
  const bytes = await readBytes(item, url, signal);
  const extension = extensionOf(item.name);
  if (viewer === "presentation") return extension === "pptx" ? readPptx(bytes, signal) : readPpt(bytes, signal);
  if (viewer === "spreadsheet") return readSheets(bytes, signal);
  if (viewer === "book") return readEpub(bytes, signal);
  if (extension === "doc") return { type: "document", ...(await readDoc(bytes, signal)) };
  return readDocx(bytes, signal);
}
