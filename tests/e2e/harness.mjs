// Shared pieces of the interface's end-to-end tests: a private set of folders per program instance, a
// WebKitWebDriver of its own that starts the real program with that environment, page helpers, and an
// end that stops every process started here by its pid.
import { Key } from "webdriverio";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { remote } from "webdriverio";

const started = new Set();
/** The folders made on the shared-memory file system that are not removed yet. */
const memoryFolders = new Set();

/** A private root with home, XDG folders (all 0700) and a folder for fixture trees. */
export function makeRoot(prefix = "plovik-ui-e2e") {
  const root = fs.mkdtempSync(path.join(process.env.TMPDIR || os.tmpdir(), `${prefix}.`));
  const dirs = {
    root,
    home: path.join(root, "home"),
    config: path.join(root, "config"),
    data: path.join(root, "data"),
    cache: path.join(root, "cache"),
    state: path.join(root, "state"),
    runtime: path.join(root, "runtime"),
    fixtures: path.join(root, "fixtures"),
  };
  for (const dir of Object.values(dirs)) fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  fs.chmodSync(root, 0o700);
  dirs.plovikConfig = path.join(dirs.config, "plovik");
  return dirs;
}

/**
 * The folders run.sh made for this test file's program (the same layout as `makeRoot`'s), for a test that
 * starts its windows under a driver of its own (`startDriver`) in them.
 */
export function runDirs() {
  const root = process.env.PLOVIK_WORK;
  const dirs = { root, home: process.env.PLOVIK_HOME, config: process.env.PLOVIK_CONFIG_HOME };
  for (const name of ["data", "cache", "state", "runtime"]) dirs[name] = path.join(root, name);
  dirs.plovikConfig = path.join(dirs.config, "plovik");
  return dirs;
}

export function removeRoot(dirs) {
  // maxRetries covers a cache file that a just-ended web process still had open.
  if (dirs) fs.rmSync(dirs.root, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
}

/** Writes "settings.json" before the program starts; unknown keys are left to the program's defaults. */
export function writeSettings(dirs, settings) {
  fs.mkdirSync(dirs.plovikConfig, { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(dirs.plovikConfig, "settings.json"), JSON.stringify({ schemaVersion: 1, ...settings }, null, 2));
}

/** Makes folders and files from a list of relative paths; a trailing "/" marks a folder. */
export function makeTree(base, entries) {
  for (const entry of entries) {
    const full = path.join(base, entry);
    if (entry.endsWith("/")) fs.mkdirSync(full, { recursive: true });
    else {
      fs.mkdirSync(path.dirname(full), { recursive: true });
      fs.writeFileSync(full, `${entry}\n`);
    }
  }
}

/** The exit status of `makeBigFolder`'s script when the file system has no room (no space or no inodes). */
const NO_ROOM_STATUS = 28;

/**
 * A folder of `count` empty files named entry-0000000.txt … in `dir`, made by one short script. A file
 * system without room fails it with an error whose `status` is `NO_ROOM_STATUS`.
 */
export function makeBigFolder(dir, count) {
  fs.mkdirSync(dir, { recursive: true });
  execFileSync("python3", [
    "-c",
    "import errno, os, sys\ntry:\n    for i in range(int(sys.argv[2])):\n        os.close(os.open(os.path.join(sys.argv[1], 'entry-%07d.txt' % i), os.O_CREAT | os.O_WRONLY, 0o644))\nexcept OSError as e:\n    print(e, file=sys.stderr)\n    sys.exit(" + NO_ROOM_STATUS + " if e.errno == errno.ENOSPC else 1)",
    dir,
    String(count),
  ]);
}

/** A loopback port that was free a moment ago. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer().listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

/** Whether something accepts connections on a loopback port. */
/**
 * How long creating a WebDriver session (starting the program and its web process) may take before it counts as
 * hung: a start takes seconds, but a machine running many builds beside the suite is many times slower.
 */
export const SESSION_LIMIT_MS = 600000;

/** Waits until something accepts connections on `port`, failing only after `limitMs`. */
export async function waitForPort(port, limitMs = 180000) {
  const deadline = Date.now() + limitMs;
  while (!(await accepting(port))) {
    if (Date.now() > deadline) throw new Error(`nothing listened on port ${port}`);
    await pause(100);
  }
}

export function accepting(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    socket.on("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.on("error", () => resolve(false));
  });
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * The children of every process now running, by parent, from one pass over /proc: a few milliseconds, where
 * a `pgrep` started for each process of a tree took tens of milliseconds each.
 */
function processTree() {
  const tree = new Map();
  for (const name of fs.readdirSync("/proc")) {
    if (!/^[0-9]+$/.test(name)) continue;
    const fields = statFields(name);
    if (fields === null) continue;
    const parent = Number(fields[1]);
    if (!tree.has(parent)) tree.set(parent, []);
    tree.get(parent).push(Number(name));
  }
  return tree;
}

function childrenOf(pid, tree = processTree()) {
  return tree.get(pid) ?? [];
}

/** The pids under `pid`, deepest first. */
export function descendants(pid, tree = processTree()) {
  const found = [];
  for (const child of childrenOf(pid, tree)) found.push(...descendants(child, tree), child);
  return found;
}

/** The fields of a process's /proc stat line after its command (state first); null once it is gone. */
function statFields(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  } catch {
    return null;
  }
}

/**
 * The start time of a running process (clock ticks since boot), which tells it from a later process given
 * the same pid; null once it has ended (gone, or a zombie not reaped yet).
 */
export function startTime(pid) {
  const fields = statFields(pid);
  return fields === null || fields[0] === "Z" ? null : fields[19];
}

/** The parent of a running process; null once it has ended. */
function parentOf(pid) {
  const fields = statFields(pid);
  return fields === null ? null : Number(fields[1]);
}

/** Whether `pid` runs the program's binary. */
function runsProgram(pid) {
  try {
    return fs.readlinkSync(`/proc/${pid}/exe`) === fs.realpathSync(process.env.PLOVIK_BINARY);
  } catch {
    return false;
  }
}

/**
 * Whether process `pid` still runs. One that has ended and waits to be reaped has ended: a program's web and
 * network processes pass to the machine's first process when the program ends, which may reap them only
 * seconds later.
 */
export function alive(pid) {
  return startTime(pid) !== null;
}

/** Ends processes by pid: SIGTERM, then SIGKILL for those still there after 5 s. */
export async function stopPids(pids) {
  for (const pid of pids) {
    try {
      process.kill(pid, "SIGTERM");
    } catch {
      // Already gone.
    }
  }
  // A process ends a few milliseconds after its signal: looked at that often.
  for (const pid of pids) {
    for (let i = 0; i < 500 && alive(pid); i++) await pause(10);
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // Already gone.
    }
  }
}

