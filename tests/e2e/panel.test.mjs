// The transfers panel, the operations history and the columns layout in the real program. A copy started
// through the bridge is then watched, paused, resumed, cancelled and retried only with pointer actions on
// the window's controls; the columns follow key presses in the file view and on the width handle.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  focusView, inPage, invoke, Key, launch, makeTree, openOperationsDialog, pause, programPid, typeLocation, waitShown,
} from "./harness.mjs";

// Enough small files that the copy runs for seconds under the sanitizers: each file is its own create,
// so the panel, the pause and the cancel are all seen while it runs.
const MANY = 20000;

/** Starts the program on `tree/src` and answers the run with the left tab's id. */
async function start(t, prepare) {
  const run = await launch(t, { prepare: (dirs) => prepare(path.join(dirs.fixtures, "tree")) });
  if (!run) return null;
  run.tree = path.join(run.dirs.fixtures, "tree");
  await typeLocation(run.browser, path.join(run.tree, "src"));
  await waitShown(run.browser, (state) => state.crumb === "src", "the pane never showed src");
  run.tabId = (await invoke(run.browser, "refresh_all")).left_pane.active_tab_id;
  return run;
}

/** Starts a copy without waiting for it; its outcome lands in window.__outcome. */
function startCopy(run, names, dest, opId) {
  return inPage(run.browser, `
    window.__outcome = null;
    window.__PLOVIK_IPC__.invoke("transfer_items", args[0]).then(
      (outcome) => { window.__outcome = outcome; },
      (error) => { window.__outcome = { rejected: error }; });
    return true;`,
  { paneId: "left", tabId: run.tabId, fileNames: names, destPath: `local://${dest}`, operation: "copy", policy: "error", opId });
}

function outcomeOf(browser) {
  return browser.waitUntil(() => browser.execute(() => window.__outcome), {
    timeout: 120000, interval: 100, timeoutMsg: "the copy never answered",
  });
}

/** A folder of `count` files of 100 bytes each, made by one short script. */
function makeSmallFiles(dir, count) {
  fs.mkdirSync(dir, { recursive: true });
  execFileSync("python3", [
    "-c",
    "import os, sys\nfor i in range(int(sys.argv[2])):\n    with open(os.path.join(sys.argv[1], 'file-%06d.txt' % i), 'wb') as f: f.write(b'x' * 100)",
    dir,
    String(count),
  ]);
}

/** An element's text as the page holds it. */
const textOf = (browser, element) => browser.execute((node) => node.textContent, element);

const countIn = (dir) => (fs.existsSync(dir) ? fs.readdirSync(dir).length : 0);

async function waitFor(test, message, timeout = 30000) {
  const deadline = Date.now() + timeout;
  while (!(await test())) {
    if (Date.now() > deadline) throw new Error(message);
    await pause(50);
  }
}

/** While thread `tid` of process `pid` sleeps in the kernel, the number of times it went to sleep so far;
 *  null while it runs or once it has ended. Equal marks at two looks: the thread slept all the while. */
function sleepMark(pid, tid) {
  try {
    const status = fs.readFileSync(`/proc/${pid}/task/${tid}/status`, "utf8");
    if (!/^State:\s+S /m.test(status)) return null;
    return Number(/^voluntary_ctxt_switches:\s+(\d+)/m.exec(status)[1]);
  } catch {
    return null;
  }
}

/** The sleep marks of every thread of `pid` by thread id; null when one of them runs. */
function sleepMarks(pid) {
  const marks = {};
  for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
    const mark = sleepMark(pid, tid);
    if (mark === null) return null;
    marks[tid] = mark;
  }
  return JSON.stringify(marks);
}

/** Waits until every thread of the program sleeps at once: each asleep at two looks with no sleep counted
 *  between them, every first look before every second. Nothing of the copy can run then until something
 *  wakes it, and a paused copy waits for nothing but its resume. */
async function programAtRest(driver) {
  const pid = programPid(driver.pid);
  assert.ok(pid !== null, "the program is not running");
  await waitFor(async () => {
    const first = sleepMarks(pid);
    return first !== null && sleepMarks(pid) === first;
  }, "the program never came to rest while the copy was paused", 60000);
}

