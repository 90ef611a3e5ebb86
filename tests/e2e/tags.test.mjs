// The tags and open-with dialogs in the real program, given only with keys and pointer actions: "Tags…"
// from the item menu tags two files {a} and {a, b}, and the dialog on both shows a applied and b partial;
// Open With ▸ "Other Application…" lists a desktop application installed in the program's own data folder,
// and Enter on the ticked default box starts it on the file and makes it the default; a tag that cannot be
// made is refused as it is typed while the good one is stored; a tag another window sets shows once the folder is entered again with
// Backspace and Enter, and "Clear Tags" takes it off the item and out of "tags.json".
import { Key } from "webdriverio";
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { chooseRow, clickEntry, focusView, invoke, launch, makeTree, openMenu, rightClick, typeLocation, waitShown } from "./harness.mjs";

const ACTIVE = "section[data-pane]:not(.pane--dimmed)";

/** The program showing `work` (made from `files`) in the list layout. */
async function showWork(t, files, prepare) {
  const run = await launch(t, {
    settings: { viewMode: "list" },
    prepare: (dirs) => {
      makeTree(path.join(dirs.fixtures, "work"), files);
      prepare?.(dirs);
    },
  });
  if (!run) return null;
  await waitShown(run.browser, (state) => state.crumb === "Home", "the home folder's crumb never read Home");
  run.work = path.join(run.dirs.fixtures, "work");
  await typeLocation(run.browser, run.work);
  await waitShown(run.browser, (state) => state.crumb === "work", "the pane never showed work");
  return run;
}

/** Waits until the active view's selected rows are `names`. */
async function waitSelected(browser, names) {
  await browser.waitUntil(
    async () =>
      JSON.stringify(
        await browser.execute((pane) => [...document.querySelectorAll(`${pane} [data-file-view] [role=option][aria-selected=true]`)].map((node) => node.getAttribute("aria-label")), ACTIVE),
      ) === JSON.stringify(names),
    { timeout: 30000, timeoutMsg: `the selection never became ${names.join(", ")}` },
  );
}

function row(browser, name) {
  return browser.$(`${ACTIVE} [data-file-view] [role=option][aria-label="${name}"]`);
}

/** The open dialog once its text holds `title`. */
async function dialogTitled(browser, title) {
  const dialog = await browser.$("section[role=dialog]");
  await dialog.waitForExist({ timeout: 30000, timeoutMsg: `no dialog opened (wanted “${title}”)` });
  await browser.waitUntil(async () => (await dialog.getText()).includes(title), {
    timeout: 30000, timeoutMsg: `the dialog is not “${title}”`,
  });
  return dialog;
}

async function press(element) {
  await element.waitForClickable({ timeout: 30000 });
  await element.click();
}

/** Types text one key at a time (the driver drops a doubled letter typed in one call). */
async function typeKeys(browser, text) {
  for (const key of text) await browser.keys(key);
}

/** Opens "Tags…" from the item menu of `name` (the selection stays as it is when `name` is in it). */
async function openTags(browser, name) {
  await rightClick(browser, await row(browser, name));
  await openMenu(browser);
  await chooseRow(browser, "Tags…");
  return dialogTitled(browser, "Edit tags");
}

/** The pills the open tags dialog shows: each tag and whether it is partial. */
function pills(browser) {
  return browser.execute(() =>
    [...document.querySelectorAll("section[role=dialog] .tag-pill")].map((pill) => ({
      tag: pill.textContent.trim(),
      partial: pill.classList.contains("tag-pill--partial"),
    })),
  );
}

describe("the tags dialog", () => {
  it("tags two files {a} and {a, b}, and on both shows a applied and b partial", async (t) => {
    const run = await showWork(t, ["one.txt", "two.txt"]);
    if (!run) return;
    const { browser } = run;
    // Saving lists every tab again; the row shows its tags once that is done.
    const save = async (dialog, name, shown) => {
      await press(await dialog.$("button=Save"));
      await dialog.waitForExist({ reverse: true, timeout: 30000 });
      await browser.waitUntil(
        async () => (await browser.execute((selector) => document.querySelector(selector)?.textContent ?? "", `${ACTIVE} [data-file-view] [role=option][aria-label="${name}"] .item__tags`)) === shown,
        { timeout: 30000, timeoutMsg: `${name} never showed the tags ${shown}` },
      );
    };

    await clickEntry(browser, "one.txt");
    let dialog = await openTags(browser, "one.txt");
    assert.match(await dialog.getText(), /Tags for one\.txt/);
    await typeKeys(browser, "a");
    await browser.keys(Key.Enter);
    await save(dialog, "one.txt", "a");

    // The keys move the selection from one.txt to two.txt.
    await focusView(browser);
    await browser.keys(Key.ArrowDown);
    await waitSelected(browser, ["two.txt"]);
    dialog = await openTags(browser, "two.txt");
    await typeKeys(browser, "a,b,");
    await browser.waitUntil(async () => (await pills(browser)).length === 2, { timeout: 30000, timeoutMsg: "the commas added no pills" });
    await save(dialog, "two.txt", "a · b");

    await focusView(browser);
    await browser.keys([Key.Shift, Key.ArrowUp]);
    await waitSelected(browser, ["one.txt", "two.txt"]);
    dialog = await openTags(browser, "two.txt");
    assert.match(await dialog.getText(), /2 items/);
    assert.deepEqual(await pills(browser), [{ tag: "a", partial: false }, { tag: "b", partial: true }]);
  });
});