/** The program's pid under a driver: the child of the driver that runs the program's binary. */
export function programPid(driverPid) {
  return childrenOf(driverPid).find(runsProgram) ?? null;
}

/** The environment of one program instance. */
export function programEnv(dirs, extra = {}) {
  const env = {
    ...process.env,
    HOME: dirs.home,
    XDG_CONFIG_HOME: dirs.config,
    XDG_DATA_HOME: dirs.data,
    XDG_CACHE_HOME: dirs.cache,
    XDG_STATE_HOME: dirs.state,
    XDG_RUNTIME_DIR: dirs.runtime,
    DISPLAY: process.env.PLOVIK_DISPLAY,
    TZ: "UTC",
    LANG: "C.UTF-8",
    // WebKit and GTK keep process-lifetime allocations the leak checker would list.
    ASAN_OPTIONS: "detect_leaks=0",
    ...extra,
  };
  delete env.WEBKIT_INSPECTOR_SERVER;
  return env;
}

/**
 * A private Secret Service for one program instance: a session bus of its own and gnome-keyring with an
 * unlocked test keyring "login" (a plain keyring file in the instance's data folder: only test secrets ever
 * go there). Answers the environment that points the program at it and `stop()`, which ends both by pid.
 */
export async function startSecretService(dirs) {
  const keyrings = path.join(dirs.data, "keyrings");
  fs.mkdirSync(keyrings, { recursive: true, mode: 0o700 });
  fs.writeFileSync(
    path.join(keyrings, "login.keyring"),
    "[keyring]\ndisplay-name=login\nctime=0\nmtime=0\nlock-on-idle=false\nlock-after=false\n",
  );
  fs.writeFileSync(path.join(keyrings, "default"), "login");
  const socket = path.join(dirs.runtime, "secret-bus");
  const address = `unix:path=${socket}`;
  // A program killed by a test leaves the services its bus started (gvfsd among them) running: they end with
  // the bus, and gvfsd starts no FUSE bridge, whose mount would outlive them all.
  const env = programEnv(dirs, { DBUS_SESSION_BUS_ADDRESS: address, GVFS_DISABLE_FUSE: "1" });
  const bus = spawn("dbus-daemon", ["--session", "--nofork", `--address=${address}`], { env, stdio: "ignore" });
  started.add(bus.pid);
  const pids = [bus.pid];
  const stop = async () => {
    await stopPids([...descendants(bus.pid), ...[...pids].reverse()]);
    for (const pid of pids) started.delete(pid);
  };
  for (let i = 0; i < 3600 && !fs.existsSync(socket); i++) {
    if (bus.exitCode !== null) break;
    await pause(50);
  }
  if (!fs.existsSync(socket)) {
    await stop();
    throw new Error("the private session bus did not start");
  }
  const keyring = spawn("gnome-keyring-daemon", ["--foreground", "--components=secrets"], { env, stdio: "ignore" });
  started.add(keyring.pid);
  pids.push(keyring.pid);
  // The keyring is ready once it owns the Secret Service's name on the bus.
  for (let i = 0; i < 3600; i++) {
    try {
      const owner = execFileSync(
        "dbus-send",
        ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
         "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
        { env, encoding: "utf8" },
      );
      if (owner.includes("boolean true")) return { env: { DBUS_SESSION_BUS_ADDRESS: address }, stop };
    } catch {
      // The bus is not answering yet.
    }
    if (keyring.exitCode !== null) break;
    await pause(50);
  }
  await stop();
  throw new Error("the private Secret Service did not start");
}

/**
 * gvfsd on a private session bus with localtest:/// mounted, for one program instance: localtest:// goes
 * through gvfsd as a phone's mtp:// does. Answers the environment that points the program at that bus and
 * `stop()`, which ends the bus; gvfsd and its backends end with it.
 */
