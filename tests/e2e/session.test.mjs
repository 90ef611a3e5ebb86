// What a window shows survives a restart: two real runs of the program share one private configuration
// folder; the first starts without a folder, saves its tabs, and the second restores the same panes.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { isDeepStrictEqual } from "node:util";
import { closeWindow, invoke, runDirs, startDriver } from "./harness.mjs";

// The runs share one driver of the harness's, which starts a program that found its inspector port taken
// again under a new driver.
const dirs = runDirs();
const home = dirs.home;
const dataFolder = dirs.plovikConfig;
const sessionFile = path.join(dataFolder, "session.json");
let driver = null;

before(async () => {
  driver = await startDriver(dirs);
});

after(async () => {
  await driver?.stop();
});

// Starts the program under the driver with `args` and waits for the page's bridge.
const startWindow = (args) => driver.open(args);

// What a restart keeps: each pane's tab locations with their histories, the active tab, the active pane.
function places(ui) {
  const pane = (p) => ({
    tabs: p.tabs.map((tab) => [tab.current_path, tab.back, tab.forward]),
    active: p.tabs.findIndex((tab) => tab.id === p.active_tab_id),
  });
  return { left: pane(ui.left_pane), right: pane(ui.right_pane), active: ui.active_pane };
}

// The same of the session file, or null while it holds no panes.
function savedPlaces() {
  let workspace;
  try {
    ({ workspace } = JSON.parse(fs.readFileSync(sessionFile, "utf8")));
  } catch {
    return null;
  }
  if (!workspace) return null;
  const pane = (p) => ({ tabs: p.tabs.map((tab) => [tab.path, tab.back, tab.forward]), active: p.active });
  return { left: pane(workspace.left), right: pane(workspace.right), active: workspace.active };
}

const mode = (file) => fs.statSync(file).mode & 0o777;

describe("session", () => {
  it("restores the panes that save_session wrote after a restart", async () => {
    for (const name of ["one", "two", "two/deeper"]) fs.mkdirSync(path.join(home, name), { recursive: true });

    const first = await startWindow([]);
    const start = await invoke(first, "init_state");
    assert.equal(start.left_pane.tabs[0].current_path, `local://${home}`);
    assert.equal(await invoke(first, "launched_with_folder"), false);
    assert.equal(await invoke(first, "opened_by_plovik"), false);
    for (const [paneId, folder] of [["right", "one"], ["left", "two"], ["left", "two/deeper"]]) {
      const pane = await invoke(first, "new_tab", { paneId, path: `local://${path.join(home, folder)}` });
      assert.equal(pane.rejected, undefined, JSON.stringify(pane));
    }
    await invoke(first, "set_active_pane", { paneId: "right" });
    const saved = await invoke(first, "init_state");
    assert.equal(saved.left_pane.tabs.length, 3);
    assert.equal(saved.right_pane.tabs.length, 2);
    assert.equal(await invoke(first, "save_session", { terminals: null }), null);
    // The interface saves on its own too. Each save writes the back end's panes whole and replaces the file
    // at once, so the window may go once the file holds them, whichever save came last.
    await first.waitUntil(() => isDeepStrictEqual(savedPlaces(), places(saved)), {
      timeout: 30000, interval: 50, timeoutMsg: "the session file never held the saved panes",
    });
    await closeWindow(first);

    // The file holds terminal output: only the user may read it.
    assert.equal(mode(sessionFile), 0o600);
    assert.equal(mode(dataFolder), 0o700);

    const second = await startWindow([]);
    const restored = await invoke(second, "init_state");
    assert.deepEqual(places(restored), places(saved));
    // The restored tabs keep their ids of this process while the interface lists them.
    const ids = (ui) => [ui.left_pane, ui.right_pane].map((pane) => [pane.active_tab_id, pane.tabs.map((tab) => tab.id)]);
    const again = await invoke(second, "init_state");
    assert.deepEqual(places(again), places(restored));
    assert.deepEqual(ids(again), ids(restored));
    await closeWindow(second);
  });

  it("starts both panes at the folder given with --directory and leaves the session file alone", async () => {
    const before = fs.readFileSync(sessionFile, "utf8");
    const folder = path.join(home, "one");
    const window = await startWindow(["--directory", folder]);
    const ui = await invoke(window, "init_state");
    assert.deepEqual(
      [ui.left_pane.tabs.map((tab) => [tab.id, tab.current_path]), ui.right_pane.tabs.map((tab) => [tab.id, tab.current_path])],
      [[["tab-1", `local://${folder}`]], [["tab-2", `local://${folder}`]]],
    );
    assert.equal(ui.active_pane, "left");
    assert.equal(await invoke(window, "launched_with_folder"), true);
    assert.equal(await invoke(window, "opened_by_plovik"), true);
    assert.equal(await invoke(window, "save_session", { terminals: null }), null);
    await closeWindow(window);
    assert.equal(fs.readFileSync(sessionFile, "utf8"), before);
  });
});