describe("a tag that cannot be made", () => {
  it("is refused as it is typed, named beside the field, and Save stores the good one", async (t) => {
    const run = await showWork(t, ["one.jpg", "two.jpg"]);
    if (!run) return;
    const { browser, dirs, work } = run;
    await clickEntry(browser, "one.jpg");
    await focusView(browser);
    await browser.keys([Key.Shift, Key.ArrowDown]);
    await waitSelected(browser, ["one.jpg", "two.jpg"]);
    const dialog = await openTags(browser, "two.jpg");
    await typeKeys(browser, "beach");
    await browser.keys(Key.Enter);
    await typeKeys(browser, "../x");
    await browser.keys(Key.Enter);
    // No pill of it: the text stays in the field with the reason beside it, naming it.
    await browser.waitUntil(async () => (await dialog.getText()).includes("“../x” cannot be a tag"), {
      timeout: 30000, timeoutMsg: "the dialog never said why ../x is refused",
    });
    assert.deepEqual(await pills(browser), [{ tag: "beach", partial: false }]);
    assert.equal(await browser.execute(() => document.activeElement?.value ?? null), "../x");
    await browser.keys([Key.Ctrl, "a"]);
    await browser.keys(Key.Backspace);
    await press(await dialog.$("button=Save"));
    await dialog.waitForExist({ reverse: true, timeout: 30000 });
    const tagsFile = path.join(dirs.plovikConfig, "tags.json");
    await browser.waitUntil(() => fs.existsSync(tagsFile) && Object.keys(JSON.parse(fs.readFileSync(tagsFile, "utf8")).entries).length === 2, {
      timeout: 30000, timeoutMsg: "tags.json never held both pictures",
    });
    assert.deepEqual(JSON.parse(fs.readFileSync(tagsFile, "utf8")).entries, {
      [path.join(work, "one.jpg")]: ["beach"],
      [path.join(work, "two.jpg")]: ["beach"],
    });
  });
});

describe("tags in the grid", () => {
  it("shows a tagged name whole above its tag line", async (t) => {
    const run = await showWork(t, ["IMG_0001.jpg"]);
    if (!run) return;
    const { browser } = run;
    await clickEntry(browser, "IMG_0001.jpg");
    const dialog = await openTags(browser, "IMG_0001.jpg");
    await typeKeys(browser, "holiday");
    await browser.keys(Key.Enter);
    await press(await dialog.$("button=Save"));
    await dialog.waitForExist({ reverse: true, timeout: 30000 });
    await focusView(browser);
    await browser.keys([Key.Ctrl, "1"]);
    const item = `${ACTIVE} [data-file-view] .item--grid[role=option][aria-label="IMG_0001.jpg"]`;
    let seen = null;
    await browser.waitUntil(async () => (seen = await browser.execute((selector) => {
      const name = document.querySelector(`${selector} .item__name`);
      const tags = document.querySelector(`${selector} .item__tags`);
      if (!name || !tags) return null;
      return { clipped: name.scrollHeight - name.clientHeight, gap: tags.getBoundingClientRect().top - name.getBoundingClientRect().bottom };
    }, item)) !== null, { timeout: 30000, timeoutMsg: "the grid never showed the tagged file with its tag line" });
    assert.ok(seen.clipped <= 0 && seen.gap >= 0, `the tag line cuts the name: ${JSON.stringify(seen)}`);
  });
});

