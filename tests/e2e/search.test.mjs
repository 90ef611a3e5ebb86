// Searches in the real program, typed with real keys: a names search below a large tree that stops at the
// result limit, a names search of this folder that narrows the listing, and a contents search that shows
// the matching lines; the menu of a hit, whose rows act on that hit; a tag search of this folder and of
// its subfolders; a collection opened from the library, headed by its name, which Search again reads anew.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  Key, chooseRow, focusView, launch, makeTree, openMenu, rightClick, typeLocation, waitShown,
} from "./harness.mjs";

const PANE = "section[data-pane]:not(.pane--dimmed)";

/** The active pane's search: its bar's status, the results header, notice and rows. */
function searchTexts(browser) {
  return browser.execute((pane) => {
    const section = document.querySelector(pane);
    const text = (selector) => section?.querySelector(selector)?.textContent ?? null;
    return {
      field: section?.querySelector("input[aria-label=Search]")?.getAttribute("placeholder") ?? null,
      value: section?.querySelector("input[aria-label=Search]")?.value ?? null,
      status: text(".search-bar__status"),
      empty: text(".search-results--empty"),
      header: text(".search-results__summary"),
      notice: text(".search-results__notice"),
      rows: [...(section?.querySelectorAll("[data-search-results] [role=treeitem]") ?? [])].map((row) => row.textContent),
    };
  }, PANE);
}

async function waitSearch(browser, test, message, timeout = 60000) {
  let last = null;
  try {
    await browser.waitUntil(async () => test((last = await searchTexts(browser))), { timeout, interval: 100 });
  } catch {
    throw new Error(`${message}; last seen: ${JSON.stringify(last).slice(0, 600)}`);
  }
  return last;
}

/**
 * Types `text` one key at a time: one actions call for several keys presses them all before it releases
 * any, so a letter typed twice in a row would reach the page once.
 */
async function typeKeys(browser, text) {
  for (const key of text) await browser.keys(key);
}

/**
 * Starts the program on `folder` (made by `fill`, which also gets the instance's folders) and opens a search
 * with `keys`; answers the browser.
 */
async function searchIn(t, fill, keys, settings = {}) {
  let folder = null;
  const run = await launch(t, {
    settings: { viewMode: "list", ...settings },
    prepare: (dirs) => {
      folder = path.join(dirs.fixtures, "work");
      fs.mkdirSync(folder);
      fill(folder, dirs);
    },
  });
  if (!run) return null;
  const { browser } = run;
  await typeLocation(browser, folder);
  await waitShown(browser, (shown) => shown.crumb === "work", "the work folder was never shown");
  await focusView(browser);
  await browser.keys(keys);
  const field = await browser.$(`${PANE} input[aria-label=Search]`);
  await field.waitForExist({ timeout: 30000, timeoutMsg: "the search field never opened" });
  await browser.waitUntil(() => browser.execute(() => document.activeElement?.getAttribute("aria-label") === "Search"), {
    timeout: 30000, timeoutMsg: "the search field never took the focus",
  });
  return { browser, folder };
}

/** The result row whose text begins with `name` (the hit's name comes first in its row). */
async function resultRow(browser, name) {
  await waitSearch(browser, (texts) => texts.rows.some((row) => row.startsWith(name)), `no result row ${name}`);
  const rows = await browser.$$(`${PANE} [data-search-results] [role=treeitem]`);
  for (const row of rows) if ((await row.getText()).startsWith(name)) return row;
  throw new Error(`the result row ${name} went away`);
}

/** The labels of the rows of the open menu, in order. */
async function menuLabels(browser) {
  await openMenu(browser);
  return browser.execute(() =>
    [...document.querySelectorAll("[role=menu] [role^=menuitem] .context-menu__label")].map((node) => (node.textContent ?? "").trim()),
  );
}

/** The text the CLIPBOARD selection holds, read with xclip. */
function clipboardText() {
  return execFileSync("xclip", ["-o", "-selection", "clipboard"], {
    env: { ...process.env, DISPLAY: process.env.PLOVIK_DISPLAY }, encoding: "utf8", timeout: 30000,
  });
}

