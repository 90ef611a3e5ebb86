// The sidebar in the real program, driven by keys and pointer actions: pinning a folder from its menu,
// removing it with Undo, moving it with Alt+Up and finding the arrangement again after a restart; the
// Folders tree over a folder of 5,000 sub-folders and its type-ahead; the Recycle Bin place with Restore and
// Empty; a place's icon and colour; a RAM disk mounted by the test appearing under Locations.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  Key, chooseRow, launch, makeRoot, makeTree, notices, openMenu, pause, pressNoticeButton, removeRoot, rightClick, typeLocation, waitNotice,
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
    await waitNotice(browser, "Removed alpha from Quick access", "removing did not offer Undo");
    // The pointer rests on Undo at once, as a user's would: a notice under the pointer stays while the checks run.
    const undone = await pressNoticeButton(browser, "Removed alpha from Quick access", "Undo", async () => {
      await waitQuickAccess(browser, (names) => !names.includes("alpha"), "Remove did not hide the place");
      await waitSettings(browser, dirs, (places) => places.hidden?.some((hidden) => hidden.endsWith("/work/alpha")), "settings.json does not hide the place");
    });
    assert.ok(undone, "the notice closed before its Undo was reached");
    await waitQuickAccess(browser, (names) => names.at(-1) === "alpha", "Undo did not bring the place back");

    // Alt+Up on the focused place moves it before the one above. A closing notice gives the focus back to
    // the file view, so the place takes it only once the notice has gone.
    await browser.waitUntil(async () => !(await notices(browser)).some((shown) => shown.includes("Removed alpha")), {
      timeout: 30000, timeoutMsg: "the Undo notice stayed",
    });
    const moved = [...before.slice(0, -1), "alpha", before.at(-1)];
    // On a busy machine the focus may still go back to the file view (a late notice or listing) between the
    // focusing and the key; the place then never saw the key, and it is focused and pressed again.
    for (let attempt = 0; attempt < 3; attempt++) {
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
      const taken = await browser
        .waitUntil(async () => JSON.stringify(await quickAccess(browser)) === JSON.stringify(moved), { timeout: 30000 })
        .catch(() => false);
      if (taken) break;
    }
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
          listed: rows.some((row) => row.textContent === "folder-0000"),
          focused: document.activeElement?.classList.contains("tree-row") ? document.activeElement.textContent : null,
          // The focused row is the tree's first or last, with no rows left out before or after it.
          focusedAt: document.activeElement === rows[0] && rows[0].previousElementSibling === null ? "first"
            : document.activeElement === rows.at(-1) && rows.at(-1).nextElementSibling === null ? "last" : null,
        };
      });
    // The tree lists the folders and marks the tab's folder as its current row, in either order.
    await browser.waitUntil(async () => {
      const shown = await tree();
      return shown.listed && shown.current === "big";
    }, { timeout: 30000, timeoutMsg: "the tree never listed the folders under its current row" });
    const first = await tree();
    assert.ok(first.rows < 300, `the tree drew ${first.rows} rows`);

    // The active row takes the keys: ArrowRight goes to its first folder, End to the tree's last row past
    // all 5,000, Home back to the top, each scrolling the tree there.
    await browser.execute(() => document.querySelector(".sidebar__tree .tree-row--current").focus());
    await browser.keys([Key.ArrowRight]);
    await browser.waitUntil(async () => (await tree()).focused === "folder-0000", {
      timeout: 30000, timeoutMsg: `ArrowRight did not reach the first folder: ${JSON.stringify(await tree())}`,
    });
    for (const [key, end] of [[Key.End, "last"], [Key.Home, "first"]]) {
      await browser.keys([key]);
      let last = null;
      await browser.waitUntil(async () => (last = await tree()).focusedAt === end, { timeout: 30000 })
        .catch(() => assert.fail(`the key did not move the focus to the ${end} row: ${JSON.stringify(last)}`));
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

  it("changes a place's icon and colour from its menu, keeps them with the places and restores the default", async (t) => {
    const run = await launch(t, { settings: { viewMode: "list" } });
    if (!run) return;
    const { browser, dirs } = run;
    await waitQuickAccess(browser, (names) => names.length > 0, "Quick access never showed the standard places");
    const row = await browser.$("[data-section=places] .sidebar-row[data-place]");
    const location = await row.getAttribute("data-place");
    const name = await row.getAttribute("data-name");
    const style = () => settings(dirs).sidebarPlaces?.styles?.[location];
    // The settings file writes an object's members in its own order.
    const styled = (icon, color) => {
      const held = style();
      return held !== undefined && held.icon === icon && held.color === color && Object.keys(held).length === [icon, color].filter(Boolean).length;
    };
    const rowLook = () =>
      browser.execute((place) => {
        const icon = document.querySelector(`[data-section=places] .sidebar-row[data-place="${CSS.escape(place)}"] .sidebar-row__icon`);
        return { color: icon?.style.color ?? "", focused: document.activeElement?.dataset?.place === place };
      }, location);

    await rightClick(browser, row);
    await chooseRow(browser, "Icon and Color…");
    const panel = await browser.$(`[role=dialog][aria-label="Icon and color for ${name}"]`);
    await panel.waitForDisplayed({ timeout: 30000, timeoutMsg: "the icon and colour panel never opened" });
    assert.equal(await panel.$("button=Use default icon and color").isEnabled(), false, "a place without a style offers its default");

    await panel.$("[role=radiogroup][aria-label=Icon] [role=radio][aria-label=rocket]").click();
    await browser.waitUntil(() => styled("rocket", undefined), {
      timeout: 30000, timeoutMsg: `the icon was not saved: ${JSON.stringify(style())}`,
    });
    await panel.$("[role=radiogroup][aria-label=Colour] [role=radio][aria-label=Red]").click();
    await browser.waitUntil(() => styled("rocket", "red"), {
      timeout: 30000, timeoutMsg: `the colour was not saved: ${JSON.stringify(style())}`,
    });
    assert.match((await rowLook()).color, /red/, "the place's icon does not take its colour");

    // Escape closes the panel and gives the focus back to the place's row.
    await browser.keys(Key.Escape);
    await panel.waitForExist({ reverse: true, timeout: 30000, timeoutMsg: "Escape did not close the panel" });
    await browser.waitUntil(async () => (await rowLook()).focused, { timeout: 30000, timeoutMsg: "the focus did not return to the place" });

    await rightClick(browser, await browser.$(`[data-section=places] .sidebar-row[data-place="${location}"]`));
    await chooseRow(browser, "Icon and Color…");
    const again = await browser.$(`[role=dialog][aria-label="Icon and color for ${name}"]`);
    await again.waitForDisplayed({ timeout: 30000 });
    await again.$("button=Use default icon and color").click();
    await browser.waitUntil(() => style() === undefined, {
      timeout: 30000, timeoutMsg: `the style was not cleared: ${JSON.stringify(style())}`,
    });
    assert.equal((await rowLook()).color, "", "the place kept its colour");
    // A press outside the panel closes it.
    await browser.$("[data-section=folders]").click();
    await again.waitForExist({ reverse: true, timeout: 30000, timeoutMsg: "a press outside did not close the panel" });
  });

  it("moves through the Folders tree by typing the start of a folder's name", async (t) => {
    const run = await launch(t, {
      settings: { viewMode: "list" },
      // Only these folders begin with q in the tree, whose top is the root folder: typing never wraps to another.
      prepare: (dirs) => makeTree(path.join(dirs.fixtures, "fruit"), ["apple/", "quail/", "quartz/", "quince/", "zinc/"]),
    });
    if (!run) return;
    const { browser, dirs } = run;
    await showFolder(browser, path.join(dirs.fixtures, "fruit"));
    const focused = () => browser.execute(() => (document.activeElement?.classList.contains("tree-row") ? document.activeElement.textContent : null));
    const typed = async (keys, name, why) => {
      await browser.keys(keys);
      await browser.waitUntil(async () => (await focused()) === name, {
        timeout: 30000, timeoutMsg: `${why}: the focus is on ${await focused()}`,
      });
    };
    await browser.waitUntil(async () => (await browser.$$(".sidebar__tree .tree-row")).length >= 6, {
      timeout: 30000, timeoutMsg: "the tree never listed the folders",
    });
    const fromFolder = async () => {
      await browser.execute(() => document.querySelector(".sidebar__tree .tree-row--current").focus());
      assert.equal(await focused(), "fruit");
    };
    await fromFolder();
    // Letters in one breath name a folder by its start: "qui" passes over quail and quartz.
    await typed(["q", "u", "i"], "quince", "typing qui did not reach quince");
    // A new word begins once the pause is longer than the type-ahead's 700 ms: the pause is the input here,
    // a user stopping between words.
    await pause(900);
    await fromFolder();
    // One letter again and again steps through the folders that begin with it.
    await typed("q", "quail", "q did not reach quail");
    await typed("q", "quartz", "a second q did not step to quartz");
    await typed("q", "quince", "a third q did not step to quince");
  });

  it("drops a folder removed since the tree listed it, when clicked, with a word that it is gone", async (t) => {
    const run = await launch(t, {
      settings: { viewMode: "list" },
      prepare: (dirs) => makeTree(dirs.fixtures, ["fruit/apple/", "gone/inside.txt", "kept/"]),
    });
    if (!run) return;
    const { browser, dirs } = run;
    await showFolder(browser, path.join(dirs.fixtures, "fruit"));
    // The tree lists the current folder's siblings under the expanded folder above it; that folder is not
    // watched, so the row stays after the folder goes.
    const treeRow = (name) => browser.$(`//*[contains(@class,'tree-row')][normalize-space()='${name}']`);
    await (await treeRow("gone")).waitForExist({ timeout: 30000, timeoutMsg: "the tree never listed the sibling folder" });
    fs.rmSync(path.join(dirs.fixtures, "gone"), { recursive: true });

    await (await treeRow("gone")).click();
    await waitNotice(browser, "“gone” is no longer there", "a click on the removed folder did not say it is gone");
    await (await treeRow("gone")).waitForExist({ reverse: true, timeout: 30000, timeoutMsg: "the tree kept the removed folder's row" });
    if (process.env.PLOVIK_E2E_SHOTS) await browser.saveScreenshot(path.join(process.env.PLOVIK_E2E_SHOTS, "tree-folder-gone.png"));
    const shownNotices = await notices(browser);
    assert.deepEqual(shownNotices.filter((text) => !text.includes("“gone” is no longer there")), [], "another notice showed");
    const failures = await browser.execute(() => document.querySelectorAll("[class*=Notification-root] :is(.error-text, .failure-message)").length);
    assert.equal(failures, 0, `the gone folder was told as a failure: ${JSON.stringify(shownNotices)}`);
    await waitShown(browser, (state) => state.crumb === "fruit", "the pane left the folder it showed");
    assert.ok(await (await treeRow("kept")).isExisting(), "the tree dropped a folder that is still there");
  });

  it("lists a RAM disk mounted while the window runs under Locations within the sidebar's poll", async (t) => {
    assert.equal(process.getuid?.(), 0, "mounting a tmpfs needs root");
    let mountPoint = null;
    let mounted = false;
    const run = await launch(t, {
      settings: { viewMode: "list" },
      prepare: (dirs) => {
        mountPoint = path.join(dirs.fixtures, "ramdisk");
        fs.mkdirSync(mountPoint, { recursive: true });
      },
    });
    if (!run) return;
    const { browser } = run;
    const rows = () =>
      browser.execute(() => [...document.querySelectorAll("[data-section=locations] .sidebar-row[data-location]")].map((row) => row.dataset.location));
    const listed = (locations) => locations.some((location) => location.replace(/^local:\/\//, "") === mountPoint);
    try {
      await waitShown(browser, (state) => state.crumb === "Home", "the home folder's crumb never read Home");
      assert.equal(listed(await rows()), false, "the folder is listed before anything is mounted on it");
      execFileSync("mount", ["-t", "tmpfs", "-o", "size=1m", "plovik-e2e-ramdisk", mountPoint]);
      mounted = true;
      // The window never loses the focus under a bare X server, so the 10 s poll brings the volume.
      await browser.waitUntil(async () => listed(await rows()), {
        timeout: 40000, timeoutMsg: `the RAM disk never appeared under Locations: ${JSON.stringify(await rows())}`,
      });
      execFileSync("umount", [mountPoint]);
      mounted = false;
      await browser.waitUntil(async () => !listed(await rows()), {
        timeout: 40000, timeoutMsg: "the unmounted RAM disk stayed under Locations",
      });
    } finally {
      if (mounted) execFileSync("umount", [mountPoint]);
    }
  });
});
