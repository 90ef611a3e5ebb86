// An SFTP host in the real program: a private OpenSSH server on a loopback port, reached through the
// program's own ssh with a throwaway user key (never a password). Its ssh:// location lists in a tab, and
// files copied out of it and into it arrive byte for byte.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import {
  Key, chooseRow, clickEntry, freePort, inPage, invoke, launch, openMenu, rightClick, typeLocation, waitShown,
} from "./harness.mjs";
import { SSH_HOST, crashAndRestartSshd, sshLaunchOptions, startSshd, stopSshd } from "./sshd.mjs";

/** The text of the active pane's folder bar and of its empty area. */
function paneTexts(browser) {
  return browser.execute(() => {
    const pane = document.querySelector("section[data-pane]:not(.pane--dimmed)") ?? document.querySelector("section[data-pane]");
    return {
      bar: pane?.querySelector(".folder-bar")?.textContent ?? null,
      empty: pane?.querySelector(".empty-state")?.textContent ?? null,
    };
  });
}

async function waitTexts(browser, test, message, timeout = 30000) {
  let last = null;
  try {
    await browser.waitUntil(async () => test((last = await paneTexts(browser))), { timeout, interval: 100 });
  } catch {
    throw new Error(`${message}; last seen: ${JSON.stringify(last)}`);
  }
  return last;
}

const HOST = SSH_HOST;

/** The OpenSSH server (sshd.mjs) and two hosts beside it. */
const server = { folder: null, pid: null, port: 0, failure: null, closedPort: 0, silent: null };
/** A host whose loopback port is closed: ssh is refused at once. */
const CLOSED_HOST = "closedhost";
/** A host that takes the connection and never says a word: ssh waits for its greeting. */
const SILENT_HOST = "silenthost";

async function startServer() {
  server.closedPort = await freePort();
  server.silent = net.createServer(() => undefined);
  await new Promise((resolve) => server.silent.listen(0, "127.0.0.1", resolve));
  await startSshd(server, [
    `Host ${CLOSED_HOST}`,
    "  HostName 127.0.0.1",
    `  Port ${server.closedPort}`,
    "  BatchMode yes",
    `Host ${SILENT_HOST}`,
    "  HostName 127.0.0.1",
    `  Port ${server.silent.address().port}`,
    "  BatchMode yes",
  ]);
}

async function stopServer() {
  if (server.silent) {
    server.silent.close();
    server.silent.unref();
  }
  await stopSshd(server);
}

/** The program with its own ssh pointed at the server, its left tab showing the host's served folder. */
async function start(t, settings = {}) {
  assert.equal(server.failure, null, server.failure);
  const served = fs.realpathSync(path.join(server.folder, "root"));
  const run = await launch(t, {
    settings,
    ...sshLaunchOptions(server, (dirs) => fs.mkdirSync(path.join(dirs.fixtures, "local"))),
  });
  if (!run) return null;
  run.served = served;
  run.local = path.join(run.dirs.fixtures, "local");
  run.location = `ssh://${HOST}${served}`;
  return run;
}

const randomBytes = (size) => crypto.randomBytes(size);

/** The CLIPBOARD selection's text as xclip reads it on the program's display; null when it holds none. */
function clipboardText() {
  try {
    return execFileSync("xclip", ["-selection", "clipboard", "-o"], {
      env: { ...process.env, DISPLAY: process.env.PLOVIK_DISPLAY }, encoding: "utf8", timeout: 10000, stdio: ["ignore", "pipe", "ignore"],
    });
  } catch {
    return null;
  }
}


/** Clicks the active pane's command bar button `label` ("Copy to Right"). */
async function clickBar(browser, label) {
  const button = await browser.$(`section[data-pane]:not(.pane--dimmed) [role=toolbar] button[aria-label="${label}"]`);
  await button.waitForClickable({ timeout: 30000, timeoutMsg: `no ${label} button to click` });
  await button.click();
}