describe("tags of another window", () => {
  it("shows a tag another window set once the folder is entered again, and Clear Tags removes it", async (t) => {
    const run = await showWork(t, ["notes.txt", "other.txt"]);
    if (!run) return;
    const { browser, dirs, work } = run;
    const tagsFile = path.join(dirs.plovikConfig, "tags.json");
    const notes = path.join(work, "notes.txt");
    const shownTags = () =>
      browser.execute((selector) => document.querySelector(selector)?.textContent ?? "", `${ACTIVE} [data-file-view] [role=option][aria-label="notes.txt"] .item__tags`);
    assert.equal(await shownTags(), "");

    // A second window: a process of its own on the same data folder, showing the same folder.
    const second = await launch(t, { dirs, settings: null });
    assert.ok(second);
    try {
      await typeLocation(second.browser, work);
      await waitShown(second.browser, (state) => state.names.includes("notes.txt"), "the second window never listed work");
      const ui = await invoke(second.browser, "refresh_all");
      const paneId = ui.active_pane;
      const tabId = (paneId === "right" ? ui.right_pane : ui.left_pane).active_tab_id;
      const tagged = await invoke(second.browser, "tag_items", { paneId, tabId, fileNames: ["notes.txt"], tags: ["shared"] });
      assert.equal(tagged?.rejected, undefined, JSON.stringify(tagged));
    } finally {
      await second.driver.stop();
    }
    assert.deepEqual(JSON.parse(fs.readFileSync(tagsFile, "utf8")).entries, { [notes]: ["shared"] });

    // Up with Backspace, and into work again with Enter: the listing brings the other window's tag.
    await focusView(browser);
    await browser.keys(Key.Backspace);
    await waitShown(browser, (state) => state.crumb === "fixtures", "Backspace did not go up to fixtures");
    await browser.keys(Key.Enter);
    await waitShown(browser, (state) => state.crumb === "work", "Enter did not open work again");
    await browser.waitUntil(async () => (await shownTags()) === "shared", {
      timeout: 30000, timeoutMsg: "notes.txt never showed the other window's tag",
    });

    await clickEntry(browser, "notes.txt");
    await rightClick(browser, await row(browser, "notes.txt"));
    await openMenu(browser);
    await chooseRow(browser, "Clear Tags");
    await browser.waitUntil(async () => (await shownTags()) === "", { timeout: 30000, timeoutMsg: "the tag stayed after Clear Tags" });
    await browser.waitUntil(() => !(notes in JSON.parse(fs.readFileSync(tagsFile, "utf8")).entries), {
      timeout: 30000, timeoutMsg: "tags.json kept the entry after Clear Tags",
    });
  });
});

describe("Open With ▸ Other Application…", () => {
  it("lists an application of the program's data folder and starts it on the file", async (t) => {
    let records = null;
    const run = await showWork(t, ["notes.txt"], (dirs) => {
      records = path.join(dirs.root, "records");
      fs.mkdirSync(records);
      const applications = path.join(dirs.data, "applications");
      fs.mkdirSync(applications, { recursive: true });
      const exec =
        `/bin/sh -c '{ for a in "$@"; do echo "$a"; done; } > ${records}/$$.tmp; ` +
        `mv ${records}/$$.tmp ${records}/$$.rec' plovik-test %F`;
      fs.writeFileSync(
        path.join(applications, "plovik-test-app.desktop"),
        `[Desktop Entry]\nType=Application\nName=Plovik Test App\nMimeType=text/plain;\nExec=${exec}\n`,
      );
      execFileSync("update-desktop-database", [applications]);
    });
    if (!run) return;
    const { browser } = run;
    await clickEntry(browser, "notes.txt");
    await rightClick(browser, await row(browser, "notes.txt"));
    await openMenu(browser);
    await chooseRow(browser, "Open With");
    await chooseRow(browser, "Other Application…");
    const dialog = await dialogTitled(browser, "Open “notes.txt” With");
    const option = await dialog.$(".//*[@role='option' and contains(normalize-space(.), 'Plovik Test App')]");
    await press(option);
    await browser.waitUntil(async () => (await option.getAttribute("aria-selected")) === "true", {
      timeout: 30000, timeoutMsg: "the application was not selected",
    });
    // Tab reaches the tick box, Space ticks it, and Enter opens with the box as it stands: the application
    // starts and becomes the default for the file type.
    const onTickBox = () => browser.execute(() => document.activeElement?.closest("label, .mantine-Checkbox-root")?.textContent?.includes("Set as default") ?? false);
    for (let presses = 0; presses < 8 && !(await onTickBox()); presses++) await browser.keys(Key.Tab);
    assert.ok(await onTickBox(), "Tab never reached the tick box");
    const tickBox = await dialog.$("input[type=checkbox]");
    await browser.keys(Key.Space);
    await browser.waitUntil(() => tickBox.isSelected(), { timeout: 30000, timeoutMsg: "Space did not tick the tick box" });
    await browser.keys(Key.Enter);
    await dialog.waitForExist({ reverse: true, timeout: 30000, timeoutMsg: "Enter on the ticked box kept the dialog open" });
    const mimeapps = path.join(run.dirs.config, "mimeapps.list");
    const defaults = () => (fs.existsSync(mimeapps) ? /\[Default Applications\]\n([^[]*)/.exec(fs.readFileSync(mimeapps, "utf8"))?.[1] ?? "" : "");
    await browser.waitUntil(() => /^text\/plain=plovik-test-app\.desktop;?$/m.test(defaults()), {
      timeout: 30000, interval: 100, timeoutMsg: "the application never became the default for text/plain",
    });
    let seen = [];
    await browser.waitUntil(
      () => {
        seen = fs.readdirSync(records).filter((name) => name.endsWith(".rec"));
        return seen.length > 0;
      },
      { timeout: 30000, interval: 100, timeoutMsg: "the application never started" },
    );
    assert.deepEqual(fs.readFileSync(path.join(records, seen[0]), "utf8").trimEnd().split("\n"), [path.join(run.work, "notes.txt")]);
  });
});
