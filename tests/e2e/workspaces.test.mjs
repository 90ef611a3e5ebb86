// Workspaces across real windows: a window opens another on a workspace, each holds its own, and a window
// switches between workspaces and gets its tabs back. From the window, with real keys and pointer actions:
// an unreadable workspace file is reported with its details, the header's chip switches with a notice whose
// Undo switches back, Ctrl+Alt+<n> switches by number, and the workspace manager duplicates a workspace and
// reorders with Alt+ArrowDown and by a drop, an order that survives a restart.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  Key, chooseRow, descendants, invoke, launch, makeRoot, makeTree, notices, openMenu, programPid, pressNoticeButton, removeRoot, stopPids, waitNotice,
} from "./harness.mjs";

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function workspace(id, name, folder) {
  const tab = { path: folder, back: [], forward: [] };
  return {
    schemaVersion: 1,
    id,
    name,
    icon: "home",
    color: "blue",
    theme: { palette: "plovik", style: "auto" },
    layout: { panes: { left: { tabs: [tab], active: 0 }, right: { tabs: [tab], active: 0 }, active: "left" } },
    startup: "resume",
  };
}

// flock(1) as the outside judge: 99 while a process holds the file's lock, 0 when it is free.
function flockProbe(file) {
  try {
    execFileSync("flock", ["-n", "-E", "99", file, "true"]);
    return 0;
  } catch (error) {
    return error.status;
  }
}

