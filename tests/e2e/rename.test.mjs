// Renaming in the real program: a batch preview and apply through the bridge, and in-place rename, batch
// rename and properties driven from the window with keys and clicks.
import { Key } from "webdriverio";
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { clickEntry, invoke, launch, makeTree, notices, typeLocation, waitNotice, waitShown } from "./harness.mjs";


describe("rename", () => {
  it("previews and applies a batch of three; the answer shows the new names and the undo label", async (t) => {
    const run = await launch(t, {
      prepare: (dirs) => makeTree(path.join(dirs.fixtures, "tree"), ["work/one.txt", "work/two.txt", "work/three.txt"]),
    });
    if (!run) return;
    const { browser } = run;
    const work = path.join(run.dirs.fixtures, "tree", "work");
    await typeLocation(browser, work);
    await waitShown(browser, (state) => state.names.includes("three.txt"), "the pane never showed work");

    const whole = await invoke(browser, "refresh_all");
    const paneId = whole.active_pane;
    const tabId = whole[`${paneId}_pane`].active_tab_id;
    const preview = await invoke(browser, "rename_preview", {
      paneId, tabId, fileNames: ["one.txt", "two.txt", "three.txt"], newNames: ["1.txt", "2.txt", "3.txt"],
    });
    assert.equal(preview.rejected, undefined, JSON.stringify(preview.rejected));
    assert.deepEqual(preview.rows.map((row) => row.error), [null, null, null]);

    const outcome = await invoke(browser, "rename_batch", { id: preview.id });
    assert.equal(outcome.rejected, undefined, JSON.stringify(outcome.rejected));
    assert.deepEqual(outcome.names, ["1.txt", "2.txt", "3.txt"]);
    assert.deepEqual(outcome.errors, []);
    assert.equal(outcome.state.undo_label, "Rename 3 items");
    const listed = [
      ...outcome.state.tabs.filter((tab) => tab.id === tabId).flatMap((tab) => tab.files.map((file) => file.name)),
      ...outcome.state.deltas.filter((change) => change.tab.id === tabId).flatMap((change) => change.upserted.map((file) => file.name)),
    ];
    for (const name of ["1.txt", "2.txt", "3.txt"]) assert.ok(listed.includes(name), JSON.stringify(outcome.state).slice(0, 600));
    assert.deepEqual(fs.readdirSync(work).sort(), ["1.txt", "2.txt", "3.txt"]);
  });
});

/** The program showing `work` (a folder of the given files, each holding its own name) in the list layout. */
async function showFolder(t, files) {
  const run = await launch(t, {
    settings: { viewMode: "list" },
    prepare: (dirs) => makeTree(path.join(dirs.fixtures, "work"), files),
  });
  if (!run) return null;
  run.work = path.join(run.dirs.fixtures, "work");
  await typeLocation(run.browser, run.work);
  await waitShown(run.browser, (state) => files.every((name) => state.names.includes(name)), "the pane never showed work");
  return run;
}


/** Waits until the folder on disk holds exactly `names`. */
async function waitDisk(browser, folder, names, why) {
  const want = JSON.stringify([...names].sort());
  await browser.waitUntil(() => JSON.stringify(fs.readdirSync(folder).sort()) === want, {
    timeout: 30000, timeoutMsg: `${why}; on disk: ${JSON.stringify(fs.readdirSync(folder))}`,
  });
}

const samePane = (names) => (state) => JSON.stringify([...state.names].sort()) === JSON.stringify([...names].sort());