export async function startPrivateGvfs(dirs) {
  if (!fs.existsSync("/usr/libexec/gvfsd-localtest")) throw new Error("gvfsd-localtest is not installed (Debian package gvfs-daemons)");
  const socket = path.join(dirs.runtime, "gvfs-bus");
  const address = `unix:path=${socket}`;
  // gvfsd would also start its FUSE bridge, whose mount outlives the bus it was started on.
  const env = programEnv(dirs, { DBUS_SESSION_BUS_ADDRESS: address, GVFS_DISABLE_FUSE: "1" });
  const bus = spawn("dbus-daemon", ["--session", "--nofork", `--address=${address}`], { env, stdio: "ignore" });
  started.add(bus.pid);
  const stop = async () => {
    await stopPids([...descendants(bus.pid), bus.pid]);
    started.delete(bus.pid);
  };
  for (let i = 0; i < 100 && !fs.existsSync(socket); i++) {
    if (bus.exitCode !== null) break;
    await pause(50);
  }
  if (!fs.existsSync(socket)) {
    await stop();
    throw new Error("the private session bus did not start");
  }
  try {
    execFileSync("gio", ["mount", "localtest:///"], { env, stdio: "ignore", timeout: 60000 });
  } catch (error) {
    await stop();
    throw new Error(`gio mount localtest:/// failed: ${error}`);
  }
  return { env: { DBUS_SESSION_BUS_ADDRESS: address, GVFS_DISABLE_FUSE: "1" }, stop };
}

/** The OAuth client that the loopback Google peer accepts (tests/support/drive_peer.h uses the same). */
export const DRIVE_CLIENT = { id: "plovik-test.apps.googleusercontent.com", secret: "test-secret" };

/**
 * The loopback Google peer (tests/peers/drive_server.py) for one program instance, and the desktop's default
 * browser in the instance's own folders: a command that follows the authorization address to the sign-in's
 * listener as a browser does after the user grants access. Everything that points the program at the peer is
 * here: answers the environment for the program, `control(what, body)` (the peer's control requests) and
 * `stop()`, which ends the peer by pid.
 */
export async function startDrivePeer(dirs) {
  const here = path.dirname(new URL(import.meta.url).pathname);
  const log = path.join(dirs.root, "drive-peer.log");
  const child = spawn("python3", [path.join(here, "..", "peers", "drive_server.py"), log, DRIVE_CLIENT.id, DRIVE_CLIENT.secret], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  started.add(child.pid);
  const stop = async () => {
    await stopPids([child.pid]);
    started.delete(child.pid);
  };
  const first = await new Promise((resolve) => {
    let text = "";
    const timer = setTimeout(() => resolve(null), 60000);
    child.stdout.on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) {
        clearTimeout(timer);
        resolve(text.split("\n")[0].trim());
      }
    });
    child.on("exit", () => {
      clearTimeout(timer);
      resolve(null);
    });
  });
  child.stdout.resume();
  if (first === null || !/^\d+$/.test(first)) {
    await stop();
    throw new Error(`the Google peer did not start: ${first}`);
  }
  const url = (suffix) => `http://127.0.0.1:${first}${suffix}`;
  const applications = path.join(dirs.data, "applications");
  fs.mkdirSync(applications, { recursive: true });
  fs.writeFileSync(
    path.join(applications, "e2e-browser.desktop"),
    "[Desktop Entry]\nType=Application\nName=Browser\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n" +
      "Exec=/bin/sh -c 'curl -s -L --max-redirs 2 \"$1\" > /dev/null' sh %u\n",
  );
  fs.writeFileSync(
    path.join(dirs.config, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\nx-scheme-handler/https=e2e-browser.desktop\n",
  );
  const control = async (what, body = {}) => {
    const answer = await fetch(url(`/_control/${what}`), { method: "POST", body: JSON.stringify(body) });
    assert.equal(answer.status, 200, `the Google peer refused ${what}`);
    return answer.json();
  };
  const env = {
    PLOVIK_GOOGLE_CLIENT_ID: DRIVE_CLIENT.id,
    PLOVIK_GOOGLE_CLIENT_SECRET: DRIVE_CLIENT.secret,
    PLOVIK_GOOGLE_AUTH_URL: url("/o/oauth2/v2/auth"),
    PLOVIK_GOOGLE_TOKEN_URL: url("/token"),
    PLOVIK_GOOGLE_REVOKE_URL: url("/revoke"),
    PLOVIK_GOOGLE_DRIVE_API_URL: url("/drive/v3"),
    PLOVIK_GOOGLE_UPLOAD_URL: url("/upload/drive/v3/files"),
    // Loopback requests never go through a proxy of the environment.
    NO_PROXY: "127.0.0.1",
    no_proxy: "127.0.0.1",
  };
  return { env, control, stop };
}

/**
 * The web processes left by a program of `dirs` that has ended: they run with its cache folder and no
 * running program is their parent (another program of the same folders, and its driver, may still run).
 * They no longer hang under the driver, and they go on writing their caches below the folders for a moment.
 */
