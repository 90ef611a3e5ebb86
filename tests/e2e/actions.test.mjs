// File actions in the real program, given only with keys and pointer actions: new folders named in place,
// renames, the trash and permanent deletes behind their confirmations, copy and paste through the desktop
// clipboard, copied details, batch rename and properties from the item menu, and the command bar.
import { Key } from "webdriverio";
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  chooseRow, clickEntry, invoke, launch, makeRoot, makeTree, notices, openMenu, pressNoticeButton, removeRoot, rightClick,
  typeLocation, waitNotice, waitShown,
} from "./harness.mjs";

const ACTIVE = "section[data-pane]:not(.pane--dimmed)";

/** The program showing `work` (made from `files`) in the list layout; `settings` are added. */
async function showFolder(t, files, { settings = {}, prepare, dirs, env = {} } = {}) {
  const run = await launch(t, {
    dirs,
    env,
    settings: { viewMode: "list", ...settings },
    prepare: (dirs) => {
      makeTree(path.join(dirs.fixtures, "work"), files);
      prepare?.(dirs);
    },
  });
  if (!run) return null;
  // The window starts on the home folder: its crumb reads "Home" once the sidebar's places arrived, and the
  // trash texts take the sidebar's trash name from then on.
  await waitShown(run.browser, (state) => state.crumb === "Home", "the home folder's crumb never read Home");
  run.work = path.join(run.dirs.fixtures, "work");
  await typeLocation(run.browser, run.work);
  await waitShown(run.browser, (state) => state.crumb === "work", "the pane never showed work");
  return run;
}

function row(browser, name, pane = ACTIVE) {
  return browser.$(`${pane} [data-file-view] [role=option][aria-label="${name}"]`);
}


/** The dialog on screen with the given title text. */
async function dialogTitled(browser, title) {
  const dialog = await browser.$("section[role=dialog]");
  await dialog.waitForExist({ timeout: 30000, timeoutMsg: `no dialog opened (wanted “${title}”)` });
  await browser.waitUntil(async () => (await dialog.getText()).includes(title), {
    timeout: 30000, timeoutMsg: `the dialog is not “${title}”: ${await dialog.getText()}`,
  });
  return dialog;
}

/** Clicks a button once it can take the click (dialogs and notices fade in). */
async function press(element) {
  await element.waitForClickable({ timeout: 30000 });
  await element.click();
}

async function waitDisk(browser, folder, names, why) {
  const want = JSON.stringify([...names].sort());
  await browser.waitUntil(() => fs.existsSync(folder) && JSON.stringify(fs.readdirSync(folder).sort()) === want, {
    timeout: 30000, timeoutMsg: `${why}; on disk: ${fs.existsSync(folder) ? JSON.stringify(fs.readdirSync(folder)) : "nothing"}`,
  });
}

/** Runs a program against the test's X display and answers its output. */
function onDisplay(program, args, input) {
  return execFileSync(program, args, { env: { ...process.env, DISPLAY: process.env.PLOVIK_DISPLAY }, input, encoding: "utf8", timeout: 30000 });
}

/** Puts `text` on the CLIPBOARD selection as `type` with xclip, which serves it until the test ends. */
async function offerClipboard(t, browser, type, text) {
  const child = spawn("xclip", ["-quiet", "-selection", "clipboard", "-t", type, "-i"], {
    env: { ...process.env, DISPLAY: process.env.PLOVIK_DISPLAY },
    stdio: ["pipe", "ignore", "ignore"],
  });
  t.after(() => {
    if (child.exitCode === null) child.kill();
  });
  child.stdin.end(text);
  // xclip owns the clipboard only once it has read its input; a paste before that finds nothing.
  const offered = () => {
    try {
      return onDisplay("xclip", ["-selection", "clipboard", "-t", type, "-o"]) === text;
    } catch {
      return false;
    }
  };
  await browser.waitUntil(async () => offered(), { timeout: 30000, timeoutMsg: "the other program never offered its clipboard" });
}

/** The trash-cli view of the home Trash: one "date time path" line per item. */
function trashList(dirs) {
  return execFileSync("trash-list", [], {
    env: { ...process.env, HOME: dirs.home, XDG_DATA_HOME: dirs.data },
    encoding: "utf8",
  });
}

/** Selects an entry, opens its name field with F2, types `name` over the whole name and presses Enter. */
async function renameInPlace(browser, entry, name) {
  await clickEntry(browser, entry);
  await browser.keys(Key.F2);
  await (await browser.$(`textarea[aria-label="Rename ${entry}"]`)).waitForExist({ timeout: 30000 });
  await browser.keys([Key.Ctrl, "a"]);
  await browser.keys([...name]);
  await browser.keys(Key.Enter);
}

