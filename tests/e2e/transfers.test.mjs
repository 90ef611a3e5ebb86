// Copying between two tabs in the real program: the run's progress events, its outcome, its history
// record, and a cancel during a large copy.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import {
  Key, descendants, focusView, inPage, invoke, launch, makeTree, stopPids, typeLocation, waitShown,
} from "./harness.mjs";

const TREE = ["src/folder/a.txt", "src/folder/sub/b.txt", "dst/"];

async function start(t, prepare) {
  const run = await launch(t, {
    prepare: (dirs) => {
      makeTree(path.join(dirs.fixtures, "tree"), TREE);
      prepare?.(path.join(dirs.fixtures, "tree"));
    },
  });
  if (!run) return null;
  run.tree = path.join(run.dirs.fixtures, "tree");
  const { browser, tree } = run;
  await typeLocation(browser, path.join(tree, "src"));
  await waitShown(browser, (state) => state.crumb === "src" && state.names.includes("folder"), "the pane never showed src");
  const whole = await invoke(browser, "refresh_all");
  run.tabId = whole.left_pane.active_tab_id;
  await inPage(browser, `window.__progress = [];
    await window.__PLOVIK_IPC__.listen("operation-progress", (event) => window.__progress.push(event.payload));`);
  return run;
}

const progressOf = (browser, id) => inPage(browser, "return window.__progress.filter((p) => p.id === args[0]);", id);