function webProcessesLeftIn(dirs) {
  const marker = `\0XDG_CACHE_HOME=${dirs.cache}\0`;
  const found = [];
  for (const name of fs.readdirSync("/proc")) {
    if (!/^[0-9]+$/.test(name)) continue;
    try {
      // The processes WebKit starts for a program; not a driver, which runs with the same folders.
      const command = fs.readFileSync(`/proc/${name}/comm`, "utf8").trim();
      if (!command.startsWith("WebKit") || command === "WebKitWebDriver") continue;
      if (!`\0${fs.readFileSync(`/proc/${name}/environ`, "latin1")}`.includes(marker)) continue;
    } catch {
      continue;
    }
    const parent = parentOf(Number(name));
    if (parent !== null && !runsProgram(parent)) found.push(Number(name));
  }
  return found;
}

/**
 * Waits until the web processes left by the program of `dirs` have ended (seen: removing the folders failed
 * with ENOTEMPTY while one still wrote its shader cache); the limit only stops a hang, after which they are
 * killed.
 */
export async function endLeftWebProcesses(dirs) {
  const left = webProcessesLeftIn(dirs);
  const deadline = Date.now() + 120000;
  while (left.some((pid) => startTime(pid) !== null) && Date.now() < deadline) await pause(50);
  for (const pid of left) {
    try {
      if (startTime(pid) !== null) process.kill(pid, "SIGKILL");
    } catch {
      // Already gone.
    }
  }
}

/**
 * The program's complaint when the port WebKitWebDriver gave it for the driver's connection was taken in
 * the moment between the driver's choice and the program's start (any loopback connection on a busy
 * machine may take it). The driver then waits for a program it can never reach.
 */
const INSPECTOR_PORT_TAKEN = /Failed to start remote inspector server on .*Address already in use/;
/** How many programs one session may start when each found its port taken. */
const SESSION_STARTS = 3;
const DRIVER_STARTS = 3;

/** Whether process `pid` holds a socket listening on loopback or any address at `port` (Linux /proc). */
export function listensOn(pid, port) {
  const inodes = new Set();
  try {
    for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
      try {
        const match = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`/proc/${pid}/fd/${fd}`));
        if (match) inodes.add(match[1]);
      } catch {
        // Closed meanwhile.
      }
    }
  } catch {
    return false;
  }
  const hexPort = port.toString(16).toUpperCase().padStart(4, "0");
  for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    let lines = [];
    try {
      lines = fs.readFileSync(table, "utf8").split("\n").slice(1);
    } catch {
      continue;
    }
    for (const line of lines) {
      const fields = line.trim().split(/\s+/);
      // local address, state 0A (listening), inode
      if (fields.length > 9 && fields[1].endsWith(`:${hexPort}`) && fields[3] === "0A" && inodes.has(fields[9])) return true;
    }
  }
  return false;
}

/** Watches a driver's log for the program's complaint; `found` resolves once it is there. */
function watchForTakenPort(logPath) {
  let watching = true;
  const found = (async () => {
    while (watching) {
      let text = "";
      try {
        text = fs.readFileSync(logPath, "utf8");
      } catch {
        // Not written yet.
      }
      if (INSPECTOR_PORT_TAKEN.test(text)) return true;
      await pause(100);
    }
    return false;
  })();
  return { found, stop: () => (watching = false) };
}

/**
 * A WebKitWebDriver with the environment of `dirs`; `open()` starts the program under it and answers a
 * webdriverio browser whose page has the bridge. `stop()` ends the session, the program and the driver.
 * `port` and `pid` name the driver of the moment: a program that found its port taken is started again
 * under a new driver.
 */
