// Drag and drop in the real window. The web view under Xvfb never completes a drag of its own (dragover and
// drop never arrive), so drags inside the page are the page's own drag events, sharing one DataTransfer,
// dispatched on the real elements; files from another program come from a real GTK drag of
// tests/e2e/drag_source.cpp.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { spawn } from "node:child_process";
import { Key, clickEntry, focusView, launch, makeTree, typeLocation, waitNotice, waitShown } from "./harness.mjs";

/** Both panes, the left on `work/from`, the right on `work/to`. */
async function twoPanes(t, files) {
  const run = await launch(t, {
    settings: { viewMode: "list", split: true },
    prepare: (dirs) => makeTree(path.join(dirs.fixtures, "work"), files),
  });
  if (!run) return null;
  const { browser } = run;
  run.work = path.join(run.dirs.fixtures, "work");
  await waitShown(browser, (state) => state.crumb === "Home", "the home folder's crumb never read Home");
  await typeLocation(browser, path.join(run.work, "to"));
  await waitShown(browser, (state) => state.crumb === "to", "the left pane never showed to");
  await browser.keys([Key.Ctrl, Key.F6]);
  await typeLocation(browser, path.join(run.work, "from"));
  await waitShown(browser, (state) => state.crumb === "from", "the right pane never showed from");
  return run;
}

/**
 * An element of the page: the first that `selector` matches whose text (or the text of its first `part`)
 * is `text`, or whose accessible name begins with `label`, when given.
 */
const at = (selector, { text, label, part } = {}) => ({ selector, text, label, part });

/**
 * Starts a drag on the element `from` names and moves it over the element `over` names: dragstart, dragenter
 * and dragover with one DataTransfer, the keys held as given. Answers what the drag carries and the drop
 * effect the page set. The drag stays open for `dropDrag` or `endDrag`.
 */
function startDrag(browser, from, over, keys = {}) {
  return browser.execute(
    (fromWanted, overWanted, held) => {
      const find = (wanted) =>
        [...document.querySelectorAll(wanted.selector)].find(
          (node) =>
            (wanted.text === null || wanted.text === undefined ||
              (wanted.part ? node.querySelector(wanted.part)?.textContent : node.textContent) === wanted.text) &&
            (wanted.label === null || wanted.label === undefined || (node.getAttribute("aria-label") ?? "").startsWith(wanted.label)),
        ) ?? null;
      const source = find(fromWanted);
      const target = find(overWanted);
      if (!source || !target) return { missing: !source ? "source" : "target" };
      const transfer = new DataTransfer();
      const at = (element) => {
        const box = element.getBoundingClientRect();
        return { clientX: box.left + box.width / 2, clientY: box.top + box.height / 2 };
      };
      const fire = (element, type) =>
        element.dispatchEvent(new DragEvent(type, {
          bubbles: true, cancelable: true, composed: true, dataTransfer: transfer, ...at(element),
          ctrlKey: held.ctrl === true, shiftKey: held.shift === true,
        }));
      window.__drag = { source, target, transfer, fire };
      const started = fire(source, "dragstart");
      fire(target, "dragenter");
      const accepted = !fire(target, "dragover");
      return {
        started,
        accepted,
        dropEffect: transfer.dropEffect,
        types: [...transfer.types],
        uris: transfer.getData("text/uri-list"),
        text: transfer.getData("text/plain"),
        marked: target.closest("[data-drop-over]")?.dataset.dropOver ?? null,
      };
    },
    from, over, keys,
  );
}

/** Moves the open drag over its target again (the keys as given), then drops it there and ends it. */
function dropDrag(browser, keys = {}) {
  return browser.execute((held) => {
    const { source, target, fire } = window.__drag;
    const options = { ctrlKey: held.ctrl === true, shiftKey: held.shift === true };
    const box = target.getBoundingClientRect();
    const event = (type) =>
      target.dispatchEvent(new DragEvent(type, {
        bubbles: true, cancelable: true, composed: true, dataTransfer: window.__drag.transfer,
        clientX: box.left + box.width / 2, clientY: box.top + box.height / 2, ...options,
      }));
    event("dragover");
    const taken = !event("drop");
    fire(source, "dragend");
    window.__drag = null;
    return taken;
  }, keys);
}

/** The drop preview card's text, or null while none shows. */
const previewText = (browser) => browser.execute(() => document.querySelector(".drop-preview")?.textContent ?? null);

const row = (pane, name) => at(`[data-pane="${pane}"] [data-file-view] [role=option][aria-label="${name}"]`);
const view = (pane) => at(`[data-pane="${pane}"] [data-file-view]`);

