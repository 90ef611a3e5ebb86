// The Recycle Bin in the real program, given only with keys and pointer actions: a restore followed at once
// by a typed location, round after round, always ends on the typed folder; a restore onto a name that is
// taken again offers Skip and Keep Both, overwrites nothing and records only what the answer did; an undo step
// whose item left the bin another way says so once and the next Ctrl+Z undoes the step below; an item's preview says where it came from as a person
// reads it; the bin's properties and a folder of it count what they hold; two items of one name and folder
// are told apart by when each was deleted.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {
  Key, chooseRow, clickEntry, focusView, launch, makeTree, notices, openOperationsDialog, rightClick, typeLocation, waitNotice, waitShown,
} from "./harness.mjs";

const PANE = "section[data-pane]:not(.pane--dimmed)";

/** The program showing `work` (made from `files`) in the list layout. */
async function showWork(t, files, settings = {}) {
  const run = await launch(t, {
    settings: { viewMode: "list", confirmTrash: false, ...settings },
    prepare: (dirs) => makeTree(path.join(dirs.fixtures, "work"), files),
  });
  if (!run) return null;
  run.work = path.join(run.dirs.fixtures, "work");
  await waitShown(run.browser, (state) => state.crumb === "Home", "the home folder's crumb never read Home");
  await typeLocation(run.browser, run.work);
  await waitShown(run.browser, (state) => state.crumb === "work", "the pane never showed work");
  return run;
}

function row(browser, name) {
  return browser.$(`${PANE} [data-file-view] [role=option][aria-label="${name}"]`);
}

/** What the window says besides its listing: the notices and the location field's complaint. */
async function complaints(browser) {
  const field = await browser.execute(() => document.querySelector(".location-field__error")?.textContent ?? null);
  return JSON.stringify({ notices: await notices(browser), field });
}

/** Puts the cursor on the first row, `name`, with Home and waits until it shows selected. */
async function selectFirst(browser, name) {
  await focusView(browser);
  await browser.keys(Key.Home);
  await browser.waitUntil(async () => (await row(browser, name).getAttribute("aria-selected")) === "true", {
    timeout: 30000, timeoutMsg: `Home did not select ${name}`,
  });
}

/** Moves `name` of the shown folder to the bin with Delete and opens the bin from the location field. */
async function trashAndOpenBin(browser, name) {
  await selectFirst(browser, name);
  await browser.keys(Key.Delete);
  await waitShown(browser, (state) => !state.names.includes(name), `Delete left ${name} in its folder`);
  await waitNotice(browser, `“${name}” moved to the Recycle Bin`, "no trash notice");
  await typeLocation(browser, "recycle-bin:///");
  await waitShown(browser, (state) => state.crumb === "Recycle Bin" && state.names.includes(name), `the Recycle Bin never listed ${name}`)
    .catch(async (error) => assert.fail(`${error.message}; ${await complaints(browser)}`));
}

