// Dragging items out of the real window onto another program, where a small GTK program takes the drop (copy,
// move, or refusal): rows and search hits dragged with the real pointer out of the window, and native_drag
// called through the bridge while the pointer's button is held over the web view. A move whose target asks
// for the originals to be deleted puts them in the Recycle Bin after checking them, as one step that Ctrl+Z
// undoes; a target that moved them itself leaves nothing to do; an original edited during the drag is kept.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { ACTIVE_PANE, Key, clickEntry, focusView, invoke, launch, makeTree, notices, typeLocation, waitNotice, waitShown } from "./harness.mjs";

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
  let answer = null;
  // What the program answered to the drag, if it has by then: the reason a drag never began.
  let answered = "no answer yet";
  const result = await runTarget(await pressPoint(browser), [mode], {
    pressed: () => {
      answer = invoke(browser, "native_drag", { paneId: whole.active_pane, tabId: pane.active_tab_id, fileNames: names });
      answer.then((value) => { answered = JSON.stringify(value); }, (failure) => { answered = `failed: ${failure}`; });
    },
    why: () => `the drag command: ${answered}`,
    whileDragging,
  });
  return { ...result, answer: await answer };
}

/**
 * Runs the drop target program pressing at `point` with `args`: `pressed` runs once the button is down,
 * `whileDragging` once the drag has begun, `whileBack` (with a back point in `args`) once the pointer is back
 * over the window, before the drop there. Answers the program's exit code and output, the action of the
 * drop, the types the dropped drag offered and the URIs it carried.
 */
