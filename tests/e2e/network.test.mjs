// The Network view in the real program with a network folder mounted, given only with keys and pointer
// actions: a private OpenSSH server's folder (sshd.mjs) is mounted through sshfs, the view lists it as a
// row, and the row opens as the server's folder. The suite runs in a mount namespace of its own (see
// CMakeLists.txt), so no other program on this machine sees the mount.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Key, clickEntry, launch, typeLocation, waitShown } from "./harness.mjs";
import { SSH_HOST, startSshd, stopSshd } from "./sshd.mjs";

const server = { folder: null, pid: null, port: 0, failure: null };

before(async () => {
  await startSshd(server);
  if (server.failure) throw new Error(server.failure);
  fs.writeFileSync(path.join(server.folder, "root", "report.txt"), "served\n");
  fs.mkdirSync(path.join(server.folder, "root", "minutes"));
});

after(() => stopSshd(server));

/** Mounts the server's folder at a new folder named `name`; answers the mount point. Unmounted at the test's end. */
function mountServer(t, name) {
  const parent = fs.mkdtempSync(path.join(process.env.TMPDIR || os.tmpdir(), "plovik-e2e-mount."));
  const point = path.join(parent, name);
  fs.mkdirSync(point);
  t.after(() => {
    // Lazily: the program may still hold the folder open while it ends.
    execFileSync("fusermount3", ["-u", "-z", point], { stdio: "ignore" });
    fs.rmSync(parent, { recursive: true, force: true });
  });
  execFileSync("sshfs", [
    "-F", path.join(server.folder, "ssh_config"), "-o", "StrictHostKeyChecking=accept-new",
    `${SSH_HOST}:`, point,
  ], { stdio: "ignore", timeout: 60000 });
  assert.ok(fs.readdirSync(point).includes("report.txt"), "the mount does not show the server's folder");
  return point;
}

describe("the Network view", () => {
  it("lists a mounted network folder as a row and opens it as the server's folder", async (t) => {
    mountServer(t, "Team Share");
    const run = await launch(t, { settings: { viewMode: "list" } });
    const { browser } = run;
    await waitShown(browser, (state) => state.crumb === "Home", "the home folder's crumb never read Home");
    await typeLocation(browser, "network:///");
    const listed = await waitShown(
      browser,
      (state) => state.label?.endsWith("Network") && state.names.includes("Team Share"),
      "the Network view did not list the mounted folder",
    );
    assert.equal(listed.names.filter((name) => name === "Team Share").length, 1, `listed twice: ${JSON.stringify(listed.names)}`);
    await clickEntry(browser, "Team Share");
    await browser.keys(Key.Enter);
    const opened = await waitShown(
      browser,
      (state) => state.crumb === "Team Share" && state.names.includes("report.txt"),
      "Enter on the row did not open the server's folder",
    );
    assert.deepEqual([...opened.names].sort(), ["minutes", "report.txt"]);
  });
});