describe("the Recycle Bin", () => {
  it("opens a folder typed at once after a restore, round after round", async (t) => {
    const run = await showWork(t, ["note.txt", "other.txt"]);
    if (!run) return;
    const { browser, work } = run;
    for (let round = 1; round <= 6; round += 1) {
      await trashAndOpenBin(browser, "note.txt");
      // The item's menu from the keyboard: once the driver's pointer has right-clicked, its later clicks send
      // no pointer events and its typing loses Shift.
      await selectFirst(browser, "note.txt");
      await browser.keys([Key.Shift, Key.F10]);
      await chooseRow(browser, "Restore");
      // The keys follow the menu at once, while the restore and the bin's refresh may still be under way.
      await browser.keys(Key.Escape);
      await browser.keys(Key.Escape);
      await browser.keys([Key.Ctrl, "l"]);
      // The field takes the keys as it appears, its text selected: typing replaces it.
      const field = await browser.$("input[aria-label=Location]");
      await field.waitForExist({ timeout: 30000, timeoutMsg: `round ${round}: Ctrl+L opened no location field` });
      await field.addValue(work);
      await browser.keys(Key.Enter);
      let last = null;
      await browser
        .waitUntil(async () => {
          last = await browser.execute(() => document.querySelector(".top-bar [aria-current=location]")?.textContent ?? null);
          if (last !== "work") return false;
          return (await row(browser, "note.txt").isExisting()) && fs.existsSync(path.join(work, "note.txt"));
        }, { timeout: 30000, interval: 50 })
        .catch(async () => assert.fail(`round ${round}: the window stayed on ${last}; ${await complaints(browser)}`));
    }
  });

  it("offers Skip and Keep Both when the restore's name is taken again, and overwrites nothing", async (t) => {
    const run = await showWork(t, ["changed.txt"]);
    if (!run) return;
    const { browser, work } = run;
    await trashAndOpenBin(browser, "changed.txt");
    const target = path.join(work, "changed.txt");
    fs.writeFileSync(target, "written after the delete\n");
    const restoreAsked = async (why) => {
      await selectFirst(browser, "changed.txt");
      await browser.keys([Key.Shift, Key.F10]);
      await chooseRow(browser, "Restore");
      const dialog = await browser.$("section[role=dialog]");
      await dialog.waitForExist({ timeout: 30000, timeoutMsg: `${why}; ${await complaints(browser)}` });
      await browser.waitUntil(async () => (await dialog.getText()).includes("“changed.txt” already exists"), {
        timeout: 30000, timeoutMsg: `the dialog did not name the taken item: ${await dialog.getText()}`,
      });
      assert.equal(await dialog.$("button=Replace").isExisting(), false);
      // Why there is no Replace, in words.
      const text = await dialog.getText();
      assert.ok(text.includes("Items from the Recycle Bin are never restored over another item. Choose Skip or Keep Both."), text);
      if (process.env.PLOVIK_E2E_SHOTS) await browser.saveScreenshot(path.join(process.env.PLOVIK_E2E_SHOTS, "restore-taken-name.png"));
      return dialog;
    };

    // Skip: the item stays in the bin and the newer file is untouched.
    let dialog = await restoreAsked("a restore onto the taken name asked nothing");
    const skip = await dialog.$("button=Skip");
    await skip.waitForClickable({ timeout: 30000 });
    await skip.click();
    await dialog.waitForExist({ reverse: true, timeout: 30000, timeoutMsg: "Skip left the dialog open" });
    await waitShown(browser, (state) => state.names.includes("changed.txt"), "Skip took the item out of the bin");
    assert.equal(fs.readFileSync(target, "utf8"), "written after the delete\n");
    assert.deepEqual(fs.readdirSync(work).sort(), ["changed.txt"]);

    // The question recorded nothing; the restore the answer made is one record that restored nothing.
    const operations = await openOperationsDialog(browser);
    let restores = [];
    await browser
      .waitUntil(async () => {
        restores = await browser.execute(() =>
          [...document.querySelectorAll("section[role=dialog] article")].map((record) => record.textContent)
            .filter((text) => text.startsWith("Restoring")));
        return restores.length > 0;
      }, { timeout: 30000, interval: 100 })
      .catch(() => assert.fail("the Operations dialog never listed the restore"));
    assert.equal(restores.length, 1, JSON.stringify(restores));
    assert.match(restores[0], /complete/);
    assert.match(restores[0], /0 processed · 1 skipped/);
    await browser.keys(Key.Escape);
    await operations.waitForExist({ reverse: true, timeout: 30000, timeoutMsg: "Escape left the Operations dialog open" });

    // Keep Both (the dialog's first choice, taken with Enter): the item comes back beside the newer file under
    // the name a paste's Keep Both gives, and leaves the bin with its record.
    dialog = await restoreAsked("a second restore onto the taken name asked nothing");
    await browser.keys(Key.Enter);
    const kept = path.join(work, "changed (copy).txt");
    await browser.waitUntil(() => fs.existsSync(kept) && fs.readFileSync(kept, "utf8") === "changed.txt\n", {
      timeout: 30000, timeoutMsg: `Keep Both restored nothing beside the taken name; in work: ${JSON.stringify(fs.readdirSync(work))}`,
    });
    assert.equal(fs.readFileSync(target, "utf8"), "written after the delete\n");
    await waitShown(browser, (state) => !state.names.includes("changed.txt"), "the restored item stayed in the Recycle Bin");
    for (const folder of ["files", "info"]) assert.deepEqual(fs.readdirSync(path.join(run.dirs.data, "Trash", folder)), [], folder);
  });

  it("goes on to the older step when the newer ones' items left the bin another way", async (t) => {
    const run = await showWork(t, ["a-older.txt", "b-gone.txt", "c-changed.txt"]);
    if (!run) return;
    const { browser, work } = run;
    const bin = path.join(run.dirs.data, "Trash");
    // Three steps, oldest first, each item the first row when it goes.
    for (const name of ["a-older.txt", "b-gone.txt"]) {
      await selectFirst(browser, name);
      await browser.keys(Key.Delete);
      await waitShown(browser, (state) => !state.names.includes(name), `Delete left ${name} in its folder`);
      await waitNotice(browser, `“${name}” moved to the Recycle Bin`, "no trash notice");
    }
    await trashAndOpenBin(browser, "c-changed.txt");
    // c-changed.txt (the bin's last row) comes back with Keep Both beside a newer one; b-gone.txt is deleted
    // from the bin by another program.
    fs.writeFileSync(path.join(work, "c-changed.txt"), "written after the delete\n");
    await focusView(browser);
    await browser.keys(Key.End);
    await browser.waitUntil(async () => (await row(browser, "c-changed.txt").getAttribute("aria-selected")) === "true", {
      timeout: 30000, timeoutMsg: "End did not select c-changed.txt",
    });
    await browser.keys([Key.Shift, Key.F10]);
    await chooseRow(browser, "Restore");
    const dialog = await browser.$("section[role=dialog]");
    await dialog.waitForExist({ timeout: 30000, timeoutMsg: `the taken name asked nothing; ${await complaints(browser)}` });
    await browser.keys(Key.Enter);
    await browser.waitUntil(() => fs.existsSync(path.join(work, "c-changed (copy).txt")), {
      timeout: 30000, timeoutMsg: `Keep Both restored nothing; in work: ${JSON.stringify(fs.readdirSync(work))}`,
    });
    fs.rmSync(path.join(bin, "files", "b-gone.txt"));
    fs.rmSync(path.join(bin, "info", "b-gone.txt.trashinfo"));
    await typeLocation(browser, work);
    await waitShown(browser, (state) => state.crumb === "work", "the pane never showed work again");

    // The restore took its step away: the first Ctrl+Z meets b-gone.txt's, which says so and leaves.
    await focusView(browser);
    await browser.keys([Key.Ctrl, "z"]);
    await waitNotice(browser, "“b-gone.txt” is no longer in the Recycle Bin", "the undo of b-gone.txt's step said nothing of it");
    await browser.keys([Key.Ctrl, "z"]);
    await waitShown(browser, (state) => state.names.includes("a-older.txt"), `the second Ctrl+Z did not bring a-older.txt back; ${await complaints(browser)}`);
    await waitNotice(browser, "Undone: Move “a-older.txt” to the Recycle Bin", "no notice of the undone step");
    const shown = await notices(browser);
    assert.ok(!shown.some((notice) => /cannot restore|occupied/.test(notice)), JSON.stringify(shown));
    assert.deepEqual(fs.readdirSync(work).sort(), ["a-older.txt", "c-changed (copy).txt", "c-changed.txt"]);
    assert.equal(fs.readFileSync(path.join(work, "c-changed.txt"), "utf8"), "written after the delete\n");
  });

  it("previews an item of the bin as an ordinary note, with the folder it was deleted from as where it is", async (t) => {
    const run = await showWork(t, ["kept.txt"], { previewPanel: true });
    if (!run) return;
    const { browser } = run;
    await trashAndOpenBin(browser, "kept.txt");
    await selectFirst(browser, "kept.txt");
    let shown = null;
    await browser
      .waitUntil(async () => {
        shown = await browser.execute(() => {
          const panel = document.querySelector(".preview-panel__body");
          const facts = [...(panel?.querySelectorAll(".preview-facts dt") ?? [])].map((term) => [term.textContent, term.nextElementSibling?.textContent]);
          return {
            where: facts.find(([term]) => term === "Where")?.[1] ?? null,
            note: panel?.querySelector(".preview-none__note")?.textContent ?? null,
            alerts: panel?.querySelectorAll("[role=alert]").length ?? -1,
          };
        });
        return shown.where === run.work && shown.note !== null;
      }, { timeout: 30000, interval: 100 })
      .catch(() => assert.fail(`the preview never showed the item's facts: ${JSON.stringify(shown)}`));
    assert.deepEqual(shown, { where: run.work, note: "Restore this item to open or change it", alerts: 0 });
  });

  it("counts what the bin and a folder in it hold, and names the bin as the sidebar does", async (t) => {
    const run = await showWork(t, ["box/"], { previewPanel: true });
    if (!run) return;
    const { browser } = run;
    fs.writeFileSync(path.join(run.work, "box", "inner.bin"), "x".repeat(5000));
    await trashAndOpenBin(browser, "box");

    // The bin's own properties: nothing is selected in it yet.
    await focusView(browser);
    await browser.keys([Key.Alt, Key.Enter]);
    const dialog = await browser.$("section[role=dialog]");
    await dialog.waitForExist({ timeout: 30000, timeoutMsg: "Alt+Enter opened no properties" });
    let facts = null;
    await browser
      .waitUntil(async () => {
        facts = await browser.execute(() => Object.fromEntries(
          [...document.querySelectorAll("section[role=dialog] .facts__row")].map((row) => [row.querySelector("dt")?.textContent, row.querySelector("dd")?.textContent]),
        ));
        return facts.Size !== undefined && !facts.Size.includes("Calculating");
      }, { timeout: 30000, interval: 100 })
      .catch(() => assert.fail(`the bin's properties never showed its size: ${JSON.stringify(facts)}`));
    assert.equal(facts.Size, "5.0 kB (5,000 bytes) — 1 file, 1 folder");
    assert.equal(facts.Location, "Recycle Bin");
    assert.notEqual(facts.Modified, "Unknown");
    assert.deepEqual(Object.keys(facts).sort(), ["Location", "Modified", "Size", "Type"]);
    await browser.keys(Key.Escape);
    await dialog.waitForExist({ reverse: true, timeout: 30000, timeoutMsg: "Escape left the properties open" });

    // A folder of the bin in the preview: what it holds.
    await selectFirst(browser, "box");
    let size = null;
    await browser
      .waitUntil(async () => {
        size = await browser.execute(() => {
          const term = [...document.querySelectorAll(".preview-panel__body .preview-facts dt")].find((each) => each.textContent === "Size");
          return term?.nextElementSibling?.textContent ?? null;
        });
        return size?.startsWith("5.0 kB") ?? false;
      }, { timeout: 30000, interval: 100 })
      .catch(() => assert.fail(`the preview never gave the folder's size: ${size}`));
    assert.equal(size, "5.0 kB 1 file");
  });
  it("tells two items of one name and folder apart by when each was deleted", async (t) => {
    const run = await showWork(t, ["twice.txt"]);
    if (!run) return;
    const { browser, work } = run;
    const info = path.join(run.dirs.data, "Trash", "info");
    // The first deletion's second, read back from its record: the second deletion waits until the clock has
    // passed it, so the two differ in what a person reads.
    await trashAndOpenBin(browser, "twice.txt");
    const firstDate = fs.readFileSync(path.join(info, "twice.txt.trashinfo"), "utf8").match(/DeletionDate=(\S+)/)[1];
    await typeLocation(browser, work);
    await waitShown(browser, (state) => state.crumb === "work" && !state.names.includes("twice.txt"), "the pane never showed work again");
    fs.writeFileSync(path.join(work, "twice.txt"), "second\n");
    await waitShown(browser, (state) => state.names.includes("twice.txt"), "the new twice.txt never showed");
    await browser.waitUntil(() => Math.floor(Date.now() / 1000) > Date.parse(firstDate) / 1000, {
      timeout: 5000, interval: 50, timeoutMsg: "the clock never passed the first deletion's second",
    });
    await clickEntry(browser, "twice.txt");
    await browser.keys(Key.Delete);
    await waitShown(browser, (state) => !state.names.includes("twice.txt"), "Delete left the second twice.txt in its folder");
    const secondDate = fs.readFileSync(path.join(info, "twice_1.txt.trashinfo"), "utf8").match(/DeletionDate=(\S+)/)[1];
    assert.notEqual(firstDate, secondDate);

    await typeLocation(browser, "recycle-bin:///");
    const shownName = (date) => `twice.txt (from ${work}, deleted ${date.replace("T", " ")})`;
    const expected = [shownName(firstDate), shownName(secondDate)];
    const state = await waitShown(browser, (shown) => shown.crumb === "Recycle Bin" && expected.every((name) => shown.names.includes(name)),
      "the Recycle Bin never told the two items apart by their deletion times")
      .catch(async (error) => assert.fail(`${error.message}; ${await complaints(browser)}`));
    assert.equal(state.names.filter((name) => name.startsWith("twice.txt")).length, 2, JSON.stringify(state.names));
    assert.ok(state.names.every((name) => !/\[[0-9a-f]{12}\]/.test(name)), JSON.stringify(state.names));
    await browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
    const screenshot = path.join(process.env.PLOVIK_ARTIFACTS || os.tmpdir(), "plovik-e2e-bin-names.png");
    fs.writeFileSync(screenshot, Buffer.from(await browser.takeScreenshot(), "base64"));
    t.diagnostic(`screenshot: ${screenshot}`);

    // Each row is its own item: the older one restores, and the newer stays in the bin under its own name.
    await clickEntry(browser, expected[0]);
    await browser.keys([Key.Shift, Key.F10]);
    await chooseRow(browser, "Restore");
    await waitShown(browser, (shown) => shown.names.includes("twice.txt") && !shown.names.some((name) => name.startsWith("twice.txt (")),
      "the restore left the bin's names as they were");
    assert.equal(fs.readFileSync(path.join(work, "twice.txt"), "utf8"), "twice.txt\n");
  });
});
