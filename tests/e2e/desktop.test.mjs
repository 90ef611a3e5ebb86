// Opening with the desktop's applications in the real program, given only with keys and pointer actions:
// Enter on a text file starts its default application, and the item menu's Open With lists the fixture
// applications with their icons and starts the one clicked on the file; Enter on a shortcut that the item
// menu's Create Shortcut made opens what it points at. The applications are recorders in the program's own
// XDG folders; each process they start leaves a file naming itself and its arguments. The item menu's
// Desktop rows ask the desktop's file manager (a stand-in on a private session bus) to show the item and
// its properties.
import { Key } from "webdriverio";
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { chooseRow, clickEntry, launch, makeTree, openMenu, pause, rightClick, stopPids, typeLocation, waitShown } from "./harness.mjs";

const ACTIVE = "section[data-pane]:not(.pane--dimmed)";

/** A recorder application `id` named `name`: each process leaves "<pid>.rec" with its id and arguments. */
function writeRecorder(dirs, records, id, name, icon = null) {
  const exec =
    `/bin/sh -c '{ echo "$0"; for a in "$@"; do echo "$a"; done; } > ${records}/$$.tmp; ` +
    `mv ${records}/$$.tmp ${records}/$$.rec' ${id} %F`;
  const lines = ["[Desktop Entry]", "Type=Application", `Name=${name}`, `Exec=${exec}`];
  if (icon) lines.push(`Icon=${icon}`);
  fs.writeFileSync(path.join(dirs.data, "applications", id), `${lines.join("\n")}\n`);
}

/** The fixture desktop: two recorders for plain text, the first its default, and an icon theme. */
function prepareDesktop(dirs) {
  const records = path.join(dirs.root, "records");
  fs.mkdirSync(records);
  fs.mkdirSync(path.join(dirs.data, "applications"), { recursive: true });
  writeRecorder(dirs, records, "plovik-rec.desktop", "Plovik Recorder", "plovik-test-rec");
  writeRecorder(dirs, records, "plovik-other.desktop", "Plovik Other Recorder");
  fs.writeFileSync(
    path.join(dirs.config, "mimeapps.list"),
    "[Default Applications]\ntext/plain=plovik-rec.desktop\n" +
      "[Added Associations]\ntext/plain=plovik-rec.desktop;plovik-other.desktop;\n",
  );
  // The icon comes from the program's own data folder, so no installed theme stands in for it.
  const icons = path.join(dirs.data, "icons", "hicolor", "scalable", "apps");
  fs.mkdirSync(icons, { recursive: true });
  fs.writeFileSync(
    path.join(icons, "plovik-test-rec.svg"),
    '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect width="16" height="16" fill="#36c"/></svg>\n',
  );
  fs.writeFileSync(
    path.join(dirs.data, "icons", "hicolor", "index.theme"),
    "[Icon Theme]\nName=Hicolor\nDirectories=scalable/apps\n\n[scalable/apps]\nSize=64\nMinSize=8\nMaxSize=512\nType=Scalable\n",
  );
  return records;
}

/** Waits until `count` processes have recorded and gives their records, sorted. */
async function recorded(browser, records, count) {
  let seen = [];
  await browser.waitUntil(
    () => {
      seen = fs
        .readdirSync(records)
        .filter((name) => name.endsWith(".rec"))
        .map((name) => fs.readFileSync(path.join(records, name), "utf8").trimEnd().split("\n"));
      return seen.length >= count;
    },
    { timeout: 30000, interval: 100, timeoutMsg: `fewer than ${count} applications recorded their start` },
  );
  return seen.sort();
}

/** The program showing `work` with "notes.txt" (or `files`), in the list layout, on the fixture desktop. */
async function showWork(t, files = ["notes.txt"]) {
  let records = null;
  const run = await launch(t, {
    settings: { viewMode: "list" },
    prepare: (dirs) => {
      makeTree(path.join(dirs.fixtures, "work"), files);
      records = prepareDesktop(dirs);
    },
  });
  if (!run) return null;
  await waitShown(run.browser, (state) => state.crumb === "Home", "the home folder's crumb never read Home");
  run.work = path.join(run.dirs.fixtures, "work");
  run.records = records;
  await typeLocation(run.browser, run.work);
  await waitShown(run.browser, (state) => state.crumb === "work", "the pane never showed work");
  return run;
}