/** Pauses the running copy with the panel's button; answers the count of files in `copied` once it holds. */
async function pauseFromPanel(run, panel) {
  const { browser, copied } = run;
  await panel.$("button[aria-label='Pause transfer']").click();
  await panel.$("button[aria-label='Resume transfer']").waitForDisplayed({ timeout: 30000, timeoutMsg: "the pause was never shown" });
  await waitFor(async () => (await textOf(browser, panel)).includes("Paused"), "the status never read Paused");
  // A file already being created when the pause landed may still appear: the count is taken once the
  // program rests, when the copy waits at its pause point.
  await programAtRest(run.driver);
  const held = countIn(copied);
  assert.ok(held < MANY, "the copy ended before it could be paused");
  return held;
}

/** Starts the program on a folder of MANY small files and copies it to `dst` under `opId`; answers the run
 *  with the copy's target folder and the transfers panel once it shows. */
async function startManyCopy(t, opId) {
  const run = await start(t, (tree) => {
    makeSmallFiles(path.join(tree, "src/many"), MANY);
    fs.mkdirSync(path.join(tree, "dst"), { recursive: true });
  });
  if (!run) return null;
  run.copied = path.join(run.tree, "dst/many");
  await startCopy(run, ["many"], path.join(run.tree, "dst"), opId);
  run.panel = await run.browser.$("section[aria-label=Transfers]");
  await run.panel.waitForDisplayed({ timeout: 30000, timeoutMsg: "the panel never showed" });
  return run;
}

/** Mounts an 8 MiB tmpfs on the new folder `folder`: `mounted` is the folder, or none with `mountError`. */
function mountSmallVolume(folder) {
  fs.mkdirSync(folder, { recursive: true });
  try {
    execFileSync("mount", ["-t", "tmpfs", "-o", "size=8m", "none", folder], { stdio: "pipe" });
    return { mounted: folder, mountError: "" };
  } catch (error) {
    return { mounted: null, mountError: String(error.stderr || error.message).trim() };
  }
}

