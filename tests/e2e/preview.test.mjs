// Previews in the real program: the header's "Preview panel" button shows a local picture from the window's
// file scheme with its dimensions and a text file with its lines; the panel's resizer follows the pointer.
// An e-book shows its contents and chapters, a presentation steps from slide to slide, and with the preview
// placed in the bottom panel its Preview view follows the cursor. Space opens the quick view, where a text
// file is edited and saved with real keys, a change made on disk meanwhile is caught, and unsaved edits are
// never dropped without asking; on a folder the wide quick view shows its list and the chosen file side by side.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Key, clickEntry, focusView, launch, makeTree, typeLocation, waitShown } from "./harness.mjs";

/** A 3 × 2 PNG picture, written by a short script. */
function writePng(file) {
  execFileSync("python3", [
    "-c",
    [
      "import struct, sys, zlib",
      "def chunk(kind, data): return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))",
      "rows = b''.join(b'\\x00' + b'\\xff\\x00\\x00' * 3 for _ in range(2))",
      "png = b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 3, 2, 8, 2, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b'')",
      "open(sys.argv[1], 'wb').write(png)",
    ].join("\n"),
    file,
  ]);
}

/** A Word document holding `text`, and one whose member inflates to 65 MiB of zeros, written by a short script. */
function writeDocuments(folder) {
  execFileSync("python3", [
    "-c",
    [
      "import sys, zipfile",
      "types = '<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" ContentType=\"application/xml\"/><Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>'",
      "rels = '<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>'",
      "body = '<?xml version=\"1.0\"?><w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r><w:t>Quarterly report for the garden club</w:t></w:r></w:p></w:body></w:document>'",
      "for name, extra in (('letter.docx', None), ('bomb.docx', b'\\0' * (65 << 20))):",
      "    with zipfile.ZipFile(sys.argv[1] + '/' + name, 'w', zipfile.ZIP_DEFLATED) as z:",
      "        z.writestr('[Content_Types].xml', types); z.writestr('_rels/.rels', rels); z.writestr('word/document.xml', body)",
      "        if extra is not None: z.writestr('word/media/zeros.bin', extra)",
    ].join("\n"),
    folder,
  ]);
}

/** Writes `members` into a fresh folder and packs them with `zip`, the first member stored as it is. */
function zipFolder(target, members) {
  const work = fs.mkdtempSync(path.join(path.dirname(target), ".pack-"));
  for (const [name, text] of Object.entries(members)) {
    fs.mkdirSync(path.join(work, path.dirname(name)), { recursive: true });
    fs.writeFileSync(path.join(work, name), text);
  }
  const [first, ...rest] = Object.keys(members);
  execFileSync("zip", ["-q", "-X", "-0", target, first], { cwd: work });
  execFileSync("zip", ["-q", "-X", "-9", target, ...rest], { cwd: work });
  fs.rmSync(work, { recursive: true });
}

const XHTML = (body) =>
  `<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>x</title></head><body>${body}</body></html>`;

/** An e-book of two chapters with a navigation document, and a presentation of two slides. */
function writeBookAndDeck(folder) {
  zipFolder(path.join(folder, "garden.epub"), {
    mimetype: "application/epub+zip",
    "META-INF/container.xml":
      '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>',
    "OEBPS/content.opf":
      '<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>The Garden Almanac</dc:title><dc:creator>Rosa Green</dc:creator><dc:language>en</dc:language></metadata>' +
      '<manifest><item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/><item id="c1" href="one.xhtml" media-type="application/xhtml+xml"/><item id="c2" href="two.xhtml" media-type="application/xhtml+xml"/></manifest>' +
      '<spine><itemref idref="c1"/><itemref idref="c2"/></spine></package>',
    "OEBPS/nav.xhtml": XHTML('<nav epub:type="toc"><ol><li><a href="one.xhtml">Sowing seeds</a></li><li><a href="two.xhtml">Harvest time</a></li></ol></nav>'),
    "OEBPS/one.xhtml": XHTML("<h1>Sowing seeds</h1><p>Plant the beans in spring.</p>"),
    "OEBPS/two.xhtml": XHTML("<h1>Harvest time</h1><p>Pick the pumpkins in autumn.</p>"),
  });
  const slide = (title, body) =>
    '<?xml version="1.0"?><p:sld xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><p:cSld><p:spTree>' +
    `<p:sp><p:txBody><a:p><a:r><a:t>${title}</a:t></a:r></a:p><a:p><a:r><a:t>${body}</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>`;
  const slideType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide";
  zipFolder(path.join(folder, "deck.pptx"), {
    "[Content_Types].xml": '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/></Types>',
    "ppt/presentation.xml":
      '<?xml version="1.0"?><p:presentation xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><p:sldIdLst><p:sldId id="256" r:id="rId1"/><p:sldId id="257" r:id="rId2"/></p:sldIdLst></p:presentation>',
    "ppt/_rels/presentation.xml.rels":
      `<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${slideType}" Target="slides/slide1.xml"/><Relationship Id="rId2" Type="${slideType}" Target="slides/slide2.xml"/></Relationships>`,
    "ppt/slides/slide1.xml": slide("Quarterly garden review", "Beans did well"),
    "ppt/slides/slide2.xml": slide("Plans for next year", "More pumpkins"),
  });
}

