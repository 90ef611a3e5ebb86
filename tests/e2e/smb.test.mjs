// An SMB share in the real program, given only with keys and pointer actions: a private smbd with a guest
// share and gvfs with its FUSE bridge (tests/peers/smb_session.sh, which runs this file). The share is
// connected from the window's Connect Network Folder dialog, named by share and server, written to by copy
// and paste, and a Delete there, where the volume has no trash, offers to delete for good.
import { Key } from "webdriverio";
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { chooseRow, clickEntry, launch, makeTree, typeLocation, waitNotice, waitShown } from "./harness.mjs";

const SHARE_NAME = "share on 127.0.0.1";

/** The session smb_session.sh made: the server's folder, and gvfs's bus and runtime folder. */
function smbSession() {
  const { PLOVIK_SMB_SHARE_DIR: stored, PLOVIK_SMB_BUS: bus, PLOVIK_SMB_RUNTIME_DIR: runtime } = process.env;
  if (!stored || !bus || !runtime) throw new Error("this suite runs only under tests/peers/smb_session.sh");
  return { stored, bus, runtime };
}

/** The names in a folder of the server's, sorted. */
function namesIn(folder) {
  return fs.readdirSync(folder).sort();
}

/** Waits until the server's folder holds exactly `names`. */
async function waitStored(browser, folder, names, why) {
  const want = JSON.stringify([...names].sort());
  await browser.waitUntil(async () => JSON.stringify(namesIn(folder)) === want, {
    timeout: 60000, interval: 50, timeoutMsg: `${why}: the share holds ${JSON.stringify(namesIn(folder))}`,
  });
}

/** The dialog on screen whose text includes `title`. */
async function dialogTitled(browser, title) {
  const dialog = await browser.$("section[role=dialog]");
  await dialog.waitForExist({ timeout: 60000, timeoutMsg: `no dialog opened (wanted “${title}”)` });
  await browser.waitUntil(async () => (await dialog.getText()).includes(title), {
    timeout: 30000, timeoutMsg: `the dialog is not “${title}”`,
  });
  return dialog;
}

async function press(element) {
  await element.waitForClickable({ timeout: 30000 });
  await element.click();
}

/**
 * Writes a screenshot of the window (or of the whole display, the desktop's own dialogs with it) beside the
 * run's logs when PLOVIK_E2E_LOGS names a folder.
 */
async function keepScreenshot(browser, name, { wholeDisplay = false } = {}) {
  if (!process.env.PLOVIK_E2E_LOGS) return;
  fs.mkdirSync(process.env.PLOVIK_E2E_LOGS, { recursive: true });
  const file = path.join(process.env.PLOVIK_E2E_LOGS, name);
  if (wholeDisplay) execFileSync("import", ["-display", process.env.PLOVIK_DISPLAY, "-window", "root", file]);
  else await browser.saveScreenshot(file);
}

/**
 * The program's windows on the display other than its main window: top-level windows of class "plovik"
 * without a name, larger than the program's hidden helper windows, with their place on the display.
 */
function desktopDialogs() {
  const tree = execFileSync("xwininfo", ["-display", process.env.PLOVIK_DISPLAY, "-root", "-tree"], { encoding: "utf8" });
  const dialogs = [];
  for (const line of tree.split("\n")) {
    const match = /^ {5}0x[0-9a-f]+ \(has no name\): \("plovik" "Plovik"\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)$/.exec(line);
    if (match && Number(match[1]) > 100 && Number(match[2]) > 100) {
      dialogs.push({ width: Number(match[1]), height: Number(match[2]), x: Number(match[3]), y: Number(match[4]) });
    }
  }
  return dialogs;
}

/** Waits until the desktop's dialog shows over the window; answers its place. */
async function waitDesktopDialog(browser) {
  let found = [];
  await browser.waitUntil(async () => (found = desktopDialogs()).length === 1, {
    timeout: 120000, interval: 50, timeoutMsg: "the desktop's dialog for the share never showed",
  });
  return found[0];
}

/** A click of the pointer's first button at a point of the display, through the X test extension. */
function clickOnDisplay(x, y) {
  execFileSync("python3", ["-c", `
import ctypes, sys
x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
display = x11.XOpenDisplay(sys.argv[1].encode())
if not display:
    sys.exit("cannot open the display")
xtst.XTestFakeMotionEvent(display, -1, int(sys.argv[2]), int(sys.argv[3]), 0)
x11.XSync(display, 0)
xtst.XTestFakeButtonEvent(display, 1, 1, 100)
xtst.XTestFakeButtonEvent(display, 1, 0, 100)
x11.XSync(display, 0)
x11.XCloseDisplay(display)
`, process.env.PLOVIK_DISPLAY, String(x), String(y)]);
}

