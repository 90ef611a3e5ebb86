import JSZip from "jszip";
import { describe, expect, it } from "vitest";
import { BOOK_PROTECTED, BOOK_UNREADABLE, readEpub } from "../src/preview/epub";
import { resolvePart } from "../src/preview/packageXml";
import { PART_LIMIT, readPptx, SLIDES_LIMIT, SLIDES_UNREADABLE } from "../src/preview/slides";
import { LIMIT_TEXT, MEMBER_LIMIT } from "../src/preview/zipGuard";

const signal = () => new AbortController().signal;

async function zipOf(members: Record<string, string | Uint8Array>): Promise<Uint8Array> {
  const zip = new JSZip();
  for (const [name, content] of Object.entries(members)) zip.file(name, content);
  return zip.generateAsync({ type: "uint8array", compression: "DEFLATE" });
}

const PNG = Uint8Array.from(atob("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="), (c) => c.charCodeAt(0));
const CONTAINER =
  '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">' +
  '<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>';
const page = (body: string, prolog = "") =>
  `<?xml version="1.0" encoding="UTF-8"?>${prolog}<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>t</title></head><body>${body}</body></html>`;

interface BookParts {
  sections: [string, string][];
  nav?: string;
  ncx?: string;
  cover?: boolean;
  encryption?: string;
  guide?: string;
  creators?: string[];
  extra?: Record<string, string | Uint8Array>;
}

function epub(parts: BookParts) {
  const items = parts.sections.map(([name], index) => `<item id="s${index}" href="text/${name}" media-type="application/xhtml+xml"/>`);
  if (parts.nav) items.push('<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>');
  if (parts.ncx) items.push('<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>');
  if (parts.cover) items.push('<item id="cover" href="images/cover.png" media-type="image/png" properties="cover-image"/>');
  const creators = (parts.creators ?? ["Ann Writer"]).map((name) => `<dc:creator>${name}</dc:creator>`).join("");
  const opf =
    '<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">' +
    `<dc:title> The Garden Book </dc:title>${creators}<dc:language>fr</dc:language></metadata>` +
    `<manifest>${items.join("")}</manifest><spine${parts.ncx ? ' toc="ncx"' : ""}>` +
    parts.sections.map((_, index) => `<itemref idref="s${index}"/>`).join("") +
    `</spine>${parts.guide ?? ""}</package>`;
  const members: Record<string, string | Uint8Array> = {
    mimetype: "application/epub+zip",
    "META-INF/container.xml": CONTAINER,
    "OEBPS/content.opf": opf,
    ...Object.fromEntries(parts.sections.map(([name, body]) => [`OEBPS/text/${name}`, page(body)])),
    ...parts.extra,
  };
  if (parts.nav) members["OEBPS/nav.xhtml"] = page(parts.nav);
  if (parts.ncx) members["OEBPS/toc.ncx"] = parts.ncx;
  if (parts.cover) members["OEBPS/images/cover.png"] = PNG;
  if (parts.encryption) members["META-INF/encryption.xml"] = parts.encryption;
  return zipOf(members);
}

const NAV =
  '<nav epub:type="landmarks"><ol><li><a epub:type="bodymatter" href="text/two.xhtml">Start</a></li></ol></nav>' +
  '<nav epub:type="toc"><ol><li><a href="text/one.xhtml">Opening</a><ol><li><a href="text/one.xhtml#part">A part</a>' +
  '<ol><li><a href="text/two.xhtml">Deep</a></li></ol></li></ol></li><li><a href="../elsewhere.xhtml">Gone</a></li>' +
  '<li><span>No link</span></li></ol></nav>';

const encryption = (algorithm: string) =>
  '<?xml version="1.0"?><encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container" xmlns:enc="http://www.w3.org/2001/04/xmlenc#">' +
  `<enc:EncryptedData><enc:EncryptionMethod Algorithm="${algorithm}"/><enc:CipherData><enc:CipherReference URI="fonts/a.otf"/></enc:CipherData></enc:EncryptedData></encryption>`;