export async function startDriver(dirs, extraEnv = {}) {
  let driver = null;
  let logPath = null;

  // A port free a moment ago can be taken by another suite's server before the driver binds it: a driver
  // that ends before it listens is started again on another port, and only the driver's own listening
  // socket counts, never another program's on the same port.
  const spawnDriver = async () => {
    for (let start = 1; ; start += 1) {
      const port = await freePort();
      logPath = path.join(dirs.root, `driver-${port}.log`);
      const log = fs.openSync(logPath, "w");
      driver = spawn("WebKitWebDriver", [`--port=${port}`], {
        env: programEnv(dirs, extraEnv),
        stdio: ["ignore", log, log],
      });
      fs.closeSync(log);
      started.add(driver.pid);
      handle.port = port;
      handle.pid = driver.pid;
      const deadline = Date.now() + 180000;
      while (driver.exitCode === null && !listensOn(driver.pid, port) && Date.now() < deadline) await pause(10);
      if (driver.exitCode === null) return;
      started.delete(driver.pid);
      if (start === DRIVER_STARTS) {
        throw new Error(`WebKitWebDriver did not start ${start} times: ${fs.readFileSync(logPath, "utf8").trim()}`);
      }
      process.stderr.write(`WebKitWebDriver ended before it listened on port ${port}; starting it on another\n`);
    }
  };
  const stopDriver = async () => {
    // The program and its web processes are taken before the session ends: once the program has
    // ended, its web processes no longer hang under the driver.
    const under = descendants(driver.pid);
    await handle.closeSession();
    await stopPids([...new Set([...descendants(driver.pid), ...under])]);
    await stopPids([driver.pid]);
    started.delete(driver.pid);
  };

  const handle = {
    port: 0,
    pid: 0,
    browser: null,
    /** What the driver and the program under it have written so far. */
    log: () => fs.readFileSync(logPath, "utf8"),
    async open(args = []) {
      for (let start = 1; ; start += 1) {
        const session = remote({
          hostname: "127.0.0.1",
          port: handle.port,
          logLevel: "error",
          connectionRetryCount: 0,
          connectionRetryTimeout: SESSION_LIMIT_MS,
          // A wait without its own limit fails only on a hang: a loaded machine is many times slower.
          waitforTimeout: 30000,
          // A wait looks again this soon: every case waits for many steps of the window, and each look
          // costs a few milliseconds where waiting past the step costs half the interval.
          waitforInterval: 25,
          capabilities: {
            "webkitgtk:browserOptions": { binary: process.env.PLOVIK_BINARY, args: ["--automation", ...args] },
          },
        });
        const taken = watchForTakenPort(logPath);
        let browser;
        try {
          browser = await Promise.race([session, taken.found.then((found) => (found ? null : new Promise(() => {})))]);
        } finally {
          taken.stop();
        }
        if (browser === null) {
          // The pending session request fails once its driver is gone.
          session.catch(() => {});
          if (start === SESSION_STARTS) throw new Error(`the program found its inspector port taken ${start} times`);
          process.stderr.write(`the program found its inspector port taken; starting it again under a new driver\n`);
          await stopDriver();
          await spawnDriver();
          continue;
        }
        await browser.setTimeout({ script: 120000 });
        await browser.waitUntil(
          () => browser.execute(() => document.readyState === "complete" && window.__PLOVIK_IPC__ !== undefined),
          { timeout: 120000, interval: 20 },
        );
        handle.browser = browser;
        return browser;
      }
    },
    /** Waits for the program under this driver to end by itself. */
    async programEnded(timeout = 30000) {
      const deadline = Date.now() + timeout;
      while (Date.now() < deadline) {
        if (programPid(driver.pid) === null) return true;
        await pause(100);
      }
      return false;
    },
    async closeSession() {
      await handle.browser?.deleteSession().catch(() => {});
      handle.browser = null;
    },
    async stop() {
      await stopDriver();
      await endLeftWebProcesses(dirs);
      reportCrashes(logPath);
      // PLOVIK_E2E_LOGS names a folder that keeps each driver's log (the program's output is in it).
      if (process.env.PLOVIK_E2E_LOGS) {
        fs.mkdirSync(process.env.PLOVIK_E2E_LOGS, { recursive: true });
        try {
          fs.copyFileSync(logPath, path.join(process.env.PLOVIK_E2E_LOGS, path.basename(logPath)));
        } catch {
          // The folders were already removed.
        }
      }
    },
  };
  await spawnDriver();
  return handle;
}

// Lines of a driver's log that tell why a session may have ended: a sanitizer's report, a crashed program
// or web process, a fatal GLib message.
const CRASH_SIGNS = /AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|runtime error:|web view's process|Segmentation fault|Aborted|CRITICAL \*\*|ERROR \*\*/;

/** Prints to stderr what a driver's log says of a crash, with the lines that follow each sign. */
function reportCrashes(logPath) {
  let lines;
  try {
    lines = fs.readFileSync(logPath, "utf8").split("\n");
  } catch {
    return;
  }
  const shown = [];
  for (let at = 0; at < lines.length && shown.length < 80; at += 1) {
    if (!CRASH_SIGNS.test(lines[at])) continue;
    const end = Math.min(lines.length, at + 20);
    shown.push(...lines.slice(at, end));
    at = end - 1;
  }
  if (shown.length > 0) process.stderr.write(`the program under the driver reported:\n${shown.slice(0, 80).join("\n")}\n`);
}

// A test file that ends early still leaves no driver or program behind, nor a folder in memory.
process.on("exit", () => {
  for (const pid of started) {
    for (const child of descendants(pid)) {
      try {
        process.kill(child, "SIGKILL");
      } catch {
        // Already gone.
      }
    }
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // Already gone.
    }
  }
  for (const root of memoryFolders) fs.rmSync(root, { recursive: true, force: true });
});

/** Runs `body` (an async function body) in the page; a rejection comes back as {rejected: value}. */
export function inPage(browser, body, ...args) {
  return browser.executeAsync(
    `const done = arguments[arguments.length - 1];
     const args = Array.prototype.slice.call(arguments, 0, -1);
     const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
     const waitFor = async (test, ms = 30000) => {
       const end = performance.now() + ms;
       let value = test();
       while (!value && performance.now() < end) { await sleep(25); value = test(); }
       return value;
     };
     (async (...args) => { ${body} })(...args).then(done, (error) =>
       done({ rejected: error instanceof Error ? String(error) : error }));`,
    ...args,
  );
}

/** Calls a back-end command through the page's bridge; a failure comes back as {rejected: record}. */
export function invoke(browser, command, args) {
  return inPage(browser, "return window.__PLOVIK_IPC__.invoke(args[0], args[1]);", command, args ?? null);
}

/** Ends the program the way its window does, then the driver's session. */
export async function closeWindow(browser) {
  await browser.execute(() => { window.__PLOVIK_IPC__.window.destroy(); }).catch(() => {});
  await browser.waitUntil(
    async () => {
      try {
        await browser.execute(() => 1);
        return false;
      } catch {
        return true;
      }
    },
    { timeout: 30000, interval: 200, timeoutMsg: "the window stayed open after destroy" },
  );
  await browser.deleteSession().catch(() => {});
}

/** The visible texts of the notices (failure notifications) shown now. */
export function notices(browser) {
  return browser.execute(() =>
    [...document.querySelectorAll(".mantine-Notification-root, [class*=Notification-root]")].map((node) => node.textContent),
  );
}