async function start(t, settings = {}) {
  const run = await launch(t, {
    settings,
    prepare: (dirs) => {
      const folder = path.join(dirs.fixtures, "shown");
      makeTree(folder, ["zlast.txt"]);
      writePng(path.join(folder, "photo.png"));
      fs.writeFileSync(path.join(folder, "notes.txt"), "first line\r\nsecond line\r\n");
      fs.writeFileSync(path.join(folder, "latin.txt"), Buffer.from("caf\u00e9 au lait\n", "latin1"));
      writeDocuments(folder);
      writeBookAndDeck(folder);
    },
  });
  if (!run) return null;
  run.folder = path.join(run.dirs.fixtures, "shown");
  await typeLocation(run.browser, run.folder);
  await waitShown(run.browser, (state) => state.names.includes("notes.txt") && state.names.includes("photo.png"), "the folder never showed");
  return run;
}

const textOf = (browser, selector) => browser.execute((query) => document.querySelector(query)?.textContent ?? null, selector);

async function waitText(browser, selector, wanted, message, timeout = 20000) {
  await browser.waitUntil(async () => ((await textOf(browser, selector)) ?? "").includes(wanted), { timeout, interval: 100, timeoutMsg: message });
}

async function clickOn(browser, selector) {
  const element = await browser.$(selector);
  await element.waitForClickable({ timeout: 30000, timeoutMsg: `${selector} never became clickable` });
  await element.click();
}

/** The centre of the panel's resizer, in the window's pixels. */
function resizerCentre(browser, panel) {
  return browser.execute((query) => {
    const box = document.querySelector(`${query} [role=separator]`).getBoundingClientRect();
    return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
  }, panel);
}

/** Clicks the shown button of the open dialogs whose text is `label`. */
async function clickButton(browser, label) {
  await browser.waitUntil(
    () =>
      browser.execute((wanted) => {
        for (const node of document.querySelectorAll("[data-e2e-target]")) node.removeAttribute("data-e2e-target");
        const button = [...document.querySelectorAll("[role=dialog] button")].find(
          (each) => each.textContent.trim() === wanted && !each.disabled && !each.closest(".quick-view__layer--back"),
        );
        button?.setAttribute("data-e2e-target", "");
        return button !== undefined;
      }, label),
    { timeout: 30000, interval: 100, timeoutMsg: `no button ${label} to press` },
  );
  await clickOn(browser, "[data-e2e-target]");
}

/** The quick view's dialog, once it shows the item named `name`. */
async function waitQuickView(browser, name) {
  await browser.waitUntil(
    () => browser.execute((wanted) => [...document.querySelectorAll("[role=dialog]")].some((node) => node.textContent.includes(wanted) && node.querySelector(".quick-view__body")), name),
    { timeout: 30000, interval: 100, timeoutMsg: `the quick view never showed ${name}` },
  );
}

