// The analysis dialogs in the real program, driven by real keys and pointer actions: the duplicates
// dialog's groups are those `fdupes -r` finds in the same tree; a comparison's ticked rows, once applied,
// leave `diff -rq` silent for them, and Ctrl+Z undoes the sync; the clean-folder dialog moves a ticked folder to the desktop Trash
// (`trash-list`), Undo puts it back, and its drive picker offers the current folder and the volumes.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Key, chooseRow, focusView, launch, pressNoticeButton, rightClick, typeLocation, waitNotice, waitShown } from "./harness.mjs";

function write(base, files) {
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(base, name)), { recursive: true });
    fs.writeFileSync(path.join(base, name), text);
  }
}

const dialogText = (browser) => browser.execute(() => [...document.querySelectorAll("[role=dialog]")].map((node) => node.textContent).join("\n"));

async function waitDialog(browser, test, why) {
  let last = "";
  try {
    await browser.waitUntil(async () => test((last = await dialogText(browser))), { timeout: 60000, interval: 100 });
  } catch (error) {
    // The message names what the dialog showed last, which is known only once the wait has ended.
    throw new Error(`${why}; the dialog shows: ${last.slice(0, 600)}`, { cause: error });
  }
}

describe("the duplicates dialog", () => {
  it("finds the duplicate groups fdupes -r finds", async (t) => {
    const run = await launch(t, {
      prepare: (dirs) =>
        write(path.join(dirs.home, "tree"), { "a.txt": "twin", "b/a-copy.txt": "twin", "c.txt": "single", "d/e.bin": "xyz", "d/f.bin": "xyz" }),
    });
    if (!run) return;
    const { browser, dirs } = run;
    const tree = path.join(dirs.home, "tree");
    await typeLocation(browser, tree);
    await waitShown(browser, (state) => state.crumb === "tree", "the pane never showed tree");
    await openTool(browser, "Find Duplicate Files…");
    await waitDialog(browser, (text) => /groups verified with SHA-256/.test(text), "the duplicates report did not arrive");
    const groups = await browser.execute(() =>
      [...document.querySelectorAll(".duplicate-group")].map((group) => [...group.querySelectorAll(".duplicate-group__path")].map((node) => node.textContent).sort()),
    );
    let expected;
    try {
      expected = execFileSync("fdupes", ["-r", tree], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] })
        .trim()
        .split(/\n\n/)
        .map((block) => block.split("\n").filter(Boolean).sort());
    } catch (error) {
      if (error.code === "ENOENT") throw new Error("fdupes is not installed (scripts/packages.txt)");
      throw error;
    }
    const key = (list) => list.map((group) => group.join("|")).sort();
    assert.deepEqual(key(groups), key(expected));
  });
});

/** Runs a row of the background menu's Tools submenu with the pointer. */
async function openTool(browser, name) {
  const view = await browser.$("section[data-pane]:not(.pane--dimmed) [data-file-view]");
  await view.click({ button: "right", x: 10, y: 200 });
  const tools = await browser.$("//*[@role='menuitem'][normalize-space(.)='Tools']");
  await tools.waitForExist({ timeout: 30000, timeoutMsg: "the background menu has no Tools row" });
  await tools.click();
  const row = await browser.$(`//*[@role='menuitem'][starts-with(normalize-space(.), '${name}')]`);
  await row.waitForClickable({ timeout: 30000, timeoutMsg: `the Tools menu has no ${name} row` });
  await row.click();
}

/** Waits for an element and clicks it with the pointer. */
async function press(element) {
  await element.waitForClickable({ timeout: 30000 });
  await element.click();
}

/**
 * Presses a button with the pointer where the window shows it, with nothing scrolled first: the point must
 * lie inside the window and hit the button itself, not the backdrop or a row over it.
 */
async function pressWhereShown(browser, element, what) {
  await element.waitForExist({ timeout: 30000, timeoutMsg: `${what} never showed` });
  const spot = await browser.execute((node) => {
    const box = node.getBoundingClientRect();
    const x = Math.round(box.left + box.width / 2);
    const y = Math.round(box.top + box.height / 2);
    const inside = x >= 0 && y >= 0 && x < innerWidth && y < innerHeight;
    const hit = inside ? document.elementFromPoint(x, y) : null;
    return { x, y, inside, hits: hit !== null && node.contains(hit), height: innerHeight };
  }, element);
  assert.ok(spot.inside && spot.hits, `${what} is not where the window shows it (${spot.x},${spot.y} in a ${spot.height} px high window)`);
  await browser.action("pointer").move({ x: spot.x, y: spot.y }).down().up().perform();
}

