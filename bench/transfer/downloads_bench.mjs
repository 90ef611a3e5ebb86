// One large file downloaded through the window's copy in the real program, beside curl on the same server:
// from a private vsftpd on loopback (explicit TLS, as the program's FTP location logs in by default) and
// from a private lighttpd WebDAV collection with Basic authorization. The program's side is the command the
// window sends for F5 (`transfer_items`, the server's folder in the left pane, a local folder as the
// destination), timed from the call to its answer, which comes when the copy has ended; curl's side is one
// `curl` of the same file into the same local folder. The same file is uploaded to the WebDAV collection too:
// the window's copy from a local folder in the left pane into a fresh collection, beside `curl -T` of it into
// another (the program spools the upload first, curl streams it). The sides take turns (A, B, A, B) for
// PLOVIK_BENCH_ROUNDS rounds (default 5); each copy goes to a fresh name, removed after the round. Runs as a
// node:test file under tests/e2e/run.sh (see downloads_bench.sh); PLOVIK_BENCH_FILE_MB sets the size
// (default 200).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Key, freePort, invoke, launch, notices, pause, stopPids, typeLocation, waitShown } from "../../tests/e2e/harness.mjs";

const FILE_MB = Number(process.env.PLOVIK_BENCH_FILE_MB || 200);
const ROUNDS = Number(process.env.PLOVIK_BENCH_ROUNDS || 5);
const FILE = "big.bin";
const DAV_USER = "dav-user";
const DAV_PASSWORD = "dav-password";

const root = fs.mkdtempSync(path.join(process.env.TMPDIR || os.tmpdir(), "plovik-downloads-bench."));
const pids = [];
const results = [];
after(async () => {
  await stopPids(pids);
  fs.rmSync(root, { recursive: true, force: true });
  if (results.length > 0) console.log(`\n${results.join("\n")}\n`);
});

/** Writes FILE_MB MiB of random bytes to `file`, a MiB at a time. */
function writeBigFile(file) {
  const out = fs.openSync(file, "w");
  for (let i = 0; i < FILE_MB; i++) fs.writeSync(out, crypto.randomBytes(1024 * 1024));
  fs.closeSync(out);
}

/** Waits until something accepts connections on the loopback `port`, or the child ended. */
async function waitPort(child, port, what) {
  for (let i = 0; i < 600 && child.exitCode === null; i++) {
    const probe = spawnSync("bash", ["-c", `exec 3<>/dev/tcp/127.0.0.1/${port}`], { stdio: "ignore" });
    if (probe.status === 0) return;
    await pause(100);
  }
  throw new Error(`${what} did not start`);
}

const ftp = { port: 0, served: null, cert: null };
const dav = { port: 0, served: null };

async function startFtp() {
  const t = path.join(root, "ftp");
  ftp.served = path.join(t, "served");
  fs.mkdirSync(ftp.served, { recursive: true });
  fs.mkdirSync(path.join(t, "empty"));
  ftp.cert = path.join(t, "cert.pem");
  execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", `${t}/key.pem`, "-out", ftp.cert,
    "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"], { stdio: "ignore" });
  ftp.port = await freePort();
  fs.writeFileSync(path.join(t, "vsftpd.conf"), [
    "listen=YES", "background=NO", "seccomp_sandbox=NO", "isolate=NO", "isolate_network=NO", "run_as_launching_user=YES",
    "listen_address=127.0.0.1", `listen_port=${ftp.port}`, "anonymous_enable=YES", "local_enable=NO", `anon_root=${ftp.served}`,
    `secure_chroot_dir=${t}/empty`, "ssl_enable=YES", "allow_anon_ssl=YES", "force_anon_data_ssl=NO", "force_anon_logins_ssl=NO",
    `rsa_cert_file=${ftp.cert}`, `rsa_private_key_file=${t}/key.pem`, `vsftpd_log_file=${t}/vsftpd.log`, "",
  ].join("\n"));
  const child = spawn("/usr/sbin/vsftpd", [path.join(t, "vsftpd.conf")], { stdio: "ignore" });
  pids.push(child.pid);
  await waitPort(child, ftp.port, "vsftpd");
  writeBigFile(path.join(ftp.served, FILE));
}

