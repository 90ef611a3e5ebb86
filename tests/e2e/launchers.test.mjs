// The keyboard's launchers in the real program, given only with keys and pointer actions: the palette
// opened by its keys and by the header's button runs what it finds; folders opened with Enter reach the
// jump list, and the jump dialog finds a visited folder despite a typo, opens it, and forgets a folder; F6
// and Shift+F6 step the focus through the window's areas.
import { Key } from "webdriverio";
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { clickEntry, focusView, invoke, launch, makeTree, typeLocation, waitShown } from "./harness.mjs";

async function start(t) {
  const run = await launch(t, {
    prepare: (dirs) => makeTree(path.join(dirs.fixtures, "work"), ["zebrafolder/inner.txt", "other/"]),
  });
  if (!run) return null;
  await waitShown(run.browser, (state) => state.crumb === "Home", "the home folder's crumb never read Home");
  run.work = path.join(run.dirs.fixtures, "work");
  return run;
}

/** Types text one key at a time (the driver drops doubled letters typed at once). */
async function type(browser, text) {
  for (const key of text) await browser.keys(key);
}

/** The open launcher with the given name. */
async function launcher(browser, name) {
  const dialog = await browser.$(`section[role=dialog][aria-label="${name}"]`);
  await dialog.waitForExist({ timeout: 30000, timeoutMsg: `the ${name} did not open` });
  return dialog;
}

/** The launcher's rows as their accessible names or texts, with the active one's index. */
function rows(browser) {
  return browser.execute(() => {
    const options = [...document.querySelectorAll("section[role=dialog] [role=option]")];
    return {
      names: options.map((option) => option.querySelector(".launcher__label")?.textContent ?? option.getAttribute("aria-label")),
      active: options.findIndex((option) => option.getAttribute("aria-selected") === "true"),
    };
  });
}

async function waitRows(browser, test, message) {
  let last = null;
  try {
    await browser.waitUntil(async () => test((last = await rows(browser))), { timeout: 30000 });
  } catch {
    throw new Error(`${message}; rows: ${JSON.stringify(last)}`);
  }
  return last;
}

async function waitClosed(browser) {
  await browser.waitUntil(async () => (await browser.$$("section[role=dialog]")).length === 0, {
    timeout: 30000, timeoutMsg: "the launcher did not close",
  });
}

describe("command palette", () => {
  it("opens with Ctrl+Shift+P, ranks Close tab before Reopen closed tab and runs it on Enter", async (t) => {
    const run = await start(t);
    if (!run) return;
    const { browser } = run;
    await focusView(browser);
    await browser.keys([Key.Ctrl, "t"]);
    await waitShown(browser, (state) => state.tabs.length === 2, "Ctrl+T opened no second tab");

    await browser.keys([Key.Ctrl, Key.Shift, "p"]);
    await launcher(browser, "Command palette");
    const field = await browser.$("input[aria-label='Find command']");
    await browser.waitUntil(() => field.isFocused(), { timeout: 30000, timeoutMsg: "the field did not take the focus" });
    await type(browser, "close");
    const found = await waitRows(browser, (now) => now.names.includes("Reopen closed tab"), "close did not find Reopen closed tab");
    assert.equal(found.names[0], "Close tab");
    assert.ok(found.names.indexOf("Close tab") < found.names.indexOf("Reopen closed tab"));
    assert.equal(found.active, 0);
    await browser.keys(Key.Enter);
    await waitClosed(browser);
    // One tab left: the pane shows no tab strip.
    await waitShown(browser, (state) => state.tabs.length === 0, "Enter did not close the tab");
  });

  it("with a selection, finds the duplicate finder first for “duplicate”, and Enter opens it, copying nothing", async (t) => {
    const run = await start(t);
    if (!run) return;
    const { browser, work } = run;
    await typeLocation(browser, work);
    await waitShown(browser, (state) => state.crumb === "work", "the pane never showed work");
    await clickEntry(browser, "other");
    await browser.keys([Key.Ctrl, Key.Shift, "p"]);
    await launcher(browser, "Command palette");
    await type(browser, "duplicate");
    const found = await waitRows(browser, (now) => now.names.includes("Duplicate selected files"), "duplicate did not find Duplicate selected files");
    assert.equal(found.names[0], "Find duplicate files");
    assert.equal(found.active, 0);
    await browser.keys(Key.Enter);
    const dialog = await browser.$("section[role=dialog]");
    await browser.waitUntil(async () => (await dialog.isExisting()) && (await dialog.getText()).includes("Duplicate files"), {
      timeout: 30000, timeoutMsg: "Enter did not open the duplicate finder",
    });
    assert.deepEqual(fs.readdirSync(work).sort(), ["other", "zebrafolder"]);
  });

  it("opens from the header's Search commands button and closes with Escape", async (t) => {
    const run = await start(t);
    if (!run) return;
    const { browser } = run;
    const button = await browser.$("header button[aria-label='Search commands']");
    await button.waitForClickable({ timeout: 30000 });
    await button.click();
    await launcher(browser, "Command palette");
    await waitRows(browser, (now) => now.names.includes("Close tab"), "the palette listed no commands");
    await browser.keys(Key.Escape);
    await waitClosed(browser);
  });
});