describe("an SMB share", () => {
  it("connects from the window under its share's name, takes a folder and a file whole, and deletes for good", async (t) => {
    const session = smbSession();
    const binary = Buffer.alloc(70000);
    for (let i = 0; i < binary.length; i++) binary[i] = (i * 31 + 7) & 0xff;
    const run = await launch(t, {
      settings: { viewMode: "list", split: true },
      env: { DBUS_SESSION_BUS_ADDRESS: session.bus, XDG_RUNTIME_DIR: session.runtime },
      prepare: (dirs) => {
        const work = path.join(dirs.fixtures, "work");
        makeTree(work, ["mixed/a.txt", "mixed/inner/", "one.txt"]);
        fs.writeFileSync(path.join(work, "mixed", "inner", "b.bin"), binary);
      },
    });
    const { browser, dirs } = run;
    const work = path.join(dirs.fixtures, "work");
    await waitShown(browser, (state) => state.crumb === "Home", "the home folder's crumb never read Home");
    await typeLocation(browser, work);
    await waitShown(browser, (state) => state.crumb === "work", "the left pane never showed work");

    // The right pane connects the share as a person does: the location's menu, the dialog, the address.
    await browser.keys([Key.Ctrl, Key.F6]);
    await waitShown(browser, (state) => state.pane === "right", "Ctrl+F6 did not go to the right pane");
    await (await browser.$("button[aria-label^='Location: ']")).click();
    await chooseRow(browser, "Connect Network Folder…");
    const dialog = await dialogTitled(browser, "Connect Network Folder");
    const input = await dialog.$("input");
    await input.waitForExist({ timeout: 30000 });
    await input.click();
    await input.addValue("smb://127.0.0.1/share");
    await browser.keys(Key.Enter);
    // The desktop's own dialog asks how to connect, over the window; the person keeps Anonymous and clicks
    // Connect with the pointer.
    const asked = await waitDesktopDialog(browser);
    await keepScreenshot(browser, "smb-share-asked.png", { wholeDisplay: true });
    clickOnDisplay(asked.x + asked.width - 60, asked.y + asked.height - 30);
    // The tab and the path bar name the share by share and server, never by the folder gvfs gives it.
    await waitShown(
      browser,
      (state) => state.pane === "right" && state.names.includes("hello.txt") && state.activeTab === SHARE_NAME &&
        state.crumb === SHARE_NAME,
      "the share's folder never showed under the share's name",
      null,
      120000,
    );
    // So does the Folders tree, whose top is the share's folder.
    await browser.waitUntil(
      async () => {
        const names = await browser.execute(() => [...document.querySelectorAll(".tree-row__name")].map((node) => node.textContent));
        return names[0] === SHARE_NAME && !names.some((name) => name.startsWith("smb-share:"));
      },
      { timeout: 30000, interval: 25, timeoutMsg: "the Folders tree does not name the share by share and server" },
    );
    await keepScreenshot(browser, "smb-share-connected.png");

    // A folder and a file, copied in the left pane and pasted into the share, arrive whole.
    for (const name of ["mixed", "one.txt"]) {
      await browser.keys([Key.Ctrl, Key.F6]);
      await waitShown(browser, (state) => state.pane === "left", "Ctrl+F6 did not go back to the left pane");
      await clickEntry(browser, name);
      await browser.keys([Key.Ctrl, "c"]);
      await waitNotice(browser, `“${name}” copied — paste with Ctrl+V`, `no copy notice for ${name}`);
      await browser.keys([Key.Ctrl, Key.F6]);
      await waitShown(browser, (state) => state.pane === "right", "Ctrl+F6 did not go to the share's pane");
      await browser.keys([Key.Ctrl, "v"]);
      await waitShown(browser, (state) => state.names.includes(name), `${name} never showed on the share`);
    }
    await waitStored(browser, session.stored, ["hello.txt", "mixed", "one.txt"], "the copies did not arrive");
    assert.deepEqual(namesIn(path.join(session.stored, "mixed")), ["a.txt", "inner"]);
    assert.deepEqual(namesIn(path.join(session.stored, "mixed", "inner")), ["b.bin"]);
    assert.equal(fs.readFileSync(path.join(session.stored, "mixed", "a.txt"), "utf8"), "mixed/a.txt\n");
    assert.ok(fs.readFileSync(path.join(session.stored, "mixed", "inner", "b.bin")).equals(binary), "b.bin arrived changed");
    assert.equal(fs.readFileSync(path.join(session.stored, "one.txt"), "utf8"), "one.txt\n");

    // A second paste of the file meets its name: the question names the share and offers no Replace, which
    // has no trash there to keep the previous version in.
    await browser.keys([Key.Ctrl, "v"]);
    const conflict = await dialogTitled(browser, "“one.txt” already exists");
    const conflictText = await conflict.getText();
    assert.match(conflictText, new RegExp(`already used in “${SHARE_NAME} › /”`), conflictText);
    assert.match(conflictText, /no trash to keep the previous version in/, conflictText);
    assert.equal(await (await conflict.$("button=Replace")).isExisting(), false, "Replace is offered where it cannot keep the old version");
    await keepScreenshot(browser, "smb-share-conflict.png");
    await press(await conflict.$("button=Skip"));
    await browser.waitUntil(async () => !(await (await browser.$("section[role=dialog]")).isExisting()), {
      timeout: 30000, timeoutMsg: "the question stayed open after Skip",
    });

    // Delete on the share, whose volume has no trash, asks once and offers to delete for good.
    await clickEntry(browser, "one.txt");
    await browser.keys(Key.Delete);
    const question = await dialogTitled(browser, "Delete permanently?");
    assert.match(await question.getText(), /This volume has no .+\. “one\.txt” will be deleted immediately\./);
    await keepScreenshot(browser, "smb-share-delete.png");
    await press(await question.$("button=Delete for good"));
    await waitStored(browser, session.stored, ["hello.txt", "mixed"], "Delete for good left the file");
    await waitShown(browser, (state) => !state.names.includes("one.txt"), "the pane still lists one.txt");
  });
});