/** Makes a new folder beside a.txt with Ctrl+Shift+N and types `text` as its whole name, then Enter. */
async function newFolderNamed(browser, text) {
  await clickEntry(browser, "a.txt");
  await browser.keys([Key.Ctrl, Key.Shift, "N"]);
  const field = await browser.$('textarea[aria-label="Rename Untitled Folder"]');
  await field.waitForExist({ timeout: 30000, timeoutMsg: "no name field on the new folder" });
  await browser.keys([Key.Ctrl, "a"]);
  await browser.keys([...text]);
  await browser.keys(Key.Enter);
}

describe("new folders and renames", () => {
  it("names new folders Untitled Folder 2 and 3 beside Untitled Folder", async (t) => {
    const run = await showFolder(t, ["Untitled Folder/", "untitled folder 2/"]);
    if (!run) return;
    const { browser, work } = run;
    for (const expected of ["Untitled Folder 2", "Untitled Folder 3"]) {
      await clickEntry(browser, "Untitled Folder");
      await browser.keys([Key.Ctrl, Key.Shift, "N"]);
      const field = await browser.$(`textarea[aria-label="Rename ${expected}"]`);
      await field.waitForExist({ timeout: 30000, timeoutMsg: `the new folder was not ${expected} in a name field` });
      await browser.keys(Key.Escape);
      await field.waitForExist({ reverse: true, timeout: 30000 });
    }
    await waitDisk(browser, work, ["Untitled Folder", "untitled folder 2", "Untitled Folder 2", "Untitled Folder 3"],
      "the new folders are not on disk");
  });

  it("makes nested folders from a new folder's typed path and shows the last one selected", async (t) => {
    const run = await showFolder(t, ["a.txt"]);
    if (!run) return;
    const { browser, work } = run;
    await newFolderNamed(browser, "2024/Trips/Rome");
    await waitShown(browser, (state) => state.crumb === "Trips" && state.names.includes("Rome"), "Trips was not shown");
    await browser.waitUntil(async () => (await (await row(browser, "Rome")).getAttribute("aria-selected")) === "true", {
      timeout: 30000, timeoutMsg: "Rome was not selected",
    });
    assert.deepEqual(fs.readdirSync(work).sort(), ["2024", "a.txt"]);
    assert.ok(fs.statSync(path.join(work, "2024/Trips/Rome")).isDirectory());
  });

  it("tells a refused folder path in plain words, with the path as the user sees it", async (t) => {
    const run = await showFolder(t, ["a.txt"]);
    if (!run) return;
    const { browser, work } = run;
    // A folder path through a file: the file system refuses it.
    await newFolderNamed(browser, "a.txt/inner");
    let shown = [];
    await browser.waitUntil(async () => (shown = await notices(browser)).length > 0, {
      timeout: 30000, timeoutMsg: "the refusal was not shown",
    });
    for (const text of shown) {
      assert.ok(!text.includes("Something went wrong"), `an ordinary refusal was shown as a fault: ${text}`);
      assert.ok(!text.includes("local://"), `the notice showed a location, not a path: ${text}`);
    }
    assert.equal(fs.readFileSync(path.join(work, "a.txt"), "utf8"), "a.txt\n", "the file was touched");
    assert.ok(!fs.existsSync(path.join(work, "a.txt", "inner")));
  });

  it("refuses a slash in a folder's new name and keeps backslashes and colons of a file's", async (t) => {
    const run = await showFolder(t, ["folder/", "file.txt"]);
    if (!run) return;
    const { browser, work } = run;
    await renameInPlace(browser, "folder", "a/b");
    await waitNotice(browser, "A name cannot contain “/”", "the slash was not refused");
    assert.deepEqual(fs.readdirSync(work).sort(), ["file.txt", "folder"]);

    await renameInPlace(browser, "file.txt", "a\\b:c");
    await waitDisk(browser, work, ["a\\b:c", "folder"], "the file does not have the typed name");
  });
});