describe("the e-book reader", () => {
  it("reads the metadata, drops the cover page, keeps a second picture page, and follows the contents and landmarks", async () => {
    const book = await readEpub(
      await epub({
        cover: true,
        nav: NAV,
        creators: ["Ann", "Ben", "Cid"],
        sections: [
          ["cover.xhtml", '<img src="../images/cover.png" alt="cover"/>'],
          ["one.xhtml", '<h2>First  chapter</h2>\n<p>Some words here <img src="../images/cover.png"/><img src="missing.png"/></p><script>alert(1)</script>'],
          ["plate.xhtml", '<img src="../../../../OEBPS/images/cover.png"/>'],
          ["two.xhtml", "<h1>Second</h1>\n<p>More words</p>"],
          ["blank.xhtml", "<p> </p>"],
        ],
      }),
      signal(),
    );
    expect([book.title, book.author, book.language]).toEqual(["The Garden Book", "Ann et al.", "fr"]);
    expect(book.cover).toMatch(/^data:image\/png;base64,/);
    expect(book.sections).toHaveLength(3);
    expect(book.sections[0].textContent).toContain("Some words here");
    expect(book.sections[0].querySelector("script")).toBeNull();
    expect([...book.sections[0].querySelectorAll("img")].map((image) => image.getAttribute("src")?.slice(0, 15))).toEqual(["data:image/png;"]);
    expect(book.sections[1].querySelector("img")).not.toBeNull();
    expect(book.toc).toEqual([
      { label: "Opening", section: 0, depth: 0 },
      { label: "A part", section: 0, depth: 1 },
      { label: "Deep", section: 2, depth: 1 },
    ]);
    expect(book.start).toBe(2);
    expect(book.words).toBe(8);
  });

  it.each([
    ["the NCX when there is no navigation document", true, ["Chapter one", "Chapter two"]],
    ["the chapter headings when there is neither", false, ["First", "Second"]],
  ])("takes its contents from %s", async (_, withNcx, labels) => {
    const ncx =
      '<?xml version="1.0"?><ncx xmlns="http://www.daisy.org/z3986/2005/ncx/"><navMap>' +
      '<navPoint id="a"><navLabel><text>Chapter one</text></navLabel><content src="text/one.xhtml"/></navPoint>' +
      '<navPoint id="b"><navLabel><text>Chapter two</text></navLabel><content src="text/two.xhtml#x"/></navPoint></navMap></ncx>';
    const book = await readEpub(
      await epub({ ncx: withNcx ? ncx : undefined, sections: [["one.xhtml", "<h1>First</h1><p>a</p>"], ["two.xhtml", "<h3> Second </h3>"]] }),
      signal(),
    );
    expect(book.toc.map((entry) => entry.label)).toEqual(labels);
    expect(book.toc.map((entry) => entry.section)).toEqual([0, 1]);
  });

  it("opens after the contents landmark of the package's guide", async () => {
    const guide = '<guide><reference type="toc" href="text/toc.xhtml" title="Contents"/></guide>';
    const book = await readEpub(await epub({ guide, sections: [["toc.xhtml", "<p>Contents list</p>"], ["one.xhtml", "<p>Story</p>"]] }), signal());
    expect(book.start).toBe(1);
  });

  it.each([
    ["font obfuscation (IDPF)", "http://www.idpf.org/2008/embedding", null],
    ["font obfuscation (Adobe)", "http://ns.adobe.com/pdf/enc#RC", null],
    ["another algorithm", "http://www.w3.org/2001/04/xmlenc#aes128-cbc", BOOK_PROTECTED],
  ])("with %s encrypted %s", async (_, algorithm, refusal) => {
    const read = readEpub(await epub({ encryption: encryption(algorithm), sections: [["one.xhtml", "<p>Open text</p>"]] }), signal());
    if (refusal === null) expect((await read).sections[0].textContent).toContain("Open text");
    else await expect(read).rejects.toMatchObject({ kind: "locked", message: refusal });
  });

  it.each([
    ["a section declaring an entity", { extra: { "OEBPS/text/one.xhtml": page("<p>&b;</p>", '<!DOCTYPE html [<!ENTITY a "aaaa"><!ENTITY b "&a;&a;">]>') } }, BOOK_UNREADABLE, "unreadable"],
    ["a member inflating past 64 MiB", { extra: { "OEBPS/zeros.bin": new Uint8Array(MEMBER_LIMIT + 1024) } }, LIMIT_TEXT, "limit"],
    ["a package without its container", { extra: { "META-INF/container.xml": "<container/>" } }, BOOK_UNREADABLE, "unreadable"],
  ])("refuses %s", async (_, parts, text, kind) => {
    const bytes = await epub({ sections: [["one.xhtml", "<p>x</p>"]], ...parts });
    await expect(readEpub(bytes, signal())).rejects.toMatchObject({ kind, message: text });
  });

  it("resolves paths inside the package only", () => {
    expect(resolvePart("../../../x.png?size=2#top", "OEBPS/text/a.xhtml")).toBe("x.png");
    expect(resolvePart("images/a%20b.png", "OEBPS/text/a.xhtml")).toBe("OEBPS/text/images/a b.png");
    expect(resolvePart("https://example.com/a.png", "OEBPS/a.xhtml")).toBeNull();
  });
});

