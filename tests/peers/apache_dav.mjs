// A private Apache httpd with mod_dav and mod_dav_fs on a free loopback port: its own configuration, password
// file, lock database, logs and served files in a temporary folder, Basic authorization for one user, the
// collection at /dav/. Started and stopped by the tests that use it, by its process id.
//
// Apache's times are whole seconds and it marks an entity tag weak (W/"...") while its item changed within
// the last second, then sends the same tag strong: the peer that shows what a kept validator must survive.
import { spawn } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { setTimeout as pause } from "node:timers/promises";

const HTTPD = "/usr/sbin/apache2";
const MODULES = "/usr/lib/apache2/modules";
// Run as root, httpd hands its workers to this account, which must own what the collection may change.
const WORKER_ACCOUNT = "www-data";

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer().listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

function workerIds() {
  const line = fs.readFileSync("/etc/passwd", "utf8").split("\n").find((row) => row.startsWith(`${WORKER_ACCOUNT}:`));
  if (!line) throw new Error(`no ${WORKER_ACCOUNT} account for Apache's workers`);
  const [, , uid, gid] = line.split(":");
  return { uid: Number(uid), gid: Number(gid) };
}

/**
 * Starts Apache serving a new temporary folder; answers { folder, served, port, pid, stop } once its log says
 * it runs, or throws with the log's text. `served` is the folder behind http://127.0.0.1:{port}/dav/; files
 * put there must be readable by Apache's workers.
 */
export async function startApacheDav({ user, password }) {
  const folder = fs.mkdtempSync(path.join(process.env.TMPDIR || os.tmpdir(), "plovik-apache-dav."));
  const served = path.join(folder, "www", "dav");
  const run = path.join(folder, "run");
  fs.mkdirSync(served, { recursive: true });
  fs.mkdirSync(run);
  fs.chmodSync(folder, 0o755);
  const asRoot = process.getuid() === 0;
  if (asRoot) {
    const { uid, gid } = workerIds();
    for (const dir of [served, run]) fs.chownSync(dir, uid, gid);
  }
  // Apache's password files hold no plain passwords on this system; "{SHA}" is the base64 of the SHA-1.
  const digest = crypto.createHash("sha1").update(password, "utf8").digest("base64");
  fs.writeFileSync(path.join(folder, "users"), `${user}:{SHA}${digest}\n`, { mode: 0o644 });
  const port = await freePort();
  const log = path.join(folder, "error.log");
  const load = (name, file) => `LoadModule ${name}_module ${MODULES}/mod_${file ?? name}.so`;
  fs.writeFileSync(path.join(folder, "httpd.conf"), [
    `ServerRoot "${folder}"`,
    "ServerName 127.0.0.1",
    `Listen 127.0.0.1:${port}`,
    `PidFile "${run}/httpd.pid"`,
    `DefaultRuntimeDir "${run}"`,
    `ErrorLog "${log}"`,
    "LogLevel notice",
    ...(asRoot ? [`User ${WORKER_ACCOUNT}`, `Group ${WORKER_ACCOUNT}`] : []),
    load("mpm_event"),
    load("authn_core"),
    load("authn_file"),
    load("authz_core"),
    load("authz_user"),
    load("auth_basic"),
    load("dav"),
    load("dav_fs"),
    `DocumentRoot "${folder}/www"`,
    `DavLockDB "${run}/davlock"`,
    "<Location /dav/>",
    "  Dav On",
    "  AuthType Basic",
    "  AuthName plovik",
    `  AuthUserFile "${folder}/users"`,
    "  Require valid-user",
    "</Location>",
    "",
  ].join("\n"));

  const child = spawn(HTTPD, ["-f", path.join(folder, "httpd.conf"), "-DFOREGROUND"], { stdio: "ignore" });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill("SIGTERM");
      await exited;
    }
    fs.rmSync(folder, { recursive: true, force: true });
  };
  const started = () => fs.existsSync(log) && fs.readFileSync(log, "utf8").includes("resuming normal operations");
  // Bounded: a start takes well under a second, a machine busy with builds many times more.
  for (let i = 0; i < 1800 && child.exitCode === null && !started(); i++) await pause(100);
  if (!started()) {
    const text = fs.existsSync(log) ? fs.readFileSync(log, "utf8") : "(no log)";
    await stop();
    throw new Error(`Apache did not start: ${text}`);
  }
  return { folder, served, port, pid: child.pid, stop };
}
