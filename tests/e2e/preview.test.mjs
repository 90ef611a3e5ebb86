// Previews in the real program: the header's "Preview panel" button shows a local picture from the window's
// file scheme with its dimensions and a text file with its lines; the panel's resizer follows the pointer.
// Space opens the quick view, where a text file is edited and saved with real keys, a change made on disk
// meanwhile is caught, and unsaved edits are never dropped without asking.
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

async function start(t) {
  const run = await launch(t, {
    prepare: (dirs) => {
      const folder = path.join(dirs.fixtures, "shown");
      makeTree(folder, ["zlast.txt"]);
      writePng(path.join(folder, "photo.png"));
      fs.writeFileSync(path.join(folder, "notes.txt"), "first line\r\nsecond line\r\n");
      writeDocuments(folder);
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
    const again = await resizerCentre(browser, panel);
    await browser
      .action("pointer", { parameters: { pointerType: "mouse" } })
      .move({ x: again.x, y: again.y })
      .down({ button: 0 }).up({ button: 0 })
      .pause(20)
      .down({ button: 0 }).up({ button: 0 })
      .perform();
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

    // Unsaved edits: Space outside the text area asks first, and Cancel keeps the dialog.
    await browser.waitUntil(async () => {
      await browser.execute(() => document.querySelector("textarea[aria-label='File text']")?.focus());
      return browser.execute(() => document.activeElement?.getAttribute("aria-label") === "File text");
    }, { timeout: 30000, timeoutMsg: "the editor did not come back after replacing" });
    await browser.keys(" again");
    await browser.execute(() => document.querySelector(".quick-view__body").focus());
    await browser.keys(Key.Space);
    await waitText(browser, "body", "Discard unsaved edits?", "Space with unsaved edits never asked");
    await clickButton(browser, "Discard Edits");
    await browser.waitUntil(() => browser.execute(() => document.querySelector(".quick-view__body") === null), { timeout: 30000, timeoutMsg: "the quick view stayed open" });
    assert.equal(fs.readFileSync(notes, "latin1"), "first line\r\nsecond line\r\nthird line mine");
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
});
