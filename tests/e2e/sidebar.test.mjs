// The sidebar in the real program, driven by keys and pointer actions: pinning a folder from its menu,
// removing it with Undo, moving it with Alt+Up and finding the arrangement again after a restart; the
// Folders tree over a folder of 5,000 sub-folders; the Recycle Bin place with Restore and Empty.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  Key, chooseRow, launch, makeRoot, makeTree, notices, openMenu, removeRoot, rightClick, typeLocation, waitNotice,
  waitShown,
} from "./harness.mjs";

const ACTIVE = "section[data-pane]:not(.pane--dimmed)";

function entryRow(browser, name) {
  return browser.$(`${ACTIVE} [data-file-view] [role=option][aria-label="${name}"]`);
}

/** The names of the Quick access rows in their order. */
function quickAccess(browser) {
  return browser.execute(() =>
    [...document.querySelectorAll("[data-section=places] .sidebar-row[data-place]")].map((row) => row.dataset.name),
  );
}

function settings(dirs) {
  try {
    return JSON.parse(fs.readFileSync(path.join(dirs.plovikConfig, "settings.json"), "utf8"));
  } catch {
    return {};
  }
}

async function waitSettings(browser, dirs, test, why) {
  await browser.waitUntil(() => test(settings(dirs).sidebarPlaces ?? {}), {
    timeout: 30000, timeoutMsg: `${why}; settings.json holds ${JSON.stringify(settings(dirs).sidebarPlaces)}`,
  });
}

async function waitQuickAccess(browser, test, why) {
  await browser.waitUntil(async () => test(await quickAccess(browser)), {
    timeout: 30000, timeoutMsg: `${why}; Quick access shows ${JSON.stringify(await quickAccess(browser))}`,
  });
  return quickAccess(browser);
}

async function showFolder(browser, folder) {
  await waitShown(browser, (state) => state.crumb === "Home", "the home folder's crumb never read Home");
  await typeLocation(browser, folder);
  await waitShown(browser, (state) => state.crumb === path.basename(folder), `the pane never showed ${folder}`);
}

/** The labels of the rows of the open menu. */
async function menuLabels(browser) {
  await openMenu(browser);
  return browser.execute(() =>
    [...document.querySelectorAll("[role=menu] [role^=menuitem] .context-menu__label")].map((node) => (node.textContent ?? "").trim()),
  );
}