/** The `diff -rq` lines of two folders; diff answers 1 when they differ. */
function diffLines(left, right) {
  try {
    return execFileSync("diff", ["-rq", left, right], { encoding: "utf8" }).trim().split("\n").filter(Boolean);
  } catch (error) {
    if (error.status === 1) return error.stdout.trim().split("\n").filter(Boolean);
    throw error;
  }
}

describe("the compare dialog", () => {
  it("applies the ticked rows, after which diff -rq is silent for them", async (t) => {
    const run = await launch(t, {
      prepare: (dirs) => {
        const source = path.join(dirs.home, "source");
        const backup = path.join(dirs.home, "backup");
        write(source, { "same.txt": "same", "new.txt": "new", "sub/deep.txt": "deep", "changed.txt": "changed here", "held.txt": "held back" });
        write(backup, { "same.txt": "same", "changed.txt": "old", "held.txt": "old", "extra.txt": "only in the backup" });
        const when = new Date("2024-01-02T03:04:05Z");
        for (const base of [source, backup]) fs.utimesSync(path.join(base, "same.txt"), when, when);
      },
    });
    if (!run) return;
    const { browser, dirs } = run;
    const source = path.join(dirs.home, "source");
    const backup = path.join(dirs.home, "backup");
    await typeLocation(browser, source);
    await waitShown(browser, (state) => state.crumb === "source", "the pane never showed source");
    await openTool(browser, "Compare and Sync Folders…");
    const destination = await browser.$("//section[@role='dialog']//input[@id=//label[normalize-space()='Destination']/@for]");
    await destination.waitForExist({ timeout: 30000, timeoutMsg: "the compare dialog has no Destination field" });
    await press(destination);
    // Relative to the source folder: WebDriver would type the capitals of the temporary folder's name in lower case.
    await destination.addValue("../backup");
    await press(await browser.$("//section[@role='dialog']//button[normalize-space()='Compare']"));
    await waitDialog(browser, (text) => /complete · \d+ entries · \d+ selected · Size and modification time comparison/.test(text), "the comparison did not arrive");
    const applyButton = await browser.$("//section[@role='dialog']//button[starts-with(normalize-space(), 'Apply ')]");
    const ticked = async () => Number(/Apply (\d+) selected/.exec(await browser.execute((node) => node.textContent, applyButton))?.[1]);
    const before = await ticked();

    // "held.txt" differs but stays unticked; "extra.txt" has no source and cannot be ticked; "same.txt" is equal.
    await press(await browser.$("input[aria-label='Sync held.txt']"));
    assert.equal(await browser.$("input[aria-label='Sync extra.txt']").isEnabled(), false);
    assert.equal(await browser.$("input[aria-label='Sync same.txt']").isSelected(), false);
    await browser.waitUntil(async () => (await ticked()) === before - 1, { timeout: 30000, timeoutMsg: "unticking did not count" });
    // At the window's own size the comparison's rows push the Apply button below the dialog's scrolled
    // body; it stays in view at the dialog's lower edge, and a press there applies, never closes.
    await pressWhereShown(browser, applyButton, "the Apply button");
    // A replaced file goes to the trash before its copy takes its name: diff, run in between, finds the name
    // gone and fails, so the folders are compared again until the copies are all in.
    const left = [`Files ${source}/held.txt and ${backup}/held.txt differ`, `Only in ${backup}: extra.txt`];
    let lines = null;
    const compared = () => {
      try {
        lines = diffLines(source, backup).sort();
      } catch (error) {
        lines = [String(error.stderr ?? error).trim()];
      }
      return lines.join("\n") === left.join("\n");
    };
    await browser.waitUntil(compared, { timeout: 60000 }).catch(() => {
      throw new Error(`the ticked rows were not synced: ${lines?.join("; ")}`);
    });
    // The applied comparison is gone: the folders must be compared again.
    await waitDialog(browser, (text) => !text.includes("Size and modification time comparison"), "the applied comparison stayed");
    await waitDialog(browser, (text) => text.includes(`Copied ${before - 1} entries into ../backup.`), "the dialog never said what Apply copied");

    // The destination pane lists the copies; Ctrl+Z pressed in the window gives the replaced file its old bytes
    // back and takes the copies away, and the pane shows it.
    await browser.keys(Key.Escape);
    await browser.waitUntil(() => browser.execute(() => document.querySelector("section[role=dialog]") === null), {
      timeout: 30000, timeoutMsg: "the compare dialog stayed open",
    });
    // Backspace goes up to the folder of both; typing the name selects backup, Enter opens it.
    await focusView(browser);
    await browser.keys(Key.Backspace);
    await waitShown(browser, (state) => state.names.includes("backup") && state.names.includes("source"), "Backspace did not go up");
    for (const key of "backup") await browser.keys(key);
    await browser.keys(Key.Enter);
    await waitShown(browser, (state) => state.crumb === "backup" && state.names.includes("new.txt") && state.names.includes("sub"),
      "the backup pane never listed the copies");
    await browser.keys([Key.Ctrl, "z"]);
    await waitShown(browser, (state) => state.crumb === "backup" && !state.names.includes("new.txt") && !state.names.includes("sub"),
      "Ctrl+Z never took the copies back");
    assert.equal(fs.readFileSync(path.join(backup, "changed.txt"), "utf8"), "old");
    assert.deepEqual(fs.readdirSync(backup).sort(), ["changed.txt", "extra.txt", "held.txt", "same.txt"]);
  });
});

