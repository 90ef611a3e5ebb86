// A WebDAV collection in the real program: a private lighttpd with mod_webdav on a loopback port with Basic
// authorization, saved through webdav_save into a private Secret Service. Its webdav:// location typed into
// the location bar lists; files copied out of it and into it with Ctrl+C and Ctrl+V arrive byte for byte; F2
// renames on the server, and a rename onto a taken name shows the server's refusal. Against Apache's mod_dav,
// whose entity tags turn from weak to strong a second after a change, a new folder named after a pause is
// renamed and then deleted.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {
  Key, clickEntry, focusView, freePort, invoke, launch, notices, pause, shown, stopPids, typeLocation, waitNotice,
  waitShown,
} from "./harness.mjs";
import { startApacheDav } from "../peers/apache_dav.mjs";

const USER = "dav-user";
const PASSWORD = "dav pass:word";

const server = { folder: null, pid: null, port: 0, failure: null };

async function startServer() {
  server.folder = fs.mkdtempSync(path.join(process.env.TMPDIR || os.tmpdir(), "plovik-e2e-dav."));
  server.port = await freePort();
  const t = server.folder;
  fs.mkdirSync(path.join(t, "www", "dav"), { recursive: true });
  fs.writeFileSync(path.join(t, "users"), `${USER}:${PASSWORD}\n`);
  fs.writeFileSync(
    path.join(t, "lighttpd.conf"),
    [
      `server.document-root = "${t}/www"`,
      'server.bind = "127.0.0.1"',
      `server.port = ${server.port}`,
      'server.modules = ("mod_auth", "mod_authn_file", "mod_webdav")',
      `server.errorlog = "${t}/error.log"`,
      'auth.backend = "plain"',
      `auth.backend.plain.userfile = "${t}/users"`,
      'auth.require = ("/dav/" => ("method" => "basic", "realm" => "plovik", "require" => "valid-user"))',
      '$HTTP["url"] =~ "^/dav($|/)" {',
      '  webdav.activate = "enable"',
      '  webdav.is-readonly = "disable"',
      "}",
      "",
    ].join("\n"),
  );
  await spawnServer();
}

/** Starts lighttpd on the server's folder and port; waits until its log says it started (each start anew). */
async function spawnServer() {
  const t = server.folder;
  const log = path.join(t, "error.log");
  fs.rmSync(log, { force: true });
  const child = spawn("/usr/sbin/lighttpd", ["-D", "-f", path.join(t, "lighttpd.conf")], { stdio: "ignore" });
  server.pid = child.pid;
  for (let i = 0; i < 1800; i++) {
    if (child.exitCode !== null) break;
    if (fs.existsSync(log) && fs.readFileSync(log, "utf8").includes("server started")) return;
    await pause(100);
  }
  server.failure = "lighttpd did not start";
}

/** Ends the running lighttpd and waits until it is gone; the folder stays. */
async function haltServer() {
  if (server.pid !== null) await stopPids([server.pid]);
  server.pid = null;
}

async function stopServer() {
  await haltServer();
  if (server.folder) fs.rmSync(server.folder, { recursive: true, force: true });
}

/** The program with a private Secret Service, two panes, and the server saved; answers its location. */
async function start(t, endpoint = `http://127.0.0.1:${server.port}/dav/`) {
  assert.equal(server.failure, null, server.failure);
  const run = await launch(t, {
    settings: { split: true, viewMode: "list" },
    secretService: true,
    prepare: (dirs) => fs.mkdirSync(path.join(dirs.fixtures, "local")),
  });
  if (!run) return null;
  const saved = await invoke(run.browser, "webdav_save", { endpoint, username: USER, password: PASSWORD });
  assert.match(saved.target, /^webdav:[0-9a-f]{64}$/);
  run.location = `webdav://${saved.target.slice("webdav:".length)}/`;
  run.served = path.join(server.folder, "www", "dav");
  run.local = path.join(run.dirs.fixtures, "local");
  return run;
}

async function waitFile(browser, file, bytes, why) {
  try {
    await browser.waitUntil(() => fs.existsSync(file) && fs.readFileSync(file).equals(bytes), { timeout: 30000 });
  } catch {
    throw new Error(`${why}; notices: ${JSON.stringify(await notices(browser))}`);
  }
}

