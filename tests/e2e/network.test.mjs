// The Network view in the real program, given only with keys and pointer actions: a private OpenSSH
// server (sshd.mjs) whose folder is mounted through sshfs and which the desktop's bookmarks name; the view
// lists the mount and the bookmark as rows, and each row opens as the server's folder. The suite runs in a
// mount namespace of its own (see CMakeLists.txt), so no other program on this machine sees the mount.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Key, clickEntry, launch, typeLocation, waitShown } from "./harness.mjs";
import { SSH_HOST, sshLaunchOptions, startSshd, stopSshd } from "./sshd.mjs";

const server = { folder: null, pid: null, port: 0, failure: null };

before(async () => {
  await startSshd(server);
  if (server.failure) throw new Error(server.failure);
  fs.writeFileSync(path.join(server.folder, "root", "report.txt"), "served\n");
  fs.mkdirSync(path.join(server.folder, "root", "minutes"));
});

after(() => stopSshd(server));

/** Mounts the server's folder at a new folder named `name`, unmounted at the test's end. */
function mountServer(t, name) {
  const parent = fs.mkdtempSync(path.join(process.env.TMPDIR || os.tmpdir(), "plovik-e2e-mount."));
  const point = path.join(parent, name);
  fs.mkdirSync(point);
  t.after(() => {
    try {
      // Lazily: the program may still hold the folder open while it ends.
      execFileSync("fusermount3", ["-u", "-z", point], { stdio: "ignore" });
    } catch {
      // Never mounted: the mount's own failure fails the test.
    }
    fs.rmSync(parent, { recursive: true, force: true });
  });
  execFileSync("sshfs", [
    "-F", path.join(server.folder, "ssh_config"), "-o", "StrictHostKeyChecking=accept-new",
    `${SSH_HOST}:`, point,
  ], { stdio: "ignore", timeout: 60000 });
  assert.ok(fs.readdirSync(point).includes("report.txt"), "the mount does not show the server's folder");
}

/**
 * Opens the Network view's row `name` with Enter and waits until the pane shows the server's folder, whose
 * last crumb reads `crumb`.
 */
async function openRow(browser, name, crumb) {
  await typeLocation(browser, "network:///");
  await waitShown(browser, (state) => state.label?.endsWith("Network") && state.names.includes(name),
    `the Network view did not list ${name}`);
  await clickEntry(browser, name);
  await browser.keys(Key.Enter);
  const opened = await waitShown(browser, (state) => state.crumb === crumb && state.names.includes("report.txt"),
    `Enter on ${name} did not open the server's folder`);
  assert.deepEqual([...opened.names].sort(), ["minutes", "report.txt"], name);
}

describe("the Network view", () => {
  it("lists a mounted network folder and a bookmarked server as rows, each opening as the server's folder", async (t) => {
    mountServer(t, "Team Share");
    const run = await launch(t, {
      settings: { viewMode: "list" },
      ...sshLaunchOptions(server, (dirs) => {
        // A server bookmarked in the desktop's file chooser, as a person keeps one.
        fs.mkdirSync(path.join(dirs.config, "gtk-3.0"), { recursive: true });
        fs.writeFileSync(path.join(dirs.config, "gtk-3.0", "bookmarks"), `sftp://${SSH_HOST}/ Team Server\n`);
      }),
    });
    const { browser } = run;
    await waitShown(browser, (state) => state.crumb === "Home", "the home folder's crumb never read Home");
    await typeLocation(browser, "network:///");
    // The mount is both a network volume and a network place of the mount table: one row.
    const listed = await waitShown(
      browser,
      (state) => state.label?.endsWith("Network") && state.names.includes("Team Share") && state.names.includes("Team Server"),
      "the Network view did not list the mounted folder and the bookmark",
    );
    assert.deepEqual(listed.names, ["Team Server", "Team Share"]);
    // The mount opens as its folder on this computer, the bookmark as the server's SSH home (sshd.mjs serves
    // its folder "root").
    await openRow(browser, "Team Share", "Team Share");
    await openRow(browser, "Team Server", "root");
  });
});
