// What a preview shows for an item and how its content is loaded: the viewer choice, the loader (local
// files straight from the window's file URL, everything else through the back end), and the holder of
// the page-local object addresses a preview makes.

import { previewBytes, previewText } from "../bridge/commands";
import { entryUrl } from "../bridge/location";
import { cancellable } from "../bridge/operations";
import type { FileMeta } from "../bridge/types";
import { extensionOf, fileKind, type FileKind } from "../listing/kinds";
import { fetchInBackground } from "../dialogs/lazyDialog";
import type { DocumentData } from "./documents";

export type Viewer = "none" | "text" | "document" | "book" | "presentation" | "spreadsheet" | "image" | "pdf" | "video" | "audio";

const TEXT_KINDS: ReadonlySet<FileKind> = new Set(["text", "code", "script", "data"]);
const DOCUMENT_EXTENSIONS: Readonly<Record<string, Viewer>> = {
  doc: "document",
  docx: "document",
  epub: "book",
  ppt: "presentation",
  pptx: "presentation",
  xls: "spreadsheet",
  xlsx: "spreadsheet",
};
const MEDIA_KINDS: ReadonlySet<FileKind> = new Set(["image", "pdf", "video", "audio"]);

export type PreviewItem = Pick<FileMeta, "name" | "path" | "is_dir" | "size" | "modified"> & Partial<Pick<FileMeta, "mode" | "is_symlink">>;

/** The document, book, slide and sheet readers: their code loads with the first such preview or in the
 * background once the first listings are shown. */
const documentReaders = fetchInBackground(() => import("./documents"));

/** An item of the Recycle Bin: it cannot be opened or read until it is restored. */
export function isTrashed(item: Pick<FileMeta, "path">): boolean {
  return item.path.startsWith("recycle-bin://");
}

export function viewerFor(item: PreviewItem): Viewer {
  if (isTrashed(item)) return "none";
  const kind = fileKind(item);
  if (kind === "folder") return "none";
  if (TEXT_KINDS.has(kind)) return "text";
  const document = DOCUMENT_EXTENSIONS[extensionOf(item.name)];
  if (document) return document;
  return MEDIA_KINDS.has(kind) ? (kind as Viewer) : "none";
}

/** The key under which an item's preview is loaded: a new size or modification time loads it again. */
export function versionKey(item: PreviewItem): string {
  return `${item.path}\u0000${item.modified ?? 0}-${item.size}`;
}

export interface TextContent {
  text: string;
  truncated: boolean;
  revision: string | null;
  /** Why the text cannot be edited, when it has no revision. */
  reason?: string | null;
}

export interface PreviewInfo {
  path: string;
  version: string;
  lines?: number;
}

export type Loaded =
  | { type: "none" }
  | { type: "text"; content: TextContent; info: PreviewInfo }
  | { type: "media"; kind: "image" | "pdf" | "video" | "audio"; url: string }
  | { type: "document"; data: DocumentData };

export const RELEASED = "Preview was released";

/** The object addresses of one shown preview; released, it revokes them all and refuses new ones. */
export class ObjectUrls {
  private urls: string[] = [];
  private released = false;

  add(blob: Blob): string {
    if (this.released) throw new Error(RELEASED);
    const url = URL.createObjectURL(blob);
    this.urls.push(url);
    return url;
  }

  release(): void {
    this.released = true;
    for (const url of this.urls) URL.revokeObjectURL(url);
    this.urls = [];
  }
}

/** The local file URL of an item with its version, so the web view's cache never shows an older file. */
export function contentUrl(item: PreviewItem): string | null {
  const url = entryUrl(item.path);
  return url === null ? null : `${url}?v=${item.modified ?? 0}-${item.size}`;
}

export function lineCount(text: string): number {
  return text.split("\n").length;
}

export async function loadPreview(
  item: PreviewItem,
  viewer: Viewer,
  page: number,
  signal: AbortSignal,
  urls: ObjectUrls,
): Promise<Loaded> {
  if (viewer === "none") return { type: "none" };
  if (viewer === "text") {
    const content = await cancellable("preview", signal, (opId) => previewText(item.path, opId));
    return { type: "text", content, info: { path: item.path, version: versionKey(item), lines: lineCount(content.text) } };
  }
  const url = contentUrl(item);
  if (viewer === "document" || viewer === "book" || viewer === "presentation" || viewer === "spreadsheet") {
    const { loadDocument } = await documentReaders();
    return { type: "document", data: await loadDocument(item, viewer, url, signal) };
  }
  if (viewer === "image" || viewer === "video" || viewer === "audio") {
    if (url !== null) return { type: "media", kind: viewer, url };
  }
  const bytes = await cancellable("preview", signal, (opId) => previewBytes(item.path, opId, viewer === "pdf" ? page : null));
  const type = viewer === "pdf" ? "image/png" : extensionOf(item.name) === "svg" ? "image/svg+xml" : undefined;
  return { type: "media", kind: viewer, url: urls.add(new Blob([bytes], type ? { type } : undefined)) };
}

/** Seconds as h:mm:ss from one hour on, else m:ss; "—" for a value that is not a finite number. */
export function formatDuration(seconds: number): string {
  if (!Number.isFinite(seconds)) return "—";
  const whole = Math.round(seconds);
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  const rest = String(whole % 60).padStart(2, "0");
  return hours > 0 ? `${hours}:${String(minutes).padStart(2, "0")}:${rest}` : `${minutes}:${rest}`;
}