describe("jump dialog", () => {
  it("lists folders opened with Enter in the file list", async (t) => {
    const run = await start(t);
    if (!run) return;
    const { browser, work } = run;
    await typeLocation(browser, work);
    await waitShown(browser, (state) => state.crumb === "work", "the pane never showed work");
    // Into zebrafolder with Enter, back up with Backspace, then into other with Enter.
    await clickEntry(browser, "zebrafolder");
    await browser.keys(Key.Enter);
    await waitShown(browser, (state) => state.crumb === "zebrafolder", "Enter did not open zebrafolder");
    await focusView(browser);
    await browser.keys(Key.Backspace);
    await waitShown(browser, (state) => state.crumb === "work", "Backspace did not go back to work");
    await clickEntry(browser, "other");
    await browser.keys(Key.Enter);
    await waitShown(browser, (state) => state.crumb === "other", "Enter did not open other");
    for (const [query, folder] of [["zebrafolder", "zebrafolder"], ["other", "other"]]) {
      let answer = null;
      await browser.waitUntil(async () => {
        answer = await invoke(browser, "jump_query", { query, near: `local://${work}` });
        return Array.isArray(answer) && answer.some((row) => row.path === `local://${path.join(work, folder)}`);
      }, { timeout: 30000, timeoutMsg: `jump_query "${query}" never listed ${folder}: ${JSON.stringify(answer)}` });
    }
  });

  it("finds a visited folder despite a typo, opens it on Enter, and forgets a folder with Shift+Delete", async (t) => {
    const run = await start(t);
    if (!run) return;
    const { browser, work } = run;
    const zebra = path.join(work, "zebrafolder");
    // Visiting the folders puts them on the jump list.
    await typeLocation(browser, zebra);
    await waitShown(browser, (state) => state.crumb === "zebrafolder", "the pane never showed zebrafolder");
    await typeLocation(browser, path.join(work, "other"));
    await waitShown(browser, (state) => state.crumb === "other", "the pane never showed other");
    await browser.waitUntil(async () => {
      const answer = await invoke(browser, "jump_query", { query: "zebrafolder", near: `local://${work}` });
      return Array.isArray(answer) && answer.some((row) => row.path === `local://${zebra}`);
    }, { timeout: 30000, timeoutMsg: "the visit to zebrafolder never reached the jump list" });

    await focusView(browser);
    await browser.keys([Key.Ctrl, "k"]);
    await launcher(browser, "Jump to a frequent folder");
    await waitRows(browser, (now) => now.names.includes(zebra), "the blank dialog did not list zebrafolder");
    await type(browser, "zebrafoldr");
    await waitRows(browser, (now) => now.names[0] === zebra && now.active === 0, "the typo did not find zebrafolder first");
    // Tab and Shift+Tab step the scope and leave the focus in the field.
    const pressedScope = () => browser.execute(() => document.querySelector(".jump__scope[aria-pressed=true]")?.textContent ?? null);
    await browser.keys(Key.Tab);
    await browser.waitUntil(async () => (await pressedScope())?.startsWith("Local"), { timeout: 30000, timeoutMsg: "Tab did not choose Local" });
    await browser.keys([Key.Shift, Key.Tab]);
    await browser.waitUntil(async () => (await pressedScope())?.startsWith("All"), { timeout: 30000, timeoutMsg: "Shift+Tab did not go back to All" });
    assert.equal(await browser.$("input[aria-label='Folder keywords']").isFocused(), true);
    await browser.keys(Key.Enter);
    await waitClosed(browser);
    await waitShown(browser, (state) => state.crumb === "zebrafolder", "Enter did not open zebrafolder");

    await focusView(browser);
    await browser.keys([Key.Ctrl, "k"]);
    await launcher(browser, "Jump to a frequent folder");
    await type(browser, "zebra");
    await waitRows(browser, (now) => now.names.length === 1 && now.names[0] === zebra, "zebra did not list zebrafolder alone");
    await browser.keys([Key.Shift, Key.Delete]);
    await waitRows(browser, (now) => now.names.length === 0, "Shift+Delete did not remove the row");
    const dialog = await launcher(browser, "Jump to a frequent folder");
    await browser.waitUntil(async () => (await dialog.getText()).includes("No folders match"), {
      timeout: 30000, timeoutMsg: "the emptied list did not say No folders match",
    });
    const answer = await invoke(browser, "jump_query", { query: "zebrafolder", near: `local://${work}` });
    assert.deepEqual(answer.filter((row) => row.path === `local://${zebra}`), []);
  });
});