const SLIDE_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide";

function pptx(count: number, options: { relation?: string; extra?: Record<string, string | Uint8Array>; slide?: (index: number) => string } = {}) {
  const ids = Array.from({ length: count }, (_, index) => `<p:sldId id="${256 + index}" r:id="rId${index + 1}"/>`).join("");
  const presentation =
    '<?xml version="1.0"?><p:presentation xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" ' +
    `xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><p:sldIdLst>${ids}</p:sldIdLst></p:presentation>`;
  const relations = Array.from(
    { length: count },
    (_, index) => options.relation && index === 0 ? options.relation : `<Relationship Id="rId${index + 1}" Type="${SLIDE_REL}" Target="slides/slide${index + 1}.xml"/>`,
  ).join("");
  const members: Record<string, string | Uint8Array> = {
    "ppt/presentation.xml": presentation,
    "ppt/_rels/presentation.xml.rels": `<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">${relations}</Relationships>`,
  };
  const slide =
    options.slide ??
    ((index: number) =>
      '<?xml version="1.0"?><p:sld xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main">' +
      `<p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>Slide ${index + 1}</a:t></a:r></a:p><a:p><a:r><a:t> Left</a:t></a:r><a:tab/><a:r><a:t>right</a:t></a:r><a:br/><a:r><a:t>below </a:t></a:r></a:p><a:p><a:r><a:t>  </a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>`);
  for (let index = 0; index < count; index++) members[`ppt/slides/slide${index + 1}.xml`] = slide(index);
  return zipOf({ ...members, ...options.extra });
}

describe("the PowerPoint XML reader", () => {
  it("reads each slide's paragraphs with breaks and tabs", async () => {
    const preview = await readPptx(await pptx(2), signal());
    expect(preview.total).toBe(2);
    expect(preview.slides).toEqual([
      ["Slide 1", "Left\tright\nbelow"],
      ["Slide 2", "Left\tright\nbelow"],
    ]);
  });

  it("shows the first 500 of 600 slides and declares 600", async () => {
    const preview = await readPptx(await pptx(600), signal());
    expect([preview.slides.length, preview.total]).toEqual([500, 600]);
    expect(preview.slides[499][0]).toBe("Slide 500");
  });

  it.each([
    ["a slide relationship marked external", `<Relationship Id="rId1" Type="${SLIDE_REL}" Target="http://example.com/s.xml" TargetMode="External"/>`, SLIDES_UNREADABLE],
    ["a slide relationship with its own scheme", `<Relationship Id="rId1" Type="${SLIDE_REL}" Target="file:///etc/passwd"/>`, SLIDES_UNREADABLE],
  ])("refuses %s", async (_, relation, text) => {
    await expect(readPptx(await pptx(1, { relation }), signal())).rejects.toThrow(text);
  });

  it.each([
    ["a slide declaring an entity", { slide: () => '<?xml version="1.0"?><!DOCTYPE p [<!ENTITY a "x">]><p>&a;</p>' }, SLIDES_UNREADABLE, "unreadable"],
    ["a slide part above 4 MiB", { slide: () => `<?xml version="1.0"?><p:sld xmlns:p="p">${" ".repeat(PART_LIMIT)}</p:sld>` }, SLIDES_LIMIT, "limit"],
    ["a member inflating past 64 MiB", { extra: { "ppt/media/zeros.bin": new Uint8Array(MEMBER_LIMIT + 1024) } }, LIMIT_TEXT, "limit"],
  ])("stops at %s", async (_, options, text, kind) => {
    await expect(readPptx(await pptx(1, options), signal())).rejects.toMatchObject({ kind, message: text });
  });
});
