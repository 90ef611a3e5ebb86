// Tabs, tab navigation and the location field in the real program, on a fixture tree.
import { Key } from "webdriverio";
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { editLocation, replaceText, focusView, invoke, launch, makeRoot, makeTree, notices, removeRoot, typeLocation, waitShown } from "./harness.mjs";

const TREE = ["alpha/one/deep/", "alpha/two/", "alpha/notes.txt", "beta/", "gamma.txt", ".hidden/", "alps/"];

const withTree = (dirs) => {
  makeTree(path.join(dirs.fixtures, "tree"), TREE);
};

async function start(t, settings = {}) {
  const run = await launch(t, { settings, prepare: withTree });
  if (!run) return null;
  run.tree = path.join(run.dirs.fixtures, "tree");
  return run;
}

const at = (browser, crumb, message) => waitShown(browser, (state) => state.crumb === crumb, message ?? `the pane never showed ${crumb}`);

describe("location field", () => {
  it("opens a typed path on Enter, and shows the back end's message for a typo", async (t) => {
    const run = await start(t);
    if (!run) return;
    const { browser, tree } = run;
    await typeLocation(browser, path.join(tree, "alpha"));
    const state = await at(browser, "alpha");
    assert.deepEqual([...state.names].sort(), ["notes.txt", "one", "two"]);
    assert.match(state.label, /pane: alpha$/);

    const typo = path.join(tree, "alpah");
    const field = await typeLocation(browser, typo);
    const alert = await browser.$(".location-field [role=alert]");
    await alert.waitForExist({ timeout: 30000 });
    const expected = await invoke(browser, "resolve_location", { basePath: `local://${path.join(tree, "alpha")}`, input: typo });
    assert.ok(expected.rejected, "the back end resolved a missing folder");
    // The back end's words, which name the system's error, stay behind Details: the field says it in words.
    assert.match(expected.rejected.message, /No such file or directory/);
    assert.equal(expected.rejected.kind, "missing_folder");
    assert.equal((await alert.getText()).replace(/\s*Details$/, ""), `“${typo}” does not exist`);
    // The field stays open with the typed text, and the pane stays where it was.
    assert.equal(await field.isExisting(), true);
    assert.equal(await field.getValue(), typo);
    assert.match((await waitShown(browser, () => true, "")).label, /pane: alpha$/);
    await browser.keys(Key.Escape);
  });

  it("completes folder names, without files and hidden folders", async (t) => {
    const run = await start(t);
    if (!run) return;
    const { browser, tree } = run;
    const field = await editLocation(browser);
    // Waits until the suggestions name the folders `expected` (in any order), each as the folder's path with a
    // trailing "/": the list of the text typed before may still be shown for a moment.
    const options = async (expected) => {
      let shown = [];
      await browser.waitUntil(
        async () => {
          shown = await browser.execute(() =>
            [...document.querySelectorAll("[aria-label='Folder suggestions'] [role=option]")].map((option) => option.textContent),
          );
          return JSON.stringify(shown.map((text) => path.basename(text)).sort()) === JSON.stringify([...expected].sort());
        },
        { timeout: 30000, timeoutMsg: `the suggestions were not ${JSON.stringify(expected)}: ${JSON.stringify(shown)}` },
      );
      for (const text of shown) assert.match(text, /\/$/);
      return shown;
    };
    await replaceText(browser, field, `${tree}/al`);
    await options(["alpha", "alps"]);
    await replaceText(browser, field, `${tree}/`);
    await options(["alpha", "alps", "beta"]);
    // Tab completes the first suggestion into the field.
    await replaceText(browser, field, `${tree}/be`);
    await options(["beta"]);
    await browser.keys(Key.Tab);
    assert.equal(await field.getValue(), `${tree}/beta/`);
    await browser.keys(Key.Escape);
  });
});

describe("history", () => {
  it("goes back, forward and up as the history says", async (t) => {
    const run = await start(t);
    if (!run) return;
    const { browser, tree } = run;
    await typeLocation(browser, tree);
    await at(browser, "tree");
    await typeLocation(browser, path.join(tree, "alpha"));
    await at(browser, "alpha");
    await typeLocation(browser, path.join(tree, "alpha", "one"));
    let state = await at(browser, "one");
    assert.deepEqual([state.back, state.forward], [true, false]);

    await focusView(browser);
    await browser.keys([Key.Alt, Key.ArrowLeft]);
    state = await at(browser, "alpha", "Alt+Left did not go back to alpha");
    assert.equal(state.forward, true);
    await browser.$(".top-bar button[aria-label=Back]").click();
    await at(browser, "tree", "Back did not go back to tree");
    await focusView(browser);
    await browser.keys([Key.Alt, Key.ArrowRight]);
    state = await at(browser, "alpha", "Alt+Right did not go forward to alpha");
    assert.equal(state.forward, true);

    // Up goes to the parent and selects the folder just left.
    await browser.$(".top-bar button[aria-label='Parent folder']").click();
    await at(browser, "tree", "Parent folder did not go up");
    await browser.waitUntil(
      () =>
        browser.execute(() =>
          [...document.querySelectorAll("[data-file-view] [role=option][aria-selected=true]")].map((option) => option.getAttribute("aria-label")).join(),
        ).then((names) => names === "alpha"),
      { timeout: 30000, timeoutMsg: "going up did not select the folder just left" },
    );
    // Going up is a new step: the forward history is gone and Back returns to alpha.
    state = await waitShown(browser, (shownState) => shownState.crumb === "tree", "");
    assert.equal(state.forward, false);
    await focusView(browser);
    await browser.keys(Key.Backspace);
    await waitShown(browser, (shownState) => shownState.crumb === "fixtures", "Backspace did not go up");
    await browser.keys([Key.Alt, Key.ArrowLeft]);
    await at(browser, "tree");
    await browser.keys([Key.Alt, Key.ArrowLeft]);
    await at(browser, "alpha");
  });
});

