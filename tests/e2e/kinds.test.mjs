// Kind actions and the compress dialog in the real program, through the item menu with real pointer
// actions and keys: extraction matches bsdtar's listing, reduced copies are smaller and of the chosen size,
// and compressed archives are what tar and 7-Zip read.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  clickEntry, focusView, Key, launch, openOperationsDialog, replaceText, rightClick, typeLocation, waitNotice, waitShown,
} from "./harness.mjs";

/** A 4000 × 3000 JPEG of many coloured rectangles, drawn by Ghostscript. */
function drawPhoto(file) {
  const draw =
    "1 srand 3000 { rand 1000 mod 1000 div rand 1000 mod 1000 div rand 1000 mod 1000 div setrgbcolor " +
    "rand 4000 mod rand 3000 mod rand 300 mod 4 add rand 300 mod 4 add rectfill } repeat showpage";
  execFileSync("gs", ["-q", "-sDEVICE=jpeg", "-g4000x3000", "-r72", "-dJPEGQ=90", "-o", file, "-c", draw], { stdio: "ignore" });
}

/** A one-page PDF holding the photo at about 530 dpi, which the "Balanced" setting samples down. */
function makePdf(photo, file) {
  const page = path.join(path.dirname(file), "page.ps");
  fs.writeFileSync(
    page,
    `%!PS
<< /PageSize [612 792] >> setpagedevice
gsave 36 200 translate 540 405 scale /DeviceRGB setcolorspace
<< /ImageType 1 /Width 4000 /Height 3000 /BitsPerComponent 8 /Decode [0 1 0 1 0 1]
   /ImageMatrix [4000 0 0 -3000 0 3000] /DataSource (${photo}) (r) file /DCTDecode filter >> image
grestore showpage
`,
  );
  execFileSync("gs", ["-q", "-dNOPAUSE", "-dBATCH", `--permit-file-read=${photo}`, "-sDEVICE=pdfwrite", "-dDownsampleColorImages=false",
    "-dPassThroughJPEGImages=true", "-o", file, page], { stdio: "ignore" });
  fs.rmSync(page);
}

/** Every path under `base`, folders with a trailing "/", sorted. */
function walk(base, prefix = "") {
  return fs.readdirSync(path.join(base, prefix), { withFileTypes: true }).flatMap((entry) => {
    const name = prefix + entry.name;
    return entry.isDirectory() ? [`${name}/`, ...walk(base, `${name}/`)] : [name];
  }).sort();
}

/** A right click (pointer button 2) at the centre of the entry's row in the active pane. */
async function rightClickEntry(browser, name) {
  const row = await browser.$(`section[data-pane]:not(.pane--dimmed) [data-file-view] [role=option][aria-label="${name}"]`);
  await row.waitForExist({ timeout: 30000, timeoutMsg: `${name} is not listed` });
  await rightClick(browser, row);
}

/** Clicks the row of the open menu whose label is `label`. */
async function chooseRow(browser, label) {
  const row = await browser.$(`//*[@role='menu']//*[starts-with(@role, 'menuitem')][normalize-space(.)='${label}']`);
  await row.waitForClickable({ timeout: 30000, timeoutMsg: `the menu has no enabled row “${label}”` });
  await row.click();
}

async function dialogTitled(browser, title) {
  const dialog = await browser.$("section[role=dialog]");
  await dialog.waitForExist({ timeout: 30000, timeoutMsg: `no dialog opened (wanted “${title}”)` });
  await browser.waitUntil(async () => (await dialog.getText()).includes(title), {
    timeout: 30000, timeoutMsg: `the dialog is not “${title}”`,
  });
  return dialog;
}

async function press(browser, xpath) {
  const element = await browser.$(xpath);
  await element.waitForClickable({ timeout: 30000, timeoutMsg: `cannot click ${xpath}` });
  await element.click();
}

const button = (label) => `//section[@role='dialog']//button[normalize-space(.)='${label}']`;
const labelled = (label) => `//section[@role='dialog']//label[normalize-space(.)='${label}']`;

/** Waits until the active pane lists `name`: the program lists a written item once its command answered. */
function waitListed(browser, name) {
  return waitShown(browser, (state) => state.names.includes(name), `${name} never showed`);
}

async function start(t, prepare) {
  const run = await launch(t, { settings: { viewMode: "list" }, prepare });
  if (!run) return null;
  return run;
}

async function openFolder(browser, folder) {
  await typeLocation(browser, folder);
  await waitShown(browser, (state) => state.crumb === path.basename(folder), `the pane never showed ${folder}`);
}