describe("trash and delete", () => {
  it("asks before moving to the Trash, lists the item in the desktop Trash, and Undo puts it back", async (t) => {
    const run = await showFolder(t, ["a.txt", "b.txt"], { settings: { confirmTrash: true } });
    if (!run) return;
    const { browser, work, dirs } = run;
    await clickEntry(browser, "a.txt");
    await browser.keys(Key.Delete);
    const dialog = await dialogTitled(browser, "Move to Recycle Bin?");
    assert.match(await dialog.getText(), /Move “a\.txt” to the Recycle Bin\?/);
    await press(await dialog.$("button=Move to Recycle Bin"));
    await waitDisk(browser, work, ["b.txt"], "a.txt stayed");
    assert.match(trashList(dirs), new RegExp(`${path.join(work, "a.txt").replace(/[.]/g, "\\.")}$`, "m"));
    await waitNotice(browser, "“a.txt” moved to the Recycle Bin", "no trash notice");
    assert.ok(await pressNoticeButton(browser, "“a.txt” moved to the Recycle Bin", "Undo"), "the notice closed before its Undo was reached");
    await waitDisk(browser, work, ["a.txt", "b.txt"], "Undo did not put a.txt back");
    assert.equal(trashList(dirs).trim(), "");
  });

  it("restores an item from the Recycle Bin's menu to where it was", async (t) => {
    const run = await showFolder(t, ["a.txt", "b.txt"]);
    if (!run) return;
    const { browser, work, dirs } = run;
    await clickEntry(browser, "a.txt");
    await browser.keys(Key.Delete);
    await waitDisk(browser, work, ["b.txt"], "a.txt stayed");
    // The file leaves the folder before the command answers; the answer shows the notice and gives the focus
    // back to the list, which would close a location field opened before it.
    await waitNotice(browser, "“a.txt” moved to the Recycle Bin", "no trash notice");
    await typeLocation(browser, "recycle-bin:///");
    await waitShown(browser, (state) => state.names.includes("a.txt"), "a.txt is not in the Recycle Bin");
    await rightClick(browser, await row(browser, "a.txt"));
    await chooseRow(browser, "Restore");
    await waitDisk(browser, work, ["a.txt", "b.txt"], "Restore did not put a.txt back");
    assert.equal(trashList(dirs).trim(), "");
  });

  it("names the top of the local tree File System and shows the free space of the shown folder", async (t) => {
    const run = await showFolder(t, ["a.txt"]);
    if (!run) return;
    const { browser } = run;
    const statusText = () => browser.execute(() => document.querySelector("section[data-pane]:not(.pane--dimmed) .status-bar__text")?.textContent ?? "");
    await browser.waitUntil(async () => (await statusText()).includes("Free space: "), {
      timeout: 30000, timeoutMsg: "the status bar shows no free space",
    });
    await typeLocation(browser, "/");
    await waitShown(browser, (state) => state.crumb === "File System", "the crumb of / is not File System");
  });

  it("deletes for good after its confirmation, leaving nothing in the Trash", async (t) => {
    const run = await showFolder(t, ["a.txt", "b.txt"]);
    if (!run) return;
    const { browser, work, dirs } = run;
    await clickEntry(browser, "a.txt");
    await browser.keys([Key.Shift, Key.Delete]);
    const dialog = await dialogTitled(browser, "Delete permanently?");
    assert.match(await dialog.getText(), /“a\.txt” will be deleted immediately\. This cannot be undone\./);
    await press(await dialog.$("button=Delete"));
    await waitDisk(browser, work, ["b.txt"], "a.txt was not deleted");
    assert.equal(trashList(dirs).trim(), "");
  });
  it("offers to delete for good where the volume has no usable trash, and records only the delete", async (t) => {
    const volume = { mounted: null };
    const given = makeRoot();
    const run = await showFolder(t, ["volume/"], {
      dirs: given,
      prepare: (dirs) => {
        const folder = path.join(dirs.fixtures, "work", "volume");
        try {
          execFileSync("mount", ["-t", "tmpfs", "-o", "size=8m", "plovik-e2e-no-trash", folder], { stdio: "ignore" });
          volume.mounted = folder;
        } catch {
          // Without the right to mount, the test fails below.
          return;
        }
        // A file where the user's trash folder of the volume would be made: no trash can be used there.
        fs.writeFileSync(path.join(folder, `.Trash-${process.getuid()}`), "not a folder\n");
        fs.writeFileSync(path.join(folder, "a.txt"), "a\n");
      },
    });
    // Runs after the program has stopped (hooks run in the order they were added).
    t.after(() => {
      if (volume.mounted) execFileSync("umount", [volume.mounted]);
      removeRoot(given);
    });
    if (!run) return;
    assert.ok(volume.mounted, "mounting a tmpfs needs root");
    const { browser } = run;
    await typeLocation(browser, volume.mounted);
    await waitShown(browser, (state) => state.crumb === "volume" && state.names.includes("a.txt"), "the pane never showed the volume");
    const before = await invoke(browser, "operation_history");
    await clickEntry(browser, "a.txt");
    await browser.keys(Key.Delete);
    const dialog = await dialogTitled(browser, "Delete permanently?");
    assert.match(await dialog.getText(), /This volume has no Recycle Bin\. “a\.txt” will be deleted immediately\./);
    // The question stands: nothing is recorded of the trash that could not be made.
    assert.equal((await invoke(browser, "operation_history")).length, before.length);
    await press(await dialog.$("button=Delete for good"));
    await waitDisk(browser, volume.mounted, [`.Trash-${process.getuid()}`], "a.txt was not deleted");
    let history = [];
    await browser.waitUntil(async () => {
      history = await invoke(browser, "operation_history");
      return history.length > before.length && !["queued", "running"].includes(history[0].status);
    }, { timeout: 30000, interval: 100, timeoutMsg: "the delete for good never ended in the history" });
    assert.deepEqual(history.slice(0, history.length - before.length).map((record) => [record.label, record.status]),
      [["Deleting “a.txt”", "complete"]]);
  });
});