/** The area of the window that holds the focus. */
function focusedArea(browser) {
  return browser.execute(() => {
    const element = document.activeElement;
    if (!element || element === document.body) return null;
    if (element.closest("[data-file-view]")) return "files";
    if (element.closest(".location-field, .path-bar")) return "path";
    if (element.matches(".top-bar button[aria-label=Search]")) return "search";
    if (element.closest(".top-bar")) return "topBar";
    if (element.closest("[role=tablist]")) return "tabs";
    if (element.closest(".command-bar")) return "commandBar";
    if (element.closest("nav.sidebar")) return "sidebar";
    return element.outerHTML.slice(0, 80);
  });
}

describe("focus areas", () => {
  it("F6 moves the focus from the file list through the path bar, tab strip, command bar and sidebar, and back", async (t) => {
    const run = await start(t);
    if (!run) return;
    const { browser } = run;
    // The tab strip shows with a second tab.
    await focusView(browser);
    await browser.keys([Key.Ctrl, "t"]);
    await waitShown(browser, (state) => state.tabs.length === 2, "Ctrl+T opened no second tab");
    await focusView(browser);
    const seen = [await focusedArea(browser)];
    for (let step = 0; step < 7; step++) {
      const before = seen[seen.length - 1];
      await browser.keys(Key.F6);
      await browser.waitUntil(async () => (await focusedArea(browser)) !== before, {
        timeout: 30000, timeoutMsg: `F6 left the focus in ${before}; seen ${JSON.stringify(seen)}`,
      });
      seen.push(await focusedArea(browser));
    }
    assert.deepEqual(seen, ["files", "path", "search", "topBar", "tabs", "commandBar", "sidebar", "files"]);
    await browser.keys([Key.Shift, Key.F6]);
    await browser.waitUntil(async () => (await focusedArea(browser)) === "sidebar", {
      timeout: 30000, timeoutMsg: "Shift+F6 did not go back to the sidebar",
    });
  });
});