/** The modification time of a local path in whole seconds. */
const seconds = (file) => Math.floor(fs.statSync(file).mtimeMs / 1000);

/** Waits until `file` exists and its time is `expected` seconds (a copy sets its time after its bytes). */
async function waitTime(browser, file, expected, why) {
  await browser.waitUntil(() => fs.existsSync(file) && seconds(file) === expected, {
    timeout: 30000, timeoutMsg: `${why}: ${fs.existsSync(file) ? seconds(file) : "missing"} is not ${expected}`,
  });
}

/** Clicks the folder bar's button `label` in one pane. */
async function pressBarButton(browser, pane, label) {
  await browser.execute((id, text) => {
    for (const node of document.querySelectorAll("[data-e2e-press]")) node.removeAttribute("data-e2e-press");
    const hit = [...document.querySelectorAll(`section[data-pane="${id}"] .folder-bar button`)].find((node) => node.textContent.trim() === text);
    hit?.setAttribute("data-e2e-press", "1");
  }, pane, label);
  const button = await browser.$("[data-e2e-press]");
  await button.waitForClickable({ timeout: 30000, timeoutMsg: `no ${label} button in the ${pane} pane's bar` });
  await button.click();
}

describe("sftp", () => {
  before(startServer);
  after(stopServer);

  it("lists an ssh:// location typed into the location bar in a tab", async (t) => {
    const run = await start(t);
    if (!run) return;
    const { browser, served, location } = run;
    fs.writeFileSync(path.join(served, "hello.txt"), "hello\n");
    fs.mkdirSync(path.join(served, "docs"));
    await typeLocation(browser, location);
    // The path bar follows the rows a draw later: the test waits for both.
    await waitShown(
      browser,
      (shown) => shown.names.includes("hello.txt") && shown.names.includes("docs") && shown.crumb === path.basename(served),
      "the host's folder was never listed under its crumb",
      null,
      30000,
    );
    fs.rmSync(path.join(served, "hello.txt"));
    fs.rmSync(path.join(served, "docs"), { recursive: true });
  });

  it("copies a file out of the host and one into it, byte for byte", async (t) => {
    const run = await start(t);
    if (!run) return;
    const { browser, served, local, location } = run;
    const remoteBytes = randomBytes(3 * 1024 * 1024 + 17);
    const localBytes = randomBytes(2 * 1024 * 1024 + 5);
    fs.writeFileSync(path.join(served, "remote.bin"), remoteBytes);
    fs.writeFileSync(path.join(local, "local.bin"), localBytes);

    await typeLocation(browser, location);
    await waitShown(browser, (shown) => shown.names.includes("remote.bin"), "the host's folder was never listed", null, 30000);
    const whole = await invoke(browser, "refresh_all");
    const tabId = whole.left_pane.active_tab_id;
    const out = await invoke(browser, "transfer_items", {
      paneId: "left", tabId, fileNames: ["remote.bin"], destPath: `local://${local}`,
      operation: "copy", policy: "error", opId: "e2e-sftp-out",
    });
    assert.equal(out.rejected, undefined, JSON.stringify(out.rejected));
    assert.deepEqual(out.errors, []);
    assert.ok(fs.readFileSync(path.join(local, "remote.bin")).equals(remoteBytes), "the downloaded copy differs");

    await typeLocation(browser, local);
    await waitShown(browser, (shown) => shown.names.includes("local.bin"), "the local folder was never listed");
    const into = await invoke(browser, "transfer_items", {
      paneId: "left", tabId, fileNames: ["local.bin"], destPath: location,
      operation: "copy", policy: "error", opId: "e2e-sftp-in",
    });
    assert.equal(into.rejected, undefined, JSON.stringify(into.rejected));
    assert.deepEqual(into.errors, []);
    assert.ok(fs.readFileSync(path.join(served, "local.bin")).equals(localBytes), "the uploaded copy differs");
    assert.ok(fs.readFileSync(path.join(served, "remote.bin")).equals(remoteBytes), "the source changed");
  });

  it("shows that a host refused the connection, with its advice and Reconnect, and never calls its folder empty", async (t) => {
    const run = await start(t);
    if (!run) return;
    const { browser } = run;
    await typeLocation(browser, `ssh://${CLOSED_HOST}/srv`);
    // Refused, not some other failure: the advice fits a port that nothing listens on.
    const refused = `${CLOSED_HOST} refused the connection`;
    const shown = await waitTexts(browser, (texts) => texts.bar?.includes(refused), "no refusal bar for the refused host");
    assert.match(shown.bar, /Check that the SSH service is running and that the server address and port are correct\./);
    assert.ok(!/This folder is empty/.test(shown.empty ?? ""), `the pane called the folder empty: ${shown.empty}`);
    // The failure the page receives for the tab's location carries the SSH rules' kind and their service.
    const ui = await invoke(browser, "refresh_all");
    const tabId = (ui.active_pane === "right" ? ui.right_pane : ui.left_pane).active_tab_id;
    const failure = await inPage(
      browser,
      `const channel = new window.__PLOVIK_IPC__.Channel(() => {});
       try {
         await window.__PLOVIK_IPC__.invoke("connect_remote_location",
           { paneId: args[0], tabId: args[1], path: args[2], requestId: "e2e-refused", onUpdate: channel });
         return null;
       } catch (error) {
         return error;
       }`,
      ui.active_pane, tabId, `ssh://${CLOSED_HOST}/srv`,
    );
    assert.equal(failure?.kind, "refused", JSON.stringify(failure));
    assert.equal(failure?.service, "ssh", JSON.stringify(failure));
    // The raw message is one click away.
    const bar = await browser.$("section[data-pane]:not(.pane--dimmed) .folder-bar");
    await bar.$("summary=Details").click();
    await browser.waitUntil(async () => /Connection refused/i.test(await bar.getText()), { timeout: 30000, timeoutMsg: "Details did not show ssh's message" });
    // Reconnect tries again and fails the same way.
    await bar.$("button=Reconnect").click();
    await waitTexts(browser, (texts) => texts.bar?.includes(refused), "Reconnect lost the refusal bar");
    assert.ok(!/This folder is empty/.test((await paneTexts(browser)).empty ?? ""));
  });

  it("offers Open Home for a folder the host does not have, and it opens the login folder", async (t) => {
    const run = await start(t);
    if (!run) return;
    const { browser, served, location } = run;
    fs.writeFileSync(path.join(served, "home-marker.txt"), "here\n");
    await typeLocation(browser, `${location}/missing-folder`);
    const shown = await waitTexts(browser, (texts) => texts.bar?.includes(`Folder not found on ${HOST}`), "no bar for the missing folder");
    assert.match(shown.bar, /The folder may have moved or been removed\./);
    const bar = await browser.$("section[data-pane]:not(.pane--dimmed) .folder-bar");
    // Open Home, Edit Server… and Try Again, in that order, each one that can act.
    const buttons = await browser.execute(
      () => [...document.querySelectorAll("section[data-pane]:not(.pane--dimmed) .folder-bar .mantine-Group-root button")].map((button) => ({
        label: button.textContent,
        disabled: button.disabled,
      })),
    );
    assert.deepEqual(buttons.map((button) => button.label), ["Open Home", "Edit Server…", "Try Again"]);
    assert.ok(buttons.every((button) => !button.disabled));
    // A click on the details copies the raw message.
    await bar.$("summary=Details").click();
    const details = await bar.$(".error-text");
    await details.waitForClickable({ timeout: 30000, timeoutMsg: "the details never showed" });
    const raw = await details.getText();
    assert.ok(raw.length > 0);
    await details.click();
    await browser.waitUntil(() => clipboardText() === raw, { timeout: 30000, interval: 200, timeoutMsg: "the clipboard never held the raw message" });
    await bar.$("button=Open Home").click();
    // The login folder is the served folder.
    await waitShown(
      browser,
      (state) => state.names.includes("home-marker.txt") && state.crumb === path.basename(served),
      "Open Home did not open the login folder under its crumb",
      null,
      30000,
    );
    await waitTexts(browser, (texts) => texts.bar === null, "the bar stayed after the login folder was opened");
    fs.rmSync(path.join(served, "home-marker.txt"));
  });

  it("shows that it is connecting while a host keeps silent, and Cancel stops the attempt", async (t) => {
    const run = await start(t);
    if (!run) return;
    const { browser } = run;
    await typeLocation(browser, `ssh://${SILENT_HOST}/srv`);
    const shown = await waitTexts(browser, (texts) => texts.bar?.includes(`Connecting to ${SILENT_HOST}…`), "no connecting bar for the silent host");
    assert.ok(!/This folder is empty/.test(shown.empty ?? ""), `the pane called the folder empty while connecting: ${shown.empty}`);
    await waitTexts(browser, (texts) => /Loading files…/.test(texts.empty ?? ""), "the pane did not show that it is loading");
    const bar = await browser.$("section[data-pane]:not(.pane--dimmed) .folder-bar");
    await bar.$("button=Cancel").click();
    await waitTexts(browser, (texts) => texts.bar?.includes(`Connection attempt to ${SILENT_HOST} cancelled`), "Cancel did not end the attempt");
  });

  it("keeps modification times of a file and a folder copied down from the host and up to it", async (t) => {
    const run = await start(t, { split: true, viewMode: "list" });
    if (!run) return;
    const { browser, served, local, location } = run;
    fs.mkdirSync(path.join(served, "old folder"));
    fs.writeFileSync(path.join(served, "old folder", "inside.txt"), "inside\n");
    fs.writeFileSync(path.join(served, "old.txt"), "old\n");
    fs.utimesSync(path.join(served, "old folder", "inside.txt"), 1100000000, 1100000000);
    fs.utimesSync(path.join(served, "old folder"), 1200000000, 1200000000);
    fs.utimesSync(path.join(served, "old.txt"), 1300000000, 1300000000);
    fs.writeFileSync(path.join(local, "up.txt"), "up\n");
    fs.utimesSync(path.join(local, "up.txt"), 1400000000, 1400000000);

    await typeLocation(browser, location);
    await waitShown(browser, (shown) => shown.names.includes("old.txt"), "the host's folder was never listed", null, 30000);
    await browser.keys([Key.Ctrl, Key.F6]);
    await typeLocation(browser, local);
    await waitShown(browser, (shown) => shown.names.includes("up.txt"), "the local folder was never listed");

    await clickEntry(browser, "up.txt");
    await clickBar(browser, "Copy to Left");
    await waitTime(browser, path.join(served, "up.txt"), 1400000000, "the upload did not keep its time");

    await browser.keys([Key.Ctrl, Key.F6]);
    for (const name of ["old.txt", "old folder"]) {
      await clickEntry(browser, name);
      await clickBar(browser, "Copy to Right");
    }
    await waitTime(browser, path.join(local, "old.txt"), 1300000000, "the download did not keep its time");
    await waitTime(browser, path.join(local, "old folder"), 1200000000, "the downloaded folder did not keep its time");
    assert.equal(seconds(path.join(local, "old folder", "inside.txt")), 1100000000);
    assert.equal(fs.readFileSync(path.join(local, "old folder", "inside.txt"), "utf8"), "inside\n");
  });
  it("connects the same tab again on F5 after the host's sshd died during an upload and came back", async (t) => {
    const run = await start(t, { split: true, viewMode: "list" });
    if (!run) return;
    const { browser, served, local, location } = run;
    for (const name of ["kept.txt", "removed.txt"]) fs.writeFileSync(path.join(served, name), `${name}\n`);
    // A large upload, so that the server dies while its bytes still flow.
    const big = path.join(local, "big.bin");
    fs.writeFileSync(big, "");
    fs.truncateSync(big, 200 * 1024 * 1024);
    t.after(() => {
      for (const name of fs.readdirSync(served)) fs.rmSync(path.join(served, name), { recursive: true, force: true });
    });

    await typeLocation(browser, location);
    await waitShown(browser, (shown) => shown.names.includes("removed.txt"), "the host's folder was never listed", null, 30000);
    await browser.keys([Key.Ctrl, Key.F6]);
    await typeLocation(browser, local);
    await waitShown(browser, (shown) => shown.names.includes("big.bin"), "the local folder was never listed");
    const ui = await invoke(browser, "refresh_all");
    await inPage(
      browser,
      `window.__e2eUpload = window.__PLOVIK_IPC__.invoke("transfer_items", {
         paneId: "right", tabId: args[0], fileNames: ["big.bin"], destPath: args[1],
         operation: "copy", policy: "error", opId: "e2e-sftp-crash" }).catch((error) => ({ rejected: error }));
       return null;`,
      ui.right_pane.active_tab_id, location,
    );
    // The upload's bytes reach the host under some name before the server dies.
    const arriving = () => fs.readdirSync(served).some((name) => !["kept.txt", "removed.txt"].includes(name) && (fs.statSync(path.join(served, name), { throwIfNoEntry: false })?.size ?? 0) > 0);
    await browser.waitUntil(arriving, { timeout: 30000, interval: 20, timeoutMsg: "no upload bytes reached the host" });
    const press = (pane, label) => pressBarButton(browser, pane, label);
    await crashAndRestartSshd(server, async () => {
      const copied = await inPage(browser, "return await window.__e2eUpload;");
      const failed = copied.rejected !== undefined || copied.errors?.length > 0;
      assert.ok(failed, `the upload did not fail with its server: ${JSON.stringify(copied).slice(0, 400)}`);
      fs.rmSync(path.join(served, "removed.txt"));
    });
    assert.equal(server.failure, null, server.failure);

    await browser.keys([Key.Ctrl, Key.F6]);
    await waitShown(browser, (shown) => shown.names.includes("removed.txt"), "the left pane is not the host's tab");
    await browser.keys(Key.F5);
    await waitShown(
      browser,
      (shown) => shown.names.includes("kept.txt") && !shown.names.includes("removed.txt") && shown.crumb === path.basename(served),
      "F5 did not list the host's current folder in the same tab",
      null,
      30000,
    );
    const status = () => browser.execute(() => document.querySelector("section[data-pane]:not(.pane--dimmed) .status-bar__text")?.textContent ?? "");
    await browser.waitUntil(async () => !(await status()).includes("Offline"), { timeout: 30000, timeoutMsg: "the tab still says it is offline" });
  });

  it("says a dropped connection was lost, a failed reconnection failed, and Reconnect brings the folder back", async (t) => {
    const run = await start(t, { split: true, viewMode: "list" });
    if (!run) return;
    const { browser, served, location } = run;
    fs.writeFileSync(path.join(served, "here.txt"), "here\n");
    t.after(() => fs.rmSync(path.join(served, "here.txt"), { force: true }));
    // Both panes on the host.
    await typeLocation(browser, location);
    await waitShown(browser, (shown) => shown.names.includes("here.txt"), "the host's folder was never listed", null, 30000);
    await browser.keys([Key.Ctrl, Key.F6]);
    await typeLocation(browser, location);
    await waitShown(browser, (shown) => shown.names.includes("here.txt"), "the other pane never listed the host's folder", null, 30000);
    /** The bar of one pane: its title line and buttons. */
    const bar = (pane) =>
      browser.execute((id) => {
        const node = document.querySelector(`section[data-pane="${id}"] .folder-bar`);
        return node ? { text: node.textContent, buttons: [...node.querySelectorAll("button")].map((button) => button.textContent.trim()) } : null;
      }, pane);
    const waitBar = async (pane, test, why) => {
      let last = null;
      await browser.waitUntil(async () => test((last = await bar(pane))), { timeout: 60000, interval: 200 }).catch(() => {
        throw new Error(`${why}; the ${pane} pane's bar: ${JSON.stringify(last)}`);
      });
      return last;
    };
    const press = (pane, label) => pressBarButton(browser, pane, label);
    await crashAndRestartSshd(server, async () => {
      // The ssh connection ended with its server: both tabs still show their files and say the connection was lost.
      for (const pane of ["left", "right"]) {
        const shown = await waitBar(pane, (held) => held?.text.includes(`Connection to ${HOST} was lost`), "no lost-connection bar");
        assert.ok(shown.text.includes("Files shown may be out of date."), shown.text);
        assert.ok(shown.buttons.includes("Reconnect"), JSON.stringify(shown));
      }
      // Reconnecting while the server is down fails: the tab that tried shows its failure, the other that the connection failed.
      await press("right", "Reconnect");
      await waitBar("right", (held) => held?.text.includes(`${HOST} refused the connection`), "no refusal for the failed reconnection");
      const left = await waitBar("left", (held) => held?.text.includes(`Couldn’t connect to ${HOST}`), "the other tab did not say the connection failed");
      assert.ok(left.text.includes("Check your connection and SSH settings, then try again."), left.text);
    });
    assert.equal(server.failure, null, server.failure);
    await press("left", "Reconnect");
    await waitBar("left", (held) => held === null, "Reconnect left the bar");
    await waitShown(browser, (shown) => shown.names.includes("here.txt"), "the reconnected tab does not list the folder", "left", 30000);
  });

  it("clears Others Read of a file on the host in its Properties, and the file's mode reads 640", async (t) => {
    const run = await start(t);
    if (!run) return;
    const { browser, served, location } = run;
    const file = path.join(served, "shared.txt");
    fs.writeFileSync(file, "shared\n");
    t.after(() => fs.rmSync(file, { force: true }));
    fs.chmodSync(file, 0o644);
    const mode = () => execFileSync("stat", ["-c", "%a", file], { encoding: "utf8" }).trim();
    assert.equal(mode(), "644");
    await typeLocation(browser, location);
    await waitShown(browser, (shown) => shown.names.includes("shared.txt"), "the host's folder was never listed", null, 30000);
    await clickEntry(browser, "shared.txt");
    await rightClick(browser, await browser.$('section[data-pane]:not(.pane--dimmed) [data-file-view] [role=option][aria-label="shared.txt"]'));
    await openMenu(browser);
    await chooseRow(browser, "Properties");
    const dialog = await browser.$("section[role=dialog]");
    await browser.waitUntil(async () => (await dialog.isExisting()) && (await dialog.getText()).includes("shared.txt Properties"), {
      timeout: 30000, timeoutMsg: "no Properties dialog for shared.txt",
    });
    const tab = await browser.$("section[role=dialog] [role=tab][id$='-tab-permissions']");
    await tab.waitForClickable({ timeout: 30000, timeoutMsg: "no Permissions tab for a file on the host" });
    await tab.click();
    const othersRead = await dialog.$("input[aria-label='Others Read']");
    await othersRead.waitForExist({ timeout: 30000, timeoutMsg: "no Others Read box" });
    assert.equal(await othersRead.isSelected(), true);
    await othersRead.click();
    await browser.waitUntil(() => mode() === "640", { timeout: 30000, timeoutMsg: `the mode stayed ${mode()}` });
    await browser.waitUntil(async () => !(await othersRead.isSelected()), { timeout: 30000, timeoutMsg: "the box stayed ticked" });
  });
});
