// Single-instance hand-off between two real processes: a second start with a folder gives the folder to
// the running window and leaves at once; the window opens it exactly once, whether the folder waited in
// the hand-off inbox or came as an "open-folder" event.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { closeWindow, invoke, runDirs, startDriver } from "./harness.mjs";

const home = process.env.PLOVIK_HOME;
const work = process.env.PLOVIK_WORK;
const dataFolder = path.join(process.env.PLOVIK_CONFIG_HOME, "plovik");
const windowsFolder = path.join(dataFolder, "windows");

// The windows start under a driver of the harness's, which starts a program that found its inspector port
// taken again under a new driver; `open` answers once the page's bridge is there.
let driver = null;
before(async () => {
  driver = await startDriver(runDirs());
});
after(async () => {
  await driver?.stop();
});

const startWindow = () => driver.open();

async function waitForBridge(browser) {
  await browser.setTimeout({ script: 30000 });
  await browser.waitUntil(
    () => browser.execute(() => document.readyState === "complete" && window.__PLOVIK_IPC__ !== undefined),
    { timeout: 30000, interval: 100 },
  );
}

// A second start of the program with `folder`, in the same private folders as the window under the driver.
// Answers its exit code and what it wrote to stderr. A start that was not taken would open a window of its
// own and keep running: it is ended by its pid after 20 s, and its exit code is then not 0. How long a
// hand-off takes is measured by bench/program_bench.sh, not here.
async function secondStart(folder) {
  const env = {
    ...process.env,
    DISPLAY: process.env.PLOVIK_DISPLAY,
    HOME: home,
    XDG_CONFIG_HOME: process.env.PLOVIK_CONFIG_HOME,
    XDG_DATA_HOME: path.join(work, "data"),
    XDG_CACHE_HOME: path.join(work, "cache"),
    XDG_STATE_HOME: path.join(work, "state"),
    XDG_RUNTIME_DIR: path.join(work, "runtime"),
    ASAN_OPTIONS: "detect_leaks=0",
  };
  delete env.WEBKIT_INSPECTOR_SERVER;
  const child = spawn(process.env.PLOVIK_BINARY, [folder], { env, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (chunk) => { stderr += chunk; });
  const guard = setTimeout(() => child.kill("SIGTERM"), 60000);
  // "close", not "exit": only then has all of its output been read.
  const code = await new Promise((resolve) => child.on("close", (exitCode) => resolve(exitCode)));
  clearTimeout(guard);
  return { code, stderr };
}

// The tabs of both panes that show `folder`.
async function tabsAt(browser, folder) {
  const ui = await invoke(browser, "init_state");
  const tabs = [...ui.left_pane.tabs, ...ui.right_pane.tabs];
  return tabs.filter((tab) => tab.current_path === folder || tab.current_path === `local://${folder}`);
}

async function waitForTab(browser, folder) {
  await browser.waitUntil(async () => (await tabsAt(browser, folder)).length >= 1, {
    timeout: 30000, interval: 200, timeoutMsg: `no tab opened at ${folder}`,
  });
}

/**
 * The tabs at `folder` once its hand-off has settled. Another folder is handed after it: the window takes
 * hand-offs in the order they come, so once that folder's tab shows, a second opening of `folder` would
 * already have shown before it.
 */
async function waitForOneTab(browser, folder) {
  await waitForTab(browser, folder);
  const marker = `${folder}-after`;
  fs.mkdirSync(marker, { recursive: true });
  const after = await secondStart(marker);
  assert.equal(after.code, 0, after.stderr);
  await waitForTab(browser, marker);
  return (await tabsAt(browser, folder)).length;
}

const mode = (file) => fs.statSync(file).mode & 0o777;
const records = () => (fs.existsSync(windowsFolder) ? fs.readdirSync(windowsFolder).filter((name) => name.endsWith(".pipe")) : []);

describe("hand-off", () => {
  it("gives a second start's folder to the running window as one open-folder event", async () => {
    const folder = path.join(home, "handed");
    fs.mkdirSync(folder, { recursive: true });
    const browser = await startWindow();
    try {
      await waitForBridge(browser);
      await browser.waitUntil(async () => (await invoke(browser, "init_state")).left_pane !== undefined, {
        timeout: 30000, interval: 200,
      });
      // Whoever takes the inbox first gets what it holds: nothing was handed yet. From then on, handed
      // folders come as events and never wait in the inbox.
      assert.deepEqual(await invoke(browser, "take_opened_folders"), []);
      assert.deepEqual(await invoke(browser, "take_opened_folders"), []);
      await browser.executeAsync(`const done = arguments[0];
        window.__handed = [];
        window.__PLOVIK_IPC__.listen("open-folder", (event) => window.__handed.push(event.payload)).then(() => done());`);

      // Only the user may reach the window's hand-off socket.
      assert.equal(mode(dataFolder), 0o700);
      assert.equal(mode(windowsFolder), 0o700);

      const second = await secondStart(folder);
      assert.equal(second.code, 0, second.stderr);
      assert.equal(second.stderr, "");

      await browser.waitUntil(() => browser.execute(() => window.__handed.length >= 1), {
        timeout: 30000, interval: 100, timeoutMsg: "no open-folder event arrived",
      });
      assert.equal(await waitForOneTab(browser, folder), 1);
      assert.deepEqual(await browser.execute(() => window.__handed), [{ path: folder, select: [] }, { path: `${folder}-after`, select: [] }]);
      assert.deepEqual(await invoke(browser, "take_opened_folders"), []);
    } finally {
      await closeWindow(browser);
    }
    assert.deepEqual(records(), []);
  });

  it("opens a folder handed while the window starts exactly once", async () => {
    const folder = path.join(home, "early");
    fs.mkdirSync(folder, { recursive: true });
    const before = new Set(records());
    // The listener is up before the page loads: hand the folder over as soon as the window's record
    // appears, so that it usually waits in the inbox until the interface takes it.
    const starting = startWindow();
    const deadline = Date.now() + 30000;
    while (!records().some((name) => !before.has(name))) {
      assert.ok(Date.now() < deadline, "the window wrote no hand-off record");
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
    const second = await secondStart(folder);
    const browser = await starting;
    try {
      assert.equal(second.code, 0, second.stderr);
      await waitForBridge(browser);
      assert.equal(await waitForOneTab(browser, folder), 1);
      // The interface has taken the inbox: nothing is left in it.
      assert.deepEqual(await invoke(browser, "take_opened_folders"), []);
    } finally {
      await closeWindow(browser);
    }
  });
});
