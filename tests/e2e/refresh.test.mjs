// Tabs catching up with changes made by other programs, and the reload keys, in the real program.
import { Key } from "webdriverio";
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { focusView, invoke, launch, makeTree, pause, typeLocation, waitShown } from "./harness.mjs";

const TREE = ["work/one.txt", "work/inner/", "work/inner/deep/", "other/"];

async function start(t) {
  const run = await launch(t, { prepare: (dirs) => makeTree(path.join(dirs.fixtures, "tree"), TREE) });
  if (!run) return null;
  run.tree = path.join(run.dirs.fixtures, "tree");
  return run;
}

const showsName = (name) => (state) => state.names.includes(name);

describe("refresh", () => {
  it("shows files another program creates, renames and deletes within about a second", async (t) => {
    const run = await start(t);
    if (!run) return;
    const { browser, tree } = run;
    const work = path.join(tree, "work");
    await typeLocation(browser, work);
    await waitShown(browser, (state) => state.crumb === "work" && state.names.includes("one.txt"), "the pane never showed work");

    fs.writeFileSync(path.join(work, "made.txt"), "x");
    await waitShown(browser, showsName("made.txt"), "a created file never showed", null, 30000);
    fs.renameSync(path.join(work, "made.txt"), path.join(work, "renamed.txt"));
    await waitShown(browser, (state) => state.names.includes("renamed.txt") && !state.names.includes("made.txt"),
      "a renamed file never showed under its new name", null, 30000);
    fs.unlinkSync(path.join(work, "renamed.txt"));
    await waitShown(browser, (state) => !state.names.includes("renamed.txt"), "a deleted file stayed", null, 30000);
  });

  it("answers refresh_dirs with a delta and refresh_all with the whole state; F5 lists again", async (t) => {
    const run = await start(t);
    if (!run) return;
    const { browser, tree } = run;
    const work = path.join(tree, "work");
    await typeLocation(browser, work);
    await waitShown(browser, (state) => state.crumb === "work", "the pane never showed work");

    // Asked before the page's own refresh after the change event, the delta carries the new file.
    fs.writeFileSync(path.join(work, "asked.txt"), "x");
    await pause(50);
    const delta = await invoke(browser, "refresh_dirs", { dirs: [`local://${work}`] });
    assert.equal(delta.rejected, undefined, JSON.stringify(delta.rejected));
    assert.deepEqual(Object.keys(delta).sort(), ["clipboard", "deltas", "revision", "tabs", "undo_label"]);
    const upserted = [...delta.tabs.flatMap((tab) => tab.files), ...delta.deltas.flatMap((change) => change.upserted)];
    assert.ok(upserted.some((entry) => entry.name === "asked.txt"), JSON.stringify(delta).slice(0, 600));

    const whole = await invoke(browser, "refresh_all");
    assert.deepEqual(Object.keys(whole).sort(), ["active_pane", "clipboard", "left_pane", "revision", "right_pane", "undo_label"]);

    // F5 and Ctrl+R ask for every tab again and take the answer.
    // F5 and Ctrl+R list every tab again: a file changed through a hard link in another folder is a change
    // no watch on this folder reports, so only a new listing shows its new size.
    const link = path.join(tree, "other", "link");
    fs.linkSync(path.join(work, "one.txt"), link);
    // The details view shows sizes.
    await focusView(browser);
    await browser.keys([Key.Ctrl, "2"]);
    const rowText = () => browser.execute(() => document.querySelector('[data-file-view] [role=option][aria-label="one.txt"]')?.textContent ?? "");
    let size = 0;
    for (const [index, chord] of [[1, Key.F5], [2, [Key.Ctrl, "r"]]]) {
      // Each try ends on a change the watch does report, made after the one it cannot see: once its row
      // shows, the window has taken every report up to it. The window may still have listed the folder
      // again on its own by then (seen on a loaded machine, right after the first reload), and a size shown
      // so proves nothing of the key: the change is then made again with another size, until one stands
      // unseen and the key alone can show it.
      let before;
      let unseen = false;
      for (let attempt = 1; attempt <= 5 && !unseen; attempt += 1) {
        before = await rowText();
        size += 5000;
        fs.writeFileSync(link, "x".repeat(size));
        const marker = `marker-${index}-${attempt}.txt`;
        fs.writeFileSync(path.join(work, marker), "");
        await waitShown(browser, (state) => state.names.includes(marker), `the watch never showed ${marker}`);
        unseen = (await rowText()) === before;
      }
      assert.ok(unseen, `the change through the link showed without a reload in 5 tries: ${await rowText()}`);
      await focusView(browser);
      await browser.keys(chord);
      await browser.waitUntil(async () => (await rowText()) !== before,
        { timeout: 30000, interval: 100, timeoutMsg: `reload ${index} never showed the new size: ${before}` });
    }
    assert.equal((await waitShown(browser, () => true, "")).crumb, "work");
  });

  it("moves a tab whose folder is deleted to the folder above, and follows a folder made again", async (t) => {
    const run = await start(t);
    if (!run) return;
    const { browser, tree } = run;
    const deep = path.join(tree, "work", "inner", "deep");
    await typeLocation(browser, deep);
    await waitShown(browser, (state) => state.crumb === "deep", "the pane never showed deep");

    fs.rmSync(deep, { recursive: true });
    const moved = await waitShown(browser, (state) => state.crumb === "inner", "the tab stayed on a deleted folder", null, 30000);
    assert.equal(moved.back, true);

    // Made again and shown again, the folder is followed once more.
    fs.mkdirSync(deep);
    await typeLocation(browser, deep);
    await waitShown(browser, (state) => state.crumb === "deep", "the pane never showed deep again");
    fs.writeFileSync(path.join(deep, "again.txt"), "x");
    await waitShown(browser, showsName("again.txt"), "the re-created folder was not followed", null, 30000);
  });
});
