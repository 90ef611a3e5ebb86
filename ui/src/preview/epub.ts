// E-books as previews: the package document's metadata, the spine's sections cleaned by the sanitiser with
// their pictures inlined, the contents and the landmarks. The package passes the zip check before it is
// opened, so no member inflates past the caps and no part declares an entity.

import type JSZip from "jszip";
import { sanitize, wordCount } from "./sanitize";
import { collapsed, elementsNamed, parseXml, partWithoutFragment, resolvePart } from "./packageXml";
import { checkPackage, isRefusal, PreviewRefusal } from "./zipGuard";

export const BOOK_UNREADABLE = "This e-book could not be read; it may be damaged or not an EPUB";
export const BOOK_PROTECTED = "This e-book is DRM-protected and cannot be previewed";

/** The two font obfuscations of the EPUB standard: fonts stay readable to a reader, so the text is open. */
const FONT_OBFUSCATION = new Set(["http://www.idpf.org/2008/embedding", "http://ns.adobe.com/pdf/enc#RC"]);
const PICTURE_TYPES = new Set(["image/png", "image/jpeg", "image/gif", "image/webp", "image/bmp"]);
const OPS = "http://www.idpf.org/2007/ops";

export interface TocEntry {
  label: string;
  section: number;
  depth: 0 | 1;
}

export interface BookPreview {
  type: "book";
  title: string | null;
  author: string | null;
  language: string | null;
  cover: string | null;
  toc: TocEntry[];
  /** The sanitised body of each shown spine document, in inert documents. */
  sections: HTMLElement[];
  start: number;
  words: number;
  pages: null;
}

interface ManifestItem {
  path: string;
  type: string;
  properties: string[];
}

interface Link {
  label: string;
  path: string;
  depth: number;
}

/** The "epub:type" words of an element, in the structure namespace or as a plain attribute. */
function epubTypes(element: Element): string[] {
  const value = element.getAttributeNS(OPS, "type") ?? element.getAttribute("epub:type") ?? "";
  return value.split(/\s+/).filter(Boolean);
}

function parseMarkup(text: string): Document {
  return parseXml(text, BOOK_UNREADABLE, "application/xhtml+xml") ?? new DOMParser().parseFromString(text, "text/html");
}

function pictureType(path: string): string {
  const extension = path.slice(path.lastIndexOf(".") + 1).toLowerCase();
  return extension === "jpg" ? "image/jpeg" : `image/${extension}`;
}

class Book {
  private readonly pictures = new Map<string, Promise<string | null>>();

  constructor(private readonly zip: JSZip) {}

  async text(path: string): Promise<string | null> {
    const file = this.zip.file(path);
    return file ? file.async("string") : null;
  }

  async xml(path: string): Promise<Document | null> {
    const text = await this.text(path);
    return text === null ? null : parseXml(text, BOOK_UNREADABLE);
  }

  /** A picture member as a "data:" address; one cache serves the whole book. */
  picture(path: string, type: string): Promise<string | null> {
    const key = `${type}\u0000${path}`;
    let found = this.pictures.get(key);
    if (!found) {
      const file = this.zip.file(path);
      found = file && PICTURE_TYPES.has(type) ? file.async("base64").then((data) => `data:${type};base64,${data}`) : Promise.resolve(null);
      this.pictures.set(key, found);
    }
    return found;
  }
}

function refuseProtection(encryption: Document | null): void {
  if (!encryption) return;
  for (const method of elementsNamed(encryption, "EncryptionMethod")) {
    const algorithm = method.getAttribute("Algorithm");
    if (algorithm !== null && !FONT_OBFUSCATION.has(algorithm)) throw new PreviewRefusal("locked", BOOK_PROTECTED);
  }
}