describe("opening with the desktop's applications", () => {
  it("starts the default application of a text file on Enter", async (t) => {
    const run = await showWork(t);
    if (!run) return;
    const { browser } = run;
    await clickEntry(browser, "notes.txt");
    await browser.keys(Key.Enter);
    assert.deepEqual(await recorded(browser, run.records, 1), [["plovik-rec.desktop", path.join(run.work, "notes.txt")]]);
  });

  it("lists the applications with their icons under Open With and starts the one clicked", async (t) => {
    const run = await showWork(t);
    if (!run) return;
    const { browser } = run;
    await clickEntry(browser, "notes.txt");
    await rightClick(browser, await browser.$(`${ACTIVE} [data-file-view] [role=option][aria-label="notes.txt"]`));
    await openMenu(browser);
    const openWith = await browser.$("//*[@role='menu']//*[@aria-haspopup and starts-with(normalize-space(.), 'Open With')]");
    await openWith.click();
    const rows = await browser.waitUntil(
      () =>
        browser.execute(() =>
          [...document.querySelectorAll("[role=menu] [role^=menuitem]")]
            .filter((node) => (node.textContent ?? "").includes("Plovik"))
            .map((node) => ({ text: node.textContent.trim(), icon: node.querySelector("img")?.getAttribute("src") ?? null })),
        ).then((found) => (found.length >= 2 ? found : false)),
      { timeout: 30000, interval: 100, timeoutMsg: "Open With never listed the fixture applications" },
    );
    const recorder = rows.find((row) => row.text.startsWith("Plovik Recorder"));
    const other = rows.find((row) => row.text.startsWith("Plovik Other Recorder"));
    assert.ok(recorder && other, JSON.stringify(rows));
    assert.ok(recorder.icon, `the default application shows no icon: ${JSON.stringify(rows)}`);
    assert.equal(other.icon, null);

    const row = await browser.$("//*[@role='menu']//*[starts-with(@role, 'menuitem') and starts-with(normalize-space(.), 'Plovik Other Recorder')]");
    await row.click();
    assert.deepEqual(await recorded(browser, run.records, 1), [["plovik-other.desktop", path.join(run.work, "notes.txt")]]);
  });
});

describe("shortcuts", () => {
  it("makes a shortcut from the item menu's Create Shortcut, and Enter on it opens what it points at", async (t) => {
    const run = await showWork(t, ["notes.txt", "docs/inside.txt"]);
    if (!run) return;
    const { browser } = run;
    const selector = (name) => `${ACTIVE} [data-file-view] [role=option][aria-label="${name}"]`;
    // The right click alone selects the row it is on. (A pointer press after a right click is not seen as
    // one: the driver's release of the right button reaches the page as a left button's, so the page holds
    // the right button down from then on and takes a later press for a chord.)
    const makeShortcut = async (name) => {
      await rightClick(browser, await browser.$(selector(name)));
      await openMenu(browser);
      await chooseRow(browser, "Create Shortcut");
      const shortcut = `${name} - Shortcut.desktop`;
      // The new item is the one selected, and the view has the keys again.
      await browser.waitUntil(
        () =>
          browser.execute((wanted) => {
            const selected = [...document.querySelectorAll(`${wanted.pane} [data-file-view] [role=option][aria-selected=true]`)];
            const inView = Boolean(document.activeElement?.closest("[data-file-view]"));
            return inView && selected.length === 1 && selected[0].getAttribute("aria-label") === wanted.name;
          }, { pane: ACTIVE, name: shortcut }),
        { timeout: 30000, interval: 100, timeoutMsg: `${shortcut} did not show as the one selected item with the view focused` },
      );
      assert.ok(fs.existsSync(path.join(run.work, shortcut)), `${shortcut} is not on disk`);
    };

    // A file's shortcut opens the file itself with the file's default application.
    await makeShortcut("notes.txt");
    await browser.keys(Key.Enter);
    assert.deepEqual(await recorded(browser, run.records, 1), [["plovik-rec.desktop", path.join(run.work, "notes.txt")]]);

    // A folder's shortcut opens the folder in the pane.
    await makeShortcut("docs");
    await browser.keys(Key.Enter);
    await waitShown(browser, (state) => state.crumb === "docs" && state.names.includes("inside.txt"),
      "Enter on the folder's shortcut did not show the folder");
  });
});