async function waitDisk(browser, folder, names, why) {
  const want = JSON.stringify([...names].sort());
  await browser.waitUntil(() => fs.existsSync(folder) && JSON.stringify(fs.readdirSync(folder).sort()) === want, {
    timeout: 30000, timeoutMsg: `${why}; on disk: ${fs.existsSync(folder) ? JSON.stringify(fs.readdirSync(folder)) : "nothing"}`,
  });
}

describe("drags inside the window", () => {
  it("copies with Ctrl, moves with Shift, and moves on one volume, onto the other pane", async (t) => {
    const run = await twoPanes(t, ["from/a b%.txt", "from/c.txt", "from/d.txt", "to/"]);
    if (!run) return;
    const { browser, work } = run;
    const from = path.join(work, "from");
    const to = path.join(work, "to");

    await clickEntry(browser, "a b%.txt");
    const copy = await startDrag(browser, row("right", "a b%.txt"), view("left"), { ctrl: true });
    assert.equal(copy.started, true, JSON.stringify(copy));
    assert.equal(copy.accepted, true, JSON.stringify(copy));
    assert.ok(copy.types.includes("application/x-plovik-files"), JSON.stringify(copy.types));
    // What other programs read: the file's URI, percent-encoded, and its path as text.
    assert.equal(copy.uris, `file://${path.join(from, "a%20b%25.txt")}`);
    assert.equal(copy.text, path.join(from, "a b%.txt"));
    assert.equal(copy.marked, "copy");
    await browser.waitUntil(async () => (await previewText(browser))?.startsWith("Copy 1 item to"), {
      timeout: 30000, timeoutMsg: "the drop preview never offered the copy",
    });
    // A folder of this computer is named by its path alone.
    const destination = await browser.execute(() => document.querySelector(".drop-preview__destination")?.textContent ?? null);
    assert.equal(destination, to);
    if (process.env.PLOVIK_E2E_SHOTS) await browser.saveScreenshot(path.join(process.env.PLOVIK_E2E_SHOTS, "drag-card.png"));
    assert.equal(await dropDrag(browser, { ctrl: true }), true);
    await waitDisk(browser, to, ["a b%.txt"], "Ctrl did not copy");
    assert.ok(fs.existsSync(path.join(from, "a b%.txt")), "the copy's source went");
    assert.equal(await previewText(browser), null);
    await waitNotice(browser, `Copied 1 item to “${path.basename(to)}”`, "no word after the copying drop");

    await startDrag(browser, row("right", "c.txt"), view("left"), { shift: true });
    await dropDrag(browser, { shift: true });
    await waitDisk(browser, to, ["a b%.txt", "c.txt"], "Shift did not move");
    await waitDisk(browser, from, ["a b%.txt", "d.txt"], "the moved file stayed");
    await waitNotice(browser, `Moved 1 item to “${path.basename(to)}”`, "no word after the moving drop");

    // Without a key: both folders are on one volume, which the back end tells; the card then says Move.
    const plain = await startDrag(browser, row("right", "d.txt"), view("left"));
    assert.equal(plain.accepted, true, JSON.stringify(plain));
    await browser.waitUntil(async () => (await previewText(browser))?.startsWith("Move 1 item to"), {
      timeout: 30000, timeoutMsg: `the drop preview never offered a move: ${await previewText(browser)}`,
    });
    await dropDrag(browser);
    await waitDisk(browser, to, ["a b%.txt", "c.txt", "d.txt"], "the plain drop did not move");
    await waitDisk(browser, from, ["a b%.txt"], "the plain drop left its source");
  });

  it("refuses a drop on the folder the entries live in", async (t) => {
    const run = await twoPanes(t, ["from/a.txt", "to/"]);
    if (!run) return;
    const { browser, work } = run;
    const own = await startDrag(browser, row("right", "a.txt"), view("right"));
    assert.equal(own.accepted, false, JSON.stringify(own));
    assert.equal(await dropDrag(browser), false);
    await waitDisk(browser, path.join(work, "from"), ["a.txt"], "the refused drop changed the folder");
  });

  it("activates a tab dragged over and drops into its folder, and drops on a crumb", async (t) => {
    const run = await twoPanes(t, ["from/a.txt", "from/b.txt", "to/", "other/"]);
    if (!run) return;
    const { browser, work } = run;
    // The left pane gets a second tab on `other`; its first tab, on `to`, is then inactive.
    await browser.keys([Key.Ctrl, Key.F6]);
    await browser.keys([Key.Ctrl, "t"]);
    await typeLocation(browser, path.join(work, "other"));
    await waitShown(browser, (state) => state.crumb === "other" && state.tabs.length === 2, "the second tab never showed other");
    await browser.keys([Key.Ctrl, Key.F6]);
    await waitShown(browser, (state) => state.crumb === "from", "the right pane did not come back");

    const tab = at('[data-pane="left"] [role=tab]', { label: "to" });
    const over = await startDrag(browser, row("right", "a.txt"), tab, { ctrl: true });
    assert.equal(over.accepted, true, JSON.stringify(over));
    await waitShown(browser, (state) => state.activeTab?.startsWith("to"), "the tab dragged over did not become active", "left");
    await dropDrag(browser, { ctrl: true });
    await waitDisk(browser, path.join(work, "to"), ["a.txt"], "the drop on the tab copied nothing");

    // The right pane's crumb "work" is the parent folder of its entries.
    await clickEntry(browser, "b.txt", '[data-pane="right"]');
    await waitShown(browser, (state) => state.crumb === "from", "the right pane was not active");
    const crumb = at(".top-bar .crumb", { text: "work" });
    const onCrumb = await startDrag(browser, row("right", "b.txt"), crumb, { ctrl: true });
    assert.equal(onCrumb.accepted, true, JSON.stringify(onCrumb));
    await dropDrag(browser, { ctrl: true });
    await browser.waitUntil(() => fs.existsSync(path.join(work, "b.txt")), { timeout: 30000, timeoutMsg: "the drop on the crumb copied nothing" });
    assert.ok(fs.existsSync(path.join(work, "from", "b.txt")));
  });
});