describe("transfers panel", () => {
  it("shows a running copy, pauses it, cancels it while paused without a partial file and hides", async (t) => {
    const run = await startManyCopy(t, "e2e-panel-many");
    if (!run) return;
    const { browser, tree, copied, panel } = run;
    // The count is of the chosen items (one folder); the bar and the byte facts follow the files inside it.
    await waitFor(async () => /[1-9][\d.,]* (bytes|kB|MB) of [1-9]/.test(await textOf(browser, panel)),
      "the panel never showed copied bytes");
    const text = await textOf(browser, panel);
    assert.match(text, /Copying “many”/);
    assert.match(text, /0\/1 processed/);
    const percent = Number(await panel.$("[role=progressbar]").getAttribute("aria-valuenow"));
    assert.ok(percent > 0 && percent < 100, `the bar stood at ${percent}`);

    const held = await pauseFromPanel(run, panel);
    // Nothing arrives while paused, however long the pause lasts: the program rested with this count, so
    // what the copy has not written by then waits for the resume.
    assert.equal(countIn(copied), held, "files kept arriving while paused");

    // The copy is held, so the cancel lands on a running operation whatever the machine's speed.
    await panel.$("button[aria-label^='Cancel ']").click();
    const outcome = await outcomeOf(browser);
    assert.ok(outcome.rejected !== undefined || outcome.notes.some((note) => note.kind === "cancelled" && note.message === "Operation cancelled"), JSON.stringify(outcome).slice(0, 400));
    await browser.$("section[aria-label=Transfers]").waitForExist({ reverse: true, timeout: 30000, timeoutMsg: "the panel stayed after the copy ended" });
    assert.deepEqual(fs.readdirSync(path.join(tree, "dst")), [], "a cancelled copy left output behind");
    const history = await invoke(browser, "operation_history");
    assert.equal(history[0].id, "e2e-panel-many");
    assert.equal(history[0].status, "cancelled", JSON.stringify(history[0]).slice(0, 400));
  });

  it("resumes a paused copy from the panel and carries it to the end", async (t) => {
    const run = await startManyCopy(t, "e2e-panel-resume");
    if (!run) return;
    const { browser, tree, copied, panel } = run;
    await pauseFromPanel(run, panel);

    await panel.$("button[aria-label='Resume transfer']").click();
    const outcome = await outcomeOf(browser);
    assert.equal(outcome.rejected, undefined, JSON.stringify(outcome.rejected));
    assert.deepEqual(outcome.errors, [], JSON.stringify(outcome).slice(0, 400));
    assert.equal(countIn(copied), MANY, "the resumed copy did not carry every file");
    await browser.$("section[aria-label=Transfers]").waitForExist({ reverse: true, timeout: 30000, timeoutMsg: "the panel stayed after the copy ended" });
    const history = await invoke(browser, "operation_history");
    assert.equal(history[0].id, "e2e-panel-resume");
    assert.equal(history[0].status, "complete", JSON.stringify(history[0]).slice(0, 400));
  });

  it("retries the failed entries of a copy that ran out of space once the volume has room", async (t) => {
    let mounted = null;
    let mountError = "";
    t.after(() => {
      if (mounted) execFileSync("umount", [mounted]);
    });
    const run = await start(t, (tree) => {
      const big = path.join(tree, "src/big");
      fs.mkdirSync(big, { recursive: true });
      const chunk = Buffer.alloc(1 << 20, 5);
      for (let i = 0; i < 12; i += 1) fs.writeFileSync(path.join(big, `part-${String(i).padStart(2, "0")}.bin`), chunk);
      ({ mounted, mountError } = mountSmallVolume(path.join(tree, "small")));
    });
    if (!run) return;
    assert.ok(mounted, `mounting a small tmpfs is not permitted here: ${mountError}`);
    const { browser, tree } = run;
    await startCopy(run, ["big"], mounted, "e2e-panel-full");
    const outcome = await outcomeOf(browser);
    assert.equal(outcome.rejected, undefined, JSON.stringify(outcome.rejected));
    assert.ok(outcome.errors.length > 0, `the full volume failed nothing: ${JSON.stringify(outcome).slice(0, 400)}`);

    const dialog = await openOperationsDialog(browser);
    const record = await dialog.$("article[aria-label='Copying “big”']");
    await record.waitForDisplayed({ timeout: 30000, timeoutMsg: "the history lists no record of the copy" });
    assert.match(await textOf(browser, record), /failed/);
    const retry = await record.$("button=Retry pending entries");
    await retry.waitForDisplayed({ timeout: 30000, timeoutMsg: "the record offers no retry" });

    execFileSync("mount", ["-o", "remount,size=64m", mounted]);
    await retry.click();
    await waitFor(async () => {
      const history = await invoke(browser, "operation_history");
      return history.length > 1 && history[0].finished !== null && history[0].status === "complete";
    }, "the retry never completed");
    const parts = fs.readdirSync(path.join(mounted, "big")).sort();
    assert.equal(parts.length, 12);
    for (const part of parts) assert.equal(fs.statSync(path.join(mounted, "big", part)).size, 1 << 20, part);
    // The open dialog reloads its list: the retry's own record shows with the copy's.
    await waitFor(async () => (await dialog.$$("article")).length >= 2, "the dialog never showed the retry's record");
  });

  it("retries the failed row of a sync that ran out of space once the volume has room", async (t) => {
    let mounted = null;
    let mountError = "";
    t.after(() => {
      if (mounted) execFileSync("umount", [mounted]);
    });
    const run = await start(t, (tree) => {
      const big = path.join(tree, "src/reviewed/big");
      fs.mkdirSync(big, { recursive: true });
      const chunk = Buffer.alloc(1 << 20, 7);
      for (let i = 0; i < 12; i += 1) fs.writeFileSync(path.join(big, `part-${String(i).padStart(2, "0")}.bin`), chunk);
      ({ mounted, mountError } = mountSmallVolume(path.join(tree, "backup")));
    });
    if (!run) return;
    assert.ok(mounted, `mounting a small tmpfs is not permitted here: ${mountError}`);
    const { browser, tree } = run;
    const comparison = await invoke(browser, "compare_folders", {
      source: path.join(tree, "src/reviewed"), destination: mounted, verify: false, opId: "e2e-panel-compare",
    });
    const row = comparison.rows.findIndex(([relative]) => relative === "big");
    assert.ok(row >= 0, JSON.stringify(comparison).slice(0, 400));
    // The only row fails, so the sync answers with its failure; its record keeps the row for a retry.
    const answer = await inPage(browser, `
      return window.__PLOVIK_IPC__.invoke("apply_comparison", args[0]).then(
        (outcome) => ({ outcome }), (error) => ({ rejected: error }));`,
    { id: comparison.id, selected: [row], opId: "e2e-panel-sync" });
    assert.ok(answer.rejected, `the full volume failed nothing: ${JSON.stringify(answer).slice(0, 400)}`);
    assert.equal(countIn(path.join(mounted, "big")), 0);

    const dialog = await openOperationsDialog(browser);
    const record = await dialog.$("article[aria-label='Syncing reviewed files']");
    await record.waitForDisplayed({ timeout: 30000, timeoutMsg: "the history lists no record of the sync" });
    assert.match(await textOf(browser, record), /failed/);
    const retry = await record.$("button=Retry pending entries");
    await retry.waitForDisplayed({ timeout: 30000, timeoutMsg: "the sync's record offers no retry" });

    execFileSync("mount", ["-o", "remount,size=64m", mounted]);
    await retry.click();
    await waitFor(async () => {
      const history = await invoke(browser, "operation_history");
      return history.length > 1 && history[0].id !== "e2e-panel-sync" && history[0].finished !== null &&
        history[0].status === "complete";
    }, "the retry of the sync never completed");
    const parts = fs.readdirSync(path.join(mounted, "big")).sort();
    assert.equal(parts.length, 12);
    for (const part of parts) assert.equal(fs.statSync(path.join(mounted, "big", part)).size, 1 << 20, part);
  });
});

