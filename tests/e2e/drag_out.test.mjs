// Dragging items out of the real window onto another program: native_drag is called through the bridge
// while the pointer's button is held over the web view, and a small GTK program takes the drop (copy, move,
// or refusal). A move whose target asks for the originals to be deleted removes them after checking them; an
// original edited during the drag is kept.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { invoke, launch, makeTree, typeLocation, waitShown } from "./harness.mjs";

/** The program showing `work` with `names`, in the list layout; null when it cannot start. */
async function showWork(t, names) {
  let work = null;
  const run = await launch(t, {
    settings: { viewMode: "list" },
    prepare: (dirs) => {
      work = path.join(dirs.fixtures, "work");
      makeTree(work, names);
    },
  });
  if (!run) return null;
  await waitShown(run.browser, (state) => state.crumb === "Home", "the home folder's crumb never read Home");
  await typeLocation(run.browser, work);
  await waitShown(run.browser, (state) => state.crumb === "work", "the pane never showed work");
  run.work = work;
  return run;
}

/** A screen point inside the active pane's file view, below its rows: a press there starts nothing. */
async function pressPoint(browser) {
  const box = await browser.execute(() => {
    const view = [...document.querySelectorAll("[data-file-view]")].find((node) => !node.closest(".pane--dimmed"));
    const rect = view.getBoundingClientRect();
    return { x: rect.left + rect.width / 2, y: rect.bottom - 30 };
  });
  // The window sits at the screen's top left; its frame margins are far smaller than the view.
  return { x: Math.round(box.x), y: Math.round(box.y) };
}

/**
 * Drags `names` of the active tab out with the button held by the drop target program, which answers the
 * drop with `mode` ("copy", "move" or "refuse"); `whileDragging` runs once the drag has begun. Answers the
 * command's answer and what the target saw.
 */
async function dragOut(run, names, mode, whileDragging = () => {}) {
  const { browser } = run;
  const whole = await invoke(browser, "refresh_all");
  assert.equal(whole.rejected, undefined, JSON.stringify(whole.rejected));
  const pane = whole.active_pane === "right" ? whole.right_pane : whole.left_pane;
  const point = await pressPoint(browser);
  const target = spawn(process.env.PLOVIK_DROP_TARGET, [String(point.x), String(point.y), mode], {
    env: { ...process.env, DISPLAY: process.env.PLOVIK_DISPLAY, ASAN_OPTIONS: "detect_leaks=0" },
    stdio: ["pipe", "pipe", "pipe"],
  });
  let output = "";
  const lines = [];
  const waiters = [];
  target.stdout.on("data", (data) => {
    output += data;
    for (const line of String(data).split("\n").filter(Boolean)) lines.push(line);
    for (const waiter of waiters.splice(0)) waiter();
  });
  target.stderr.on("data", (data) => { output += data; });
  const exited = new Promise((resolve) => target.on("exit", resolve));
  const seen = (line) =>
    new Promise((resolve, reject) => {
      const check = () => (lines.includes(line) ? resolve() : waiters.push(check));
      check();
      exited.then(() => (lines.includes(line) ? resolve() : reject(new Error(`the drop target ended before "${line}": ${output}`))));
    });
  await seen("pressed");
  const answer = invoke(browser, "native_drag", { paneId: whole.active_pane, tabId: pane.active_tab_id, fileNames: names });
  // What the program answered to the drag, if it has by then: the reason a drag never began.
  let answered = "no answer yet";
  answer.then((value) => { answered = JSON.stringify(value); }, (failure) => { answered = `failed: ${failure}`; });
  await seen("dragging").catch((error) => {
    throw new Error(`${error.message}; the drag command: ${answered}`);
  });
  await whileDragging();
  target.stdin.end("go\n");
  const code = await exited;
  return {
    answer: await answer,
    code,
    output,
    action: lines.find((line) => line.startsWith("action "))?.slice("action ".length) ?? null,
    uris: lines.filter((line) => line.startsWith("uri ")).map((line) => line.slice("uri ".length)),
  };
}

const uriOf = (file) => `file://${file.split("/").map(encodeURIComponent).join("/")}`;

describe("dragging out of the window", () => {
  it("copies: the target gets the items' file URIs and the originals stay", async (t) => {
    const run = await showWork(t, ["one.txt", "two words.txt", "docs/inner.txt"]);
    if (!run) return;
    const result = await dragOut(run, ["one.txt", "two words.txt", "docs"], "copy");
    assert.equal(result.code, 0, result.output);
    assert.equal(result.action, "copy", result.output);
    assert.deepEqual(result.uris, ["one.txt", "two words.txt", "docs"].map((name) => uriOf(path.join(run.work, name))));
    assert.equal(result.answer.rejected, undefined, JSON.stringify(result.answer));
    for (const name of ["one.txt", "two words.txt", "docs/inner.txt"]) assert.ok(fs.existsSync(path.join(run.work, name)), name);
  });

  it("moves: the originals go once the target asked, after they were checked", async (t) => {
    const run = await showWork(t, ["one.txt", "docs/inner.txt", "stays.txt"]);
    if (!run) return;
    const result = await dragOut(run, ["one.txt", "docs"], "move");
    assert.equal(result.action, "move", result.output);
    assert.equal(result.answer.rejected, undefined, JSON.stringify(result.answer));
    assert.ok(!fs.existsSync(path.join(run.work, "one.txt")));
    assert.ok(!fs.existsSync(path.join(run.work, "docs")));
    assert.ok(fs.existsSync(path.join(run.work, "stays.txt")));
    // The answer is the state after every tab was listed again.
    const tabs = [...result.answer.left_pane.tabs, ...result.answer.right_pane.tabs];
    const shown = tabs.find((tab) => tab.current_path.endsWith(run.work) && Array.isArray(tab.files));
    assert.deepEqual(shown?.files.map((file) => file.name), ["stays.txt"], JSON.stringify(tabs));
  });

  it("keeps an original edited during the drag and says why", async (t) => {
    const run = await showWork(t, ["one.txt", "edited.txt"]);
    if (!run) return;
    const edited = path.join(run.work, "edited.txt");
    const result = await dragOut(run, ["one.txt", "edited.txt"], "move", () => fs.writeFileSync(edited, "changed while it was dragged\n"));
    assert.equal(result.action, "move", result.output);
    assert.equal(
      result.answer.rejected?.message,
      `local://${edited} changed since its metadata was captured; leave it intact and review the change before retrying`,
    );
    assert.ok(fs.existsSync(path.join(run.work, "one.txt")));
    assert.equal(fs.readFileSync(edited, "utf8"), "changed while it was dragged\n");
  });

  it("leaves everything when the target refuses the drop", async (t) => {
    const run = await showWork(t, ["one.txt"]);
    if (!run) return;
    const result = await dragOut(run, ["one.txt"], "refuse");
    assert.equal(result.code, 1, result.output);
    assert.equal(result.answer.rejected, undefined, JSON.stringify(result.answer));
    assert.ok(fs.existsSync(path.join(run.work, "one.txt")));
  });
});