describe("drops on the sidebar", () => {
  it("pins a folder dropped beside the Quick access rows, and copies into a place dropped on", async (t) => {
    const run = await twoPanes(t, ["from/sub/", "from/a.txt", "to/"]);
    if (!run) return;
    const { browser, work } = run;
    const sub = path.join(work, "from", "sub");
    const pin = await startDrag(browser, row("right", "sub"), at("[data-pin-list]"));
    assert.equal(pin.accepted, true, JSON.stringify(pin));
    await dropDrag(browser);
    const place = at(`[data-pin-list] [data-place$="${sub}"]`);
    await browser.waitUntil(
      () => browser.execute((selector) => document.querySelector(selector) !== null, place.selector),
      { timeout: 30000, timeoutMsg: "the dropped folder was not pinned" },
    );

    // The middle of the new place's row is an ordinary drop into that folder.
    const onPlace = await startDrag(browser, row("right", "a.txt"), place, { ctrl: true });
    assert.equal(onPlace.accepted, true, JSON.stringify(onPlace));
    assert.equal(onPlace.marked, "copy");
    await dropDrag(browser, { ctrl: true });
    await waitDisk(browser, sub, ["a.txt"], "the drop on the place copied nothing");
    assert.ok(fs.existsSync(path.join(work, "from", "a.txt")));
  });
});

describe("tabs dropped on the sidebar", () => {
  it("pins the location of a tab dropped on Quick access, named by its title, where it was dropped", async (t) => {
    const run = await twoPanes(t, ["from/", "to/"]);
    if (!run) return;
    const { browser, work } = run;
    const places = () =>
      browser.execute(() => [...document.querySelectorAll("[data-pin-list] .sidebar-row[data-place]")].map((row) => row.dataset.name));
    await browser.waitUntil(async () => (await places()).length > 1, { timeout: 30000, timeoutMsg: "Quick access never showed its places" });
    const before = await places();

    // The right pane's tab on "from", dragged over the middle of the first place: a tab brings no entries
    // for that folder, so the lower half of the row pins after it.
    const over = await startDrag(browser, at('[data-pane="right"] [role=tab]', { label: "from" }), at("[data-pin-list] .sidebar-row[data-place]"));
    assert.equal(over.started, true, JSON.stringify(over));
    assert.equal(over.accepted, true, JSON.stringify(over));
    const hint = () => browser.execute(() => document.querySelector(".sidebar__pin-hint")?.textContent ?? null);
    await browser.waitUntil(async () => (await hint()) === "Drop to add here, or between shortcuts", {
      timeout: 30000, timeoutMsg: `Quick access offered no drop: ${await hint()}`,
    });
    assert.equal(await dropDrag(browser), true);
    await browser.waitUntil(async () => JSON.stringify(await places()) === JSON.stringify([before[0], "from", ...before.slice(1)]), {
      timeout: 30000, timeoutMsg: `the tab's folder was not pinned after the first place: ${JSON.stringify(await places())}`,
    });
    const pinned = await browser.execute(() => document.querySelector('[data-pin-list] .sidebar-row[data-name="from"]').dataset.place);
    assert.ok(pinned.endsWith(path.join(work, "from")), pinned);
    await browser.waitUntil(async () => (await hint()) === null, { timeout: 30000, timeoutMsg: "the hint stayed after the drag" });
    // The tab itself stays where it was.
    await waitShown(browser, (state) => state.tabs.length === 1 && state.crumb === "from", "the dropped tab moved", "right");
  });
});