describe("webdav", () => {
  before(startServer);
  after(stopServer);

  it("lists the collection and copies files out of it and into it byte for byte", async (t) => {
    const run = await start(t);
    if (!run) return;
    const { browser, served, local, location } = run;
    const remoteBytes = crypto.randomBytes(2 * 1024 * 1024 + 3);
    const localBytes = crypto.randomBytes(1024 * 1024 + 9);
    fs.writeFileSync(path.join(served, "remote.bin"), remoteBytes);
    fs.mkdirSync(path.join(served, "docs"));
    fs.writeFileSync(path.join(local, "local.bin"), localBytes);

    // The server in the left pane, the local folder in the right one.
    await typeLocation(browser, location);
    await waitShown(browser, (shown) => shown.names.includes("remote.bin") && shown.names.includes("docs"),
      "the collection was never listed", null, 30000);
    await browser.keys([Key.Ctrl, Key.F6]);
    await typeLocation(browser, `local://${local}`);
    await waitShown(browser, (shown) => shown.names.includes("local.bin"), "the local folder was never listed");

    // Ctrl+C on the server, Ctrl+V in the local pane: the mark of a remote file stands at the paste.
    await browser.keys([Key.Ctrl, Key.F6]);
    await clickEntry(browser, "remote.bin");
    await browser.keys([Key.Ctrl, "c"]);
    await waitNotice(browser, "“remote.bin” copied — paste with Ctrl+V", "no copy notice on the server");
    await browser.keys([Key.Ctrl, Key.F6]);
    await browser.keys([Key.Ctrl, "v"]);
    await waitFile(browser, path.join(local, "remote.bin"), remoteBytes, "the download never arrived whole");

    // And back: Ctrl+C on a local file, Ctrl+V in the server's pane.
    await clickEntry(browser, "local.bin");
    await browser.keys([Key.Ctrl, "c"]);
    await waitNotice(browser, "“local.bin” copied — paste with Ctrl+V", "no copy notice in the local folder");
    await browser.keys([Key.Ctrl, Key.F6]);
    await browser.keys([Key.Ctrl, "v"]);
    await waitFile(browser, path.join(served, "local.bin"), localBytes, "the upload never arrived whole");
    assert.deepEqual(fs.readdirSync(served).sort(), ["docs", "local.bin", "remote.bin"]);
  });

  it("renames a file on the server with F2 and shows the refusal of a taken name", async (t) => {
    const run = await start(t);
    if (!run) return;
    const { browser, served, location } = run;
    fs.writeFileSync(path.join(served, "before.txt"), "before\n");
    fs.writeFileSync(path.join(served, "taken.txt"), "taken\n");
    await typeLocation(browser, location);
    await waitShown(browser, (shown) => shown.names.includes("before.txt"), "the collection was never listed", null, 30000);

    const rename = async (entry, name) => {
      await clickEntry(browser, entry);
      await browser.keys(Key.F2);
      await (await browser.$(`textarea[aria-label="Rename ${entry}"]`)).waitForExist({ timeout: 30000 });
      await browser.keys([Key.Ctrl, "a"]);
      await browser.keys([...name]);
      await browser.keys(Key.Enter);
    };
    await rename("before.txt", "after.txt");
    await browser.waitUntil(() => fs.existsSync(path.join(served, "after.txt")) && !fs.existsSync(path.join(served, "before.txt")), {
      timeout: 30000, timeoutMsg: "F2 did not rename the file on the server",
    });
    await waitShown(browser, (shown) => shown.names.includes("after.txt"), "the renamed file was not shown", null, 30000);

    await rename("after.txt", "taken.txt");
    // The person's sentence; the server's own words stay behind Details.
    const message = "An item named “taken.txt” is already in this folder; choose another name";
    let shown = [];
    await browser.waitUntil(async () => (shown = await notices(browser)).some((text) => text.includes(message)), {
      timeout: 30000, timeoutMsg: `the refusal was not shown; notices: ${JSON.stringify(shown)}`,
    });
    assert.equal(fs.readFileSync(path.join(served, "taken.txt"), "utf8"), "taken\n");
    assert.equal(fs.readFileSync(path.join(served, "after.txt"), "utf8"), "before\n");
  });

  it("keeps a new folder's name typed and confirmed before its field opened", async (t) => {
    const run = await start(t);
    if (!run) return;
    const { browser, served, location } = run;
    fs.writeFileSync(path.join(served, "beside.txt"), "beside\n");
    await typeLocation(browser, location);
    await waitShown(browser, (shown) => shown.names.includes("beside.txt"), "the collection was never listed", null, 30000);
    await clickEntry(browser, "beside.txt");
    // No wait for the field: the name and Enter follow the chord at once.
    await browser.keys([Key.Ctrl, Key.Shift, "N"]);
    await browser.keys([..."newdir"]);
    await browser.keys(Key.Enter);
    await browser.waitUntil(() => fs.existsSync(path.join(served, "newdir")), {
      timeout: 30000, timeoutMsg: "the typed name was lost",
    });
    await waitShown(browser, (shown) => shown.names.includes("newdir"), "the named folder was not shown", null, 30000);
    assert.deepEqual(fs.readdirSync(served).filter((name) => name.startsWith("Untitled Folder")), []);
  });

  it("lists the server's current folder on F5 in the same tab after a listing failed while it was down", async (t) => {
    const run = await start(t);
    if (!run) return;
    const { browser, served, location } = run;
    fs.writeFileSync(path.join(served, "before.txt"), "before\n");
    t.after(async () => {
      if (server.pid === null) await spawnServer();
      for (const name of fs.readdirSync(served)) fs.rmSync(path.join(served, name), { recursive: true, force: true });
    });
    await typeLocation(browser, location);
    await waitShown(browser, (shown) => shown.names.includes("before.txt"), "the collection was never listed", null, 30000);

    await haltServer();
    await focusView(browser);
    await browser.keys(Key.F5);
    // The failed listing leaves the tab's entries and marks the server not connected.
    const status = () => browser.execute(() => document.querySelector("section[data-pane]:not(.pane--dimmed) .status-bar__text")?.textContent ?? "");
    await browser.waitUntil(async () => (await status()).includes("Offline"), {
      timeout: 30000, timeoutMsg: "F5 with the server down did not show the tab offline",
    });

    // Meanwhile the folder changes on the server, which then comes back on its port.
    fs.writeFileSync(path.join(served, "meanwhile.txt"), "meanwhile\n");
    await spawnServer();
    assert.equal(server.failure, null, server.failure);
    const before = await shown(browser);
    await focusView(browser);
    await browser.keys(Key.F5);
    const listed = await waitShown(browser, (shown) => shown.names.includes("meanwhile.txt") && shown.names.includes("before.txt"),
      "F5 did not list the server's current folder in the same tab", null, 30000);
    assert.deepEqual(listed.tabs, before.tabs, "the listing did not come in the same tab");
    await browser.waitUntil(async () => !(await status()).includes("Offline"), { timeout: 30000, timeoutMsg: "the tab still says it is offline" });
  });
});