describe("clipboard", () => {
  /** Both panes, the left on `work/from`, the right on `work/to`. */
  async function twoPanes(t, files, options = {}) {
    const run = await showFolder(t, files, {
      settings: { split: true },
      ...options,
    });
    if (!run) return null;
    const { browser, work } = run;
    await clickEntry(browser, "to");
    await browser.keys([Key.Alt, Key.ArrowDown]);
    await waitShown(browser, (state) => state.crumb === "to", "the left pane never showed to");
    await browser.keys([Key.Ctrl, Key.F6]);
    await typeLocation(browser, path.join(work, "from"));
    await waitShown(browser, (state) => state.crumb === "from", "the right pane never showed from");
    return run;
  }

  it("copies in one pane and pastes in the other; a conflict offers Keep Both", async (t) => {
    const run = await twoPanes(t, ["from/a.txt", "to/"]);
    if (!run) return;
    const { browser, work } = run;
    await clickEntry(browser, "a.txt");
    await browser.keys([Key.Ctrl, "c"]);
    await waitNotice(browser, "“a.txt” copied — paste with Ctrl+V", "no copy notice");
    const targets = onDisplay("xclip", ["-selection", "clipboard", "-t", "TARGETS", "-o"]);
    assert.match(targets, /^text\/uri-list$/m);
    const uris = onDisplay("xclip", ["-selection", "clipboard", "-t", "text/uri-list", "-o"]);
    assert.match(uris, new RegExp(`file://${path.join(work, "from", "a.txt").replace(/[.]/g, "\\.")}`));

    await browser.keys([Key.Ctrl, Key.F6]);
    await browser.keys([Key.Ctrl, "v"]);
    await waitDisk(browser, path.join(work, "to"), ["a.txt"], "the paste made no copy");
    await browser.keys([Key.Ctrl, "v"]);
    const dialog = await browser.$("section[role=dialog]");
    await dialog.waitForExist({ timeout: 30000, timeoutMsg: "the second paste asked nothing" });
    await press(await dialog.$("button=Keep Both"));
    await waitDisk(browser, path.join(work, "to"), ["a.txt", "a (copy).txt"], "Keep Both did not add a copy");
  });

  it("merges a folder that keeps its colliding file, and tells it as news, not as a failure", async (t) => {
    const run = await twoPanes(t, ["from/m/x.txt", "from/m/y.txt", "to/m/x.txt"], {
      prepare: (dirs) => fs.writeFileSync(path.join(dirs.fixtures, "work", "to", "m", "x.txt"), "kept\n"),
    });
    if (!run) return;
    const { browser, work } = run;
    await clickEntry(browser, "m");
    await browser.keys([Key.Ctrl, "c"]);
    await waitNotice(browser, "“m” copied — paste with Ctrl+V", "no copy notice");
    await browser.keys([Key.Ctrl, Key.F6]);
    await browser.keys([Key.Ctrl, "v"]);
    const dialog = await browser.$("section[role=dialog]");
    await dialog.waitForExist({ timeout: 30000, timeoutMsg: "the paste asked nothing about m" });
    await press(await dialog.$("button=Compare entries and choose individually"));
    const choice = await dialog.$('select[aria-label="Conflict choice for m"]');
    await choice.waitForExist({ timeout: 30000, timeoutMsg: "no choice for m" });
    await choice.selectByAttribute("value", "merge");
    await press(await dialog.$("button=Apply choices"));
    await waitDisk(browser, path.join(work, "to", "m"), ["x.txt", "y.txt"], "the merge did not add y.txt");
    assert.equal(fs.readFileSync(path.join(work, "to", "m", "x.txt"), "utf8"), "kept\n", "the merge touched the existing x.txt");
    await waitNotice(browser, "Merge preserved 1 colliding entries.", "the merge said nothing of the kept entry");
    const shown = await notices(browser);
    assert.ok(!shown.some((text) => /could not be processed/.test(text)), `the merge was shown as a failure: ${JSON.stringify(shown)}`);
  });

  it("a copy cancelled from the transfers panel is shown as no failure", async (t) => {
    const run = await twoPanes(t, ["to/", "from/a.txt"], {
      prepare: (dirs) => {
        // Enough small files that the copy runs for seconds under the sanitizers.
        execFileSync("python3", ["-c", "import os, sys\nos.makedirs(sys.argv[1])\nfor i in range(20000):\n    open(os.path.join(sys.argv[1], 'f-%06d' % i), 'wb').write(b'x' * 100)",
          path.join(dirs.fixtures, "work", "from", "many")]);
      },
    });
    if (!run) return;
    const { browser, work } = run;
    await clickEntry(browser, "many");
    await browser.keys([Key.Ctrl, "c"]);
    await waitNotice(browser, "“many” copied — paste with Ctrl+V", "no copy notice");
    await browser.keys([Key.Ctrl, Key.F6]);
    await browser.keys([Key.Ctrl, "v"]);
    const panel = await browser.$("section[aria-label=Transfers]");
    await panel.waitForDisplayed({ timeout: 30000, timeoutMsg: "the panel never showed the copy" });
    await press(await panel.$("button[aria-label^='Cancel ']"));
    await panel.waitForExist({ reverse: true, timeout: 30000, timeoutMsg: "the panel stayed after the cancel" });
    const history = await browser.execute(() => window.__PLOVIK_IPC__.invoke("operation_history", {}));
    assert.equal(history[0].status, "cancelled", JSON.stringify(history[0]).slice(0, 300));
    // A later paste waits for the cancelled run's turn to end: once its copy shows, the cancel's answer
    // has been taken in by the window.
    await browser.keys([Key.Ctrl, Key.F6]);
    await clickEntry(browser, "a.txt");
    await browser.keys([Key.Ctrl, "c"]);
    await waitNotice(browser, "“a.txt” copied — paste with Ctrl+V", "no copy notice for a.txt");
    await browser.keys([Key.Ctrl, Key.F6]);
    await browser.keys([Key.Ctrl, "v"]);
    await waitShown(browser, (state) => state.names.includes("a.txt"), "the second paste never showed a.txt");
    const shown = await notices(browser);
    assert.ok(!shown.some((text) => /could not be processed|Operation cancelled/.test(text)), `the cancel was shown as a failure: ${JSON.stringify(shown)}`);
  });

  it("pastes a file list that another program put on the clipboard", async (t) => {
    const run = await showFolder(t, ["to/"], {
      prepare: (dirs) => makeTree(path.join(dirs.fixtures, "elsewhere"), ["b.txt"]),
    });
    if (!run) return;
    const { browser, work, dirs } = run;
    await offerClipboard(t, browser, "x-special/gnome-copied-files", `copy\nfile://${path.join(dirs.fixtures, "elsewhere", "b.txt")}`);
    await clickEntry(browser, "to");
    await browser.keys([Key.Alt, Key.ArrowDown]);
    await waitShown(browser, (state) => state.crumb === "to", "the pane never showed to");
    await browser.keys([Key.Ctrl, "v"]);
    await waitDisk(browser, path.join(work, "to"), ["b.txt"], "the other program's file was not pasted");
    assert.ok(fs.existsSync(path.join(dirs.fixtures, "elsewhere", "b.txt")), "a copy took the source away");
  });

  it("asks about extended attributes a ramfs folder cannot keep, and Skip copies nothing", async (t) => {
    const ramfs = { mounted: null };
    const given = makeRoot();
    const run = await twoPanes(t, ["from/a.txt", "to/"], {
      dirs: given,
      prepare: (dirs) => {
        const to = path.join(dirs.fixtures, "work", "to");
        try {
          execFileSync("mount", ["-t", "ramfs", "ramfs", to], { stdio: "ignore" });
          ramfs.mounted = to;
        } catch {
          // Without the right to mount, the test is skipped below.
        }
        execFileSync("python3", ["-c", "import os, sys; os.setxattr(sys.argv[1], 'user.note', b'kept')",
          path.join(dirs.fixtures, "work", "from", "a.txt")]);
      },
    });
    // Runs after the program has stopped (hooks run in the order they were added).
    t.after(() => {
      if (ramfs.mounted) execFileSync("umount", [ramfs.mounted]);
      removeRoot(given);
    });
    if (!run) return;
    assert.ok(ramfs.mounted, "mounting a ramfs needs root");
    const { browser, work } = run;
    await clickEntry(browser, "a.txt");
    await browser.keys([Key.Ctrl, "c"]);
    await browser.keys([Key.Ctrl, Key.F6]);
    await browser.keys([Key.Ctrl, "v"]);
    const dialog = await browser.$("section[role=dialog]");
    await dialog.waitForExist({ timeout: 30000, timeoutMsg: "the paste asked nothing about the attributes" });
    await press(await dialog.$("button=Skip"));
    await dialog.waitForExist({ reverse: true, timeout: 30000 });
    // Only an ended paste proves by an empty folder that it copied nothing.
    let history = [];
    await browser.waitUntil(async () => {
      history = await invoke(browser, "operation_history");
      return history.length > 0 && !["queued", "running"].includes(history[0].status);
    }, { timeout: 30000, interval: 100, timeoutMsg: "the skipped paste never ended" });
    assert.deepEqual(fs.readdirSync(path.join(work, "to")), [], JSON.stringify(history[0]).slice(0, 300));
  });

  it("copies a spreadsheet row of file details with a formula-looking name made safe", async (t) => {
    const run = await showFolder(t, ["=SUM(A1).txt"]);
    if (!run) return;
    const { browser } = run;
    await clickEntry(browser, "=SUM(A1).txt");
    await rightClick(browser, await row(browser, "=SUM(A1).txt"));
    await openMenu(browser);
    await chooseRow(browser, "Copy Details");
    await chooseRow(browser, "File Details (TSV)");
    await waitNotice(browser, "Copied file details for 1 item", "no copied notice");
    const text = onDisplay("xclip", ["-selection", "clipboard", "-o"]);
    const [header, line] = text.split("\n");
    assert.equal(header, "Name\tType\tSize (bytes)\tModified\tPath");
    assert.equal(line.split("\t")[0], "'=SUM(A1).txt");
  });

  it("names a copied item that was gone before the paste, and pastes the others", async (t) => {
    const run = await twoPanes(t, ["from/a.txt", "from/b.txt", "from/c.txt", "to/"]);
    if (!run) return;
    const { browser, work } = run;
    await clickEntry(browser, "a.txt");
    await browser.keys([Key.Ctrl, "a"]);
    await browser.keys([Key.Ctrl, "c"]);
    await waitNotice(browser, "copied — paste with Ctrl+V", "no copy notice");
    fs.rmSync(path.join(work, "from", "b.txt"));
    await browser.keys([Key.Ctrl, Key.F6]);
    await browser.keys([Key.Ctrl, "v"]);
    await waitDisk(browser, path.join(work, "to"), ["a.txt", "c.txt"], "the paste did not copy the two items still there");
    await waitNotice(browser, `${path.join(work, "from", "b.txt")} is no longer available`, "the paste did not name the gone item");
  });
});