describe("drops from other programs", () => {
  it("copies a file dropped on a pane into its folder, leaving the original", async (t) => {
    const run = await twoPanes(t, ["from/", "to/", "outside/x y.txt"]);
    if (!run) return;
    const { browser, work } = run;
    const point = await browser.execute(() => {
      const box = document.querySelector('[data-pane="left"] [data-file-view]').getBoundingClientRect();
      return { x: Math.round(window.screenX + box.left + box.width / 2), y: Math.round(window.screenY + box.top + box.height / 2) };
    });
    const source = path.join(work, "outside", "x y.txt");
    const helper = spawn(process.env.PLOVIK_DRAG_SOURCE, [String(point.x), String(point.y), `file://${source.replace(/ /g, "%20")}`], {
      // GTK keeps process-lifetime allocations that the leak checker of a sanitizer build would report.
      env: { ...process.env, DISPLAY: process.env.PLOVIK_DISPLAY, ASAN_OPTIONS: "detect_leaks=0" },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let output = "";
    helper.stdout.on("data", (data) => { output += data; });
    helper.stderr.on("data", (data) => { output += data; });
    const code = await new Promise((resolve) => helper.on("close", resolve));
    assert.equal(code, 0, output);
    await waitDisk(browser, path.join(work, "to"), ["x y.txt"], `the dropped file was not copied into to (the drag: ${output.trim()})`);
    assert.ok(fs.existsSync(source), "the dropped file was moved");
  });
});

/** The row of the search hit `name` in a pane's search results. */
const hitRow = (pane, name) => at(`[data-pane="${pane}"] [data-search-results] [role=treeitem]`, { part: ".search-row__name", text: name });

/** Searches the names below the right pane's folder for `text`, typed key by key, until `names` are all listed. */
async function searchRight(browser, text, names) {
  await focusView(browser, "right");
  await browser.keys([Key.Ctrl, "f"]);
  const field = await browser.$('[data-pane="right"] input[aria-label=Search]');
  await field.waitForExist({ timeout: 30000, timeoutMsg: "the search field never opened" });
  await browser.waitUntil(() => browser.execute(() => document.activeElement?.getAttribute("aria-label") === "Search"), {
    timeout: 30000, timeoutMsg: "the search field never took the focus",
  });
  // One key per call: keys sent together reach the page once when a letter repeats.
  for (const key of text) await browser.keys(key);
  const listed = () =>
    browser.execute(() => [...document.querySelectorAll('[data-pane="right"] [data-search-results] .search-row__name')].map((node) => node.textContent));
  await browser.waitUntil(async () => {
    const shown = await listed();
    return names.every((name) => shown.includes(name));
  }, { timeout: 60000, timeoutMsg: "the search never listed its hits" });
}

/** Clicks the row of a search hit in the right pane, which selects that hit alone. */
async function clickHit(browser, name) {
  const rows = await browser.$$('[data-pane="right"] [data-search-results] [role=treeitem]');
  for (const row of rows) {
    if ((await row.$(".search-row__name").getText().catch(() => null)) === name) {
      await row.click();
      return;
    }
  }
  throw new Error(`no hit row ${name}`);
}

describe("drags of search hits", () => {
  it("copies a hit onto the other pane with Ctrl and moves one with Shift, each from its own folder", async (t) => {
    const run = await twoPanes(t, ["from/a/hit1.txt", "from/b/hit2.txt", "from/b/keep.md", "to/"]);
    if (!run) return;
    const { browser, work } = run;
    const from = path.join(work, "from");
    const to = path.join(work, "to");
    await searchRight(browser, "hit", ["hit1.txt", "hit2.txt"]);

    await clickHit(browser, "hit1.txt");
    const copy = await startDrag(browser, hitRow("right", "hit1.txt"), view("left"), { ctrl: true });
    assert.equal(copy.started, true, JSON.stringify(copy));
    assert.equal(copy.accepted, true, JSON.stringify(copy));
    assert.ok(copy.types.includes("application/x-plovik-files"), JSON.stringify(copy.types));
    // The hit's own folder, not the folder searched.
    assert.equal(copy.uris, `file://${path.join(from, "a", "hit1.txt")}`);
    assert.equal(copy.text, path.join(from, "a", "hit1.txt"));
    assert.equal(copy.marked, "copy");
    await browser.waitUntil(async () => (await previewText(browser))?.startsWith("Copy 1 item to"), {
      timeout: 30000, timeoutMsg: "the drop preview never offered the copy",
    });
    assert.equal(await dropDrag(browser, { ctrl: true }), true);
    await waitDisk(browser, to, ["hit1.txt"], "Ctrl did not copy the hit");
    assert.ok(fs.existsSync(path.join(from, "a", "hit1.txt")), "the copied hit went from its folder");

    // A hit not selected is dragged alone, and the drag selects it.
    const move = await startDrag(browser, hitRow("right", "hit2.txt"), view("left"), { shift: true });
    assert.equal(move.accepted, true, JSON.stringify(move));
    assert.equal(move.uris, `file://${path.join(from, "b", "hit2.txt")}`);
    assert.equal(move.marked, "move");
    await dropDrag(browser, { shift: true });
    await waitDisk(browser, to, ["hit1.txt", "hit2.txt"], "Shift did not move the hit");
    await waitDisk(browser, path.join(from, "b"), ["keep.md"], "the moved hit stayed in its folder");
  });

  it("drops a folder hit on a tab of its own pane, which ends the drag, and pins and fills a sidebar place", async (t) => {
    const run = await twoPanes(t, ["from/a/hit1.txt", "from/b/hit dir/inside.txt", "to/", "other/"]);
    if (!run) return;
    const { browser, work } = run;
    // The right pane gets a second tab on `other`, then shows `from` again in its first tab.
    await browser.keys([Key.Ctrl, "t"]);
    await typeLocation(browser, path.join(work, "other"));
    await waitShown(browser, (state) => state.crumb === "other" && state.tabs.length === 2, "the second tab never showed other", "right");
    await focusView(browser, "right");
    await browser.keys([Key.Ctrl, Key.Shift, Key.Tab]);
    await waitShown(browser, (state) => state.crumb === "from", "the first tab did not come back", "right");
    await searchRight(browser, "hit", ["hit1.txt", "hit dir"]);

    // Over the other tab, that tab becomes active and the results with the dragged row leave the page.
    const hint = () => browser.execute(() => document.querySelector(".sidebar__pin-hint")?.textContent ?? null);
    const tab = at('[data-pane="right"] [role=tab]', { label: "other" });
    const onTab = await startDrag(browser, hitRow("right", "hit dir"), tab, { ctrl: true });
    assert.equal(onTab.accepted, true, JSON.stringify(onTab));
    await waitShown(browser, (state) => state.activeTab?.startsWith("other"), "the tab dragged over did not become active", "right");
    assert.notEqual(await hint(), null, "a dragged folder hit offered no pin");
    assert.equal(await dropDrag(browser, { ctrl: true }), true);
    await waitDisk(browser, path.join(work, "other", "hit dir"), ["inside.txt"], "the drop on the tab copied nothing");
    assert.ok(fs.existsSync(path.join(work, "from", "b", "hit dir", "inside.txt")), "the copied folder left its place");
    await browser.waitUntil(async () => (await hint()) === null, { timeout: 30000, timeoutMsg: "the drag never ended: Quick access still offers a pin" });

    // Back at the results: a folder hit dropped beside the Quick access rows is pinned; a file hit dropped on
    // that place is copied into it.
    await focusView(browser, "right");
    await browser.keys([Key.Ctrl, Key.Shift, Key.Tab]);
    await waitShown(browser, (state) => state.activeTab?.startsWith("from"), "the search tab did not come back", "right");
    const pinned = path.join(work, "from", "b", "hit dir");
    const pin = await startDrag(browser, hitRow("right", "hit dir"), at("[data-pin-list]"));
    assert.equal(pin.accepted, true, JSON.stringify(pin));
    await dropDrag(browser);
    const place = at(`[data-pin-list] [data-place$="${pinned}"]`);
    await browser.waitUntil(
      () => browser.execute((selector) => document.querySelector(selector) !== null, place.selector),
      { timeout: 30000, timeoutMsg: "the dropped folder hit was not pinned" },
    );
    const onPlace = await startDrag(browser, hitRow("right", "hit1.txt"), place, { ctrl: true });
    assert.equal(onPlace.accepted, true, JSON.stringify(onPlace));
    await dropDrag(browser, { ctrl: true });
    await waitDisk(browser, pinned, ["hit1.txt", "inside.txt"], "the drop on the place copied nothing");
    assert.ok(fs.existsSync(path.join(work, "from", "a", "hit1.txt")));
  });
});