describe("transfers", () => {
  it("copies a folder between tabs with progress events, an outcome and a complete history record", async (t) => {
    const run = await start(t);
    if (!run) return;
    const { browser, tree, tabId } = run;
    const outcome = await invoke(browser, "transfer_items", {
      paneId: "left", tabId, fileNames: ["folder"], destPath: `local://${path.join(tree, "dst")}`,
      operation: "copy", policy: "error", opId: "e2e-copy",
    });
    assert.equal(outcome.rejected, undefined, JSON.stringify(outcome.rejected));
    assert.deepEqual(outcome.names, ["folder"]);
    assert.deepEqual(outcome.errors, []);
    assert.ok("revision" in outcome.state, JSON.stringify(outcome).slice(0, 400));
    assert.equal(fs.readFileSync(path.join(tree, "dst/folder/sub/b.txt"), "utf8"), "src/folder/sub/b.txt\n");

    await browser.waitUntil(async () => (await progressOf(browser, "e2e-copy")).some((p) => p.finished),
      { timeout: 30000, interval: 50, timeoutMsg: "no final progress event" });
    const events = await progressOf(browser, "e2e-copy");
    assert.equal(events[0].finished, false);
    assert.equal(events.at(-1).finished, true);
    assert.equal(events.filter((p) => p.finished).length, 1);
    assert.equal(events.at(-1).processed, 1);

    const history = await invoke(browser, "operation_history");
    assert.equal(history[0].id, "e2e-copy");
    assert.equal(history[0].status, "complete");
    assert.equal(history[0].label, "Copying \u201Cfolder\u201D");
  });

  it("undoes a copy: the copy goes to the desktop trash and the tabs no longer show it", async (t) => {
    const run = await start(t);
    if (!run) return;
    const { browser, tree, tabId } = run;
    const copied = await invoke(browser, "transfer_items", {
      paneId: "left", tabId, fileNames: ["folder"], destPath: `local://${path.join(tree, "dst")}`,
      operation: "copy", policy: "error", opId: "e2e-undo-copy",
    });
    assert.deepEqual(copied.errors, [], JSON.stringify(copied));
    const answer = await invoke(browser, "undo");
    assert.equal(answer.rejected, undefined, JSON.stringify(answer.rejected));
    assert.equal(answer.label, "Copy 1 item");
    assert.deepEqual(answer.errors, []);
    assert.ok("revision" in answer.state, JSON.stringify(answer).slice(0, 400));
    assert.ok(!JSON.stringify(answer.state).includes(path.join(tree, "dst/folder")));
    assert.ok(!fs.existsSync(path.join(tree, "dst/folder")));
    assert.ok(fs.existsSync(path.join(tree, "src/folder/a.txt")));
    assert.ok(fs.existsSync(path.join(run.dirs.data, "Trash/files/folder/sub/b.txt")));
    assert.ok(fs.existsSync(path.join(run.dirs.data, "Trash/info/folder.trashinfo")));
    const again = await invoke(browser, "undo");
    assert.equal(again.rejected?.message, "nothing to undo", JSON.stringify(again));
  });

  it("cancels a large copy, records it cancelled and leaves no partial output", async (t) => {
    const run = await start(t, (tree) => {
      // 2 GiB: far more than a copy finishes between its first progress event and the cancel it sends.
      const big = path.join(tree, "src/big");
      fs.mkdirSync(big);
      const chunk = Buffer.alloc(16 << 20, 7);
      for (let i = 0; i < 128; i += 1) fs.writeFileSync(path.join(big, `part-${i}.bin`), chunk);
    });
    if (!run) return;
    const { browser, tree, tabId } = run;
    const args = {
      paneId: "left", tabId, fileNames: ["big"], destPath: `local://${path.join(tree, "dst")}`,
      operation: "copy", policy: "error", opId: "e2e-big",
    };
    // The cancel is sent from the first progress event of the running copy itself, not after a poll, so it
    // reaches the copy long before its last file however fast the disk is.
    const outcome = await inPage(browser, `
      const ipc = window.__PLOVIK_IPC__;
      let sent = null;
      let unlisten = null;
      const cancelled = new Promise((resolve) => {
        unlisten = ipc.listen("operation-progress", (event) => {
          const p = event.payload;
          if (sent === null && p.id === "e2e-big" && !p.queued && p.done > 0) {
            sent = ipc.invoke("cancel_operation", { opId: "e2e-big" });
            resolve(sent);
          }
        });
      });
      await unlisten;
      const running = ipc.invoke("transfer_items", args[0]).catch((error) => ({ rejected: error }));
      await Promise.race([cancelled, running]);
      (await unlisten)();
      return await running;`, args);
    const history = await invoke(browser, "operation_history");
    assert.equal(history[0].id, "e2e-big");
    assert.equal(history[0].status, "cancelled", JSON.stringify(history[0]));
    assert.ok(history[0].errors.includes("Operation cancelled"), JSON.stringify(history[0]));
    assert.ok(outcome.rejected !== undefined || outcome.notes.some((note) => note.kind === "cancelled" && note.message === "Operation cancelled"), JSON.stringify(outcome));
    assert.deepEqual(fs.readdirSync(path.join(tree, "dst")), [], "partial output stayed");
  });

  it("quitting with Ctrl+Q during a large copy cancels it, and no partial file carries the final name", async (t) => {
    const run = await start(t, (tree) => {
      // One 4 GiB member of zeros in a small .zip: its copy out to a local folder takes far longer than a quit.
      execFileSync("python3", ["-c", `
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
    with archive.open("big.bin", "w", force_zip64=True) as member:
        block = bytes(1 << 20)
        for _ in range(4096):
            member.write(block)
`, path.join(tree, "src/big.zip")]);
    });
    if (!run) return;
    const { browser, driver, tree } = run;
    const zip = path.join(tree, "src/big.zip");
    const dst = path.join(tree, "dst");
    await typeLocation(browser, `zip://${zip}::/`);
    await waitShown(browser, (state) => state.names.includes("big.bin"), "the archive never showed its member");
    const whole = await invoke(browser, "refresh_all");
    await inPage(browser, `window.__PLOVIK_IPC__.invoke("transfer_items", args[0]).catch(() => {}); return true;`, {
      paneId: "left", tabId: whole.left_pane.active_tab_id, fileNames: ["big.bin"], destPath: `local://${dst}`,
      operation: "copy", policy: "error", opId: "e2e-quit",
    });
    // The copy is under way once its hidden file beside the target has bytes.
    const writing = () => fs.readdirSync(dst).some((name) => name.startsWith(".plovik-transfer-") &&
      fs.statSync(path.join(dst, name)).size > 0);
    await browser.waitUntil(async () => writing(), { timeout: 30000, interval: 20, timeoutMsg: "the copy never started" });

    // The program's web processes outlive it, no longer under the driver: they are ended by id afterwards.
    const processes = descendants(driver.pid);
    await focusView(browser);
    await browser.keys([Key.Ctrl, "q"]).catch(() => {});
    const ended = await driver.programEnded(30000);
    await stopPids(processes);
    assert.equal(ended, true, "the program did not end after Quit");
    assert.deepEqual(fs.readdirSync(dst), [], "the cancelled copy left a file behind");
  });
});