// The limit only stops a hang: a new window's process start has taken more than half a minute beside the
// whole suite on a busy machine.
async function waitFor(test, what, detail = () => "") {
  const deadline = Date.now() + 180000;
  while (!(await test())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} ${detail()}`);
    await pause(100);
  }
}

/** Writes workspaces [id, name] in this order, each showing the fixtures folder. */
function writeWorkspaces(dirs, list) {
  const folder = path.join(dirs.plovikConfig, "workspaces");
  fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
  for (const [id, name] of list) {
    fs.writeFileSync(path.join(folder, `${id}.json`), JSON.stringify(workspace(id, name, dirs.fixtures)));
  }
  fs.writeFileSync(path.join(folder, "index.json"), JSON.stringify({ schemaVersion: 1, order: list.map(([id]) => id) }));
}

const savedOrder = (dirs) => JSON.parse(fs.readFileSync(path.join(dirs.plovikConfig, "workspaces", "index.json"), "utf8")).order;

const CHIP = 'button[aria-label^="Workspace: "]';

async function waitChip(browser, name) {
  await browser.waitUntil(async () => (await browser.$(CHIP).getAttribute("aria-label")) === `Workspace: ${name}. Switch workspace`, {
    timeout: 30000, timeoutMsg: `the chip never named ${name}; it reads ${await browser.$(CHIP).getAttribute("aria-label")}`,
  });
}

async function waitActive(browser, id) {
  await browser.waitUntil(async () => (await invoke(browser, "load_workspaces")).active === id, {
    timeout: 30000, timeoutMsg: `the window never held workspace ${id}`,
  });
}

/** The labels of the open menu's rows, in order. */
async function menuLabels(browser) {
  await openMenu(browser);
  return browser.execute(() =>
    [...document.querySelectorAll("[role=menu] [role^=menuitem] .context-menu__label")].map((node) => (node.textContent ?? "").trim()),
  );
}

/** The names in the workspace manager's list, in order. */
function managerNames(browser) {
  return browser.execute(() => [...document.querySelectorAll(".workspace-list__name")].map((node) => node.textContent));
}

async function waitManagerNames(browser, names, why) {
  await browser.waitUntil(async () => JSON.stringify(await managerNames(browser)) === JSON.stringify(names), {
    timeout: 30000, timeoutMsg: `${why}; the list shows ${JSON.stringify(await managerNames(browser))}`,
  });
}

async function press(element) {
  await element.waitForClickable({ timeout: 30000 });
  await element.click();
}

const places = (ui) =>
  ["left_pane", "right_pane"].map((pane) => ui[pane].tabs.map((tab) => [tab.current_path, tab.back, tab.forward]));

describe("workspaces", () => {
  it("opens a window on another workspace, keeps each workspace to one window, and switches back and forth", async (t) => {
    const run = await launch(t, {
      args: ["--workspace", "aa"],
      prepare: (dirs) => {
        const folder = path.join(dirs.plovikConfig, "workspaces");
        fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
        makeTree(dirs.fixtures, ["a/", "b/", "c/"]);
        for (const [id, name] of [["aa", "Alpha"], ["bb", "Beta"], ["cc", "Gamma"]]) {
          const file = workspace(id, name, path.join(dirs.fixtures, id[0]));
          fs.writeFileSync(path.join(folder, `${id}.json`), JSON.stringify(file));
        }
        fs.writeFileSync(path.join(folder, "index.json"), JSON.stringify({ schemaVersion: 1, order: ["aa", "bb", "cc"] }));
      },
    });
    if (!run) return;
    const { browser, dirs, driver } = run;
    const lock = (id) => path.join(dirs.plovikConfig, "workspaces", "state", `${id}.lock`);
    const first = await invoke(browser, "load_workspaces");
    assert.equal(first.active, "aa");
    assert.deepEqual(first.elsewhere, []);
    assert.equal(flockProbe(lock("aa")), 99);
    const start = await invoke(browser, "init_state");

    // A second window on bb: a process of its own that holds bb's lock.
    const program = programPid(driver.pid);
    assert.ok(program, "the window's process");
    const before = new Set(descendants(program));
    assert.equal(await invoke(browser, "open_workspace_window", { id: "bb" }), null);
    // On a time-out, the processes the window started meanwhile say whether the new window ran at all.
    const started = () =>
      descendants(program)
        .filter((pid) => !before.has(pid))
        .map((pid) => {
          try {
            return `${pid}: ${fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").replaceAll("\0", " ")}`;
          } catch {
            return `${pid}: gone`;
          }
        });
    await waitFor(() => flockProbe(lock("bb")) === 99, "the new window to take bb", () => JSON.stringify(started()));
    const opened = descendants(program).filter((pid) => !before.has(pid));
    t.after(() => stopPids(opened));
    const second = opened.find((pid) => fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").includes("bb"));
    assert.ok(second, `the new window among ${opened}`);
    assert.deepEqual(fs.readFileSync(`/proc/${second}/cmdline`, "utf8").split("\0").slice(1, 3), ["--workspace", "bb"]);
    assert.deepEqual((await invoke(browser, "load_workspaces")).elsewhere, ["bb"]);
    const refused = await invoke(browser, "switch_workspace", { id: "bb", reset: false, terminals: null });
    assert.equal(refused.rejected?.message, "\u201CBeta\u201D is open in another window");
    assert.equal(
      (await invoke(browser, "open_workspace_window", { id: "aa" })).rejected?.message,
      "Switch this window to another workspace first",
    );

    // To cc and back to aa: the tabs come back.
    const toC = await invoke(browser, "switch_workspace", { id: "cc", reset: false, terminals: null });
    assert.equal(toC.overview.active, "cc");
    assert.equal(toC.state.left_pane.tabs[0].current_path, `local://${path.join(dirs.fixtures, "c")}`);
    assert.equal(flockProbe(lock("aa")), 0);
    const back = await invoke(browser, "switch_workspace", { id: "aa", reset: false, terminals: null });
    assert.equal(back.overview.active, "aa");
    assert.deepEqual(places(back.state), places(start));
    assert.equal(flockProbe(lock("cc")), 0);

    // A killed window frees its workspace at once.
    process.kill(second, "SIGKILL");
    await waitFor(() => flockProbe(lock("bb")) === 0, "bb to be free");
    assert.deepEqual((await invoke(browser, "load_workspaces")).elsewhere, []);
  });

  it("switches from the chip's menu with Undo and by number with Ctrl+Alt+<n>, and names a workspace file that became unreadable", async (t) => {
    const run = await launch(t, {
      args: ["--workspace", "aa"],
      prepare: (dirs) => writeWorkspaces(dirs, [["aa", "Alpha"], ["bb", "Beta"]]),
    });
    if (!run) return;
    const { browser, dirs } = run;
    await waitChip(browser, "Alpha");

    // The switch from the chip's menu says so in a notice of five seconds whose Undo switches back. The
    // pointer rests on Undo at once, as a user's would: a notice under the pointer stays while the checks
    // run. A machine too busy to reach Undo within the five seconds makes the switch again.
    for (let attempt = 1; ; attempt += 1) {
      await press(await browser.$(CHIP));
      assert.deepEqual((await menuLabels(browser)).slice(0, 2), ["Alpha", "Beta"]);
      await chooseRow(browser, "Beta");
      await waitNotice(browser, "Switched to Beta", "the switch did not say so");
      const pressed = await pressNoticeButton(browser, "Switched to Beta", "Undo", async () => {
        await waitChip(browser, "Beta");
        await waitActive(browser, "bb");
      });
      if (pressed) break;
      assert.ok(attempt < 3, "the switch notice closed before its Undo was reached, three times");
      await browser.keys([Key.Ctrl, Key.Alt, "1"]);
      await waitChip(browser, "Alpha");
      await waitNotice(browser, "Switched to Alpha", "the switch back by number did not say so");
    }
    await waitChip(browser, "Alpha");
    await waitActive(browser, "aa");
    // A switch ignores the keys while another runs: the notice closes once the switch back has ended.
    await browser.waitUntil(async () => !(await notices(browser)).some((notice) => notice.includes("Switched to Beta")), {
      timeout: 30000, timeoutMsg: "the switch notice stayed after its Undo",
    });

    await browser.keys([Key.Ctrl, Key.Alt, "2"]);
    await waitChip(browser, "Beta");
    await waitNotice(browser, "Switched to Beta", "the switch by number did not say so");

    // A workspace file that became unreadable: the switch re-reads the workspaces, and their errors appearing
    // show a notice whose "Show details" opens the manager, which lists the file's error. (The same notice
    // at start-up may close before a test on a busy machine first looks; the switch is seen from its start.)
    fs.writeFileSync(path.join(dirs.plovikConfig, "workspaces", "zz.json"), "{ not json");
    await browser.keys([Key.Ctrl, Key.Alt, "1"]);
    // The switch's own notice joins the stack and leaves it after five seconds, moving this one: a press
    // that found the notice moved under the pointer is made again where it stands.
    await waitNotice(browser, "Some workspaces could not be read", "the unreadable file was not reported");
    for (let attempt = 1; !(await pressNoticeButton(browser, "Some workspaces could not be read", "Show details")); attempt += 1) {
      const shown = await notices(browser);
      assert.ok(attempt < 3 && shown.some((notice) => notice.includes("Some workspaces could not be read")),
        `the notice of the unreadable file closed before its button was reached; notices: ${JSON.stringify(shown)}`);
    }
    await waitChip(browser, "Alpha");
    await waitActive(browser, "aa");
    await waitManagerNames(browser, ["Alpha", "Beta"], "Show details did not open the manager");
    const details = await browser.execute(() => document.querySelector("[role=dialog]")?.textContent ?? "");
    assert.match(details, /Some workspace files could not be read/);
    assert.match(details, /workspaces\/zz\.json: /);
    await browser.keys([Key.Escape]);
    await browser.waitUntil(async () => (await managerNames(browser)).length === 0, { timeout: 30000, timeoutMsg: "the manager stayed open" });
  });

  it("duplicates a workspace in the manager, moves one with Alt+ArrowDown and by a drop, and keeps the order after a restart", async (t) => {
    const dirs = makeRoot();
    let first = null;
    let second = null;
    t.after(async () => {
      await first?.driver.stop();
      await second?.driver.stop();
      removeRoot(dirs);
    });
    const args = ["--workspace", "aa"];
    first = await launch(t, { dirs, args, prepare: () => writeWorkspaces(dirs, [["aa", "Alpha"], ["bb", "Beta"]]) });
    if (!first) return;
    const { browser, driver } = first;
    await waitChip(browser, "Alpha");
    await press(await browser.$(CHIP));
    await chooseRow(browser, "Manage Workspaces…");
    await waitManagerNames(browser, ["Alpha", "Beta"], "the manager did not list the workspaces");

    // Duplicate the shown workspace (the active one) from the editor's menu.
    await press(await browser.$('[role=dialog] button[aria-label="More actions"]'));
    await chooseRow(browser, "Duplicate");
    await waitManagerNames(browser, ["Alpha", "Beta", "Alpha copy"], "Duplicate did not add “Alpha copy”");
    const names = (await invoke(browser, "load_workspaces")).workspaces.map((record) => record.name);
    assert.deepEqual(names, ["Alpha", "Beta", "Alpha copy"]);

    // Alt+ArrowDown on the focused item moves it one place down.
    const alpha = await browser.$('.workspace-list__button[data-workspace="aa"]');
    await press(alpha);
    await browser.waitUntil(() => browser.execute(() => document.activeElement?.getAttribute("data-workspace") === "aa"), {
      timeout: 30000, timeoutMsg: "the clicked item did not take the focus",
    });
    await browser.keys([Key.Alt, Key.ArrowDown]);
    await waitManagerNames(browser, ["Beta", "Alpha", "Alpha copy"], "Alt+ArrowDown did not move Alpha");
    await browser.waitUntil(() => savedOrder(dirs)[1] === "aa", {
      timeout: 30000, timeoutMsg: `index.json holds ${JSON.stringify(savedOrder(dirs))}`,
    });

    // A drop of "Alpha copy" on Beta puts it first. No drag completes under Xvfb, so the page's own drag events,
    // sharing one DataTransfer, carry it from item to item.
    const accepted = await browser.execute(() => {
      const items = [...document.querySelectorAll(".workspace-list__item")];
      const data = new DataTransfer();
      const fire = (node, type) => node.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
      fire(items[2], "dragstart");
      fire(items[0], "dragenter");
      const taken = !fire(items[0], "dragover");
      fire(items[0], "drop");
      fire(items[2], "dragend");
      return taken;
    });
    assert.equal(accepted, true, "Beta did not take the dragged workspace");
    await waitManagerNames(browser, ["Alpha copy", "Beta", "Alpha"], "the drop did not move “Alpha copy” before Beta");
    await browser.waitUntil(() => savedOrder(dirs)[2] === "aa", {
      timeout: 30000, timeoutMsg: `index.json holds ${JSON.stringify(savedOrder(dirs))}`,
    });

    await browser.keys([Key.Escape]);
    await browser.waitUntil(async () => (await managerNames(browser)).length === 0, { timeout: 30000, timeoutMsg: "the manager stayed open" });
    await browser.keys([Key.Ctrl, "q"]).catch(() => {});
    assert.equal(await driver.programEnded(30000), true, "the program did not end after Quit");
    await driver.stop();

    second = await launch(t, { dirs, args, settings: null });
    assert.ok(second, "the second run did not start");
    await waitChip(second.browser, "Alpha");
    await press(await second.browser.$(CHIP));
    assert.deepEqual((await menuLabels(second.browser)).slice(0, 3), ["Alpha copy", "Beta", "Alpha"]);
  });
});