/** The contents of the navigation document, else of the NCX. */
async function tableOfContents(book: Book, nav: string | null, ncx: string | null): Promise<Link[]> {
  const links: Link[] = [];
  if (nav !== null) {
    const text = await book.text(nav);
    if (text !== null) {
      const document = parseMarkup(text);
      const navs = elementsNamed(document, "nav");
      const toc = navs.find((each) => epubTypes(each).includes("toc")) ?? navs[0];
      const walk = (list: Element, depth: number) => {
        for (const item of [...list.children].filter((child) => child.localName === "li")) {
          const label = [...item.children].find((child) => child.localName === "a") ?? [...item.children].find((child) => child.localName === "span");
          const href = label?.getAttribute("href");
          const text = collapsed(label?.textContent);
          const path = href ? partWithoutFragment(href, nav) : null;
          if (path !== null && text !== "") links.push({ label: text, path, depth });
          for (const nested of [...item.children].filter((child) => child.localName === "ol")) walk(nested, depth + 1);
        }
      };
      if (toc) for (const list of [...toc.children].filter((child) => child.localName === "ol")) walk(list, 0);
    }
  }
  if (links.length > 0 || ncx === null) return links;
  const document = await book.xml(ncx);
  const map = document ? elementsNamed(document, "navMap")[0] : undefined;
  const walk = (parent: Element, depth: number) => {
    for (const point of [...parent.children].filter((child) => child.localName === "navPoint")) {
      const label = collapsed([...point.children].find((child) => child.localName === "navLabel")?.textContent);
      const src = [...point.children].find((child) => child.localName === "content")?.getAttribute("src");
      const path = src ? partWithoutFragment(src, ncx) : null;
      if (label !== "" && path !== null) links.push({ label, path, depth });
      walk(point, depth + 1);
    }
  };
  if (map) walk(map, 0);
  return links;
}

/** The body and contents landmarks: the navigation document's, then the package's guide. */
async function landmarks(book: Book, nav: string | null, opf: Document, opfPath: string): Promise<{ body: string | null; contents: string | null }> {
  let body: string | null = null;
  let contents: string | null = null;
  if (nav !== null) {
    const text = await book.text(nav);
    const marks = text === null ? undefined : elementsNamed(parseMarkup(text), "nav").find((each) => epubTypes(each).includes("landmarks"));
    for (const link of marks ? elementsNamed(marks, "a") : []) {
      const href = link.getAttribute("href");
      if (!href) continue;
      const types = epubTypes(link);
      if (body === null && types.includes("bodymatter")) body = partWithoutFragment(href, nav);
      if (contents === null && types.includes("toc")) contents = partWithoutFragment(href, nav);
    }
  }
  for (const reference of elementsNamed(opf, "reference")) {
    const href = reference.getAttribute("href");
    if (!href) continue;
    const type = reference.getAttribute("type");
    if (body === null && type === "text") body = partWithoutFragment(href, opfPath);
    if (contents === null && type === "toc") contents = partWithoutFragment(href, opfPath);
  }
  return { body, contents: contents ?? nav };
}

/** A spine document's body, its relative pictures inlined or removed, cleaned by the sanitiser. */
async function sectionBody(book: Book, path: string): Promise<HTMLElement> {
  const text = await book.text(path);
  const body = text === null ? null : elementsNamed(parseMarkup(text), "body")[0];
  if (!body) return sanitize("");
  for (const image of elementsNamed(body, "img")) {
    const src = image.getAttribute("src") ?? "";
    if (/^[a-z][a-z0-9+.-]*:/i.test(src)) continue;
    const member = resolvePart(src, path);
    const data = member === null ? null : await book.picture(member, pictureType(member));
    if (data === null) image.remove();
    else image.setAttribute("src", data);
  }
  return sanitize(body.innerHTML);
}