/** Waits until the next column, the one of folder `name`, lists its one file. */
const nextColumnLists = (browser, name) =>
  // Read afresh on each try: the column's rows are replaced while it settles.
  browser.waitUntil(async () => (await browser.execute(() =>
    document.querySelector(".miller__current ~ .miller__slot [role=group] .miller__name")?.textContent)) === `inside-${name}.txt`,
    { timeout: 30000, timeoutMsg: `the ${name} column never listed its file` });

/** The labels of the side columns shown now, left to right. */
const sideColumns = (browser) =>
  browser.execute(() => [...document.querySelectorAll(".miller [role=group]")].map((node) => node.getAttribute("aria-label")));

describe("columns layout", () => {
  const FOLDERS = Array.from({ length: 12 }, (_, i) => `f${String(i).padStart(2, "0")}`);

  it("shows the ancestors, the settled subfolder, a selection count and keyboard column widths", async (t) => {
    const run = await launch(t, {
      settings: { viewMode: "columns" },
      prepare: (dirs) => makeTree(path.join(dirs.fixtures, "tree"), FOLDERS.map((name) => `a/${name}/inside-${name}.txt`)),
    });
    if (!run) return;
    const { browser } = run;
    const folder = path.join(run.dirs.fixtures, "tree", "a");
    await typeLocation(browser, folder);
    await waitShown(browser, (state) => state.crumb === "a" && state.names.length === FOLDERS.length, "the pane never showed a");

    // One column for each ancestor from "/" on, then the current folder's own view.
    const ancestors = path.dirname(folder).split("/").filter(Boolean);
    await browser.waitUntil(async () => (await sideColumns(browser)).length === ancestors.length + 1,
      { timeout: 30000, timeoutMsg: "the ancestor columns never showed" });
    const columns = await sideColumns(browser);
    assert.match(columns[0], /^Folder (\/|File System)$/);
    assert.deepEqual(columns.slice(1), ancestors.map((name) => `Folder ${name}`));
    assert.ok(await browser.$(".miller__current [data-file-view]").isExisting(), "no column holds the current folder");
    const trail = await browser.$(`.miller [role=group][aria-label='Folder tree'] [aria-current=location]`);
    assert.equal(await textOf(browser, trail), "a");

    // Every next column that ever shows is recorded, however briefly.
    await browser.execute(() => {
      window.__nextColumns = [];
      new MutationObserver(() => {
        for (const node of document.querySelectorAll(".miller__current ~ .miller__slot [role=group]")) {
          const label = node.getAttribute("aria-label");
          if (window.__nextColumns.at(-1) !== label) window.__nextColumns.push(label);
        }
      }).observe(document.querySelector(".miller"), { childList: true, subtree: true });
    });
    await focusView(browser);
    await browser.keys(Key.Home);
    await browser.waitUntil(async () => (await sideColumns(browser)).at(-1) === "Folder f00",
      { timeout: 30000, timeoutMsg: "resting on f00 never added its column" });
    await nextColumnLists(browser, "f00");

    await browser.execute(() => {
      window.__nextColumns = [];
      // When each press arrived: on a loaded machine the driver may deliver two presses further apart than a
      // column's wait, and the folder between them then rests long enough to get its column.
      window.__pressTimes = [];
      window.addEventListener("keydown", (event) => {
        if (event.key === "ArrowDown") window.__pressTimes.push(performance.now());
      }, { capture: true });
    });
    // Ten presses in one action sequence: far quicker than the 140 ms a column waits for.
    const presses = browser.action("key");
    for (let i = 0; i < 10; i += 1) presses.down(Key.ArrowDown).up(Key.ArrowDown);
    await presses.perform();
    await browser.waitUntil(async () => (await sideColumns(browser)).at(-1) === "Folder f10",
      { timeout: 30000, timeoutMsg: "resting on f10 never added its column" });
    // Its listing is the last thing the view draws: once it shows, the record of columns is complete.
    await nextColumnLists(browser, "f10");
    const { opened, times } = await browser.execute(() => ({ opened: window.__nextColumns, times: window.__pressTimes }));
    assert.equal(times.length, 10);
    assert.equal(opened.at(-1), "Folder f10");
    // Press i (from 1) selects f0i; the selection rests there until press i + 1.
    // f00 rested before the presses: on a loaded machine its column may be recorded after the record began.
    const rested = new Set(["Folder f00"]);
    for (let i = 1; i < 10; i += 1) {
      // A little under the wait: the column's timer starts when the view has drawn the selection, a moment later.
      if (times[i] - times[i - 1] >= 120) rested.add(`Folder f${String(i).padStart(2, "0")}`);
    }
    const passed = opened.slice(0, -1).filter((label) => !rested.has(label));
    assert.deepEqual(passed, [], `folders passed quickly got columns (presses at ${times.map((t) => Math.round(t - times[0]))} ms)`);

    await browser.action("key").down(Key.Shift).down(Key.ArrowUp).up(Key.ArrowUp).down(Key.ArrowUp).up(Key.ArrowUp).up(Key.Shift).perform();
    const note = await browser.$(".miller__current ~ .miller__slot .miller__note");
    await browser.waitUntil(async () => (await note.isExisting()) && (await textOf(browser, note)) === "3 items selected",
      { timeout: 30000, timeoutMsg: "three selected entries never showed their count" });

    const handle = await browser.$(".miller__current > [role=separator]");
    assert.equal(await handle.getAttribute("aria-valuenow"), "240");
    await handle.click();
    for (const [key, width] of [[Key.ArrowRight, "250"], [Key.ArrowRight, "260"], [Key.ArrowLeft, "250"], [Key.Home, "240"]]) {
      await browser.keys(key);
      await browser.waitUntil(async () => (await handle.getAttribute("aria-valuenow")) === width,
        { timeout: 30000, timeoutMsg: `the width never became ${width}` });
    }
  });
});