describe("search", () => {
  it("finds tagged files one folder down with Subfolders, and says no names match with This folder", async (t) => {
    const run = await searchIn(
      t,
      (folder, dirs) => {
        makeTree(folder, ["trip/beach.jpg", "trip/dunes.jpg", "trip/plain.jpg", "notes.txt"]);
        fs.mkdirSync(dirs.plovikConfig, { recursive: true, mode: 0o700 });
        const entries = { [path.join(folder, "trip", "beach.jpg")]: ["Holiday"], [path.join(folder, "trip", "dunes.jpg")]: ["holiday", "sea"] };
        fs.writeFileSync(path.join(dirs.plovikConfig, "tags.json"), JSON.stringify({ version: 1, entries }));
      },
      [Key.Ctrl, "f"],
      { searchSubfolders: false, searchLayout: "flat" },
    );
    if (!run) return;
    const { browser } = run;
    await typeKeys(browser, "tag:holiday");
    // This folder holds no tagged entry: the view says nothing matched here, not that the folder is empty.
    await browser.waitUntil(
      () => browser.execute((pane) => document.querySelector(`${pane} [data-file-view] .empty-state__title`)?.textContent ?? null, PANE)
        .then((title) => title === "No names match “tag:holiday” in this folder"),
      { timeout: 30000, timeoutMsg: "the view never said that no names match in this folder" },
    );
    const subfolders = await browser.$(`${PANE} [aria-label="Search scope"]`).$("label=Subfolders");
    await subfolders.waitForClickable({ timeout: 30000 });
    await subfolders.click();
    const shown = await waitSearch(
      browser,
      (texts) => texts.header !== null && !texts.header.includes("so far") && texts.rows.length === 2,
      "the search of the subfolders never listed the two tagged files",
    );
    for (const name of ["beach.jpg", "dunes.jpg"]) assert.ok(shown.rows.some((row) => row.startsWith(name)), JSON.stringify(shown.rows));
    assert.equal(shown.header, "2 results in 1 folder");
  });

  it("heads a collection opened from the library by its name, and says nothing of hidden files", async (t) => {
    const run = await launch(t, {
      settings: { viewMode: "list", searchLayout: "flat" },
      prepare: (dirs) => makeTree(path.join(dirs.fixtures, "work"), ["a.txt", "b.txt", "c.txt"]),
    });
    if (!run) return;
    const { browser, dirs } = run;
    await typeLocation(browser, path.join(dirs.fixtures, "work"));
    await waitShown(browser, (shown) => shown.crumb === "work", "the work folder was never shown");
    await focusView(browser);
    await browser.keys(Key.Home);
    await browser.keys([Key.Shift, Key.ArrowDown]);
    await browser.keys([Key.Ctrl, Key.Alt, "s"]);
    const dialog = await browser.$("section[role=dialog]");
    await dialog.waitForExist({ timeout: 30000, timeoutMsg: "Ctrl+Alt+S opened no library" });
    const tab = await dialog.$("button=Collections");
    await tab.waitForClickable({ timeout: 30000 });
    await tab.click();
    // Lower case only: the driver types capitals as small letters.
    await (await dialog.$("input[aria-label='Library item name']")).addValue("trip");
    await (await dialog.$("button=Save selection")).click();
    const open = await dialog.$("button[aria-label='Open trip']");
    await open.waitForClickable({ timeout: 30000, timeoutMsg: "the saved collection was never listed" });
    await open.click();
    const shown = await waitSearch(browser, (texts) => texts.rows.length === 2, "the collection's two items were never listed");
    assert.equal(shown.field, "Search names in collection “trip”…");
    const bar = await browser.execute((pane) => ({
      scope: document.querySelector(`${pane} .search-bar__scope`)?.textContent.trim() ?? null,
      footer: document.querySelector(`${pane} .search-results__footer`)?.textContent ?? null,
    }), PANE);
    assert.deepEqual(bar, { scope: "Saved collection trip", footer: null });

    // "Search again" reads the collection's own items afresh: a.txt's new size shows, and the folder's
    // third file, which a search of the folder would list, does not.
    fs.writeFileSync(path.join(dirs.fixtures, "work", "a.txt"), "x".repeat(5000));
    const again = await browser.$(`${PANE} .search-bar`).$("button=Search again");
    await again.waitForClickable({ timeout: 30000, timeoutMsg: "the collection offered no Search again" });
    await again.click();
    const reread = await waitSearch(
      browser,
      (texts) => texts.rows.some((row) => row.startsWith("a.txt") && row.includes("5.0 kB")),
      "Search again never showed the collection's items as they are now",
    );
    assert.equal(reread.rows.length, 2, JSON.stringify(reread.rows));
    assert.ok(!reread.rows.some((row) => row.startsWith("c.txt")), JSON.stringify(reread.rows));
    assert.equal(reread.field, "Search names in collection “trip”…");
    assert.equal(await browser.execute((pane) => document.querySelector(`${pane} .search-bar__scope`)?.textContent.trim() ?? null, PANE), "Saved collection trip");
  });

  it("lists the first 5,000 names of a tree of 6,000 matches and says so", async (t) => {
    const run = await searchIn(
      t,
      (folder) => {
        for (let part = 0; part < 6; part += 1) {
          const dir = path.join(folder, `part-${part}`);
          fs.mkdirSync(dir);
          for (let index = 0; index < 1000; index += 1) fs.writeFileSync(path.join(dir, `match-${part}-${index}.txt`), "");
        }
      },
      [Key.Ctrl, "f"],
    );
    if (!run) return;
    const { browser } = run;
    await typeKeys(browser, "match");
    const shown = await waitSearch(browser, (texts) => texts.notice !== null, "the search never ended with a notice", 120000);
    assert.equal(shown.notice, "Only the first 5,000 results are listed. Add words, a file type or a date in Filters to find the rest.");
    assert.match(shown.header, / · first results only$/);
    assert.match(shown.header, /^5,000 results in \d folders/);
    // Only the rows near the viewport are built.
    assert.ok(shown.rows.length > 0 && shown.rows.length < 200, `${shown.rows.length} rows were built`);
  });

  it("narrows the folder for a names search of this folder and counts the matches", async (t) => {
    const run = await searchIn(t, (folder) => makeTree(folder, ["a.txt", "b.md", "c.txt", "deeper/d.txt"]), [Key.Ctrl, "f"], { searchSubfolders: false });
    if (!run) return;
    const { browser } = run;
    await typeKeys(browser, ".txt");
    const shown = await waitShown(browser, (state) => state.names.length === 2, "the listing was never narrowed");
    assert.deepEqual(shown.names, ["a.txt", "c.txt"]);
    await waitSearch(browser, (texts) => texts.status === "2 matches", "the bar never counted the matches");
    await browser.keys(Key.Escape);
    await waitShown(browser, (state) => state.names.length === 4, "closing the search did not bring the folder back");
  });

  it("closes with Escape from a button of its bar, as from its field", async (t) => {
    const run = await searchIn(t, (folder) => makeTree(folder, ["a.txt", "b.md", "c.txt", "deeper/d.txt"]), [Key.Ctrl, "f"], { searchSubfolders: false });
    if (!run) return;
    const { browser } = run;
    await typeKeys(browser, ".txt");
    await waitShown(browser, (state) => state.names.length === 2, "the listing was never narrowed");
    const onBarButton = () => browser.execute(() => {
      const focused = document.activeElement;
      return focused !== null && focused.closest(".search-bar") !== null && focused.tagName !== "INPUT";
    });
    for (let presses = 0; presses < 6 && !(await onBarButton()); presses++) await browser.keys(Key.Tab);
    assert.ok(await onBarButton(), "Tab never reached a button of the search bar");
    await browser.keys(Key.Escape);
    await waitShown(browser, (state) => state.names.length === 4, "Escape on a button of the bar did not close the search");
    assert.equal(await browser.execute(() => document.querySelector(".search-bar") !== null), false);
  });

  it("shows the lines that hold the text of a contents search", async (t) => {
    const run = await searchIn(
      t,
      (folder) => {
        makeTree(folder, ["notes/"]);
        fs.writeFileSync(path.join(folder, "notes", "plan.txt"), "first line\nthe needle is here\nlast line\n");
        fs.writeFileSync(path.join(folder, "other.txt"), "nothing to see\n");
      },
      [Key.Ctrl, Key.Shift, "f"],
    );
    if (!run) return;
    const { browser } = run;
    await typeKeys(browser, "needle");
    const shown = await waitSearch(browser, (texts) => texts.header === "1 file · 1 matching line", "the contents search never found the line");
    assert.ok(shown.rows.some((row) => row.includes("plan.txt")), JSON.stringify(shown.rows));
    assert.ok(shown.rows.some((row) => row.includes("2") && row.includes("the needle is here")), JSON.stringify(shown.rows));
    assert.ok(!shown.rows.some((row) => row.includes("other.txt")));
  });

  it("opens a hit's menu: its folder first, then the item rows, each acting on that hit", async (t) => {
    const run = await searchIn(
      t,
      (folder) => makeTree(folder, ["sub/deep/needle.txt", "needle-box/", "other.txt"]),
      [Key.Ctrl, "f"],
      { searchSubfolders: true, searchLayout: "flat" },
    );
    if (!run) return;
    const { browser, folder } = run;
    await typeKeys(browser, "needle");
    await waitSearch(browser, (texts) => texts.header?.startsWith("2 results") && !texts.header.includes("so far"), "the search never found both hits");

    // A file hit: its containing folder first; the item rows follow, and they act on the hit's own file in
    // its own folder, not on a name in the searched folder.
    await rightClick(browser, await resultRow(browser, "needle.txt"));
    const labels = await menuLabels(browser);
    assert.equal(labels[0], "Open Containing Folder", JSON.stringify(labels));
    for (const row of ["Open", "Copy", "Copy Path", "Properties"]) assert.ok(labels.includes(row), `no ${row} in ${JSON.stringify(labels)}`);
    await chooseRow(browser, "Copy Path");
    const hitPath = path.join(folder, "sub", "deep", "needle.txt");
    await browser.waitUntil(() => clipboardText().trim() === hitPath, {
      timeout: 30000, timeoutMsg: `Copy Path did not copy the hit's path: ${clipboardText()}`,
    });

    await rightClick(browser, await resultRow(browser, "needle.txt"));
    await chooseRow(browser, "Open Containing Folder");
    const shown = await waitShown(browser, (state) => state.crumb === "deep", "Open Containing Folder did not open the hit's folder");
    assert.deepEqual(shown.names, ["needle.txt"]);
    await browser.waitUntil(
      async () => (await browser.$(`${PANE} [data-file-view] [role=option][aria-label="needle.txt"]`).getAttribute("aria-selected")) === "true",
      { timeout: 30000, timeoutMsg: "the hit was not selected in its folder" },
    );
    assert.equal(await browser.$(`${PANE} input[aria-label=Search]`).isExisting(), false, "the search stayed open");

    // A folder hit offers the folder itself.
    await browser.$(".top-bar button[aria-label=Back]").click();
    await waitShown(browser, (state) => state.crumb === "work", "Back did not show the work folder again");
    await focusView(browser);
    await browser.keys([Key.Ctrl, "f"]);
    await browser.waitUntil(() => browser.execute(() => document.activeElement?.getAttribute("aria-label") === "Search"), {
      timeout: 30000, timeoutMsg: "the search field never took the focus",
    });
    await typeKeys(browser, "needle");
    // The searches of the word's first letters list the same two hits and are replaced as each letter comes:
    // the press waits for the search of the whole word to finish, so the row stays where it was pressed.
    await waitSearch(browser, (texts) => texts.value === "needle" && texts.header?.startsWith("2 results") && !texts.header.includes("so far"), "the search never found both hits again");
    await rightClick(browser, await resultRow(browser, "needle-box"));
    assert.equal((await menuLabels(browser))[0], "Open Folder");
    await chooseRow(browser, "Open Folder");
    await waitShown(browser, (state) => state.crumb === "needle-box", "Open Folder did not open the folder hit");
  });
});