/**
 * A private session bus with the stand-in file manager on it (tests/e2e/file_manager.cpp): answers the
 * environment for the program, the calls it printed so far, and `stop()`, which ends both by pid.
 */
async function startFileManager() {
  const folder = fs.mkdtempSync(path.join(process.env.TMPDIR || "/tmp", "plovik-e2e-bus."));
  const socket = path.join(folder, "bus");
  const address = `unix:path=${socket}`;
  const bus = spawn("dbus-daemon", ["--session", "--nofork", `--address=${address}`], { stdio: "ignore" });
  const pids = [bus.pid];
  const stop = async () => {
    await stopPids([...pids].reverse());
    fs.rmSync(folder, { recursive: true, force: true });
  };
  for (let i = 0; i < 600 && !fs.existsSync(socket) && bus.exitCode === null; i++) await pause(50);
  if (!fs.existsSync(socket)) {
    await stop();
    throw new Error("the private session bus did not start");
  }
  const manager = spawn(process.env.PLOVIK_FILE_MANAGER, [], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    stdio: ["ignore", "pipe", "pipe"],
  });
  pids.push(manager.pid);
  const lines = [];
  let output = "";
  manager.stdout.on("data", (data) => {
    output += data;
    lines.splice(0, lines.length, ...output.split("\n").filter(Boolean));
  });
  manager.stderr.on("data", (data) => { output += data; });
  for (let i = 0; i < 600 && !lines.includes("ready") && manager.exitCode === null; i++) await pause(50);
  if (!lines.includes("ready")) {
    await stop();
    throw new Error(`the file manager did not start: ${output}`);
  }
  return { env: { DBUS_SESSION_BUS_ADDRESS: address }, calls: () => lines.filter((line) => line !== "ready"), stop };
}

describe("the desktop's file manager", () => {
  it("shows an item and its properties in the file manager from the item menu's Desktop rows", async (t) => {
    const manager = await startFileManager();
    // The bus goes after the program, whose hook comes first.
    let run = null;
    try {
      run = await launch(t, { settings: { viewMode: "list" }, env: manager.env, prepare: (held) => makeTree(path.join(held.fixtures, "work"), ["notes.txt"]) });
    } finally {
      t.after(() => manager.stop());
    }
    if (!run) return;
    const { browser, dirs } = run;
    const work = path.join(dirs.fixtures, "work");
    await typeLocation(browser, work);
    await waitShown(browser, (state) => state.crumb === "work", "the pane never showed work");
    const uri = `file://${path.join(work, "notes.txt")}`;
    for (const [label, method] of [["Show in File Manager", "ShowItems"], ["Properties", "ShowItemProperties"]]) {
      await clickEntry(browser, "notes.txt");
      await rightClick(browser, await browser.$(`${ACTIVE} [data-file-view] [role=option][aria-label="notes.txt"]`));
      await openMenu(browser);
      await (await browser.$("//*[@role='menu']//*[@aria-haspopup and normalize-space(.)='Desktop']")).click();
      const row = await browser.$(`//*[@role='menu'][.//*[normalize-space(.)='Show in File Manager']]//*[starts-with(@role, 'menuitem') and normalize-space(.)='${label}']`);
      await row.waitForClickable({ timeout: 30000, timeoutMsg: `no Desktop row ${label}` });
      await row.click();
      await browser.waitUntil(() => manager.calls().includes(`${method} ${uri}`), {
        timeout: 30000, timeoutMsg: `the file manager was not asked for ${method}: ${JSON.stringify(manager.calls())}`,
      });
    }
  });
});
