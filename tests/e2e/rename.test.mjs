// Batch renaming in the real program: a preview of three new names, then its apply, through the bridge.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { invoke, launch, makeTree, needCommands, typeLocation, waitShown } from "./harness.mjs";

const COMMANDS = ["rename_preview", "rename_batch", "refresh_all"];

describe("rename", () => {
  it("previews and applies a batch of three; the answer shows the new names and the undo label", async (t) => {
    const run = await launch(t, {
      prepare: (dirs) => makeTree(path.join(dirs.fixtures, "tree"), ["work/one.txt", "work/two.txt", "work/three.txt"]),
    });
    if (!run) return;
    const { browser } = run;
    if (!(await needCommands(t, browser, COMMANDS))) return;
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