describe("rename from the window", () => {
  it("renames the selected file in place: F2, typed name, Enter", async (t) => {
    const run = await showFolder(t, ["a.txt", "b.txt"]);
    if (!run) return;
    const { browser, work } = run;
    await clickEntry(browser, "a.txt");
    await browser.keys(Key.F2);
    const field = await browser.$('textarea[aria-label="Rename a.txt"]');
    await field.waitForExist({ timeout: 30000, timeoutMsg: "F2 opened no name field" });
    // The field opens with the name before its extension selected: typing replaces just that part.
    await browser.keys([..."renamed"]);
    await browser.keys(Key.Enter);
    await waitDisk(browser, work, ["renamed.txt", "b.txt"], "a.txt was not renamed on disk");
    await waitShown(browser, samePane(["renamed.txt", "b.txt"]), "the pane did not show the new name");
    assert.equal(await field.isExisting(), false);
  });

  it("keeps the field open with the typed name when F2's name is taken, the system's words behind Details", async (t) => {
    const run = await showFolder(t, ["a.txt", "b.txt"]);
    if (!run) return;
    const { browser, work } = run;
    await clickEntry(browser, "a.txt");
    await browser.keys(Key.F2);
    const field = await browser.$('textarea[aria-label="Rename a.txt"]');
    await field.waitForExist({ timeout: 30000, timeoutMsg: "F2 opened no name field" });
    await browser.keys([Key.Ctrl, "a"]);
    await browser.keys([..."b.txt"]);
    await browser.keys(Key.Enter);
    await waitNotice(browser, "An item named “b.txt” is already in this folder", "the taken name was not told");
    // The field is open again with what was typed, and has the focus, so the name is changed, not typed anew.
    await browser.waitUntil(
      () => browser.execute(() => {
        const open = document.querySelector('textarea[aria-label="Rename a.txt"]');
        return open !== null && open.value === "b.txt" && document.activeElement === open;
      }),
      { timeout: 30000, timeoutMsg: "the name field did not stay open with the typed name" },
    );
    const notice = (await notices(browser)).find((text) => text.includes("already in this folder"));
    assert.doesNotMatch(notice, /File exists|\(/, `the notice shows the system's words: ${notice}`);
    if (process.env.PLOVIK_E2E_SHOTS) await browser.saveScreenshot(path.join(process.env.PLOVIK_E2E_SHOTS, "rename-taken.png"));
    // "b.txt" less its extension's four characters, and a "c": the typed name is edited, not typed anew.
    for (let presses = 0; presses < 4; presses++) await browser.keys(Key.Backspace);
    await browser.keys([..."c"]);
    await browser.keys(Key.Enter);
    await waitDisk(browser, work, ["b.txt", "bc"], "the name changed in the open field was not applied");
  });

  it("batch renames two selected files with a replace rule: Ctrl+F2, Find and Replace typed, Ctrl+Enter", async (t) => {
    const run = await showFolder(t, ["one.txt", "two.txt", "zzz.txt"]);
    if (!run) return;
    const { browser, work } = run;
    await clickEntry(browser, "one.txt");
    await browser.keys([Key.Shift, Key.ArrowDown]);
    await browser.waitUntil(
      async () =>
        (await browser.execute(() =>
          [...document.querySelectorAll("[data-file-view] [role=option][aria-selected=true]")].map((row) => row.getAttribute("aria-label")).join(),
        )) === "one.txt,two.txt",
      { timeout: 30000, timeoutMsg: "Shift+Down did not extend the selection" },
    );
    await browser.keys([Key.Ctrl, Key.F2]);
    const dialog = await browser.$("section[role=dialog]");
    await dialog.waitForExist({ timeout: 30000, timeoutMsg: "Ctrl+F2 opened no batch rename dialog" });
    assert.match(await dialog.getText(), /Rename 2 items/);
    const find = await dialog.$('input[placeholder="Text to find"]');
    await find.click();
    await browser.keys([..."o"]);
    const replace = await dialog.$('input[placeholder="Leave empty to remove"]');
    await replace.click();
    await browser.keys([..."0"]);
    const apply = await dialog.$("button=Rename 2 items");
    await browser.waitUntil(async () => (await apply.isExisting()) && (await apply.isEnabled()), {
      timeout: 30000, timeoutMsg: "the dialog never offered to rename 2 items",
    });
    await browser.keys([Key.Ctrl, Key.Enter]);
    await dialog.waitForExist({ reverse: true, timeout: 30000, timeoutMsg: "Ctrl+Enter left the dialog open" });
    await waitDisk(browser, work, ["0ne.txt", "tw0.txt", "zzz.txt"], "the two files were not renamed on disk");
    await waitShown(browser, samePane(["0ne.txt", "tw0.txt", "zzz.txt"]), "the pane did not show the new names");
  });

  it("shows a file's name and size on Alt+Enter and closes on Escape", async (t) => {
    const run = await showFolder(t, ["a.txt", "b.txt"]);
    if (!run) return;
    const { browser } = run;
    await clickEntry(browser, "a.txt");
    await browser.keys([Key.Alt, Key.Enter]);
    const dialog = await browser.$("section[role=dialog]");
    await dialog.waitForExist({ timeout: 30000, timeoutMsg: "Alt+Enter opened no properties dialog" });
    // a.txt holds "a.txt" and a line break.
    await browser.waitUntil(async () => /\(6 bytes\)/.test(await dialog.getText()), {
      timeout: 30000, timeoutMsg: "the dialog never showed the size",
    });
    const text = await dialog.getText();
    assert.match(text, /a\.txt Properties/);
    // The driver's visible text leaves out the name heading (one line, cut with an ellipsis when long), so
    // the heading is looked up by itself.
    assert.ok(await dialog.$("p=a.txt").isDisplayed(), "the dialog did not show the name");
    await browser.keys(Key.Escape);
    await dialog.waitForExist({ reverse: true, timeout: 30000, timeoutMsg: "Escape left the properties dialog open" });
  });
});

/** Whether the focus is inside the open dialog. */
const focusInDialog = (browser) => browser.execute(() => document.activeElement?.closest("[role=dialog]") != null);

/** Selects every one of the `count` entries of the active pane (first clicking `first`) and opens the batch
 * rename with Ctrl+F2; answers the dialog. */
async function batchRenameAll(browser, first, count) {
  await clickEntry(browser, first);
  await browser.keys([Key.Ctrl, "a"]);
  await browser.waitUntil(
    async () => (await browser.execute(() => document.querySelectorAll("[data-file-view] [role=option][aria-selected=true]").length)) === count,
    { timeout: 30000, timeoutMsg: "Ctrl+A did not select every entry" },
  );
  await browser.keys([Key.Ctrl, Key.F2]);
  const dialog = await browser.$("section[role=dialog]");
  await dialog.waitForExist({ timeout: 30000, timeoutMsg: "Ctrl+F2 opened no batch rename dialog" });
  return dialog;
}

describe("the batch rename dialog keeps the keyboard", () => {
  it("after a row edit, Delete stays in the dialog and Ctrl+Enter applies the typed name", async (t) => {
    const run = await showFolder(t, ["one.txt", "two.txt"]);
    if (!run) return;
    const { browser, work } = run;
    const dialog = await batchRenameAll(browser, "one.txt", 2);
    const row = await dialog.$('[role=row][data-path$="/one.txt"] .brn__new');
    await row.waitForExist({ timeout: 30000, timeoutMsg: "the dialog showed no row for one.txt" });
    await row.doubleClick();
    const editor = await dialog.$('textarea[aria-label="New name for one.txt"]');
    await editor.waitForExist({ timeout: 30000, timeoutMsg: "a double-click opened no name editor" });
    // The editor opens with the base name selected: typing replaces it.
    await browser.keys([..."first"]);
    await browser.keys(Key.Enter);
    await editor.waitForExist({ reverse: true, timeout: 30000, timeoutMsg: "Enter left the name editor open" });
    await browser.waitUntil(() => focusInDialog(browser), { timeout: 30000, timeoutMsg: "the row edit did not hand the focus back to the dialog" });

    // Delete is no key of the dialog: nothing is trashed behind it.
    await browser.keys(Key.Delete);
    assert.ok(await focusInDialog(browser), "Delete moved the focus out of the dialog");
    const apply = await dialog.$("button=Rename 1 item");
    await browser.waitUntil(async () => (await apply.isExisting()) && (await apply.isEnabled()), {
      timeout: 30000, timeoutMsg: "the dialog never offered to rename 1 item",
    });
    await browser.keys([Key.Ctrl, Key.Enter]);
    await dialog.waitForExist({ reverse: true, timeout: 30000, timeoutMsg: "Ctrl+Enter left the dialog open" });
    await waitDisk(browser, work, ["first.txt", "two.txt"], "the typed name was not applied");
    await waitShown(browser, samePane(["first.txt", "two.txt"]), "the pane did not show the new name");
  });

  it("numbers “As listed” in the pane's order, not the order of the folder on disk", async (t) => {
    const written = ["IMG_0003.JPG", "IMG_0006.JPG", "IMG_0004.JPG", "IMG_0002.JPG", "IMG_0005.JPG", "IMG_0001.JPG"];
    const run = await showFolder(t, written);
    if (!run) return;
    const { browser, work } = run;
    const dialog = await batchRenameAll(browser, "IMG_0001.JPG", 6);
    await (await dialog.$("button=Add rule")).click();
    const numberKind = await browser.$('//*[@role="menuitem"][contains(., "Number")]');
    await numberKind.waitForExist({ timeout: 30000, timeoutMsg: "Add rule listed no Number rule" });
    await numberKind.click();
    const apply = await dialog.$("button=Rename 6 items");
    await browser.waitUntil(async () => (await apply.isExisting()) && (await apply.isEnabled()), {
      timeout: 30000, timeoutMsg: "the dialog never offered to rename 6 items",
    });
    await apply.click();
    await dialog.waitForExist({ reverse: true, timeout: 30000, timeoutMsg: "the apply left the dialog open" });
    const numbered = ["1", "2", "3", "4", "5", "6"].map((number) => `IMG_000${number} ${number}.JPG`);
    await waitDisk(browser, work, numbered, "the files were not numbered in the pane's order");
  });

  it("opens properties in full each time Alt+Enter and Escape follow one another", async (t) => {
    const run = await showFolder(t, ["a.txt", "b.txt"]);
    if (!run) return;
    const { browser } = run;
    await clickEntry(browser, "a.txt");
    for (let round = 1; round <= 12; round++) {
      await browser.keys([Key.Alt, Key.Enter]);
      const dialog = await browser.$("section[role=dialog]");
      await dialog.waitForExist({ timeout: 30000, timeoutMsg: `Alt+Enter opened no properties dialog (opening ${round})` });
      await browser.waitUntil(
        async () =>
          /a\.txt Properties/.test(await dialog.getText()) &&
          (await browser.execute(() => {
            const shown = document.querySelector("section[role=dialog]");
            if (!shown) return false;
            const box = shown.getBoundingClientRect();
            const style = getComputedStyle(shown);
            return box.width > 0 && box.height > 0 && style.opacity === "1" && style.visibility === "visible";
          })),
        { timeout: 30000, timeoutMsg: `the properties dialog was not shown in full (opening ${round})` },
      );
      await browser.keys(Key.Escape);
      await dialog.waitForExist({ reverse: true, timeout: 30000, timeoutMsg: `Escape left the properties dialog open (opening ${round})` });
      await browser.waitUntil(
        () => browser.execute(() => document.activeElement?.closest("[data-file-view]") != null),
        { timeout: 30000, timeoutMsg: "the file list did not take the focus back" },
      );
    }
  });
});