async function runTarget(point, args, { pressed = () => {}, why = () => "", whileDragging = () => {}, whileBack = null }) {
  const target = spawn(process.env.PLOVIK_DROP_TARGET, [String(point.x), String(point.y), ...args], {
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
  // "close", not "exit": only then has all of its output been read.
  const exited = new Promise((resolve) => target.on("close", resolve));
  const seen = (line) =>
    new Promise((resolve, reject) => {
      const check = () => (lines.includes(line) ? resolve() : waiters.push(check));
      check();
      exited.then(() => (lines.includes(line) ? resolve() : reject(new Error(`the drop target ended before "${line}": ${output}`))));
    });
  try {
    await seen("pressed");
    pressed();
    await seen("dragging").catch((error) => {
      throw new Error(`${error.message}; ${why()}`);
    });
    await whileDragging();
    if (whileBack) {
      target.stdin.write("go\n");
      await seen("back");
      await whileBack();
      target.stdin.end("drop\n");
    } else {
      target.stdin.end("go\n");
    }
  } catch (error) {
    // The program lets the button go once it is told to carry on and drop: a failure here must not leave the
    // pointer's button held for the tests after it.
    if (!target.stdin.writableEnded) target.stdin.end("go\ndrop\n");
    await exited;
    throw error;
  }
  const code = await exited;
  return {
    code,
    output,
    action: lines.find((line) => line.startsWith("action "))?.slice("action ".length) ?? null,
    offered: lines.find((line) => line.startsWith("offered "))?.slice("offered ".length) ?? null,
    uris: lines.filter((line) => line.startsWith("uri ")).map((line) => line.slice("uri ".length)),
  };
}

/**
 * A screen point on the name text of the active pane's row `name`, or of the search hit `name`, once the row
 * has stayed in place between two looks: a press on a row that moves, or on its icon while the icon is
 * replaced by the system's, starts no drag.
 */
async function rowPoint(browser, name, { hit = false } = {}) {
  const look = () =>
    browser.execute((pane, wanted, isHit) => {
      const rows = isHit
        ? [...document.querySelectorAll(`${pane} [data-search-results] [role=treeitem]`)].filter((row) => row.querySelector(".search-row__name")?.textContent === wanted)
        : [...document.querySelectorAll(`${pane} [data-file-view] [role=option]`)].filter((row) => row.getAttribute("aria-label") === wanted);
      const text = rows[0]?.querySelector(isHit ? ".search-row__name" : ".item__name");
      const rect = text?.getBoundingClientRect();
      return rect ? { x: Math.round(rect.left + Math.min(8, rect.width / 2)), y: Math.round(rect.top + rect.height / 2) } : null;
    }, ACTIVE_PANE, name, hit);
  let last = null;
  let point = null;
  await browser.waitUntil(
    async () => {
      point = await look();
      const settled = point !== null && last !== null && point.x === last.x && point.y === last.y;
      last = point;
      return settled;
    },
    { timeout: 30000, interval: 100, timeoutMsg: `no row ${name} stayed in place` },
  );
  return point;
}

/** Notes in the page, for a failure's message, the drag events it gets: how many and when. */
function watchPage(browser) {
  return browser.execute(() => {
    const seen = {};
    window.__e2eSeen = seen;
    const start = performance.now();
    for (const type of ["dragenter", "dragover", "dragleave", "drop", "dragend"]) {
      window.addEventListener(type, () => {
        const held = (seen[type] ??= { count: 0, first: null, last: null });
        held.count += 1;
        held.first ??= Math.round(performance.now() - start);
        held.last = Math.round(performance.now() - start);
      }, true);
    }
  });
}

/** What `watchPage` noted, as text. */
const pageSeen = (browser) => browser.execute(() => JSON.stringify(window.__e2eSeen ?? null));

/** Selects the row `first` and the row below it with a click and Shift+Down. */
async function selectTwoRows(browser, first) {
  await clickEntry(browser, first);
  await browser.keys([Key.Shift, Key.ArrowDown]);
  await browser.waitUntil(
    () => browser.execute((pane) => [...document.querySelectorAll(`${pane} [data-file-view] [role=option][aria-selected=true]`)].length === 2, ACTIVE_PANE),
    { timeout: 30000, timeoutMsg: "Shift+Down did not select two rows" },
  );
}

/** Whether the page's drag of entries has ended: Quick access no longer offers to pin a dragged folder. */
const dragEnded = (browser) => browser.execute(() => document.querySelector(".sidebar__pin-hint") === null);

/** Waits until `folder` holds exactly `names`. */
async function waitFolder(browser, folder, names, why) {
  await browser.waitUntil(() => JSON.stringify(fs.readdirSync(folder).sort()) === JSON.stringify([...names].sort()), {
    timeout: 30000, timeoutMsg: `${why}: ${JSON.stringify(fs.readdirSync(folder))}`,
  });
}

const uriOf = (file) => `file://${file.split("/").map(encodeURIComponent).join("/")}`;

describe("dragging rows out of the window with the pointer", () => {
  for (const mode of ["copy", "move"]) {
    it(`${mode === "copy" ? "copies" : "moves"} the selected rows as the window's drag of their files`, async (t) => {
      const run = await showWork(t, ["docs/inner.txt", "one.txt", "stays.txt"]);
      if (!run) return;
      const { browser, work } = run;
      await selectTwoRows(browser, "docs");
      const result = await runTarget(await rowPoint(browser, "one.txt"), [mode, "drag"], {});
      assert.equal(result.code, 0, result.output);
      assert.equal(result.action, mode, result.output);
      // The system drag of the files, not the page's own drag, which offers its texts and types too.
      assert.equal(result.offered, "text/uri-list", result.output);
      assert.deepEqual(result.uris, ["docs", "one.txt"].map((name) => uriOf(path.join(work, name))));
      if (mode === "copy") {
        await waitFolder(browser, work, ["docs", "one.txt", "stays.txt"], "a copy out changed the folder");
        assert.ok(fs.existsSync(path.join(work, "docs", "inner.txt")));
      } else {
        await waitFolder(browser, work, ["stays.txt"], "the moved originals were not removed");
        await waitShown(browser, (state) => JSON.stringify(state.names) === JSON.stringify(["stays.txt"]), "the pane still lists the moved rows");
      }
      await browser.waitUntil(() => dragEnded(browser), { timeout: 30000, timeoutMsg: "the page's drag never ended" });
    });
  }

  it("drops a drag that went out and came back as a drag inside the window", async (t) => {
    let work = null;
    const run = await launch(t, {
      settings: { viewMode: "list", split: true },
      prepare: (dirs) => {
        work = path.join(dirs.fixtures, "work");
        makeTree(work, ["from/one.txt", "from/stays.txt", "to/"]);
      },
    });
    if (!run) return;
    const { browser } = run;
    await waitShown(browser, (state) => state.crumb === "Home", "the home folder's crumb never read Home");
    await typeLocation(browser, path.join(work, "to"));
    await waitShown(browser, (state) => state.crumb === "to", "the left pane never showed to");
    await browser.keys([Key.Ctrl, Key.F6]);
    await typeLocation(browser, path.join(work, "from"));
    await waitShown(browser, (state) => state.crumb === "from", "the right pane never showed from");
    const back = await browser.execute(() => {
      const rect = document.querySelector('[data-pane="left"] [data-file-view]').getBoundingClientRect();
      return { x: Math.round(rect.left + rect.width / 2), y: Math.round(rect.bottom - 30) };
    });
    await watchPage(browser);
    const result = await runTarget(await rowPoint(browser, "one.txt"), ["copy", "drag", String(back.x), String(back.y)], {
      // The page shows what the drop will do, as for a drag that never left the window.
      whileBack: () => {
        let preview = null;
        return browser.waitUntil(
          async () => {
            preview = await browser.execute(() => document.querySelector("[aria-label='Drop preview']")?.textContent ?? null);
            return preview?.startsWith("Move 1 item to") ?? false;
          },
          { timeout: 30000, timeoutMsg: "the drop preview over the other pane never offered the move" },
        ).catch(async (error) => assert.fail(`${error.message} (it read ${JSON.stringify(preview)}); the page saw ${await pageSeen(browser)}`));
      },
    });
    // Nothing reached the other program; on one volume the drop moved the file, as a drag inside does.
    assert.equal(result.code, 1, result.output);
    await waitFolder(browser, path.join(work, "to"), ["one.txt"], "the drop back in the window moved nothing")
      .catch(async (error) => {
        const trash = path.join(run.dirs.data, "Trash", "files");
        assert.fail(`${error.message}; from holds ${JSON.stringify(fs.readdirSync(path.join(work, "from")))}, the Recycle Bin ` +
          `${JSON.stringify(fs.existsSync(trash) ? fs.readdirSync(trash) : [])}; notices ${JSON.stringify(await notices(browser))}; ` +
          `the page saw ${await pageSeen(browser)}`);
      });
    await waitFolder(browser, path.join(work, "from"), ["stays.txt"], "the moved file stayed in its folder");
    await browser.waitUntil(() => dragEnded(browser), { timeout: 30000, timeoutMsg: "the page's drag never ended" });
  });

  it("moves a search hit out from its own folder", async (t) => {
    const run = await showWork(t, ["a/hit.txt", "a/keep.txt", "b/other.txt"]);
    if (!run) return;
    const { browser, work } = run;
    await browser.keys([Key.Ctrl, "f"]);
    const field = await browser.$(`${ACTIVE_PANE} input[aria-label=Search]`);
    await field.waitForExist({ timeout: 30000, timeoutMsg: "the search field never opened" });
    for (const key of "hit") await browser.keys(key);
    // The search of "h" lists other.txt too and moves the rows when "hit" replaces it: the point is taken once
    // the search of the whole word has finished with its one hit.
    await browser.waitUntil(
      () =>
        browser.execute((pane) => {
          const header = document.querySelector(`${pane} .search-results__summary`)?.textContent ?? "";
          const names = [...document.querySelectorAll(`${pane} [data-search-results] .search-row__name`)].map((node) => node.textContent);
          return header.startsWith("1 result") && !header.includes("so far") && names.includes("hit.txt") && !names.includes("other.txt");
        }, ACTIVE_PANE),
      { timeout: 60000, timeoutMsg: "the search never finished with its one hit" },
    );
    const result = await runTarget(await rowPoint(browser, "hit.txt", { hit: true }), ["move", "drag"], {});
    assert.equal(result.code, 0, result.output);
    assert.equal(result.action, "move", result.output);
    assert.equal(result.offered, "text/uri-list", result.output);
    assert.deepEqual(result.uris, [uriOf(path.join(work, "a", "hit.txt"))]);
    await waitFolder(browser, path.join(work, "a"), ["keep.txt"], "the moved hit stayed in its folder");
  });
});

/** Opens the main menu, waits for its Undo row and closes the menu again; answers the row's text without
 * its shortcut. */
async function undoRow(browser) {
  const wanted = "Undo ";
  await (await browser.$('[aria-label="Main menu"]')).click();
  let rows = [];
  await browser.waitUntil(
    async () => {
      rows = await browser.execute(() =>
        [...document.querySelectorAll("[role=menu] [role^=menuitem]")].map((node) => (node.getAttribute("aria-label") ?? node.textContent ?? "").trim()),
      );
      return rows.some((row) => row.startsWith(wanted));
    },
    { timeout: 30000, timeoutMsg: `the main menu never offered "${wanted}"` },
  ).catch((error) => assert.fail(`${error.message}: ${JSON.stringify(rows)}`));
  await browser.keys(Key.Escape);
  await browser.waitUntil(async () => (await browser.$$("[role=menu]")).length === 0, { timeout: 30000, timeoutMsg: "the main menu stayed open" });
  // The row ends with its shortcut.
  return rows.find((row) => row.startsWith(wanted)).replace(/Ctrl\+Z$/, "");
}

describe("a drag out onto a program that takes a move", () => {
  // GTK's default handling of a target that takes only a move asks the source to delete the originals once
  // it has the data; "take" also moves the files into its own folder first, as a file manager does.
  for (const mode of ["default-move", "take"]) {
    it(`never loses the dragged files (${mode})`, async (t) => {
      let work = null;
      let taken = null;
      const run = await launch(t, {
        settings: { viewMode: "list" },
        prepare: (dirs) => {
          work = path.join(dirs.fixtures, "work");
          taken = path.join(dirs.fixtures, "taken");
          makeTree(work, ["docs/inner.txt", "keep-me.txt", "stays.txt"]);
          fs.mkdirSync(taken);
        },
      });
      if (!run) return;
      const { browser, dirs } = run;
      await waitShown(browser, (state) => state.crumb === "Home", "the home folder's crumb never read Home");
      await typeLocation(browser, work);
      await waitShown(browser, (state) => state.crumb === "work", "the pane never showed work");
      // An older step in the undo history, which the Undo after the drag must leave alone.
      const whole = await invoke(browser, "refresh_all");
      const pane = whole.active_pane === "right" ? whole.right_pane : whole.left_pane;
      const made = await invoke(browser, "create_directory", { paneId: whole.active_pane, tabId: pane.active_tab_id, folderName: "older" });
      assert.equal(made.rejected, undefined, JSON.stringify(made));
      assert.ok(fs.existsSync(path.join(work, "older")));

      await selectTwoRows(browser, "docs");
      const result = await runTarget(await rowPoint(browser, "keep-me.txt"), [mode === "take" ? `take=${taken}` : mode, "drag"], {});
      assert.equal(result.code, 0, result.output);
      assert.equal(result.action, "move", result.output);
      assert.deepEqual(result.uris, ["docs", "keep-me.txt"].map((name) => uriOf(path.join(work, name))));
      // The page's drag ends once the window's drag has answered and its failure, if any, was shown.
      await browser.waitUntil(() => dragEnded(browser), { timeout: 30000, timeoutMsg: "the page's drag never ended" });
      await waitFolder(browser, work, ["older", "stays.txt"], "the dragged files stayed in their folder");
      const trash = path.join(dirs.data, "Trash", "files");
      const trashed = () => (fs.existsSync(trash) ? fs.readdirSync(trash).sort() : []);
      if (mode === "take") {
        await waitFolder(browser, taken, ["docs", "keep-me.txt"], "the target did not take the files");
        assert.deepEqual(trashed(), []);
        // Nothing was left to put in the Recycle Bin: the last step is still the older one.
        assert.equal(await undoRow(browser), "Undo Create folder \u201Colder\u201D");
      } else {
        assert.deepEqual(trashed(), ["docs", "keep-me.txt"]);
        assert.equal(await undoRow(browser), "Undo Drag 2 items out");
      }
      assert.deepEqual(await notices(browser), [], "a notice was shown for a move that worked");
      if (mode === "take") return;

      await focusView(browser);
      await browser.keys([Key.Ctrl, "z"]);
      await waitNotice(browser, "Undone: Drag 2 items out", "Ctrl+Z did not undo the drag");
      await waitFolder(browser, work, ["docs", "keep-me.txt", "older", "stays.txt"], "Ctrl+Z did not put the files back");
      assert.ok(fs.existsSync(path.join(work, "docs", "inner.txt")));
      assert.deepEqual(trashed(), []);
      assert.equal(await undoRow(browser), "Undo Create folder \u201Colder\u201D");
    });
  }
});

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

  it("moves: the originals go to the Recycle Bin once the target asked, after they were checked", async (t) => {
    const run = await showWork(t, ["one.txt", "docs/inner.txt", "stays.txt"]);
    if (!run) return;
    const result = await dragOut(run, ["one.txt", "docs"], "move");
    assert.equal(result.action, "move", result.output);
    assert.equal(result.answer.rejected, undefined, JSON.stringify(result.answer));
    assert.ok(!fs.existsSync(path.join(run.work, "one.txt")));
    assert.ok(!fs.existsSync(path.join(run.work, "docs")));
    assert.ok(fs.existsSync(path.join(run.work, "stays.txt")));
    assert.deepEqual(fs.readdirSync(path.join(run.dirs.data, "Trash", "files")).sort(), ["docs", "one.txt"]);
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