describe("preview", () => {
  it("shows a local picture and a text file in the panel, whose resizer stops at 640 and resets to 320", async (t) => {
    const run = await start(t);
    if (!run) return;
    const { browser } = run;
    await clickEntry(browser, "photo.png");
    await clickOn(browser, "button[aria-label='Preview panel']");
    const panel = "[role=region][aria-label='Preview panel']";
    await waitText(browser, panel, "3 × 2", "the panel never showed the picture's dimensions");
    const source = await browser.execute((query) => document.querySelector(`${query} .preview-picture img`)?.getAttribute("src"), panel);
    assert.match(source, /^plovik-asset:\/\/localhost\/.*photo\.png\?v=/);
    assert.match(await textOf(browser, panel), /Dimensions/);

    const handle = await resizerCentre(browser, panel);
    await browser
      .action("pointer", { parameters: { pointerType: "mouse" } })
      .move({ x: handle.x, y: handle.y })
      .down({ button: 0 })
      .move({ x: handle.x - 200, y: handle.y, duration: 50 })
      .move({ x: 5, y: handle.y, duration: 50 })
      .up({ button: 0 })
      .perform();
    const valueOf = () => browser.execute((query) => Number(document.querySelector(`${query} [role=separator]`).getAttribute("aria-valuenow")), panel);
    await browser.waitUntil(async () => (await valueOf()) === 640, { timeout: 30000, timeoutMsg: "dragging far left did not stop at 640" });
    // The web view makes two clicks a double-click only when they come close enough in time, which the driver
    // does not hold to on a busy machine: the clicks are given again until the resizer gets its dblclick, and
    // from then on the width must come to 320.
    const again = await resizerCentre(browser, panel);
    await browser.execute((query) => {
      window.__resizerDoubleClicks = 0;
      document.querySelector(`${query} [role=separator]`).addEventListener("dblclick", () => { window.__resizerDoubleClicks += 1; }, { capture: true });
    }, panel);
    const doubleClicked = () => browser.execute(() => window.__resizerDoubleClicks > 0);
    const deadline = Date.now() + 30000;
    while (!(await doubleClicked()) && Date.now() < deadline) {
      await browser
        .action("pointer", { parameters: { pointerType: "mouse" } })
        .move({ x: again.x, y: again.y })
        .down({ button: 0 }).up({ button: 0 })
        .pause(20)
        .down({ button: 0 }).up({ button: 0 })
        .perform();
    }
    assert.ok(await doubleClicked(), "the resizer never got a double-click");
    await browser.waitUntil(async () => (await valueOf()) === 320, { timeout: 30000, timeoutMsg: "a double-click did not give 320" });

    await clickEntry(browser, "notes.txt");
    await waitText(browser, panel, "second line", "the panel never showed the text file");
  });

  it("opens the quick view on Space, saves an edit keeping CR LF, catches a change on disk and asks before dropping edits", async (t) => {
    const run = await start(t);
    if (!run) return;
    const { browser, folder } = run;
    const notes = path.join(folder, "notes.txt");
    await clickEntry(browser, "notes.txt");
    await focusView(browser);
    await browser.keys(Key.Space);
    await waitQuickView(browser, "second line");
    await clickButton(browser, "Edit");
    const area = await browser.$("textarea[aria-label='File text']");
    await area.waitForExist({ timeout: 30000 });
    await browser.waitUntil(() => browser.execute(() => document.activeElement?.getAttribute("aria-label") === "File text"), { timeout: 30000, timeoutMsg: "the editor never took the focus" });
    await browser.keys([Key.Ctrl, Key.End]);
    await browser.keys("third line");
    await browser.keys([Key.Ctrl, "s"]);
    await browser.waitUntil(() => fs.readFileSync(notes, "latin1").includes("third line"), { timeout: 30000, timeoutMsg: "Ctrl+S never saved the file" });
    assert.equal(fs.readFileSync(notes, "latin1"), "first line\r\nsecond line\r\nthird line");
    const dump = execFileSync("od", ["-c", notes]).toString();
    assert.match(dump, /\\r {2}\\n/);

    // A change on disk while the user edits: Save stops, and only "Replace with my edits" writes.
    await browser.waitUntil(() => browser.execute(() => document.querySelector("textarea[aria-label='File text']") !== null), { timeout: 30000, timeoutMsg: "the editor did not come back after the save" });
    await browser.waitUntil(async () => {
      await browser.execute(() => document.querySelector("textarea[aria-label='File text']")?.focus());
      return browser.execute(() => document.activeElement?.getAttribute("aria-label") === "File text");
    }, { timeout: 30000, timeoutMsg: "the editor lost its focus" });
    await browser.keys([Key.Ctrl, Key.End]);
    await browser.keys(" mine");
    await browser.waitUntil(() => browser.execute(() => [...document.querySelectorAll("[role=dialog] button")].some((b) => b.textContent === "Discard")), { timeout: 30000, timeoutMsg: "typing never marked the text edited" });
    fs.writeFileSync(notes, "changed outside\r\nby the test\r\n");
    await waitText(browser, "[role=dialog]", "This file changed on disk while you were editing it.", "the conflict was never shown", 30000);
    const saveDisabled = await browser.execute(() => [...document.querySelectorAll("[role=dialog] button")].find((b) => b.textContent === "Save")?.disabled);
    assert.equal(saveDisabled, true);
    await clickButton(browser, "Replace with my edits");
    await browser.waitUntil(() => fs.readFileSync(notes, "latin1").endsWith("third line mine"), { timeout: 30000, timeoutMsg: "Replace with my edits never wrote the user's text" });
    assert.equal(fs.readFileSync(notes, "latin1"), "first line\r\nsecond line\r\nthird line mine");

    // Unsaved edits: Space outside the text area asks first, and Cancel keeps the dialog. The page takes the
    // save's answer after the file is written: typing before it would be taken by the text being saved.
    const discardShown = () => browser.execute(() => [...document.querySelectorAll("[role=dialog] button")].some((b) => b.textContent === "Discard"));
    await browser.waitUntil(async () => !(await discardShown()), { timeout: 30000, timeoutMsg: "the saved text still looks edited" });
    await browser.waitUntil(async () => {
      await browser.execute(() => document.querySelector("textarea[aria-label='File text']")?.focus());
      return browser.execute(() => document.activeElement?.getAttribute("aria-label") === "File text");
    }, { timeout: 30000, timeoutMsg: "the editor did not come back after replacing" });
    await browser.keys(" again");
    await browser.waitUntil(discardShown, { timeout: 30000, timeoutMsg: "typing after the save never marked the text edited" });
    await browser.execute(() => document.querySelector(".quick-view__body").focus());
    await browser.keys(Key.Space);
    await waitText(browser, "body", "Discard unsaved edits?", "Space with unsaved edits never asked");
    await clickButton(browser, "Discard Edits");
    await browser.waitUntil(() => browser.execute(() => document.querySelector(".quick-view__body") === null), { timeout: 30000, timeoutMsg: "the quick view stayed open" });
    assert.equal(fs.readFileSync(notes, "latin1"), "first line\r\nsecond line\r\nthird line mine");
  });

  it("says why a Latin-1 text has no Edit in the quick view", async (t) => {
    const run = await start(t);
    if (!run) return;
    const { browser } = run;
    await clickEntry(browser, "latin.txt");
    await focusView(browser);
    await browser.keys(Key.Space);
    await waitQuickView(browser, "au lait");
    await waitText(browser, "[role=dialog] .text-preview__no-edit", "This file is not UTF-8 or UTF-16 text, so it cannot be edited here.",
      "the quick view did not say why the text has no Edit");
    const editButtons = await browser.execute(() => [...document.querySelectorAll("[role=dialog] button")].filter((button) => button.textContent.trim() === "Edit").length);
    assert.equal(editButtons, 0);
  });

  it("shows a folder's list and the chosen file's preview side by side in the wide quick view", async (t) => {
    const run = await start(t);
    if (!run) return;
    const { browser, folder } = run;
    fs.mkdirSync(path.join(folder, "letters"));
    fs.writeFileSync(path.join(folder, "letters", "a.txt"), "alpha text\n");
    fs.writeFileSync(path.join(folder, "letters", "b.txt"), "beta text\n");
    await waitShown(browser, (state) => state.names.includes("letters"), "the new folder never showed");
    await clickEntry(browser, "letters");
    await focusView(browser);
    await browser.keys(Key.Space);
    const list = "[role=dialog] [role=listbox][aria-label='Files in letters']";
    await (await browser.$(list)).waitForExist({ timeout: 30000, timeoutMsg: "the quick view never listed the folder" });
    // The two areas: where each stands, and what the view area says.
    const areas = () =>
      browser.execute((query) => {
        const listed = document.querySelector(query);
        const view = document.querySelector("[role=dialog] .contents-browser__view");
        const browserBox = listed?.closest(".contents-browser")?.getBoundingClientRect();
        const box = (node) => (node ? { left: node.getBoundingClientRect().left, right: node.getBoundingClientRect().right, top: node.getBoundingClientRect().top } : null);
        return { width: browserBox?.width ?? 0, list: box(listed), view: box(view), label: view?.getAttribute("aria-label") ?? null, text: view?.textContent ?? null };
      }, list);
    await browser.waitUntil(async () => (await areas()).view !== null, { timeout: 30000, timeoutMsg: `the quick view is not wide: ${JSON.stringify(await areas())}` });
    const first = await areas();
    assert.ok(first.width >= 600, `the browser is ${first.width} px wide`);
    assert.ok(first.list.right <= first.view.left, `the list and the view area overlap: ${JSON.stringify(first)}`);
    assert.ok(Math.abs(first.list.top - first.view.top) < 40, `the list and the view area are not side by side: ${JSON.stringify(first)}`);
    assert.match(first.text, /Choose a file to preview it/);

    await (await browser.$(`${list} [role=option]:first-child`)).click();
    await browser.waitUntil(async () => (await areas()).text?.includes("alpha text"), { timeout: 30000, timeoutMsg: "choosing a.txt did not preview it beside the list" });
    assert.equal((await areas()).label, "Preview of a.txt");
    // Down moves to the next row and previews it; the list stays.
    await browser.keys(Key.ArrowDown);
    await browser.waitUntil(async () => (await areas()).text?.includes("beta text"), { timeout: 30000, timeoutMsg: "Down did not preview b.txt" });
    const last = await areas();
    assert.ok(last.list !== null && last.label === "Preview of b.txt", JSON.stringify(last));
  });

  it("shows a Word document's text and word count, the limit text for a bomb, and then the next preview", async (t) => {
    const run = await start(t);
    if (!run) return;
    const { browser } = run;
    const panel = "[role=region][aria-label='Preview panel']";
    await clickEntry(browser, "letter.docx");
    await clickOn(browser, "button[aria-label='Preview panel']");
    await waitText(browser, panel, "Quarterly report for the garden club", "the document's text never showed");
    await waitText(browser, panel, "6 words", "the word count never showed");
    await clickEntry(browser, "bomb.docx");
    await waitText(browser, panel, "Documents are previewed up to 64 MiB; open this file in its app", "the bomb never gave the limit text", 60000);
    await clickEntry(browser, "letter.docx");
    await waitText(browser, panel, "Quarterly report for the garden club", "the preview after the bomb never showed");
  });

  it("reads an e-book with its contents and chapters, and a presentation slide by slide", async (t) => {
    const run = await start(t);
    if (!run) return;
    const { browser } = run;
    const panel = "[role=region][aria-label='Preview panel']";
    await clickEntry(browser, "garden.epub");
    await clickOn(browser, "button[aria-label='Preview panel']");
    await waitText(browser, `${panel} nav[aria-label=Contents]`, "Harvest time", "the e-book's contents never showed");
    await waitText(browser, panel, "Plant the beans in spring.", "the e-book's first chapter never showed");
    for (const wanted of ["The Garden Almanac", "Rosa Green", "2 chapters", "1 min read", "English"]) {
      await waitText(browser, panel, wanted, `the book never showed ${wanted}`);
    }
    await waitText(browser, panel, "Pick the pumpkins in autumn.", "the e-book's second chapter never showed");
    await clickOn(browser, `${panel} input[aria-label='Find in preview']`);
    for (const key of "pumpkin") await browser.keys(key);
    await waitText(browser, `${panel} [role=search]`, "1 match", "finding in the book never counted its match");
    assert.equal(await textOf(browser, `${panel} mark`), "pumpkin");

    await clickEntry(browser, "deck.pptx");
    await waitText(browser, `${panel} article[aria-label='Slide 1']`, "Quarterly garden review", "the first slide never showed");
    await waitText(browser, panel, "Slides", "the presentation's slide count never showed as a fact");
    await clickOn(browser, `${panel} button[aria-label='Next slide']`);
    await waitText(browser, `${panel} article[aria-label='Slide 2']`, "More pumpkins", "Next slide never showed the second slide");
    assert.equal(await browser.execute((query) => document.querySelector(`${query} button[aria-label='Next slide']`).disabled, panel), true);
  });

  it("shows the cursor item in the bottom panel's Preview view, with its kind and size as the caption", async (t) => {
    const run = await start(t, { previewPlace: "panel" });
    if (!run) return;
    const { browser } = run;
    await clickEntry(browser, "deck.pptx");
    await focusView(browser);
    await browser.keys([Key.Ctrl, "i"]);
    await clickOn(browser, ".bottom-panel [role=tab][data-view=preview]");
    const strip = ".bottom-panel[aria-label=Preview]";
    await waitText(browser, strip, "Quarterly garden review", "the strip never showed the presentation");
    await waitText(browser, `${strip} .bottom-panel__caption-area`, "·", "the caption never showed the kind and size");
    await clickEntry(browser, "notes.txt");
    await waitText(browser, strip, "second line", "the strip never followed the cursor");
    await focusView(browser);
    await browser.keys([Key.Ctrl, "a"]);
    await waitText(browser, strip, "Preview shows one item at a time.", "several selected items never gave the one-item note");

    // The preview moves beside the panes and back, each way by its own button.
    const panel = "[role=region][aria-label='Preview panel']";
    await clickOn(browser, ".bottom-panel button[aria-label='Move preview to right sidebar']");
    await browser.waitUntil(async () => (await browser.$(panel).isExisting()) && !(await browser.$(strip).isExisting()), {
      timeout: 20000, timeoutMsg: "the preview never moved beside the panes",
    });
    await clickOn(browser, `${panel} button[aria-label='Move preview to bottom panel']`);
    await waitText(browser, strip, "Preview shows one item at a time.", "the preview never came back to the bottom panel");
    assert.equal(await browser.$(panel).isExisting(), false, "the panel beside the panes stayed open");
  });
});
