// The file commands in the real program: folders made through the bridge, a file moved to the trash, and
// the Recycle Bin listing it when its location is typed.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Key, focusView, invoke, launch, makeTree, typeLocation, waitShown } from "./harness.mjs";

/** The active pane and its active tab, as the back end holds them. */
async function activeTab(browser) {
  const whole = await invoke(browser, "refresh_all");
  assert.equal(whole.rejected, undefined, JSON.stringify(whole.rejected));
  const pane = whole.active_pane === "right" ? whole.right_pane : whole.left_pane;
  return { paneId: whole.active_pane, tabId: pane.active_tab_id };
}

/** The names a state delta carries for the tab `tabId`: its whole record, or the upserts of its change. */
function namesIn(delta, tabId) {
  const names = new Set();
  for (const tab of delta.tabs) if (tab.id === tabId) for (const entry of tab.files) names.add(entry.name);
  for (const change of delta.deltas) {
    if (change.tab.id !== tabId) continue;
    for (const entry of change.upserted) names.add(entry.name);
  }
  return names;
}

/**
 * The page applies the answers of the calls it makes itself; these calls come from outside its store, so
 * the view is brought up to date with F5, which takes the back end's whole state.
 */
async function reload(browser) {
  await focusView(browser);
  await browser.keys(Key.F5);
}

describe("files", () => {
  it("creates a folder and a nested path, trashes a file, and the Recycle Bin lists it", async (t) => {
    const run = await launch(t, { prepare: (dirs) => makeTree(path.join(dirs.fixtures, "tree"), ["work/report.txt"]) });
    if (!run) return;
    const { browser, dirs } = run;
    const work = path.join(dirs.fixtures, "tree", "work");
    await typeLocation(browser, work);
    await waitShown(browser, (state) => state.crumb === "work" && state.names.includes("report.txt"), "the pane never showed work");
    const { paneId, tabId } = await activeTab(browser);

    const made = await invoke(browser, "create_directory", { paneId, tabId, folderName: "Untitled Folder" });
    assert.equal(made.rejected, undefined, JSON.stringify(made.rejected));
    assert.deepEqual(made.names, ["Untitled Folder"]);
    assert.ok(namesIn(made.state, tabId).has("Untitled Folder"), JSON.stringify(made.state).slice(0, 600));
    assert.equal(made.state.undo_label, "Create folder \u201CUntitled Folder\u201D");
    await reload(browser);
    await waitShown(browser, (state) => state.names.includes("Untitled Folder"), "the new folder never showed", null, 30000);

    const nested = await invoke(browser, "create_folder_path",
      { paneId, tabId, placeholder: "Untitled Folder", folderPath: "2024/Trips/Rome" });
    assert.equal(nested.rejected, undefined, JSON.stringify(nested.rejected));
    assert.deepEqual(Object.keys(nested).sort(), ["folder", "name", "outcome"]);
    assert.equal(nested.folder, `local://${work}/2024/Trips`);
    assert.equal(nested.name, "Rome");
    assert.deepEqual(nested.outcome.names, ["2024"]);
    assert.equal(nested.outcome.state.undo_label, "Create folder \u201C2024/Trips/Rome\u201D");
    assert.ok(fs.statSync(path.join(work, "2024", "Trips", "Rome")).isDirectory());
    assert.ok(!fs.existsSync(path.join(work, "Untitled Folder")));
    await reload(browser);
    await waitShown(browser, (state) => state.names.includes("2024") && !state.names.includes("Untitled Folder"),
      "the nested path never replaced the placeholder", null, 30000);

    const trashed = await invoke(browser, "trash_items", { paneId, tabId, fileNames: ["report.txt"] });
    assert.equal(trashed.rejected, undefined, JSON.stringify(trashed.rejected));
    assert.deepEqual(trashed.errors, []);
    assert.equal(trashed.state.undo_label, "Move \u201Creport.txt\u201D to the Recycle Bin");
    assert.ok(fs.existsSync(path.join(dirs.data, "Trash", "files", "report.txt")));
    await reload(browser);
    await waitShown(browser, (state) => !state.names.includes("report.txt"), "the trashed file stayed", null, 30000);

    await typeLocation(browser, "recycle-bin:///");
    await waitShown(browser, (state) => state.names.includes("report.txt"), "the Recycle Bin never listed the trashed file");
  });
});