describe("sidebar", () => {
  it("pins a folder from its menu, removes it with Undo, moves it with Alt+Up and keeps it after a restart", async (t) => {
    const dirs = makeRoot();
    let first = null;
    let second = null;
    t.after(async () => {
      await first?.driver.stop();
      await second?.driver.stop();
      removeRoot(dirs);
    });
    const work = path.join(dirs.fixtures, "work");
    first = await launch(t, { dirs, settings: { viewMode: "list" }, prepare: () => makeTree(work, ["alpha/", "beta/"]) });
    if (!first) return;
    const { browser, driver } = first;
    await showFolder(browser, work);
    const before = await waitQuickAccess(browser, (names) => names.length > 0, "Quick access never showed the standard places");

    await rightClick(browser, await entryRow(browser, "alpha"));
    await chooseRow(browser, "Pin to Quick access");
    await waitNotice(browser, "Added alpha to Quick access", "pinning did not say so");
    await waitQuickAccess(browser, (names) => names.at(-1) === "alpha", "the pinned folder is not the last place");
    await waitSettings(browser, dirs, (places) => places.folders?.some((folder) => folder.path.endsWith("/work/alpha")), "settings.json lacks the pinned folder");

    const place = await browser.$('[data-section=places] .sidebar-row[data-name="alpha"]');
    await rightClick(browser, place);
    await chooseRow(browser, "Unpin from Quick access");
    await waitQuickAccess(browser, (names) => !names.includes("alpha"), "Remove did not hide the place");
    await waitSettings(browser, dirs, (places) => places.hidden?.some((hidden) => hidden.endsWith("/work/alpha")), "settings.json does not hide the place");
    await waitNotice(browser, "Removed alpha from Quick access", "removing did not offer Undo");
    const undo = await browser.$("button=Undo");
    await undo.waitForClickable({ timeout: 30000 });
    await undo.click();
    await waitQuickAccess(browser, (names) => names.at(-1) === "alpha", "Undo did not bring the place back");

    // Alt+Up on the focused place moves it before the one above. A closing notice gives the focus back to
    // the file view, so the place takes it only once the notice has gone.
    await browser.waitUntil(async () => !(await notices(browser)).some((shown) => shown.includes("Removed alpha")), {
      timeout: 30000, timeoutMsg: "the Undo notice stayed",
    });
    await browser.waitUntil(
      () =>
        browser.execute(() => {
          const row = document.querySelector('[data-section=places] .sidebar-row[data-name="alpha"]');
          row.focus();
          return document.activeElement === row;
        }),
      { timeout: 30000, timeoutMsg: "the place never took the focus" },
    );
    await browser.keys([Key.Alt, Key.ArrowUp]);
    const moved = [...before.slice(0, -1), "alpha", before.at(-1)];
    await waitQuickAccess(browser, (names) => JSON.stringify(names) === JSON.stringify(moved), "Alt+Up did not move the place");
    await waitSettings(
      browser, dirs,
      (places) => {
        const order = places.order ?? [];
        const at = order.findIndex((location) => location.endsWith("/work/alpha"));
        return at >= 0 && at === order.length - 2;
      },
      "settings.json does not hold the new order",
    );

    await browser.keys([Key.Ctrl, "q"]).catch(() => {});
    assert.equal(await driver.programEnded(30000), true, "the program did not end after Quit");
    await driver.stop();

    second = await launch(t, { dirs, settings: null });
    assert.ok(second, "the second run did not start");
    await waitQuickAccess(second.browser, (names) => JSON.stringify(names) === JSON.stringify(moved), "the arrangement did not survive the restart");
  });

  it("keeps the rows of a folder with 5,000 sub-folders bounded while the tree scrolls", async (t) => {
    const run = await launch(t, {
      settings: { viewMode: "list" },
      prepare: (dirs) => {
        const big = path.join(dirs.fixtures, "big");
        fs.mkdirSync(big, { recursive: true });
        execFileSync("python3", ["-c", "import os, sys\nfor i in range(5000): os.mkdir(os.path.join(sys.argv[1], 'folder-%04d' % i))", big]);
      },
    });
    if (!run) return;
    const { browser, dirs } = run;
    await showFolder(browser, path.join(dirs.fixtures, "big"));
    const tree = () =>
      browser.execute(() => {
        const rows = [...document.querySelectorAll(".sidebar__tree .tree-row")];
        return {
          rows: rows.length,
          current: document.querySelector(".sidebar__tree .tree-row--current")?.textContent ?? null,
          focused: document.activeElement?.classList.contains("tree-row") ? document.activeElement.textContent : null,
        };
      });
    await browser.waitUntil(async () => (await browser.$$(".sidebar__tree .tree-row[aria-level='2'], .sidebar__tree .tree-row")).length > 10, {
      timeout: 30000, timeoutMsg: "the tree never listed the folders",
    });
    const first = await tree();
    assert.equal(first.current, "big");
    assert.ok(first.rows < 300, `the tree drew ${first.rows} rows`);

    // The active row takes the keys: ArrowRight goes to its first folder, End to the tree's last row past
    // all 5,000, Home back to the top, each scrolling the tree there.
    await browser.execute(() => document.querySelector(".sidebar__tree .tree-row--current").focus());
    await browser.keys([Key.ArrowRight]);
    await browser.waitUntil(async () => (await tree()).focused === "folder-0000", {
      timeout: 30000, timeoutMsg: `ArrowRight did not reach the first folder: ${JSON.stringify(await tree())}`,
    });
    for (const key of [Key.End, Key.Home]) {
      const before = (await tree()).focused;
      await browser.keys([key]);
      await browser.waitUntil(async () => (await tree()).focused !== before, {
        timeout: 30000, timeoutMsg: `the key did not move the focus: ${JSON.stringify(await tree())}`,
      });
      const shown = await tree();
      assert.ok(shown.rows < 300, `the tree drew ${shown.rows} rows`);
      assert.equal(shown.current, "big", "the active row left the page");
    }
  });

  it("opens the Recycle Bin from its place, restores an item trashed with trash-put and empties the rest", async (t) => {
    let env = null;
    const run = await launch(t, {
      settings: { viewMode: "list" },
      prepare: (dirs) => {
        makeTree(path.join(dirs.fixtures, "work"), ["kept.txt", "gone.txt"]);
        env = { ...process.env, HOME: dirs.home, XDG_DATA_HOME: dirs.data };
        for (const name of ["kept.txt", "gone.txt"]) execFileSync("trash-put", [path.join(dirs.fixtures, "work", name)], { env });
      },
    });
    if (!run) return;
    const { browser, dirs } = run;
    await waitShown(browser, (state) => state.crumb === "Home", "the home folder's crumb never read Home");
    const trash = await browser.$("[data-section=places] .sidebar-row[data-place^='recycle-bin:']");
    await trash.waitForExist({ timeout: 30000, timeoutMsg: "Quick access has no Recycle Bin place" });
    const trashName = await trash.getAttribute("data-name");
    await trash.click();
    await waitShown(browser, (state) => state.names.includes("kept.txt") && state.names.includes("gone.txt"), "the Recycle Bin did not list the trashed files");

    await rightClick(browser, await entryRow(browser, "kept.txt"));
    const labels = await menuLabels(browser);
    assert.ok(labels.some((label) => label.startsWith("Restore")), `no Restore in ${JSON.stringify(labels)}`);
    assert.ok(labels.some((label) => label.startsWith("Delete Permanently")), `no Delete Permanently in ${JSON.stringify(labels)}`);
    const offered = labels.filter((label) => ["Cut", "Copy", "Paste"].includes(label) || /^(Rename|New|Move to)\b/.test(label));
    assert.deepEqual(offered, [], `the Recycle Bin's item menu offers ${JSON.stringify(labels)}`);
    await chooseRow(browser, "Restore");
    const kept = path.join(dirs.fixtures, "work", "kept.txt");
    await browser.waitUntil(() => fs.existsSync(kept), { timeout: 30000, timeoutMsg: "Restore did not put kept.txt back" });
    await waitShown(browser, (state) => !state.names.includes("kept.txt"), "the restored file stayed listed");

    const empty = await browser.$(`button=Empty ${trashName}`);
    await empty.waitForClickable({ timeout: 30000 });
    await empty.click();
    const confirm = await browser.$("section[role=dialog]").$(`button=Empty ${trashName}`);
    await confirm.waitForClickable({ timeout: 30000, timeoutMsg: "emptying did not ask first" });
    await confirm.click();
    await browser.waitUntil(() => execFileSync("trash-list", [], { env, encoding: "utf8" }).trim() === "", {
      timeout: 30000, timeoutMsg: "trash-list still lists items",
    });
    await waitShown(browser, (state) => state.names.length === 0, "the Recycle Bin still lists items");
    assert.ok(await browser.$(`div=${trashName} is empty`).isExisting(), "the empty state does not take the place's name");
  });
});