describe("menus and dialogs", () => {
  it("batch renames 300 files from the item menu with a number rule, and Undo restores them", async (t) => {
    const names = Array.from({ length: 300 }, (_, index) => `file-${String(index).padStart(3, "0")}.txt`);
    const run = await showFolder(t, names);
    if (!run) return;
    const { browser, work } = run;
    await waitShown(browser, (state) => state.setSize === 300, "the 300 files were not listed");
    await clickEntry(browser, names[0]);
    await browser.keys([Key.Ctrl, "a"]);
    await rightClick(browser, await row(browser, names[0]));
    await openMenu(browser);
    await chooseRow(browser, "Batch Rename…");
    const dialog = await browser.$("section[role=dialog]");
    await dialog.waitForExist({ timeout: 30000, timeoutMsg: "no batch rename dialog" });
    // A rule that numbers the names: choose the "number" kind in the first rule.
    await press(await dialog.$("button=Add rule"));
    await chooseRow(browser, "Number");
    const apply = await dialog.$("button=Rename 300 items");
    await browser.waitUntil(async () => (await apply.isExisting()) && (await apply.isEnabled()), {
      timeout: 30000, timeoutMsg: "the dialog never offered to rename 300 items",
    });
    await press(apply);
    await dialog.waitForExist({ reverse: true, timeout: 30000 });
    await browser.waitUntil(() => fs.readdirSync(work).sort().join() !== [...names].sort().join(), {
      timeout: 30000, timeoutMsg: "no file was renamed",
    });
    await browser.keys([Key.Ctrl, "z"]);
    await waitDisk(browser, work, names, "Undo did not restore the names");
  });

  it("shows Type, Size and Location of a local file, and clearing Others Read makes it 640", async (t) => {
    const run = await showFolder(t, ["a.txt"]);
    if (!run) return;
    const { browser } = run;
    const file = path.join(run.work, "a.txt");
    fs.chmodSync(file, 0o644);
    const mode = () => execFileSync("stat", ["-c", "%a", file], { encoding: "utf8" }).trim();
    assert.equal(mode(), "644");
    await clickEntry(browser, "a.txt");
    await rightClick(browser, await row(browser, "a.txt"));
    await openMenu(browser);
    await chooseRow(browser, "Properties");
    const dialog = await dialogTitled(browser, "a.txt Properties");
    await browser.waitUntil(async () => /\(6 bytes\)/.test(await dialog.getText()), { timeout: 30000, timeoutMsg: "no size" });
    const text = await dialog.getText();
    for (const label of ["Type", "Size", "Location"]) assert.match(text, new RegExp(label));
    const tab = await browser.$("section[role=dialog] [role=tab][id$='-tab-permissions']");
    await tab.waitForExist({ timeout: 30000, timeoutMsg: "no Permissions tab" });
    await press(tab);
    const othersRead = await dialog.$("input[aria-label='Others Read']");
    await othersRead.waitForExist({ timeout: 30000, timeoutMsg: "no Others Read box" });
    assert.equal(await othersRead.isSelected(), true);
    await othersRead.click();
    await browser.waitUntil(() => mode() === "640", { timeout: 30000, timeoutMsg: `the mode stayed ${mode()}` });
    await browser.waitUntil(async () => !(await othersRead.isSelected()), { timeout: 30000, timeoutMsg: "the box stayed ticked" });
  });

  it("explains the command bar at This computer and keeps a menu near the right edge inside the window", async (t) => {
    const run = await showFolder(t, ["a.txt"]);
    if (!run) return;
    const { browser } = run;
    await typeLocation(browser, "computer:///");
    await waitShown(browser, (state) => state.crumb !== "work", "This computer was not shown");
    for (const name of ["New", "Paste"]) {
      const button = await browser.$(`${ACTIVE} [role=toolbar] button[aria-label="${name}"]`);
      await button.waitForExist({ timeout: 30000, timeoutMsg: `no ${name} button` });
      // Read afresh each time: the bar may draw its buttons again for the new location.
      const description = () => browser.execute((selector) => {
        const node = document.querySelector(selector);
        const id = node?.getAttribute("aria-describedby");
        return id ? (document.getElementById(id)?.textContent ?? "") : (node?.getAttribute("title") ?? "");
      }, `${ACTIVE} [role=toolbar] button[aria-label="${name}"]`);
      // The crumb can name This computer a moment before the command bar follows it.
      const explained = /: open a drive or folder first$/;
      await browser.waitUntil(async () => explained.test(await description()), { timeout: 30000 }).catch(() => {});
      const shown = await description();
      assert.match(shown, explained, `${name}: ${shown}`);
    }

    await typeLocation(browser, run.work);
    await waitShown(browser, (state) => state.crumb === "work", "work was not shown again");
    const view = await browser.$(`${ACTIVE} [data-file-view]`);
    const width = await browser.execute(() => window.innerWidth);
    // The view's own area: it ends a few pixels before the window's edge, and its vertical scroll bar (always
    // shown) ends it sooner; a click on the scroll bar is not a click in the view. The click is as near the
    // edge as the view's area allows.
    const viewRect = await browser.execute((node) => {
      const box = node.getBoundingClientRect().toJSON();
      return { ...box, right: box.left + node.clientLeft + node.clientWidth };
    }, view);
    const x = Math.min(width - 10, Math.floor(viewRect.right) - 2);
    await rightClick(browser, view, { x: x - viewRect.left, y: viewRect.height - 20 });
    const menu = await openMenu(browser);
    // The menu's drawn box holds its rows.
    const box = await browser.execute((node) => node.parentElement.getBoundingClientRect().toJSON(), menu);
    assert.equal(Math.round(width - box.right), 6);
    // A submenu row's submenu opens to the left of its row, ending 2 px before it.
    await chooseRow(browser, "View");
    await browser.waitUntil(async () => (await browser.$$("[role=menu]")).length === 2, { timeout: 30000, timeoutMsg: "no submenu" });
    const boxes = await browser.execute(() =>
      [...document.querySelectorAll("[role=menu]")].map((node) => node.parentElement.getBoundingClientRect().toJSON()));
    const rowLeft = await browser.execute(() => document.querySelector("[data-e2e-choice]").getBoundingClientRect().left);
    assert.ok(boxes[1].left < boxes[0].left, JSON.stringify(boxes));
    assert.equal(Math.round(rowLeft - boxes[1].right), 2, JSON.stringify({ rowLeft, boxes }));
  });
});