describe("tabs", () => {
  it("refuses a 41st tab with the back end's message", async (t) => {
    const run = await start(t);
    if (!run) return;
    const { browser } = run;
    for (let n = 2; n <= 40; n++) {
      await focusView(browser);
      await browser.keys([Key.Ctrl, "t"]);
      await waitShown(browser, (state) => state.tabs.length === n, `tab ${n} did not open`);
    }
    const before = (await notices(browser)).length;
    await focusView(browser);
    await browser.keys([Key.Ctrl, "t"]);
    await browser.waitUntil(async () => (await notices(browser)).some((text) => text.includes("A pane can contain at most 40 tabs")), {
      timeout: 30000,
      timeoutMsg: "no notice about the tab limit",
    });
    assert.ok((await notices(browser)).length > before);
    assert.equal((await waitShown(browser, () => true, "")).tabs.length, 40);
  });

  it("restores a closed tab with its location and history", async (t) => {
    const run = await start(t);
    if (!run) return;
    const { browser, tree } = run;
    await typeLocation(browser, tree);
    await at(browser, "tree");
    await focusView(browser);
    await browser.keys([Key.Ctrl, "t"]);
    await waitShown(browser, (state) => state.tabs.length === 2, "the new tab did not open");
    // The new tab is answered before its folder is listed; the listing follows.
    await waitShown(browser, (state) => ["alpha", "beta", "gamma.txt"].every((name) => state.names.includes(name)), "the new tab did not list its folder");
    await typeLocation(browser, path.join(tree, "beta"));
    await at(browser, "beta");
    await typeLocation(browser, path.join(tree, "alpha", "two"));
    let state = await at(browser, "two");
    assert.deepEqual(state.tabs, ["tree", "two"]);

    await focusView(browser);
    await browser.keys([Key.Ctrl, "w"]);
    state = await waitShown(browser, (shownState) => shownState.tabs.length <= 1 && shownState.crumb === "tree", "the tab did not close");

    await focusView(browser);
    await browser.keys([Key.Ctrl, Key.Shift, "t"]);
    state = await waitShown(browser, (shownState) => shownState.crumb === "two" && shownState.tabs.length === 2, "the closed tab did not come back");
    assert.deepEqual(state.tabs, ["tree", "two"]);
    assert.equal(state.activeTab, "two");
    assert.equal(state.back, true);
    await focusView(browser);
    await browser.keys([Key.Alt, Key.ArrowLeft]);
    await at(browser, "beta", "the reopened tab lost its history");
  });

  it("shows after a restart the tabs both panes had", async (t) => {
    const dirs = makeRoot();
    let first = null;
    let second = null;
    // Hooks run in the order they were added: this one stops both programs before the folders go.
    t.after(async () => {
      await first?.driver.stop();
      await second?.driver.stop();
      removeRoot(dirs);
    });
    // The first run starts without a folder, so that it saves its session.
    first = await launch(t, { dirs, settings: { split: true }, prepare: withTree });
    if (!first) return;
    const { browser, driver } = first;
    const tree = path.join(dirs.fixtures, "tree");

    // Left: tree and alpha (alpha active). Right: beta and one (beta active).
    await focusView(browser, "left");
    await typeLocation(browser, tree);
    await at(browser, "tree");
    await browser.keys([Key.Ctrl, "t"]);
    await waitShown(browser, (state) => state.tabs.length === 2, "left: the second tab did not open", "left");
    await typeLocation(browser, path.join(tree, "alpha"));
    await at(browser, "alpha");

    await browser.$("[data-pane=right] [data-file-view]").click();
    await waitShown(browser, (state) => state.pane === "right", "the right pane did not become active");
    await typeLocation(browser, path.join(tree, "alpha", "one"));
    await at(browser, "one");
    await focusView(browser, "right");
    await browser.keys([Key.Ctrl, "t"]);
    await waitShown(browser, (state) => state.tabs.length === 2, "right: the second tab did not open", "right");
    await typeLocation(browser, path.join(tree, "beta"));
    await at(browser, "beta");
    await focusView(browser, "right");
    await browser.keys([Key.Alt, "1"]);
    await waitShown(browser, (state) => state.activeTab === "one", "right: the first tab did not become active", "right");
    const left = await waitShown(browser, () => true, "", "left");
    const right = await waitShown(browser, () => true, "", "right");

    await focusView(browser, "right");
    await browser.keys([Key.Ctrl, "q"]).catch(() => {});
    assert.equal(await driver.programEnded(30000), true, "the program did not end after Quit");
    await driver.stop();

    second = await launch(t, { dirs, settings: null });
    assert.ok(second, "the second run did not start");
    const again = second.browser;
    const leftAgain = await waitShown(again, (state) => state.tabs.length === 2 && state.names.length > 0, "left pane after the restart", "left");
    const rightAgain = await waitShown(again, (state) => state.tabs.length === 2 && state.names.length > 0, "right pane after the restart", "right");
    assert.deepEqual([leftAgain.tabs, leftAgain.activeTab], [left.tabs, left.activeTab]);
    assert.deepEqual([rightAgain.tabs, rightAgain.activeTab], [right.tabs, right.activeTab]);
    assert.deepEqual([left.tabs, left.activeTab, right.tabs, right.activeTab], [["tree", "alpha"], "alpha", ["one", "beta"], "one"]);
  });
});