/** Waits until a shown notice holds `text`; `why` names what failed otherwise. */
export async function waitNotice(browser, text, why) {
  let shown = [];
  await browser.waitUntil(async () => (shown = await notices(browser)).some((notice) => notice.includes(text)), { timeout: 30000 })
    .catch(() => assert.fail(`${why}; notices: ${JSON.stringify(shown)}`));
}

/**
 * Presses the button `label` of the notice holding `text` with the pointer, as a user does: once the notice
 * has stopped sliding and no cross-fade covers the page, the pointer rests on the button (a notice under the
 * pointer stays past its time), `meanwhile` runs, and the button is pressed and released where the pointer
 * rests. Answers false when the notice closed before the pointer reached it.
 */
export async function pressNoticeButton(browser, text, label, meanwhile = async () => {}) {
  const place = () =>
    browser.execute((noticeText, buttonLabel) => {
      if (document.getAnimations().some((animation) => String(animation.effect?.pseudoElement ?? "").startsWith("::view-transition"))) {
        return { covered: true };
      }
      const notice = [...document.querySelectorAll("[class*=Notification-root]")].find((node) => node.textContent.includes(noticeText));
      const button = [...(notice?.querySelectorAll("button") ?? [])].find((node) => node.textContent.trim() === buttonLabel);
      if (!notice || !button) return { gone: true };
      // A notice enters from outside the window and fades in: it stands where it shows once no transition
      // runs on it, it is opaque and its button lies inside the window.
      const box = button.getBoundingClientRect();
      const point = { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
      const shown = notice.getAnimations().length === 0 && getComputedStyle(notice).opacity === "1" &&
        point.x >= 0 && point.y >= 0 && point.x < innerWidth && point.y < innerHeight;
      return shown ? point : { covered: true };
    }, text, label);
  let last = null;
  let still = 0;
  await browser.waitUntil(async () => {
    const now = await place();
    if (now.gone) return true;
    still = !now.covered && last && now.x === last.x && now.y === last.y ? still + 1 : 0;
    last = now.covered ? null : now;
    return still >= 2;
  }, { timeout: 30000, interval: 50, timeoutMsg: `the notice "${text}" never stood still` });
  if (still < 2) return false;
  await browser.action("pointer", { parameters: { pointerType: "mouse" } }).move(last).perform();
  await meanwhile();
  const now = await place();
  if (now.gone || now.x !== last.x || now.y !== last.y) return false;
  await browser.action("pointer", { parameters: { pointerType: "mouse" } }).move(last).down({ button: 0 }).up({ button: 0 }).perform();
  return true;
}

/** The shown tab state of a pane: its tab titles, the active one and its location text. */
export function paneInfo(browser, pane) {
  return browser.execute((paneId) => {
    const root = document.querySelector(`[data-pane="${paneId}"]`);
    if (!root) return null;
    const tabs = [...root.querySelectorAll("[role=tab]")].map((tab) => ({
      label: tab.getAttribute("aria-label"),
      selected: tab.getAttribute("aria-selected") === "true",
    }));
    return { label: root.getAttribute("aria-label"), tabs };
  }, pane);
}

/** The dispatcher's answer to a command name it does not know. */
export function notFoundMessage(command) {
  return `command "${command}" not found`;
}

/**
 * Where a folder of `count` entries is made: in a private folder on the shared-memory file system when it has
 * room for them (a million files are made and removed there in seconds, on a disk in about a minute), else
 * among the fixtures of `dirs`. Answers the folder's path and `remove()`, which removes what was made for it.
 */
function bigFolderPlace(dirs, count) {
  const memory = "/dev/shm";
  let room = false;
  try {
    room = fs.statfsSync(memory).ffree > 2 * count;
  } catch {
    // No shared-memory file system here.
  }
  if (!room) return { folder: path.join(dirs.fixtures, "big"), remove: () => {}, inMemory: false };
  // Named after the run's own folder, so that the run's end (run.sh) removes what a killed test file left.
  const root = fs.mkdtempSync(path.join(memory, `${path.basename(process.env.PLOVIK_WORK ?? "plovik-e2e")}-big.`));
  fs.chmodSync(root, 0o700);
  memoryFolders.add(root);
  const remove = () => {
    fs.rmSync(root, { recursive: true, force: true });
    memoryFolders.delete(root);
  };
  return { folder: path.join(root, "big"), remove, inMemory: true };
}

/**
 * Starts the program in the list layout with a folder of `count` empty files (and the given subfolders) made
 * for it (`bigFolderPlace`), showing the home folder; answers the run and the folder's path. The folder goes
 * after the program.
 */
export async function launchWithBigFolder(t, count, subfolders = []) {
  let folder;
  let removeFolder = () => {};
  let run = null;
  try {
    run = await launch(t, {
      settings: { viewMode: "list" },
      prepare: (dirs) => {
        let place = bigFolderPlace(dirs, count);
        try {
          makeBigFolder(place.folder, count);
        } catch (error) {
          // Other suites may fill the shared memory between the look at its room and the last file: the
          // folder is then made among the fixtures on disk.
          if (!place.inMemory || error.status !== NO_ROOM_STATUS) throw error;
          place.remove();
          place = { folder: path.join(dirs.fixtures, "big"), remove: () => {}, inMemory: false };
          makeBigFolder(place.folder, count);
        }
        ({ folder, remove: removeFolder } = place);
        for (const name of subfolders) fs.mkdirSync(path.join(folder, name));
      },
    });
  } finally {
    // After the program has ended (a test's end runs its steps in the order they were added), or at once
    // when it did not start.
    if (run) t.after(removeFolder);
    else removeFolder();
  }
  return { run, folder };
}

/**
 * Starts the program for one test with its own folders and settings; the test's end stops it and removes
 * the folders. A part it is asked for that cannot start here (gvfsd for `gvfs`) fails the test.
 * `prepare(dirs)` runs before the start (fixture trees, files).
 */
export async function launch(t, { settings = {}, args = [], env = {}, prepare, dirs: given, secretService = false, gvfs = false, drive = false } = {}) {
  const dirs = given ?? makeRoot();
  let driver = null;
  let secrets = null;
  let devices = null;
  let google = null;
  // One hook, so that the program is stopped before its folders go.
  t.after(async () => {
    await driver?.stop();
    await secrets?.stop();
    await devices?.stop?.();
    await google?.stop();
    if (!given) removeRoot(dirs);
  });
  if (settings !== null) writeSettings(dirs, settings);
  await prepare?.(dirs);
  // `secretService`: the program's credential store is a private Secret Service (startSecretService).
  if (secretService) secrets = await startSecretService(dirs);
  // `gvfs`: the program's session bus has gvfsd with localtest:/// mounted (startPrivateGvfs).
  if (gvfs) devices = await startPrivateGvfs(dirs);
  // `drive`: the program's Google addresses and default browser lead to the loopback Google peer (startDrivePeer).
  if (drive) google = await startDrivePeer(dirs);
  driver = await startDriver(dirs, { ...env, ...(secrets?.env ?? {}), ...(devices?.env ?? {}), ...(google?.env ?? {}) });
  const browser = await driver.open(args);
  await browser.waitUntil(
    () =>
      browser.execute(
        () =>
          document.querySelector("[data-pane] [data-file-view]") !== null ||
          document.body.textContent.includes("Plovik could not start"),
      ),
    { timeout: 120000, interval: 20, timeoutMsg: "the window showed neither its panes nor a start-up failure" },
  );
  const failure = await browser.execute(() =>
    document.body.textContent.includes("Plovik could not start") ? document.body.innerText : null,
  );
  if (failure !== null) {
    throw new Error(`start-up failed: ${failure}`);
  }
  return { dirs, driver, browser, drive: google };
}

/** Focuses the active pane's file list (or the given pane's). */
export function focusView(browser, pane = null) {
  return browser.execute((paneId) => {
    const selector = paneId ? `[data-pane="${paneId}"] [data-file-view]` : "[data-file-view]";
    const views = [...document.querySelectorAll(selector)];
    const view = views.find((node) => !node.closest(".pane--dimmed")) ?? views[0];
    view?.focus();
    return view !== undefined;
  }, pane);
}

/** Opens the active pane's location field with Ctrl+L and answers it. */
export async function editLocation(browser) {
  await focusView(browser);
  // A field still open (one closing a draw after its Enter, or one the view's focus just closed) would take
  // Ctrl+L as a second ask and then close: Ctrl+L opens a field once none is left.
  await browser.waitUntil(() => browser.execute(() => document.querySelector("input[aria-label=Location]") === null), {
    timeout: 30000, interval: 20, timeoutMsg: "a location field stayed open after the file view took the focus",
  });
  await browser.keys([Key.Ctrl, "l"]);
  const field = await browser.$("input[aria-label=Location]");
  await field.waitForExist({ timeout: 30000 });
  // Keys reach the field once it has the focus: until then Ctrl+A and Backspace act on the file view (all
  // rows selected, the folder above shown).
  let focused = null;
  await browser.waitUntil(
    async () => (focused = await browser.execute(() => document.activeElement?.getAttribute("aria-label") ?? null)) === "Location",
    { timeout: 30000, interval: 20, timeoutMsg: `the location field did not take the focus; it is on ${focused}` },
  );
  return field;
}

/**
 * Replaces the text of the focused field by typing. (WebDriver's Element Clear, and so setValue, blurs
 * the field, and the location field closes when it loses focus.)
 */
export async function replaceText(browser, field, text) {
  await browser.keys([Key.Ctrl, "a"]);
  await browser.keys(Key.Backspace);
  await field.addValue(text);
}

/** Types a location into the field and presses Enter. */
export async function typeLocation(browser, text) {
  const field = await editLocation(browser);
  await replaceText(browser, field, text);
  await browser.keys(Key.Enter);
  return field;
}

/** The active pane's shown state: the current crumb, the pane's label, and its view's set size. */
export function shown(browser, pane = null) {
  return browser.execute((paneId) => {
    const panes = [...document.querySelectorAll("section[data-pane]")];
    const section = paneId ? panes.find((node) => node.dataset.pane === paneId) : panes.find((node) => !node.classList.contains("pane--dimmed")) ?? panes[0];
    const view = section?.querySelector("[data-file-view]");
    const options = view ? [...view.querySelectorAll("[role=option]")] : [];
    const current = document.querySelector(".top-bar [aria-current=location]");
    return {
      pane: section?.dataset.pane ?? null,
      label: section?.getAttribute("aria-label") ?? null,
      crumb: current ? current.textContent : null,
      setSize: options.length > 0 ? Number(options[0].getAttribute("aria-setsize")) : 0,
      names: options.map((option) => option.getAttribute("aria-label")),
      tabs: section ? [...section.querySelectorAll("[role=tab]")].map((tab) => tab.getAttribute("aria-label")) : [],
      activeTab: section ? (section.querySelector("[role=tab][aria-selected=true]")?.getAttribute("aria-label") ?? null) : null,
      back: !document.querySelector(".top-bar button[aria-label=Back]")?.disabled,
      forward: !document.querySelector(".top-bar button[aria-label=Forward]")?.disabled,
    };
  }, pane);
}

/** Waits until `test(shownState)` holds for the active (or given) pane; answers that state. */
export async function waitShown(browser, test, message, pane = null, timeout = 30000) {
  let last = null;
  const deadline = Date.now() + timeout;
  for (;;) {
    // A failing call (a page that crashed or a session that ended) ends the wait at once.
    last = await shown(browser, pane);
    if (test(last)) return last;
    if (Date.now() > deadline) throw new Error(`${message}; last seen: ${JSON.stringify(last).slice(0, 600)}`);
    await pause(25);
  }
}

/** Opens the Operations dialog from the main menu; answers the dialog once it shows. */
export async function openOperationsDialog(browser) {
  await browser.$("button[aria-label='Main menu']").click();
  const item = await browser.$("//*[@role='menuitem'][normalize-space()='Operations…']");
  await item.waitForDisplayed({ timeout: 30000 });
  await item.click();
  const dialog = await browser.$("section[role=dialog]");
  await dialog.waitForDisplayed({ timeout: 30000, timeoutMsg: "the Operations dialog never opened" });
  return dialog;
}

/** The active pane, as a selector. */
export const ACTIVE_PANE = "section[data-pane]:not(.pane--dimmed)";

/**
 * Clicks the entry's row in the active (or given) pane's file view, which selects it alone, and waits until
 * it shows selected. A row the view drew anew between being found and being clicked is found again.
 */
export async function clickEntry(browser, name, pane = ACTIVE_PANE) {
  const selector = `${pane} [data-file-view] [role=option][aria-label="${name}"]`;
  const deadline = Date.now() + 30000;
  for (;;) {
    try {
      const row = await browser.$(selector);
      await row.waitForExist({ timeout: Math.max(1, deadline - Date.now()), timeoutMsg: `${name} is not listed` });
      await row.click();
      break;
    } catch (error) {
      if (error?.name !== "stale element reference" || Date.now() > deadline) throw error;
    }
  }
  await browser.waitUntil(async () => (await browser.$(selector).getAttribute("aria-selected")) === "true", {
    timeout: 30000, timeoutMsg: `clicking ${name} did not select it`,
  });
}

/**
 * A right click (pointer button 2) at an element's centre, or at an offset from its top left corner, once the
 * element has stayed in place between two looks: a press on a row that still moves (a listing or a search's
 * results being replaced) lands on another row, or beside the rows.
 */
export async function rightClick(browser, element, offset = null) {
  const look = () =>
    browser.execute((node) => {
      const box = node.getBoundingClientRect();
      return { x: box.left, y: box.top, width: box.width, height: box.height };
    }, element);
  let rect = await look();
  await browser.waitUntil(
    async () => {
      const last = rect;
      rect = await look();
      return ["x", "y", "width", "height"].every((key) => rect[key] === last[key]);
    },
    { timeout: 30000, interval: 50, timeoutMsg: "the element to right-click never stayed in place" },
  );
  const x = Math.round(offset ? rect.x + offset.x : rect.x + rect.width / 2);
  const y = Math.round(offset ? rect.y + offset.y : rect.y + rect.height / 2);
  await browser
    .action("pointer", { parameters: { pointerType: "mouse" } })
    .move({ x, y })
    .down({ button: 2 })
    .up({ button: 2 })
    .perform();
}

/** The open menu (the last one when a submenu is open too). */
export async function openMenu(browser) {
  const menus = await browser.$$("[role=menu]");
  await browser.waitUntil(async () => (await browser.$$("[role=menu]")).length > 0, {
    timeout: 30000, timeoutMsg: "no menu opened",
  });
  return menus.length > 0 ? menus[menus.length - 1] : (await browser.$$("[role=menu]")).at(-1);
}

/** Clicks the row of the open menus whose label starts with `label`. */
export async function chooseRow(browser, label) {
  const found = await browser.waitUntil(
    () =>
      browser.execute((text) => {
        for (const marked of document.querySelectorAll("[data-e2e-choice]")) marked.removeAttribute("data-e2e-choice");
        const rows = [...document.querySelectorAll("[role=menu] [role^=menuitem]")];
        const hit = rows.find((node) => (node.getAttribute("aria-label") ?? node.textContent ?? "").trim().startsWith(text));
        if (!hit) return false;
        hit.setAttribute("data-e2e-choice", "1");
        return true;
      }, label),
    { timeout: 30000, timeoutMsg: `no menu row "${label}"` },
  );
  if (!found) throw new Error(`no menu row "${label}"`);
  const element = await browser.$("[data-e2e-choice]");
  await element.click();
}

export { Key, pause };