export async function readEpub(bytes: Uint8Array, signal: AbortSignal): Promise<BookPreview> {
  try {
    await checkPackage(bytes, BOOK_UNREADABLE, signal);
    const { default: JSZip } = await import("jszip");
    const book = new Book(await JSZip.loadAsync(bytes));
    signal.throwIfAborted();
    refuseProtection(await book.xml("META-INF/encryption.xml").catch((error) => {
      if (error instanceof PreviewRefusal) throw error;
      return null;
    }));
    const container = await book.xml("META-INF/container.xml");
    const opfPath = container ? elementsNamed(container, "rootfile")[0]?.getAttribute("full-path") : null;
    const opf = opfPath ? await book.xml(opfPath) : null;
    if (!opfPath || !opf) throw new PreviewRefusal("unreadable", BOOK_UNREADABLE);

    const manifest = new Map<string, ManifestItem>();
    for (const item of elementsNamed(opf, "item")) {
      const id = item.getAttribute("id");
      const href = item.getAttribute("href");
      const path = href ? resolvePart(href, opfPath) : null;
      if (!id || path === null) continue;
      manifest.set(id, {
        path,
        type: item.getAttribute("media-type") ?? "",
        properties: (item.getAttribute("properties") ?? "").split(/\s+/).filter(Boolean),
      });
    }
    const items = [...manifest.values()];
    const spine = elementsNamed(opf, "spine")[0];
    const candidates = (spine ? elementsNamed(spine, "itemref") : [])
      .map((ref) => manifest.get(ref.getAttribute("idref") ?? ""))
      .filter((item): item is ManifestItem => item !== undefined && /html|xhtml/.test(item.type))
      .map((item) => item.path);
    const coverId = elementsNamed(opf, "meta").find((meta) => meta.getAttribute("name") === "cover")?.getAttribute("content");
    const coverItem = items.find((item) => item.properties.includes("cover-image")) ?? (coverId ? manifest.get(coverId) : undefined);
    const nav = items.find((item) => item.properties.includes("nav"))?.path ?? null;
    const tocId = spine?.getAttribute("toc");
    const ncx = (tocId ? manifest.get(tocId) : undefined)?.path ?? items.find((item) => item.type === "application/x-dtbncx+xml")?.path ?? null;

    const [cover, links, marks, bodies] = await Promise.all([
      coverItem ? book.picture(coverItem.path, coverItem.type) : Promise.resolve(null),
      tableOfContents(book, nav, ncx).catch(() => [] as Link[]),
      landmarks(book, nav, opf, opfPath).catch(() => ({ body: null, contents: null })),
      Promise.all(candidates.map((path) => sectionBody(book, path))),
    ]);
    signal.throwIfAborted();

    // A picture-only page first in the spine of a book with a cover picture is that cover: it is shown once,
    // in the header. A second picture-only page is the book's own.
    let coverPending = cover !== null;
    const sections: HTMLElement[] = [];
    const sectionOf = new Map<string, number>();
    const headings: TocEntry[] = [];
    bodies.forEach((body, index) => {
      const blank = (body.textContent ?? "").trim() === "";
      if (blank) {
        if (body.querySelector("img") === null) return;
        if (coverPending) {
          coverPending = false;
          return;
        }
      }
      coverPending = false;
      const section = sections.length;
      sections.push(body);
      if (!sectionOf.has(candidates[index])) sectionOf.set(candidates[index], section);
      const heading = body.querySelector("h1, h2, h3");
      if (heading) headings.push({ label: collapsed(heading.textContent), section, depth: 0 });
    });
    const mapped = links.flatMap((link) => {
      const section = sectionOf.get(link.path);
      return section === undefined ? [] : [{ label: link.label, section, depth: (link.depth > 0 ? 1 : 0) as 0 | 1 }];
    });
    const bodyAt = marks.body !== null ? sectionOf.get(marks.body) : undefined;
    const contentsAt = marks.contents !== null ? sectionOf.get(marks.contents) : undefined;
    const start = bodyAt ?? (contentsAt !== undefined && contentsAt + 1 < sections.length ? contentsAt + 1 : 0);
    const creators = elementsNamed(opf, "creator").map((creator) => collapsed(creator.textContent));
    const named = creators.filter((creator) => creator !== "");
    return {
      type: "book",
      title: elementsNamed(opf, "title")[0]?.textContent?.trim() || null,
      author: creators.length > 2 ? `${creators[0]} et al.` : named.length > 0 ? named.join(" & ") : null,
      language: elementsNamed(opf, "language")[0]?.textContent?.trim() || null,
      cover,
      toc: mapped.length > 0 ? mapped : headings,
      sections,
      start,
      words: sections.reduce((sum, section) => sum + wordCount(section.textContent ?? ""), 0),
      pages: null,
    };
  } catch (error) {
    if (signal.aborted) throw error;
    if (isRefusal(error, ["limit", "locked"])) throw error;
    throw new PreviewRefusal("unreadable", BOOK_UNREADABLE);
  }
}