/** The names of a folder as bytes, each byte one character (so "caf\xe9" stays "caf\xe9"), sorted. */
function rawNames(folder) {
  return fs.readdirSync(folder, { encoding: "buffer" }).map((name) => name.toString("latin1")).sort();
}

describe("outside terminal", () => {
  it("opens the system's terminal in a folder from its menu, and in the tab's folder from the background's", async (t) => {
    // A recording terminal first on the program's PATH: each start writes its folder and arguments.
    const dirs = makeRoot();
    const bin = path.join(dirs.root, "bin");
    const record = path.join(dirs.root, "terminal-record");
    fs.mkdirSync(bin);
    fs.writeFileSync(path.join(bin, "x-terminal-emulator"),
      `#!/bin/sh\nprintf '%s\\n' "$(pwd)" "$@" > '${record}.tmp'\n/bin/mv '${record}.tmp' '${record}'\n`, { mode: 0o755 });
    const run = await showFolder(t, ["inner/", "a.txt"], {
      dirs, env: { PATH: `${bin}:${process.env.PATH}` },
    });
    // Runs after the program has stopped (hooks run in the order they were added).
    t.after(() => removeRoot(dirs));
    if (!run) return;
    const { browser, work } = run;
    const started = async (why) => {
      await browser.waitUntil(() => fs.existsSync(record), { timeout: 30000, timeoutMsg: why });
      const lines = fs.readFileSync(record, "utf8");
      fs.rmSync(record);
      return lines;
    };

    await rightClick(browser, await row(browser, "inner"));
    await chooseRow(browser, "Open in Terminal");
    assert.equal(await started("no terminal started for inner"), `${path.join(work, "inner")}\n`);

    const view = await browser.$(`${ACTIVE} [data-file-view]`);
    const viewRect = await browser.execute((node) => node.getBoundingClientRect().toJSON(), view);
    await rightClick(browser, view, { x: 40, y: viewRect.height - 20 });
    await chooseRow(browser, "Open in Terminal");
    assert.equal(await started("no terminal started for the tab's folder"), `${work}\n`);
  });
});

