import JSZip from "jszip";
import { describe, expect, it } from "vitest";
import { columnLetters, DOCUMENT_UNREADABLE, readDocx, readSheets, SHEET_UNREADABLE } from "../src/preview/documents";
import { sanitize, wordCount } from "../src/preview/sanitize";
import { checkPackage, LIMIT_TEXT, MEMBER_LIMIT } from "../src/preview/zipGuard";

const signal = () => new AbortController().signal;

async function zipOf(members: Record<string, string | Uint8Array>): Promise<Uint8Array> {
  const zip = new JSZip();
  for (const [name, content] of Object.entries(members)) zip.file(name, content);
  return zip.generateAsync({ type: "uint8array", compression: "DEFLATE" });
}

const CONTENT_TYPES =
  '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
  '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>' +
  '<Default Extension="xml" ContentType="application/xml"/>' +
  '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>';
const RELS =
  '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
  '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>';
const documentXml = (text: string, prolog = "") =>
  `<?xml version="1.0" encoding="UTF-8"?>${prolog}<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body><w:p><w:r><w:t>${text}</w:t></w:r></w:p></w:body></w:document>`;

function docx(extra: Record<string, string | Uint8Array> = {}, text = "Hello brave new world") {
  return zipOf({ "[Content_Types].xml": CONTENT_TYPES, "_rels/.rels": RELS, "word/document.xml": documentXml(text), ...extra });
}

describe("the HTML sanitiser", () => {
  it("removes scripts, styles, frames, event attributes and non-picture sources, and turns links into spans", () => {
    const body = sanitize(
      '<p onclick="x()">Text<script>alert(1)</script><style>p{}</style></p><iframe src="http://x"></iframe>' +
        '<img src="http://example.com/a.png" onerror="alert(2)"><img alt="dot" src="data:image/png;base64,iVBORw0KGgo=">' +
        '<a href="https://example.com">link</a><a href="#top">top</a><a href="x"></a><font color="red">kept text</font>' +
        '<td colspan="2">c</td><table><tr><td colspan="2" rowspan="1234">c</td></tr></table>',
    );
    expect(body.querySelector("script, style, iframe")).toBeNull();
    expect(body.querySelector("[onclick], [onerror]")).toBeNull();
    const images = [...body.querySelectorAll("img")];
    expect(images.map((image) => image.getAttribute("alt"))).toEqual(["dot"]);
    const links = [...body.querySelectorAll("span.preview-doc__link")];
    expect(links.map((link) => [link.textContent, link.getAttribute("title")])).toEqual([["link", "https://example.com"], ["top", null]]);
    expect(body.querySelector("a, font")).toBeNull();
    expect(body.textContent).toContain("kept text");
    const cell = body.querySelector("table td")!;
    expect([cell.getAttribute("colspan"), cell.getAttribute("rowspan")]).toEqual(["2", null]);
  });

  it("never runs an error handler while parsing", async () => {
    const ran = { value: false };
    (window as unknown as { __ran: typeof ran }).__ran = ran;
    sanitize('<img src="x:" onerror="window.__ran.value = true">');
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(ran.value).toBe(false);
  });

  it("counts words as runs of non-space characters", () => {
    expect(wordCount("  one two\tthree\nfour-five ")).toBe(4);
  });
});

describe("the package check", () => {
  it.each([
    ["a .docx", (bomb: Uint8Array) => docx({ "word/media/zeros.bin": bomb })],
    ["an .xlsx", (bomb: Uint8Array) => zipOf({ "xl/zeros.xml": bomb })],
    ["an .epub", (bomb: Uint8Array) => zipOf({ mimetype: "application/epub+zip", "OEBPS/zeros.xhtml": bomb })],
  ])("stops %s whose member inflates past 64 MiB with the limit text", async (_, build) => {
    const bytes = await build(new Uint8Array(MEMBER_LIMIT + 1024));
    expect(bytes.length).toBeLessThan(MEMBER_LIMIT / 100);
    await expect(checkPackage(bytes, DOCUMENT_UNREADABLE)).rejects.toThrow(LIMIT_TEXT);
  });

  it("refuses an XML part that declares an entity, also inside a library's reading", async () => {
    const prolog = '<!DOCTYPE w:document [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;">]>';
    const bytes = await zipOf({ "[Content_Types].xml": CONTENT_TYPES, "_rels/.rels": RELS, "word/document.xml": documentXml("&b;", prolog) });
    await expect(checkPackage(bytes, DOCUMENT_UNREADABLE)).rejects.toThrow(DOCUMENT_UNREADABLE);
    await expect(readDocx(bytes, signal())).rejects.toThrow(DOCUMENT_UNREADABLE);
  });

  it("refuses a member whose inflated length differs from the directory's", async () => {
    const bytes = await zipOf({ "a.xml": "<a>hello</a>" });
    const view = new DataView(bytes.buffer);
    let central = bytes.length - 22;
    while (view.getUint32(central, true) !== 0x06054b50) central--;
    const start = view.getUint32(central + 16, true);
    view.setUint32(start + 24, 3, true);
    await expect(checkPackage(bytes, "unreadable")).rejects.toThrow("unreadable");
  });

  it("passes an ordinary package", async () => {
    await expect(checkPackage(await docx(), DOCUMENT_UNREADABLE)).resolves.toBeUndefined();
  });
});

describe("document readers", () => {
  it("reads a .docx's text, words and pages", async () => {
    const app = '<?xml version="1.0"?><Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties"><Pages>3</Pages></Properties>';
    const preview = await readDocx(await docx({ "docProps/app.xml": app }), signal());
    expect(preview.body.textContent).toContain("Hello brave new world");
    expect([preview.words, preview.pages]).toEqual([4, 3]);
  });

  it("maps a damaged .docx to the document text", async () => {
    await expect(readDocx(new TextEncoder().encode("not a zip"), signal())).rejects.toThrow(DOCUMENT_UNREADABLE);
  });

  it("shows a formula without a value as = and the formula, and truncates a 300-row sheet", async () => {
    const XLSX = await import("@e965/xlsx");
    const book = XLSX.utils.book_new();
    const rows = Array.from({ length: 300 }, (_, index) => [index, `row ${index}`]);
    const big = XLSX.utils.aoa_to_sheet(rows);
    big.C1 = { t: "n", f: "A1+1" };
    big["!ref"] = "A1:C300";
    XLSX.utils.book_append_sheet(book, big, "Big");
    const bytes = new Uint8Array(XLSX.write(book, { type: "array", bookType: "xlsx" }) as ArrayBuffer);
    const preview = await readSheets(bytes, signal());
    const sheet = preview.sheets[0];
    expect(sheet.rows).toHaveLength(200);
    expect(sheet.truncated).toBe(true);
    expect(sheet.rows[0]).toEqual(["0", "row 0", "=A1+1"]);
    expect(sheet.columns).toEqual(["A", "B", "C"]);
  });

  it("refuses a renamed text file as a spreadsheet", async () => {
    await expect(readSheets(new TextEncoder().encode("plain words"), signal())).rejects.toThrow(SHEET_UNREADABLE);
  });

  it("writes column letters", () => {
    expect([0, 25, 26, 51, 701, 702].map(columnLetters)).toEqual(["A", "Z", "AA", "AZ", "ZZ", "AAA"]);
  });
});