describe("kind actions", () => {
  it("Extract Here gives the entries bsdtar lists", async (t) => {
    const run = await start(t, (dirs) => {
      const source = path.join(dirs.fixtures, "source");
      fs.mkdirSync(path.join(source, "docs/deep"), { recursive: true });
      fs.writeFileSync(path.join(source, "readme.txt"), "read me\n");
      fs.writeFileSync(path.join(source, "docs/guide.md"), "# guide\n");
      fs.writeFileSync(path.join(source, "docs/deep/notes.txt"), "notes\n");
      fs.mkdirSync(path.join(dirs.home, "work"));
      execFileSync("zip", ["-q", "-r", path.join(dirs.home, "work", "bundle.zip"), "."], { cwd: source });
    });
    if (!run) return;
    const work = path.join(run.dirs.home, "work");
    const archive = path.join(work, "bundle.zip");
    await openFolder(run.browser, work);
    await rightClickEntry(run.browser, "bundle.zip");
    await chooseRow(run.browser, "Extract Here");
    await waitShown(run.browser, (state) => state.names.includes("readme.txt") && state.names.includes("docs"), "the extracted entries never showed");
    await waitNotice(run.browser, "Extracted 2 items", "no word after the extraction");
    const listed = execFileSync("bsdtar", ["-tf", archive], { encoding: "utf8" }).split("\n").filter(Boolean).map((name) => name.replace(/^\.\//, "")).sort();
    const extracted = walk(work).filter((name) => name !== "bundle.zip");
    assert.deepEqual(extracted, listed.filter((name) => name !== "" && name !== "./"));

    // Ctrl+Z, pressed as a key in the file view, takes the extracted entries back.
    await focusView(run.browser);
    await run.browser.keys([Key.Ctrl, "z"]);
    await waitShown(run.browser, (state) => !state.names.includes("readme.txt") && !state.names.includes("docs"),
      "Ctrl+Z never took the extracted entries back");
    assert.deepEqual(walk(work), ["bundle.zip"]);
  });

  it("Extract Here of a zip that names one member twice extracts nothing and records nothing processed", async (t) => {
    const run = await start(t, (dirs) => {
      fs.mkdirSync(path.join(dirs.home, "work"));
      const made = "import sys, zipfile, warnings\nwarnings.simplefilter('ignore')\n" +
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n    z.writestr('same.txt', 'first')\n    z.writestr('same.txt', 'second')\n";
      execFileSync("python3", ["-c", made, path.join(dirs.home, "work", "twice.zip")]);
    });
    if (!run) return;
    const { browser } = run;
    const work = path.join(run.dirs.home, "work");
    await openFolder(browser, work);
    await rightClickEntry(browser, "twice.zip");
    await chooseRow(browser, "Extract Here");
    await waitNotice(browser, "twice.zip", "the failed extraction said nothing");
    assert.deepEqual(walk(work), ["twice.zip"]);
    const dialog = await openOperationsDialog(browser);
    let record = null;
    await browser
      .waitUntil(async () => {
        record = await browser.execute(() =>
          [...document.querySelectorAll("section[role=dialog] article")].map((each) => each.textContent).find((text) => text.startsWith("Extracting")) ?? null);
        return record !== null && !record.includes("running") && !record.includes("queued");
      }, { timeout: 30000, interval: 100 })
      .catch(() => assert.fail(`the Operations dialog never showed the finished extraction: ${record}`));
    assert.match(record, /failed/);
    assert.match(record, /0 processed · 0 skipped · 1 pending \/ failed/);
    assert.doesNotMatch(await dialog.getText(), /os error|local:\/\//);
  });

  it("a pane that entered a folder through a link pastes and extracts into that folder, and so does a link typed in Extract To…", async (t) => {
    const run = await start(t, (dirs) => {
      const source = path.join(dirs.fixtures, "source");
      fs.mkdirSync(source, { recursive: true });
      fs.writeFileSync(path.join(source, "readme.txt"), "read me\n");
      const work = path.join(dirs.home, "work");
      fs.mkdirSync(work);
      fs.writeFileSync(path.join(work, "note.txt"), "note\n");
      execFileSync("zip", ["-q", "-r", path.join(work, "bundle.zip"), "."], { cwd: source });
      fs.mkdirSync(path.join(dirs.home, "real"));
      fs.symlinkSync(path.join(dirs.home, "real"), path.join(dirs.home, "via"));
    });
    if (!run) return;
    const { browser } = run;
    const work = path.join(run.dirs.home, "work");
    const real = path.join(run.dirs.home, "real");
    const via = path.join(run.dirs.home, "via");
    const copyFromWork = async (name) => {
      await openFolder(browser, work);
      await clickEntry(browser, name);
      await browser.keys([Key.Ctrl, "c"]);
      await waitNotice(browser, `“${name}” copied — paste with Ctrl+V`, `no copy notice for ${name}`);
    };
    // Entering the link shows the folder it leads to, by that folder's own name.
    const enterLink = async () => {
      await typeLocation(browser, via);
      await waitShown(browser, (state) => state.crumb === "real", "the pane entered through the link never showed real");
      await focusView(browser);
    };

    await copyFromWork("note.txt");
    await enterLink();
    await browser.keys([Key.Ctrl, "v"]);
    await waitListed(browser, "note.txt");
    await copyFromWork("bundle.zip");
    await enterLink();
    await browser.keys([Key.Ctrl, "v"]);
    await waitListed(browser, "bundle.zip");
    await rightClickEntry(browser, "bundle.zip");
    await chooseRow(browser, "Extract Here");
    await waitListed(browser, "readme.txt");
    await waitNotice(browser, "Extracted “readme.txt”", "no word after extracting in the folder entered through the link");
    assert.deepEqual(walk(real), ["bundle.zip", "note.txt", "readme.txt"]);

    // A link typed as the destination is followed when the dialog is confirmed. (Both texts are typed
    // relative to the folder shown: the driver has typed capitals of a long path as small letters here.)
    await typeLocation(browser, "../work");
    await waitShown(browser, (state) => state.crumb === "work", "the pane never showed work again");
    await rightClickEntry(browser, "bundle.zip");
    await chooseRow(browser, "Extract To…");
    const dialog = await dialogTitled(browser, "Extract archives");
    const field = await dialog.$("input:not([type=checkbox])");
    await field.click();
    await replaceText(browser, field, "../via");
    await browser.keys(Key.Enter);
    await browser.waitUntil(() => fs.existsSync(path.join(real, "bundle", "readme.txt")), {
      timeout: 30000, timeoutMsg: "nothing was extracted into the folder the typed link leads to",
    });
    assert.deepEqual(walk(real), ["bundle.zip", "bundle/", "bundle/readme.txt", "note.txt", "readme.txt"]);
    assert.ok(fs.lstatSync(via).isSymbolicLink(), "the link itself was replaced");
    assert.deepEqual(walk(work), ["bundle.zip", "note.txt"]);
  });

  it("Reduce PDF Size… (Balanced) writes a smaller copy or reports a compact one, and Reduce Image Size… at Web a 1920 × 1440 one", async (t) => {
    const run = await start(t, (dirs) => {
      const work = path.join(dirs.home, "work");
      fs.mkdirSync(work);
      drawPhoto(path.join(work, "photo.jpg"));
      makePdf(path.join(work, "photo.jpg"), path.join(work, "report.pdf"));
      // A page of text: rewriting it saves nothing.
      execFileSync("gs", ["-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-o", path.join(work, "note.pdf"), "-c",
        "/Helvetica findfont 12 scalefont setfont 72 720 moveto (A short note) show showpage"], { stdio: "ignore" });
    });
    if (!run) return;
    const { browser } = run;
    const work = path.join(run.dirs.home, "work");
    await openFolder(browser, work);

    await rightClickEntry(browser, "report.pdf");
    await chooseRow(browser, "Reduce PDF Size…");
    await dialogTitled(browser, "Reduce “report.pdf”");
    await press(browser, labelled("Balanced"));
    await press(browser, button("Reduce"));
    const reducedPdf = path.join(work, "report (reduced).pdf");
    await waitListed(browser, "report (reduced).pdf");
    await waitNotice(browser, "Reduced “report.pdf” by", "no notification of the PDF reduction");
    assert.ok(fs.statSync(reducedPdf).size < fs.statSync(path.join(work, "report.pdf")).size);
    assert.match(execFileSync("pdfinfo", [reducedPdf], { encoding: "utf8" }), /Pages:\s+1\n/);

    await rightClickEntry(browser, "note.pdf");
    await chooseRow(browser, "Reduce PDF Size…");
    await dialogTitled(browser, "Reduce “note.pdf”");
    await press(browser, button("Reduce"));
    await waitNotice(browser, "Nothing to reduce", "no notification for the compact PDF");
    assert.ok(!fs.existsSync(path.join(work, "note (reduced).pdf")));

    await rightClickEntry(browser, "photo.jpg");
    await chooseRow(browser, "Reduce Image Size…");
    await dialogTitled(browser, "Reduce Image Size");
    await press(browser, "//section[@role='dialog']//*[@role='radio'][@aria-label='Web']");
    // The first picture reports the size of the source once it loads.
    await browser.waitUntil(async () => (await (await browser.$("[data-testid=dimensions]")).getText()).includes("1,920 × 1,440 px"), {
      timeout: 30000, timeoutMsg: "the dialog never showed the new size",
    });
    await press(browser, button("Reduce"));
    const reducedPhoto = path.join(work, "photo (reduced).jpg");
    await waitListed(browser, "photo (reduced).jpg");
    assert.equal(execFileSync("identify", ["-format", "%w %h", reducedPhoto], { encoding: "utf8" }), "1920 1440");

    // Ctrl+Z, pressed in the file view, takes the reduced picture away, and the list shows it gone.
    await focusView(browser);
    await browser.keys([Key.Ctrl, "z"]);
    await waitShown(browser, (state) => !state.names.includes("photo (reduced).jpg") && state.names.includes("photo.jpg"),
      "Ctrl+Z never took the reduced picture away");
    assert.ok(!fs.existsSync(reducedPhoto));
    assert.ok(fs.existsSync(path.join(work, "photo.jpg")));
  });
});

describe("the compress dialog", () => {
  it("makes one TAR.GZ per folder, and a ZIP that opens only with its password", async (t) => {
    const run = await start(t, (dirs) => {
      const folders = path.join(dirs.home, "folders");
      for (const name of ["alpha", "beta"]) {
        fs.mkdirSync(path.join(folders, name), { recursive: true });
        fs.writeFileSync(path.join(folders, name, `${name}.txt`), `${name}\n`);
      }
      fs.writeFileSync(path.join(folders, "plans.txt"), "the plans\n".repeat(100));
    });
    if (!run) return;
    const { browser, dirs } = run;
    const folders = path.join(dirs.home, "folders");
    await openFolder(browser, folders);
    // The folders are listed first: alpha, beta, then plans.txt.
    await clickEntry(browser, "alpha");
    await focusView(browser);
    await browser.keys([Key.Shift, Key.ArrowDown]);
    await rightClickEntry(browser, "beta");
    await chooseRow(browser, "Compress…");
    await dialogTitled(browser, "Compress 2 items");
    await press(browser, labelled("One archive per folder"));
    await press(browser, labelled("TAR.GZ"));
    await press(browser, button("Compress"));
    for (const name of ["alpha", "beta"]) {
      const archive = path.join(folders, `${name}.tar.gz`);
      await waitListed(browser, `${name}.tar.gz`);
      const members = execFileSync("tar", ["-tzf", archive], { encoding: "utf8" }).split("\n").filter(Boolean);
      assert.ok(members.some((member) => member.endsWith(`${name}.txt`)), `${name}: ${members}`);
    }
    await waitNotice(browser, "Compressed into 2 archives", "no word after the compression of two folders");

    await rightClickEntry(browser, "plans.txt");
    await chooseRow(browser, "Compress…");
    await dialogTitled(browser, "Compress “plans.txt”");
    // The last compression chose TAR.GZ; this one goes back to ZIP.
    await press(browser, labelled("ZIP"));
    await press(browser, labelled("Encrypt with a password"));
    // Lower case only: WebKitWebDriver under Xvfb types capital letters as small ones.
    const fields = await browser.$$("section[role=dialog] input[type=password]");
    assert.equal(fields.length, 2);
    await fields[0].addValue("tr0ub4dor-88");
    await fields[1].addValue("tr0ub4dor-88");
    const typed = await browser.execute(() => [...document.querySelectorAll("section[role=dialog] input[type=password]")].map((field) => field.value));
    assert.deepEqual(typed, ["tr0ub4dor-88", "tr0ub4dor-88"]);
    await browser.keys(Key.Enter);
    const archive = path.join(folders, "plans.txt.zip");
    await waitListed(browser, "plans.txt.zip");
    await waitNotice(browser, "Compressed into “plans.txt.zip”", "no word after the compression of one file");
    const test = (args) => spawnSync("7z", ["t", ...args, archive], { stdio: ["ignore", "pipe", "pipe"], encoding: "utf8" });
    const opened = test(["-ptr0ub4dor-88"]);
    assert.equal(opened.status, 0, `7z could not read the archive with its password: ${opened.stdout}${opened.stderr}`);
    assert.notEqual(test([]).status, 0, "7z read the archive without a password");
    assert.notEqual(test(["-pwrong"]).status, 0, "7z read the archive with a wrong password");
  });
});