describe("names that are not valid UTF-8", () => {
  it("copies, renames and trashes items whose shown names are their own, and refuses a shown name two items share", async (t) => {
    const run = await showFolder(t, ["from/plain.txt", "to/"], {
      settings: { split: true, confirmTrash: true },
      prepare: (dirs) => {
        const from = path.join(dirs.fixtures, "work", "from");
        const raw = (name) => Buffer.from(`${from}/${name}`, "latin1");
        fs.writeFileSync(raw("caf\xe9.txt"), "a latin-1 name\n");
        fs.mkdirSync(raw("dir\xff"));
        fs.writeFileSync(raw("dir\xff/inner.txt"), "inner\n");
        fs.writeFileSync(raw("a\xfe.txt"), "fe\n");
        fs.writeFileSync(raw("a\xff.txt"), "ff\n");
      },
    });
    if (!run) return;
    const { browser, work, dirs } = run;
    const from = path.join(work, "from");
    const to = path.join(work, "to");
    await clickEntry(browser, "to");
    await browser.keys([Key.Alt, Key.ArrowDown]);
    await waitShown(browser, (state) => state.crumb === "to", "the left pane never showed to");
    await browser.keys([Key.Ctrl, Key.F6]);
    await typeLocation(browser, from);
    await waitShown(browser, (state) => state.names.filter((name) => name === "a\uFFFD.txt").length === 2 &&
      state.names.includes("caf\uFFFD.txt") && state.names.includes("dir\uFFFD"), "the right pane never showed from");

    // Copied into the other pane: the copies get the names as shown.
    for (const [name, listed] of [["caf\uFFFD.txt", ["caf\uFFFD.txt"]], ["dir\uFFFD", ["caf\uFFFD.txt", "dir\uFFFD"]]]) {
      await clickEntry(browser, name);
      await browser.keys([Key.Ctrl, "c"]);
      await waitNotice(browser, `“${name}” copied — paste with Ctrl+V`, `no copy notice for ${name}`);
      await browser.keys([Key.Ctrl, Key.F6]);
      await browser.keys([Key.Ctrl, "v"]);
      await waitDisk(browser, to, listed, `${name} was not copied`);
      await browser.keys([Key.Ctrl, Key.F6]);
    }
    assert.equal(fs.readFileSync(path.join(to, "caf\uFFFD.txt"), "utf8"), "a latin-1 name\n");
    assert.equal(fs.readFileSync(path.join(to, "dir\uFFFD", "inner.txt"), "utf8"), "inner\n");

    // Renamed in place, and trashed under its real name.
    await renameInPlace(browser, "caf\uFFFD.txt", "cafe.txt");
    await browser.waitUntil(() => rawNames(from).includes("cafe.txt"), {
      timeout: 30000, timeoutMsg: `caf\\xE9.txt was not renamed; on disk: ${JSON.stringify(rawNames(from))}`,
    });
    assert.equal(fs.readFileSync(path.join(from, "cafe.txt"), "utf8"), "a latin-1 name\n");
    await clickEntry(browser, "dir\uFFFD");
    await browser.keys(Key.Delete);
    await press(await (await dialogTitled(browser, "Move to Recycle Bin?")).$("button=Move to Recycle Bin"));
    await browser.waitUntil(() => !rawNames(from).includes("dir\xff"), { timeout: 30000, timeoutMsg: "dir\\xFF stayed" });
    assert.deepEqual(rawNames(path.join(dirs.data, "Trash", "files")), ["dir\xff"]);

    // Two items shown alike: neither is touched, and the notice says which they are and what resolves it.
    await clickEntry(browser, "a\uFFFD.txt");
    await browser.keys(Key.Delete);
    await press(await (await dialogTitled(browser, "Move to Recycle Bin?")).$("button=Move to Recycle Bin"));
    await waitNotice(browser, "2 items in its folder are shown as a\uFFFD.txt (a\\xFE.txt, a\\xFF.txt) and cannot be told " +
      "apart; rename one of them (for example in a terminal) to use it here", "the shared name was not refused");
    assert.deepEqual(rawNames(from), ["a\xfe.txt", "a\xff.txt", "cafe.txt", "plain.txt"]);
  });
});