describe("webdav on Apache", () => {
  let apache = null;
  before(async () => {
    apache = await startApacheDav({ user: USER, password: PASSWORD });
  });
  after(async () => apache?.stop());

  it("renames a new folder named after a pause and deletes it at once", async (t) => {
    const run = await start(t, `http://127.0.0.1:${apache.port}/dav/`);
    if (!run) return;
    const { browser, location } = run;
    const served = apache.served;
    fs.writeFileSync(path.join(served, "beside.txt"), "beside\n");
    await typeLocation(browser, location);
    await waitShown(browser, (shown) => shown.names.includes("beside.txt"), "the collection was never listed", null, 30000);

    await clickEntry(browser, "beside.txt");
    await browser.keys([Key.Ctrl, Key.Shift, "N"]);
    const field = await browser.$('textarea[aria-label="Rename Untitled Folder"]');
    await field.waitForExist({ timeout: 30000, timeoutMsg: "no name field on the new folder" });
    // The person's pause before typing the name, the thing tested: the new folder was listed within the
    // second of its making, with a weak tag, and the server now gives the same tag strong.
    await pause(2000);
    await browser.keys([Key.Ctrl, "a"]);
    await browser.keys([..."nd0"]);
    await browser.keys(Key.Enter);
    const failures = async () => (await notices(browser)).filter((text) => text.includes("cannot"));
    await browser.waitUntil(async () => fs.existsSync(path.join(served, "nd0")) || (await failures()).length > 0, {
      timeout: 30000, timeoutMsg: "the new folder was never named",
    });
    assert.deepEqual(await failures(), []);
    assert.deepEqual(fs.readdirSync(served).sort(), ["beside.txt", "nd0"]);
    await waitShown(browser, (shown) => shown.names.includes("nd0"), "the named folder was not shown", null, 30000);

    await clickEntry(browser, "nd0");
    await browser.keys([Key.Shift, Key.Delete]);
    const dialog = await browser.$("section[role=dialog]");
    await dialog.waitForExist({ timeout: 30000, timeoutMsg: "no confirmation of the delete" });
    const confirm = await dialog.$("button=Delete");
    await confirm.waitForClickable({ timeout: 30000 });
    await confirm.click();
    await browser.waitUntil(async () => !fs.existsSync(path.join(served, "nd0")) || (await failures()).length > 0, {
      timeout: 30000, timeoutMsg: "the folder was never deleted",
    });
    assert.deepEqual(await failures(), []);
    await waitShown(browser, (shown) => !shown.names.includes("nd0"), "the deleted folder is still shown", null, 30000);
  });
});