async function startDav() {
  const t = path.join(root, "dav");
  dav.served = path.join(t, "www", "dav");
  fs.mkdirSync(dav.served, { recursive: true });
  fs.writeFileSync(path.join(t, "users"), `${DAV_USER}:${DAV_PASSWORD}\n`);
  dav.port = await freePort();
  fs.writeFileSync(path.join(t, "lighttpd.conf"), [
    `server.document-root = "${t}/www"`, 'server.bind = "127.0.0.1"', `server.port = ${dav.port}`,
    'server.modules = ("mod_auth", "mod_authn_file", "mod_webdav")', `server.errorlog = "${t}/error.log"`,
    'auth.backend = "plain"', `auth.backend.plain.userfile = "${t}/users"`,
    'auth.require = ("/dav/" => ("method" => "basic", "realm" => "plovik", "require" => "valid-user"))',
    '$HTTP["url"] =~ "^/dav($|/)" {', '  webdav.activate = "enable"', "}", "",
  ].join("\n"));
  const child = spawn("/usr/sbin/lighttpd", ["-D", "-f", path.join(t, "lighttpd.conf")], { stdio: "ignore" });
  pids.push(child.pid);
  await waitPort(child, dav.port, "lighttpd");
  writeBigFile(path.join(dav.served, FILE));
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** Runs `program` and `curl` in turns; records and answers their medians in ms. */
async function sideBySide(label, program, curl) {
  const times = { program: [], curl: [] };
  for (let round = 0; round < ROUNDS; round++) {
    for (const [side, run] of round % 2 === 0 ? [["program", program], ["curl", curl]] : [["curl", curl], ["program", program]]) {
      const start = process.hrtime.bigint();
      await run(round);
      times[side].push(Number(process.hrtime.bigint() - start) / 1e6);
    }
  }
  const mine = median(times.program);
  const theirs = median(times.curl);
  const line = `${label}, ${FILE_MB} MiB: program ${Math.round(mine)} ms, curl ${Math.round(theirs)} ms, ` +
    `${(mine / theirs).toFixed(2)}x (rounds: ${times.program.map(Math.round).join(" ")} / ${times.curl.map(Math.round).join(" ")}; ` +
    `load ${os.loadavg()[0].toFixed(1)})`;
  console.log(`# ${line}`);
  results.push(line);
}

/** The program showing `location` in the left pane; answers its tab id. */
async function showServer(browser, location) {
  await typeLocation(browser, location);
  try {
    await waitShown(browser, (state) => state.names.includes(FILE), `${location} was never listed`, null, 60000);
  } catch (error) {
    throw new Error(`${error.message}; notices: ${JSON.stringify(await notices(browser))}`);
  }
  const whole = await invoke(browser, "refresh_all");
  return whole.left_pane.active_tab_id;
}

/** The window's copy of FILE from the left tab into a fresh local folder of round `round`. */
function windowCopy(browser, tabId, local, label) {
  return async (round) => {
    const into = path.join(local, `${label}-program-${round}`);
    fs.mkdirSync(into);
    const outcome = await invoke(browser, "transfer_items", {
      paneId: "left", tabId, fileNames: [FILE], destPath: `local://${into}`, operation: "copy", policy: "error",
      opId: `bench-${label}-${round}`,
    });
    assert.equal(outcome.rejected, undefined, JSON.stringify(outcome.rejected));
    assert.deepEqual(outcome.errors, [], JSON.stringify(outcome.errors));
    assert.equal(fs.statSync(path.join(into, FILE)).size, FILE_MB * 1024 * 1024);
    fs.rmSync(into, { recursive: true, force: true });
  };
}

/** The window's copy of FILE from the right tab into a fresh collection of round `round` on the WebDAV server. */
function windowUpload(browser, tabId, target, label) {
  return async (round) => {
    const name = `${label}-program-${round}`;
    fs.mkdirSync(path.join(dav.served, name));
    const outcome = await invoke(browser, "transfer_items", {
      paneId: "right", tabId, fileNames: [FILE], destPath: `${target}${name}/`, operation: "copy", policy: "error",
      opId: `bench-${label}-${round}`,
    });
    assert.equal(outcome.rejected, undefined, JSON.stringify(outcome.rejected));
    assert.deepEqual(outcome.errors, [], JSON.stringify(outcome.errors));
    assert.equal(fs.statSync(path.join(dav.served, name, FILE)).size, FILE_MB * 1024 * 1024);
    fs.rmSync(path.join(dav.served, name), { recursive: true, force: true });
  };
}

/** `curl -T` of `file` into a fresh collection of round `round` on the WebDAV server. */
function curlUpload(file, label) {
  return async (round) => {
    const name = `${label}-curl-${round}`;
    fs.mkdirSync(path.join(dav.served, name));
    const url = `http://127.0.0.1:${dav.port}/dav/${name}/${FILE}`;
    const done = spawnSync("curl", ["-sS", "--fail", "-u", `${DAV_USER}:${DAV_PASSWORD}`, "-T", file, url], { stdio: ["ignore", "ignore", "inherit"] });
    assert.equal(done.status, 0, `curl -T ${url} failed`);
    assert.equal(fs.statSync(path.join(dav.served, name, FILE)).size, FILE_MB * 1024 * 1024);
    fs.rmSync(path.join(dav.served, name), { recursive: true, force: true });
  };
}

/** curl of `url` into a fresh local folder of round `round`. */
function curlCopy(local, label, url, extra) {
  return async (round) => {
    const into = path.join(local, `${label}-curl-${round}`);
    fs.mkdirSync(into);
    const done = spawnSync("curl", ["-sS", "--fail", ...extra, "-o", path.join(into, FILE), url], { stdio: ["ignore", "ignore", "inherit"] });
    assert.equal(done.status, 0, `curl ${url} failed`);
    assert.equal(fs.statSync(path.join(into, FILE)).size, FILE_MB * 1024 * 1024);
    fs.rmSync(into, { recursive: true, force: true });
  };
}

describe("downloads through the window's copy", () => {
  before(async () => {
    await startFtp();
    await startDav();
  });

  it("FTP (explicit TLS) against curl", async (t) => {
    const run = await launch(t, {
      secretService: true, env: { SSL_CERT_FILE: ftp.cert }, prepare: (dirs) => fs.mkdirSync(path.join(dirs.fixtures, "local")),
    });
    const { browser, dirs } = run;
    const saved = await invoke(browser, "ftp_save", {
      connection: { host: "127.0.0.1", port: ftp.port, username: "anonymous", security: "explicit", root: "" },
      password: "guest@example.org",
    });
    assert.match(saved.target ?? "", /^ftp:[0-9a-f]{64}$/, JSON.stringify(saved));
    const tabId = await showServer(browser, `ftp://${saved.target.slice("ftp:".length)}/`);
    const local = path.join(dirs.fixtures, "local");
    await sideBySide("FTP download", windowCopy(browser, tabId, local, "ftp"),
      curlCopy(local, "ftp", `ftp://127.0.0.1:${ftp.port}/${FILE}`, ["--ssl-reqd", "--cacert", ftp.cert, "-u", "anonymous:guest@example.org"]));
  });

  it("WebDAV against curl", async (t) => {
    const run = await launch(t, { secretService: true, prepare: (dirs) => fs.mkdirSync(path.join(dirs.fixtures, "local")) });
    const { browser, dirs } = run;
    const saved = await invoke(browser, "webdav_save", {
      endpoint: `http://127.0.0.1:${dav.port}/dav/`, username: DAV_USER, password: DAV_PASSWORD,
    });
    assert.match(saved.target ?? "", /^webdav:[0-9a-f]{64}$/, JSON.stringify(saved));
    const tabId = await showServer(browser, `webdav://${saved.target.slice("webdav:".length)}/`);
    const local = path.join(dirs.fixtures, "local");
    await sideBySide("WebDAV download", windowCopy(browser, tabId, local, "dav"),
      curlCopy(local, "dav", `http://127.0.0.1:${dav.port}/dav/${FILE}`, ["-u", `${DAV_USER}:${DAV_PASSWORD}`]));
  });

  it("WebDAV upload against curl -T", async (t) => {
    const run = await launch(t, {
      secretService: true, settings: { split: true }, prepare: (dirs) => fs.mkdirSync(path.join(dirs.fixtures, "upload")),
    });
    const { browser, dirs } = run;
    const saved = await invoke(browser, "webdav_save", {
      endpoint: `http://127.0.0.1:${dav.port}/dav/`, username: DAV_USER, password: DAV_PASSWORD,
    });
    assert.match(saved.target ?? "", /^webdav:[0-9a-f]{64}$/, JSON.stringify(saved));
    const server = `webdav://${saved.target.slice("webdav:".length)}/`;
    // The copy writes only to a location the program has opened: the server in the left pane, the local
    // folder in the right.
    await showServer(browser, server);
    const from = path.join(dirs.fixtures, "upload");
    writeBigFile(path.join(from, FILE));
    await browser.keys([Key.Ctrl, Key.F6]);
    await typeLocation(browser, from);
    await waitShown(browser, (state) => state.pane === "right" && state.names.includes(FILE), `${from} was never listed`, null, 60000);
    const tabId = (await invoke(browser, "refresh_all")).right_pane.active_tab_id;
    await sideBySide("WebDAV upload", windowUpload(browser, tabId, server, "up"),
      curlUpload(path.join(from, FILE), "up"));
  });
});