describe("the clean-folder dialog", () => {
  it("walks the tree by keys, moves a ticked folder to the Trash with the tree updated in place, Undo puts it back, and Show in folder opens a folder", async (t) => {
    const run = await launch(t, {
      prepare: (dirs) => {
        const disk = path.join(dirs.home, "disk");
        fs.mkdirSync(path.join(disk, "junk"), { recursive: true });
        fs.mkdirSync(path.join(disk, "kept"), { recursive: true });
        fs.writeFileSync(path.join(disk, "junk", "big.bin"), Buffer.alloc(3_000_000, 1));
        fs.writeFileSync(path.join(disk, "kept", "small.bin"), Buffer.alloc(1_200_000, 2));
      },
    });
    if (!run) return;
    const { browser, dirs } = run;
    const disk = path.join(dirs.home, "disk");
    const junk = path.join(disk, "junk");
    await typeLocation(browser, dirs.home);
    await waitShown(browser, (state) => state.names.includes("disk"), "the home folder does not list disk");
    const row = await browser.$("section[data-pane]:not(.pane--dimmed) [data-file-view] [role=option][aria-label='disk']");
    await rightClick(browser, row);
    await chooseRow(browser, "Clean Folder…");

    // Nothing here reaches 100 MB, so the dialog opens with the filter off and every row shown; ticked,
    // the filter folds both folders into the closing row, and cleared it shows them again.
    const filter = "//section[@role='dialog']//label[normalize-space()='Only items of at least']";
    await browser.waitUntil(() => browser.$("input[aria-label='Select junk']").isExisting(), {
      timeout: 30000, timeoutMsg: "an ordinary folder opened with its rows hidden",
    });
    await press(await browser.$(filter));
    await waitDialog(browser, (text) => text.includes("2 smaller items"), "the ticked filter did not fold the rows");
    await press(await browser.$(filter));
    await browser.waitUntil(() => browser.$("input[aria-label='Select junk']").isExisting(), {
      timeout: 30000, timeoutMsg: "the cleared filter did not show the rows again",
    });
    // The arrow keys walk the tree: a click expands junk, ArrowDown reaches its file, ArrowLeft goes back up
    // and then collapses it.
    const expandedOf = (name) =>
      browser.execute((label) => document.querySelector(`[role=treeitem]:has(input[aria-label="Select ${label}"])`)?.getAttribute("aria-expanded"), name);
    await press(await browser.$("//*[@role='treeitem'][.//input[@aria-label='Select junk']]//button[@data-usage-path]"));
    await browser.waitUntil(async () => (await expandedOf("junk")) === "true", { timeout: 30000, timeoutMsg: "clicking junk did not expand it" });
    const focusedName = () => browser.execute(() => document.activeElement?.querySelector(".usage-row__name")?.textContent ?? null);
    await browser.keys(Key.ArrowDown);
    await browser.waitUntil(async () => (await focusedName()) === "big.bin", { timeout: 30000, timeoutMsg: "ArrowDown did not reach big.bin" });
    await browser.keys(Key.ArrowLeft);
    await browser.waitUntil(async () => (await focusedName()) === "junk", { timeout: 30000, timeoutMsg: "ArrowLeft did not go back to junk" });
    await browser.keys(Key.ArrowLeft);
    await browser.waitUntil(async () => (await expandedOf("junk")) === "false", { timeout: 30000, timeoutMsg: "ArrowLeft did not collapse junk" });
    const tick = await browser.$("input[aria-label='Select junk']");
    await press(tick);
    await waitDialog(browser, (text) => text.includes("1 item") && text.includes("Move to Trash"), "ticking junk showed no footer");
    await press(await browser.$("//section[@role='dialog']//button[normalize-space()='Move to Trash']"));
    await waitNotice(browser, "“junk” moved to the", "no trash notice");
    // The pointer rests on Undo at once: a notice under the pointer stays while the checks run.
    const env = { ...process.env, HOME: dirs.home, XDG_DATA_HOME: dirs.data };
    const undone = await pressNoticeButton(browser, "“junk” moved to the", "Undo", async () => {
      assert.equal(fs.existsSync(junk), false);
      assert.match(execFileSync("trash-list", [], { env, encoding: "utf8" }), new RegExp(`${junk.replace(/[.]/g, "\\.")}$`, "m"));
      // The tree lost the node and its bytes without a new scan.
      await browser.waitUntil(async () => !(await browser.$("input[aria-label='Select junk']").isExisting()), {
        timeout: 30000, timeoutMsg: "the trashed row stayed",
      });
      await waitDialog(browser, (text) => text.includes("1.2 MB") && !text.includes("4.2 MB"), "the total did not drop");
    });
    assert.ok(undone, "the notice closed before its Undo was reached");
    await browser.waitUntil(() => fs.existsSync(path.join(junk, "big.bin")), { timeout: 30000, timeoutMsg: "Undo did not put junk back" });
    assert.equal(execFileSync("trash-list", [], { env, encoding: "utf8" }).trim(), "");

    // The main menu's row starts with the drive picker.
    await browser.keys(Key.Escape);
    await browser.waitUntil(() => browser.execute(() => document.querySelector("section[role=dialog]") === null), {
      timeout: 30000, timeoutMsg: "the clean-folder dialog stayed open",
    });
    await press(await browser.$('[aria-label="Main menu"]'));
    await chooseRow(browser, "Tools");
    await chooseRow(browser, "Clean Folder or Drive…");
    await waitDialog(browser, (text) => text.includes("Choose what to analyze") && text.includes("free of"), "the drive picker showed no volumes");
    await press(await browser.$("//section[@role='dialog']//button[.//*[normalize-space()='Current folder']]"));
    await waitDialog(browser, (text) => text.includes("in " + dirs.home) && text.includes("Choose another drive"), "the current folder was not measured");

    // "Show in folder" of a folder closes the dialog and opens that folder in the tab.
    await press(await browser.$("//section[@role='dialog']//button[@aria-label='Show disk in folder']"));
    await waitShown(browser, (state) => state.crumb === "disk" && state.names.includes("junk"), "Show in folder did not open disk");
    assert.equal(await browser.execute(() => document.querySelector("section[role=dialog]") === null), true);

    // The sidebar's menu of a place opens the dialog on that place, without the picker.
    await rightClick(browser, await browser.$(`[data-section=places] .sidebar-row[data-place="local://${dirs.home}"]`));
    await chooseRow(browser, "Clean Folder…");
    await waitDialog(browser, (text) => text.includes("in " + dirs.home) && !text.includes("Choose another drive"),
      "the home place's Clean Folder… did not measure the home folder");
  });
});
