// The server dialog in the real program, driven by keys and clicks: Ctrl+Shift+S opens it; the SSH form
// tests a private OpenSSH host ("Connected to <target>.") and "Save and connect" saves it in settings.json
// and opens its starting folder; the S3 form tests and saves a bucket of the loopback S3 peer into a
// private Secret Service, and a wrong secret shows the failure's advice with the raw text; the Google Drive
// form says it is unavailable without Google client variables, and with the loopback Google peer signs in
// through the desktop's browser, saves the account and opens its drive; the FTP form tests a private vsftpd with
// explicit and implicit TLS and saves and opens it, and an upload to it killed part-way is called incomplete
// by the next start's listings (F5 too) and history, kept by Retry once someone changed it, deleted from the
// window and then completed by Retry, and the WebDAV form tests a private
// lighttpd collection, shows the advice for a wrong password, then saves and opens it; the network folder
// dialog says the desktop asks for a password and refuses an address with a port before anything is sent.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";
import {
  Key, accepting, chooseRow, clickEntry, focusView, freePort, invoke, launch, makeRoot, notices, pause, programPid, removeRoot,
  openOperationsDialog, shown, stopPids, typeLocation, waitNotice, waitShown,
} from "./harness.mjs";
import { SSH_HOST, sshLaunchOptions, startSshd, stopSshd } from "./sshd.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const DIALOG = "section.server-dialog";

/** Opens the server dialog with Ctrl+Shift+S from the file list and waits for its start page. */
async function openServerDialog(browser) {
  await focusView(browser);
  await browser.keys([Key.Ctrl, Key.Shift, "S"]);
  const dialog = await browser.$(DIALOG);
  await dialog.waitForExist({ timeout: 30000, timeoutMsg: "Ctrl+Shift+S opened no server dialog" });
  await waitDialogText(browser, "Connect to Server", "the dialog is not the server dialog");
  return dialog;
}

/** The dialog's button whose text or accessible name is `label`. */
async function button(browser, label) {
  const found = await browser.waitUntil(
    () =>
      browser.execute((selector, text) => {
        for (const marked of document.querySelectorAll("[data-e2e-button]")) marked.removeAttribute("data-e2e-button");
        const hit = [...document.querySelectorAll(`${selector} button`)].find(
          (node) => node.textContent.trim() === text || node.getAttribute("aria-label") === text,
        );
        if (!hit) return false;
        hit.setAttribute("data-e2e-button", "1");
        return true;
      }, DIALOG, label),
    { timeout: 30000, timeoutMsg: `no button "${label}" in the dialog` },
  );
  assert.ok(found);
  const element = await browser.$("[data-e2e-button]");
  await element.waitForClickable({ timeout: 30000, timeoutMsg: `the button "${label}" cannot be clicked` });
  return element;
}

/** The input of the dialog field labelled `label`. */
async function field(browser, label, selector = DIALOG) {
  await browser.waitUntil(
    () =>
      browser.execute((scope, text) => {
        for (const marked of document.querySelectorAll("[data-e2e-field]")) marked.removeAttribute("data-e2e-field");
        const hit = [...document.querySelectorAll(`${scope} label`)].find((node) => node.textContent.replace(/\s*\*$/, "").trim() === text);
        const input = hit && document.getElementById(hit.getAttribute("for"));
        if (!input) return false;
        input.setAttribute("data-e2e-field", "1");
        return true;
      }, selector, label),
    { timeout: 30000, timeoutMsg: `no field "${label}"` },
  );
  return browser.$("[data-e2e-field]");
}

/** Types into a field with real keys. */
async function typeInto(browser, label, text) {
  const input = await field(browser, label);
  await input.click();
  await input.addValue(text);
}

/** Replaces what a field holds with `text`, typed with real keys. */
async function retype(browser, label, text) {
  const input = await field(browser, label);
  await input.click();
  await browser.keys([Key.Ctrl, "a"]);
  await browser.keys(Key.Backspace);
  await input.addValue(text);
}

/** Clicks the dialog's segment labelled `label` (a choice of a segmented control). */
async function chooseSegment(browser, label) {
  await browser.waitUntil(
    () =>
      browser.execute((selector, text) => {
        for (const marked of document.querySelectorAll("[data-e2e-segment]")) marked.removeAttribute("data-e2e-segment");
        const hit = [...document.querySelectorAll(`${selector} label`)].find((node) => node.textContent.trim() === text);
        hit?.setAttribute("data-e2e-segment", "1");
        return hit !== undefined;
      }, DIALOG, label),
    { timeout: 30000, timeoutMsg: `no choice "${label}"` },
  );
  await (await browser.$("[data-e2e-segment]")).click();
}

/** Waits until the dialog has closed. */
async function waitClosed(browser, why) {
  await browser.waitUntil(async () => (await dialogText(browser)).startsWith("(no dialog)"), { timeout: 30000 }).catch(async () => {
    throw new Error(`${why}: ${await dialogText(browser)}`);
  });
}

/** The dialog's text, or what the window shows when there is no dialog. */
function dialogText(browser) {
  return browser.execute((selector) => {
    const dialog = document.querySelector(selector);
    return dialog ? dialog.innerText : `(no dialog) ${document.body.innerText.slice(0, 400)}`;
  }, DIALOG);
}

async function waitDialogText(browser, text, why) {
  let last = "";
  await browser.waitUntil(async () => (last = await dialogText(browser)).includes(text), {
    timeout: 30000, timeoutMsg: `${why}; the dialog shows: ${last}`,
  }).catch(() => {
    throw new Error(`${why}; the dialog shows: ${last}`);
  });
}

/** The settings the program wrote, once `test` holds for them. */
async function waitSettings(browser, dirs, test, why) {
  const file = path.join(dirs.plovikConfig, "settings.json");
  let settings = null;
  await browser.waitUntil(
    () => {
      try {
        settings = JSON.parse(fs.readFileSync(file, "utf8"));
      } catch {
        return false;
      }
      return test(settings);
    },
    { timeout: 30000 },
  ).catch(() => {
    throw new Error(`${why}; settings: ${JSON.stringify(settings)}`);
  });
  return settings;
}

const sshd = { folder: null, pid: null, port: 0, failure: null };

/** The loopback S3 peer: bucket, keys and region, and the port it printed. */
const S3 = { bucket: "e2e-bucket", accessKey: "AKIDE2ETEST", secret: "e2e-secret-key", region: "us-east-1", pid: null, port: 0, failure: null };

async function startS3() {
  const log = path.join(process.env.TMPDIR || "/tmp", `plovik-e2e-s3.${process.pid}.log`);
  const child = spawn("python3", [path.join(here, "..", "peers", "s3_server.py"), log, S3.bucket, S3.accessKey, S3.secret, S3.region], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  S3.pid = child.pid;
  const first = await new Promise((resolve) => {
    const lines = readline.createInterface({ input: child.stdout });
    const timer = setTimeout(() => resolve(null), 30000);
    lines.once("line", (line) => {
      clearTimeout(timer);
      resolve(line);
    });
    child.on("exit", () => {
      clearTimeout(timer);
      resolve(null);
    });
  });
  child.stdout.resume();
  if (first === null || !/^\d+$/.test(first.trim())) S3.failure = `the S3 peer did not start: ${first}`;
  else S3.port = Number(first.trim());
}

/** The text field labelled `label` of the open prompt. */
function field_of(browser, label) {
  return browser.$(`//label[normalize-space()="${label}"]/following::input[1]`);
}

/** The loopback vsftpd peers (anonymous, writable), one with explicit and one with implicit TLS, under a
 * certificate for 127.0.0.1 that only the program started for the test trusts (SSL_CERT_FILE). */
const FTP = { folder: null, pids: [], explicitPort: 0, implicitPort: 0, failure: null };

async function startFtp() {
  FTP.folder = fs.mkdtempSync(path.join(process.env.TMPDIR || "/tmp", "plovik-e2e-ftp."));
  const t = FTP.folder;
  fs.mkdirSync(path.join(t, "ftp", "pub"), { recursive: true });
  fs.mkdirSync(path.join(t, "empty"));
  fs.writeFileSync(path.join(t, "ftp", "on-the-ftp-server.txt"), "ftp\n");
  const made = spawnSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", `${t}/key.pem`, "-out", `${t}/cert.pem`,
    "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1"], { stdio: "ignore" });
  if (made.status !== 0) {
    FTP.failure = "openssl could not make the test certificate";
    return;
  }
  for (const name of ["explicit", "implicit"]) {
    const port = await freePort();
    fs.writeFileSync(path.join(t, `${name}.conf`), [
      "listen=YES", "background=NO", "seccomp_sandbox=NO", "isolate=NO", "isolate_network=NO", "run_as_launching_user=YES",
      "listen_address=127.0.0.1", `listen_port=${port}`, "anonymous_enable=YES", "local_enable=NO", `anon_root=${t}/ftp`,
      "write_enable=YES", "anon_upload_enable=YES", "anon_mkdir_write_enable=YES", "anon_other_write_enable=YES", "anon_umask=022",
      `secure_chroot_dir=${t}/empty`, "ssl_enable=YES", "allow_anon_ssl=YES", "force_anon_data_ssl=NO", "force_anon_logins_ssl=NO",
      `rsa_cert_file=${t}/cert.pem`, `rsa_private_key_file=${t}/key.pem`, ...(name === "implicit" ? ["implicit_ssl=YES"] : []),
      // Slow enough that a large upload is seen part-way; the other tests' files are small.
      "anon_max_rate=4194304", "xferlog_enable=YES", `vsftpd_log_file=${t}/${name}.log`, "",
    ].join("\n"));
    const child = spawn("/usr/sbin/vsftpd", [path.join(t, `${name}.conf`)], { stdio: "ignore" });
    FTP.pids.push(child.pid);
    let up = false;
    for (let i = 0; i < 1800 && !up && child.exitCode === null; i++) {
      up = await accepting(port);
      if (!up) await pause(100);
    }
    if (!up) {
      FTP.failure = `vsftpd (${name}) did not start`;
      return;
    }
    FTP[`${name}Port`] = port;
  }
}

/** Fills the FTP form for the explicit TLS peer's anonymous login and presses Save and connect. */
async function saveAndConnectFtp(browser) {
  await openServerDialog(browser);
  await (await button(browser, "FTP / FTPS")).click();
  await chooseSegment(browser, "Explicit TLS (FTPS)");
  await typeInto(browser, "Host", "127.0.0.1");
  await retype(browser, "Port", String(FTP.explicitPort));
  await typeInto(browser, "Username", "anonymous");
  await typeInto(browser, "Password", "guest@example.org");
  await (await button(browser, "Save and connect")).click();
  await waitClosed(browser, "Save and connect left the dialog open");
}

/** The loopback lighttpd WebDAV peer: Basic authorization over the collection /dav/. */
const DAV = { folder: null, pid: null, port: 0, user: "davuser", password: "dav-secret", failure: null };

async function startDav() {
  DAV.folder = fs.mkdtempSync(path.join(process.env.TMPDIR || "/tmp", "plovik-e2e-dav."));
  DAV.port = await freePort();
  const t = DAV.folder;
  fs.mkdirSync(path.join(t, "www", "dav"), { recursive: true });
  fs.writeFileSync(path.join(t, "www", "dav", "in-the-collection.txt"), "dav\n");
  fs.writeFileSync(path.join(t, "users"), `${DAV.user}:${DAV.password}\n`);
  fs.writeFileSync(path.join(t, "lighttpd.conf"), [
    `server.document-root = "${t}/www"`, 'server.bind = "127.0.0.1"', `server.port = ${DAV.port}`,
    'server.modules = ("mod_auth", "mod_authn_file", "mod_webdav")', `server.errorlog = "${t}/error.log"`,
    'auth.backend = "plain"', `auth.backend.plain.userfile = "${t}/users"`,
    'auth.require = ("/dav/" => ("method" => "basic", "realm" => "plovik", "require" => "valid-user"))',
    '$HTTP["url"] =~ "^/dav($|/)" {', '  webdav.activate = "enable"', '  webdav.is-readonly = "disable"', "}", "",
  ].join("\n"));
  const child = spawn("/usr/sbin/lighttpd", ["-D", "-f", path.join(t, "lighttpd.conf")], { stdio: "ignore" });
  DAV.pid = child.pid;
  for (let i = 0; i < 1800 && child.exitCode === null; i++) {
    if (await accepting(DAV.port)) return;
    await pause(100);
  }
  DAV.failure = "lighttpd did not start";
}

/**
 * Leaves the server for this computer's root, then types the server's address into the location field: the
 * saved server must open there with `name` among its rows, and a refusal fails with the field's own text.
 */
async function openTypedAddress(browser, address, name) {
  await typeLocation(browser, "local:///");
  await waitShown(browser, (shown) => !shown.names.includes(name), "the root of this computer was never shown");
  await typeLocation(browser, address);
  const refusal = () => browser.execute(() => document.querySelector(".location-field__error")?.textContent ?? null);
  let refused = null;
  await browser.waitUntil(async () => (refused = await refusal()) !== null || (await shown(browser)).names.includes(name), {
    timeout: 30000, timeoutMsg: `the typed address ${address} opened nothing`,
  });
  assert.equal(refused, null, `the typed address ${address} was refused`);
  if (process.env.PLOVIK_E2E_SHOTS) {
    await browser.saveScreenshot(path.join(process.env.PLOVIK_E2E_SHOTS, `typed-${address.split(":")[0]}-address.png`));
  }
}

/** Opens the server dialog's SSH form and fills in the loopback host with `served` as its starting folder. */
async function fillSshForm(browser, served) {
  await openServerDialog(browser);
  await (await button(browser, "SSH / SFTP")).click();
  await typeInto(browser, "Host or SSH alias", SSH_HOST);
  await (await button(browser, "▸ Advanced")).click();
  await typeInto(browser, "Starting folder", served);
}

describe("server dialog", () => {
  before(async () => {
    await startSshd(sshd);
    await startS3();
    await startFtp();
    await startDav();
  });
  after(async () => {
    await stopSshd(sshd);
    if (S3.pid !== null) await stopPids([S3.pid]);
    await stopPids(FTP.pids);
    if (DAV.pid !== null) await stopPids([DAV.pid]);
    for (const folder of [FTP.folder, DAV.folder]) if (folder) fs.rmSync(folder, { recursive: true, force: true });
  });

  it("tests an SSH host, then saves it and opens its starting folder", async (t) => {
    assert.equal(sshd.failure, null, sshd.failure);
    const served = fs.realpathSync(path.join(sshd.folder, "root"));
    fs.writeFileSync(path.join(served, "on-the-host.txt"), "here\n");
    const run = await launch(t, sshLaunchOptions(sshd));
    if (!run) return;
    const { browser, dirs } = run;
    await fillSshForm(browser, served);
    await (await button(browser, "Test Connection")).click();
    await waitDialogText(browser, `Connected to ${SSH_HOST}.`, "the test never said it connected");

    await (await button(browser, "Save and connect")).click();
    await (await browser.$(DIALOG)).waitForExist({ reverse: true, timeout: 30000, timeoutMsg: "the dialog stayed open" });
    await waitShown(browser, (shown) => shown.names.includes("on-the-host.txt"), "the host's starting folder was never listed", null, 30000);
    const settings = await waitSettings(browser, dirs, (held) => (held.servers?.saved ?? []).length === 1, "the server was never saved");
    assert.deepEqual(settings.servers.saved[0], { kind: "ssh", name: SSH_HOST, target: SSH_HOST, startPath: served });
  });

  it("opens a saved host from Connect to Server three times in a row, each time with the pointer", async (t) => {
    assert.equal(sshd.failure, null, sshd.failure);
    const served = fs.realpathSync(path.join(sshd.folder, "root"));
    fs.writeFileSync(path.join(served, "on-the-host.txt"), "here\n");
    const run = await launch(t, sshLaunchOptions(sshd, (dirs) => fs.writeFileSync(path.join(dirs.home, "on-this-computer.txt"), "here\n")));
    if (!run) return;
    const { browser, dirs } = run;
    await fillSshForm(browser, served);
    await (await button(browser, "Save and connect")).click();
    await waitClosed(browser, "Save and connect left the dialog open");
    await waitShown(browser, (shown) => shown.names.includes("on-the-host.txt"), "the first connect never listed the host", null, 30000);
    // Every later opening of the dialog connects again from its list of servers: the tab is first taken back
    // to this computer, so only a connect that happens lists the host again.
    for (const round of [2, 3]) {
      // A path typed on a server tab is a path of that server: the sidebar's Home leaves the server.
      await (await browser.$('[data-section=places] .sidebar-row[data-place][data-name="Home"]')).click();
      await waitShown(browser, (shown) => shown.crumb === "Home" && shown.names.includes("on-this-computer.txt"), `round ${round}: the home folder was not shown`, null, 30000);
      await openServerDialog(browser);
      await browser.waitUntil(
        () =>
          browser.execute((dialog, name) => {
            for (const marked of document.querySelectorAll("[data-e2e-entry]")) marked.removeAttribute("data-e2e-entry");
            const hit = [...document.querySelectorAll(`${dialog} .server-entry`)].find(
              (node) => node.querySelector(".server-entry__name")?.textContent.trim() === name,
            );
            hit?.setAttribute("data-e2e-entry", "1");
            return hit !== undefined;
          }, DIALOG, SSH_HOST),
        { timeout: 30000, timeoutMsg: `round ${round}: the dialog lists no ${SSH_HOST}` },
      );
      await (await browser.$("[data-e2e-entry]")).click();
      await waitClosed(browser, `round ${round}: a click on the listed host left the dialog open`);
      await waitShown(browser, (shown) => shown.names.includes("on-the-host.txt"), `round ${round}: the host was not opened`, null, 30000);
    }
  });

  it("tests and saves an S3 bucket, and shows the advice for a wrong secret", async (t) => {
    assert.equal(S3.failure, null, S3.failure);
    const run = await launch(t, { secretService: true });
    if (!run) return;
    const { browser, dirs } = run;
    await openServerDialog(browser);
    await (await button(browser, "S3")).click();
    // The provider list: "Other S3-compatible provider", whose endpoint is typed.
    await (await field(browser, "Provider")).click();
    await browser.waitUntil(
      () =>
        browser.execute(() => {
          const hit = [...document.querySelectorAll("[role=option]")].find((node) => node.textContent.trim() === "Other S3-compatible provider");
          hit?.setAttribute("data-e2e-option", "1");
          return hit !== undefined;
        }),
      { timeout: 30000, timeoutMsg: "no provider option" },
    );
    await (await browser.$("[data-e2e-option]")).click();
    await typeInto(browser, "Bucket name", S3.bucket);
    await typeInto(browser, "Endpoint URL", `http://127.0.0.1:${S3.port}`);
    await typeInto(browser, "Access key ID", S3.accessKey);
    await typeInto(browser, "Secret access key", "not-the-secret");
    await (await button(browser, "Test Connection")).click();
    await waitDialogText(browser, `Check the credentials for ${S3.bucket}`, "a wrong secret showed no advice");
    const raw = await browser.$(`${DIALOG} .error-text`);
    assert.ok((await raw.getText()).length > 0, "the raw failure text is missing");

    const secret = await field(browser, "Secret access key");
    await secret.click();
    await browser.keys([Key.Ctrl, "a"]);
    await browser.keys(Key.Backspace);
    await secret.addValue(S3.secret);
    await (await button(browser, "Test Connection")).click();
    await waitDialogText(browser, "Connected.", "the right secret did not connect");

    await (await button(browser, "Save")).click();
    await browser.waitUntil(async () => (await dialogText(browser)).startsWith("(no dialog)"), { timeout: 30000 }).catch(async () => {
      throw new Error(`Save left the dialog open: ${await dialogText(browser)}`);
    });
    const settings = await waitSettings(browser, dirs, (held) => (held.servers?.saved ?? []).length === 1, "the bucket was never saved").catch(async (error) => {
      throw new Error(`${error.message}; window: ${await dialogText(browser)}; notices: ${JSON.stringify(await notices(browser))}`);
    });
    const record = settings.servers.saved[0];
    assert.equal(record.kind, "s3");
    assert.match(record.target, /^s3:[0-9a-f]{64}$/);
    assert.equal(record.name, S3.bucket);
    // The secret lives in the password store only.
    assert.ok(!fs.readFileSync(path.join(dirs.plovikConfig, "settings.json"), "utf8").includes(S3.secret));
  });

  it("tests FTP servers with explicit and implicit TLS, then saves one and opens it", async (t) => {
    assert.equal(FTP.failure, null, FTP.failure);
    const run = await launch(t, { secretService: true, env: { SSL_CERT_FILE: path.join(FTP.folder, "cert.pem") } });
    if (!run) return;
    const { browser, dirs } = run;
    await openServerDialog(browser);
    await (await button(browser, "FTP / FTPS")).click();
    // Implicit TLS first: its port, tested.
    await chooseSegment(browser, "Implicit TLS (FTPS)");
    await typeInto(browser, "Host", "127.0.0.1");
    await retype(browser, "Port", String(FTP.implicitPort));
    await typeInto(browser, "Username", "anonymous");
    await typeInto(browser, "Password", "guest@example.org");
    await (await button(browser, "Test Connection")).click();
    await waitDialogText(browser, "Connected.", "implicit TLS did not connect");
    // Then explicit TLS on the other server, tested, saved and opened.
    await chooseSegment(browser, "Explicit TLS (FTPS)");
    await retype(browser, "Port", String(FTP.explicitPort));
    await browser.waitUntil(async () => !(await dialogText(browser)).includes("Connected."), {
      timeout: 30000, timeoutMsg: "an edit kept the earlier result",
    });
    await (await button(browser, "Test Connection")).click();
    await waitDialogText(browser, "Connected.", "explicit TLS did not connect");
    await (await button(browser, "Save and connect")).click();
    await waitClosed(browser, "Save and connect left the dialog open");
    await waitShown(browser, (shown) => shown.names.includes("on-the-ftp-server.txt"), "the FTP server's folder was never listed", null, 30000);
    const settings = await waitSettings(browser, dirs, (held) => (held.servers?.saved ?? []).length === 1, "the FTP server was never saved");
    const record = settings.servers.saved[0];
    assert.equal(record.kind, "ftp");
    assert.match(record.target, /^ftp:[0-9a-f]{64}$/);
    assert.ok(!fs.readFileSync(path.join(dirs.plovikConfig, "settings.json"), "utf8").includes("guest@example.org"));
    // The saved server's address, typed, opens it.
    await openTypedAddress(browser, `ftp://anonymous@127.0.0.1:${FTP.explicitPort}/`, "on-the-ftp-server.txt");
    // A folder of the server names its tab, as every folder does.
    await clickEntry(browser, "pub");
    await browser.keys(Key.Enter);
    await waitShown(browser, (shown) => shown.crumb === "pub" && shown.label === "left pane: pub", "the tab is not named by the server's folder");
    // With a second tab the strip shows: the server's tab is named by the saved server and its kind, in its
    // accessible name and in the tooltip the pointer brings, never by its connection id.
    await focusView(browser);
    await browser.keys([Key.Ctrl, "t"]);
    const tabs = await waitShown(browser, (shown) => shown.tabs.length === 2, "Ctrl+T opened no second tab");
    assert.ok(tabs.tabs.includes(`pub, on ${record.name} (FTP)`), `the tabs are named ${JSON.stringify(tabs.tabs)}`);
    await browser.$(`[role=tab][aria-label="pub, on ${record.name} (FTP)"]`).moveTo();
    const tip = await browser.$(".tab__tooltip");
    await tip.waitForDisplayed({ timeout: 30000, timeoutMsg: "the pointer brought no tooltip on the server's tab" });
    const tooltip = await tip.getText();
    assert.match(tooltip, new RegExp(`^pub · ${record.name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}\n`));
    assert.match(tooltip, /Connected over FTP$/);
    assert.doesNotMatch(tooltip, /ftp:|[0-9a-f]{64}|SSH/, tooltip);
  });

  it("shows the FTP form's buttons inside the dialog at the window's size, and Save and connect answers the pointer", async (t) => {
    assert.equal(FTP.failure, null, FTP.failure);
    const run = await launch(t, { secretService: true, env: { SSL_CERT_FILE: path.join(FTP.folder, "cert.pem") } });
    if (!run) return;
    const { browser } = run;
    await openServerDialog(browser);
    await (await button(browser, "FTP / FTPS")).click();
    await field(browser, "Host");
    const labels = ["Test Connection", "Save", "Save and connect"];
    // Where each button shows, and whether it lies wholly inside the part of the dialog the window shows
    // with nothing drawn over its middle.
    const places = () =>
      browser.execute((selector, names) => {
        const dialog = document.querySelector(selector);
        const box = dialog.getBoundingClientRect();
        const seen = { top: Math.max(box.top, 0), bottom: Math.min(box.bottom, innerHeight), left: Math.max(box.left, 0), right: Math.min(box.right, innerWidth) };
        const buttons = [...dialog.querySelectorAll("button")];
        return {
          window: { width: innerWidth, height: innerHeight },
          scrolled: dialog.scrollTop,
          buttons: names.map((name) => {
            const node = buttons.find((candidate) => candidate.textContent.trim() === name);
            if (!node) return { name, missing: true };
            const rect = node.getBoundingClientRect();
            const x = Math.round(rect.left + rect.width / 2);
            const y = Math.round(rect.top + rect.height / 2);
            const inside = rect.top >= seen.top && rect.bottom <= seen.bottom && rect.left >= seen.left && rect.right <= seen.right;
            const hit = document.elementFromPoint(x, y);
            return { name, x, y, inside, uncovered: hit !== null && node.contains(hit) };
          }),
        };
      }, DIALOG, labels);
    const reachable = (shown) => shown.buttons.every((place) => place.inside && place.uncovered);
    const opened = await places();
    assert.ok(opened.window.width <= 1280 && opened.window.height <= 820, `the window is larger than 1280x820: ${JSON.stringify(opened.window)}`);
    assert.equal(opened.scrolled, 0, "the form opened scrolled");
    assert.ok(reachable(opened), `a button lies outside the dialog's shown part as the form opens: ${JSON.stringify(opened)}`);

    await chooseSegment(browser, "Explicit TLS (FTPS)");
    await typeInto(browser, "Host", "127.0.0.1");
    await retype(browser, "Port", String(FTP.explicitPort));
    await typeInto(browser, "Username", "anonymous");
    await typeInto(browser, "Password", "guest@example.org");
    const filled = await places();
    assert.ok(reachable(filled), `a button lies outside the dialog's shown part once the form is filled: ${JSON.stringify(filled)}`);
    const submit = filled.buttons.find((place) => place.name === "Save and connect");
    await browser.action("pointer", { parameters: { pointerType: "mouse" } })
      .move({ x: submit.x, y: submit.y }).down({ button: 0 }).up({ button: 0 }).perform();
    await waitClosed(browser, "a pointer press on Save and connect left the dialog open");
    await waitShown(browser, (shown) => shown.names.includes("on-the-ftp-server.txt"), "the FTP server's folder was never listed", null, 30000);
  });

  it("makes a new folder on FTP under the name typed for it, since the server cannot rename", async (t) => {
    assert.equal(FTP.failure, null, FTP.failure);
    const run = await launch(t, {
      secretService: true,
      env: { SSL_CERT_FILE: path.join(FTP.folder, "cert.pem") },
      prepare: (dirs) => fs.writeFileSync(path.join(dirs.home, "on-the-ftp-server.txt"), "a local one\n"),
    });
    if (!run) return;
    const { browser } = run;
    // A file of this computer under a name the server's folder already holds, copied to be pasted there.
    await waitShown(browser, (shown) => shown.names.includes("on-the-ftp-server.txt"), "the home folder was not shown");
    await clickEntry(browser, "on-the-ftp-server.txt");
    await browser.keys([Key.Ctrl, "c"]);
    await saveAndConnectFtp(browser);
    // The home folder holds a file of the same name, so the server's folder is known by the location.
    const location = () => browser.execute(() => document.querySelector("section[data-pane]:not(.pane--dimmed) .location-button, .location-button")?.getAttribute("aria-label"));
    await browser.waitUntil(async () => (await location()) === "Location: 127.0.0.1, connected", {
      timeout: 30000, timeoutMsg: "the pane never went to the FTP server",
    });
    await waitShown(browser, (shown) => shown.names.includes("on-the-ftp-server.txt"), "the FTP server's folder was never listed", null, 30000);
    await focusView(browser);
    await browser.keys([Key.Ctrl, Key.Shift, "N"]);
    const field = await field_of(browser, "Folder name");
    await field.waitForExist({ timeout: 30000, timeoutMsg: "the new folder's name was not asked for" });
    await browser.keys([Key.Ctrl, "a"]);
    await browser.keys([..."newdir"]);
    await browser.keys(Key.Enter);
    const served = path.join(FTP.folder, "ftp");
    await browser.waitUntil(() => fs.existsSync(path.join(served, "newdir")), {
      timeout: 30000, timeoutMsg: "the folder was not made under the typed name",
    });
    await waitShown(browser, (shown) => shown.names.includes("newdir"), "the new folder was not shown", null, 30000);
    assert.deepEqual(fs.readdirSync(served).filter((name) => name.startsWith("Untitled Folder")), []);

    // The paste meets the server's file of that name: the conflict names the server by its saved name.
    await focusView(browser);
    await browser.keys([Key.Ctrl, "v"]);
    let conflict = "";
    await browser.waitUntil(
      async () => (conflict = await browser.execute(() => [...document.querySelectorAll("[role=dialog]")].map((node) => node.innerText).join("\n"))).includes("already used in"),
      { timeout: 30000, timeoutMsg: "the paste asked nothing of the name the server holds" },
    ).catch(() => assert.fail(`no conflict was shown; dialogs: ${conflict}`));
    assert.ok(conflict.includes("already used in “127.0.0.1 › /”"), `the conflict does not name the saved server: ${conflict}`);
    assert.ok(!/[0-9a-f]{64}/.test(conflict), `the conflict names the connection id: ${conflict}`);
    await browser.keys(Key.Escape);
    await browser.waitUntil(
      async () => !(await browser.execute(() => [...document.querySelectorAll("[role=dialog]")].some((node) => node.innerText.includes("already used in")))),
      { timeout: 30000, timeoutMsg: "Escape left the conflict open" },
    );

    // The location button names the server as it was saved, never by its connection id.
    assert.equal(await location(), "Location: 127.0.0.1, connected");

    // F2 on the new folder says why nothing is renamed here, and renames nothing.
    await clickEntry(browser, "newdir");
    await browser.keys("F2");
    await waitNotice(browser, "Items here cannot be renamed", "F2 on FTP said nothing");
    assert.ok(fs.existsSync(path.join(served, "newdir")));

    fs.rmSync(path.join(served, "newdir"), { recursive: true, force: true });
  });

  it("says after a kill that an FTP upload is incomplete, after F5 too, keeps it once someone changed it, and Retry completes it once deleted", async (t) => {
    assert.equal(FTP.failure, null, FTP.failure);
    const dirs = makeRoot();
    const waitFor = async (test, why) => {
      const deadline = Date.now() + 60000;
      while (!(await test())) {
        if (Date.now() > deadline) assert.fail(why);
        await pause(25);
      }
    };
    const bytes = Buffer.alloc(32 << 20);
    for (let at = 0; at < bytes.length; at += 4) bytes.writeUInt32LE((at * 2654435761) >>> 0, at);
    const served = path.join(FTP.folder, "ftp", "upload.bin");
    fs.rmSync(served, { force: true });
    const env = { SSL_CERT_FILE: path.join(FTP.folder, "cert.pem") };
    const connectFtp = async (browser) => {
      await saveAndConnectFtp(browser);
      await waitShown(browser, (shown) => shown.names.includes("on-the-ftp-server.txt"), "the FTP server's folder was never listed", null, 30000);
    };

    const first = await launch(t, { dirs, secretService: true, env, prepare: (made) => fs.writeFileSync(path.join(made.home, "upload.bin"), bytes) });
    await waitShown(first.browser, (shown) => shown.names.includes("upload.bin"), "the home folder was not shown");
    await clickEntry(first.browser, "upload.bin");
    await first.browser.keys([Key.Ctrl, "c"]);
    await connectFtp(first.browser);
    await focusView(first.browser);
    await first.browser.keys([Key.Ctrl, "v"]);
    // Part-way: the server holds some of the file, not all of it.
    await first.browser.waitUntil(() => fs.existsSync(served) && fs.statSync(served).size > 0, {
      timeout: 60000, interval: 10, timeoutMsg: "the upload never reached the server",
    });
    const program = programPid(first.driver.pid);
    assert.notEqual(program, null, "the program was not found under its driver");
    process.kill(program, "SIGKILL");
    await first.driver.programEnded();
    await first.driver.stop();
    // The server ends the file once it has read what the killed upload sent.
    await waitFor(() => fs.readFileSync(path.join(FTP.folder, "explicit.log"), "utf8").includes("upload.bin\""), "the server never ended the killed upload");
    const partial = fs.statSync(served).size;
    assert.ok(partial < bytes.length, `the upload ended whole before the kill (${partial} bytes)`);
    // While the program is down, someone else adds to the file.
    fs.appendFileSync(served, "someone's 12");

    const { browser } = await launch(t, { dirs, secretService: true, env });
    // After the launches' own hooks, which stop the programs and their buses first.
    t.after(() => removeRoot(dirs));
    await connectFtp(browser);
    // The rows that carry the mark, by their accessible names, which stay the files' own.
    const marked = () =>
      browser.execute(() =>
        [...document.querySelectorAll("[data-file-view] [role=option]")]
          .filter((option) => option.querySelector(".item__incomplete")?.textContent === "(incomplete upload)")
          .map((option) => option.getAttribute("aria-label")),
      );
    await waitFor(async () => (await marked()).includes("upload.bin"), "the listing does not call the file incomplete");
    // F5 lists the folder again (a file new on the server shows it did): the mark stays.
    const later = path.join(FTP.folder, "ftp", "after-refresh.txt");
    fs.writeFileSync(later, "new\n");
    t.after(() => fs.rmSync(later, { force: true }));
    await focusView(browser);
    await browser.keys("F5");
    await waitShown(browser, (shown) => shown.names.includes("after-refresh.txt"), "F5 did not list the folder again", null, 30000);
    assert.deepEqual(await marked(), ["upload.bin"], "after F5 the file looks whole");
    if (process.env.PLOVIK_E2E_SHOTS) await browser.saveScreenshot(path.join(process.env.PLOVIK_E2E_SHOTS, "incomplete-after-refresh.png"));

    let dialog = await openOperationsDialog(browser);
    const record = await dialog.$("article[aria-label='Copying “upload.bin”']");
    await record.waitForDisplayed({ timeout: 30000, timeoutMsg: "the history lists no record of the killed upload" });
    const text = await browser.execute((node) => node.innerText, record);
    assert.match(text, /failed/);
    assert.match(text, /upload\.bin is incomplete: its upload was interrupted when the program ended/);
    assert.match(text, /From: \S/, `the record names no source: ${text}`);
    // Retry keeps the changed file, and the window and the history say so.
    await (await record.$("button=Retry pending entries")).click();
    await waitNotice(browser, "changed after its upload stopped; it was kept", "the kept file's retry said nothing");
    await waitFor(async () => {
      const history = await invoke(browser, "operation_history");
      return history.length > 1 && history[0].status === "failed" && history[0].errors.some((error) => error.includes("changed after its upload stopped; it was kept"));
    }, "the history keeps no record of the refused retry");
    assert.equal(fs.statSync(served).size, partial + 12, "the changed file was touched");
    if (process.env.PLOVIK_E2E_SHOTS) await browser.saveScreenshot(path.join(process.env.PLOVIK_E2E_SHOTS, "kept-by-retry.png"));
    await browser.keys(Key.Escape);

    // The marked entry is the real file: deleted from the window, it goes from the server.
    await clickEntry(browser, "upload.bin");
    await browser.keys([Key.Shift, Key.Delete]);
    const confirm = await browser.$("section[role=dialog]");
    await confirm.waitForExist({ timeout: 30000, timeoutMsg: "Shift+Delete asked nothing" });
    await browser.waitUntil(async () => (await confirm.getText()).includes("Delete permanently?"), { timeout: 30000, timeoutMsg: "the dialog is not the delete question" });
    const remove = await confirm.$("button=Delete");
    await remove.waitForClickable({ timeout: 30000 });
    await remove.click();
    await waitFor(() => !fs.existsSync(served), "the marked file was not deleted");

    // Now Retry completes the upload.
    dialog = await openOperationsDialog(browser);
    const kept = await dialog.$("article[aria-label='Copying “upload.bin”']");
    await kept.waitForDisplayed({ timeout: 30000, timeoutMsg: "the history lists no record to retry" });
    const retry = await kept.$("button=Retry pending entries");
    await retry.waitForDisplayed({ timeout: 30000, timeoutMsg: "the record offers no retry" });
    await retry.click();
    // The delete has a record of its own: the retry's is the newest copy.
    await waitFor(async () => {
      const copies = (await invoke(browser, "operation_history")).filter((entry) => entry.label === "Copying “upload.bin”");
      return copies.length > 2 && copies[0].finished !== null && copies[0].status === "complete";
    }, "the retry never completed");
    assert.ok(fs.readFileSync(served).equals(bytes), "the retried upload is not the whole file");
    await browser.keys(Key.Escape);
    await waitShown(browser, (shown) => shown.names.includes("upload.bin"), "the uploaded file is not listed", null, 30000);
    await waitFor(async () => !(await marked()).includes("upload.bin"), "the listing still calls the file incomplete");
    fs.rmSync(served, { force: true });
  });

  it("tests a WebDAV collection, shows the advice for a wrong password, then saves and opens it", async (t) => {
    assert.equal(DAV.failure, null, DAV.failure);
    const run = await launch(t, { secretService: true });
    if (!run) return;
    const { browser, dirs } = run;
    await openServerDialog(browser);
    await (await button(browser, "WebDAV")).click();
    await typeInto(browser, "WebDAV address", `http://127.0.0.1:${DAV.port}/dav/`);
    await typeInto(browser, "Username", DAV.user);
    await typeInto(browser, "Password or app password", "not-the-password");
    await (await button(browser, "Test Connection")).click();
    await waitDialogText(browser, "Check the sign-in for 127.0.0.1", "a wrong password showed no advice");
    const raw = await browser.$(`${DIALOG} .error-text`);
    assert.ok((await raw.getText()).length > 0, "the raw failure text is missing");
    // The person is in the form the detail would send them to.
    assert.ok(!(await raw.getText()).includes("Edit Server"), `the detail sends the person to the form they are in: ${await raw.getText()}`);

    await retype(browser, "Password or app password", DAV.password);
    await (await button(browser, "Test Connection")).click();
    await waitDialogText(browser, "Connected.", "the right password did not connect");
    await (await button(browser, "Save and connect")).click();
    await waitClosed(browser, "Save and connect left the dialog open");
    await waitShown(browser, (shown) => shown.names.includes("in-the-collection.txt"), "the collection was never listed", null, 30000);
    const settings = await waitSettings(browser, dirs, (held) => (held.servers?.saved ?? []).length === 1, "the collection was never saved");
    assert.equal(settings.servers.saved[0].kind, "webdav");
    assert.match(settings.servers.saved[0].target, /^webdav:[0-9a-f]{64}$/);
    assert.ok(!fs.readFileSync(path.join(dirs.plovikConfig, "settings.json"), "utf8").includes(DAV.password));
    // The saved collection's address, typed, opens it.
    await openTypedAddress(browser, `webdav://127.0.0.1:${DAV.port}/dav/`, "in-the-collection.txt");
  });

  it("signs in to Google Drive through the browser, saves the account and opens its drive", async (t) => {
    const run = await launch(t, { secretService: true, drive: true });
    if (!run) return;
    const { browser, dirs, drive } = run;
    await drive.control("put", { name: "on-the-drive.txt", mimeType: "text/plain", parents: ["root"], data: "drive\n" });
    await openServerDialog(browser);
    await (await button(browser, "Google Drive")).click();
    await (await button(browser, "Sign In and Connect")).click();
    await waitClosed(browser, "the sign-in left the dialog open");
    const settings = await waitSettings(browser, dirs, (held) => (held.servers?.saved ?? []).length === 1, "the account was never saved");
    assert.deepEqual(settings.servers.saved[0], { kind: "gdrive", target: "gdrive:user@example.com", name: "Google Drive", startPath: "" });
    // The drive opens at its top (My Drive beside the shared places) or in My Drive itself.
    const top = await waitShown(browser, (shown) => shown.names.includes("My Drive") || shown.names.includes("on-the-drive.txt"), "the drive was never opened", null, 30000);
    if (!top.names.includes("on-the-drive.txt")) {
      await clickEntry(browser, "My Drive");
      await browser.keys(Key.Enter);
    }
    await waitShown(browser, (shown) => shown.names.includes("on-the-drive.txt"), "My Drive was never listed", null, 30000);
    // The browser came back with a code the program exchanged, and only the password store holds the grant.
    const log = await drive.control("log");
    assert.ok(log.some((request) => request.path === "/token" && request.body.includes("grant_type=authorization_code")), "no code was exchanged");
    assert.ok(!fs.readFileSync(path.join(dirs.plovikConfig, "settings.json"), "utf8").includes("1//"), "the refresh token reached the settings");
  });

  it("says Google Drive is unavailable without Google client variables", async (t) => {
    const run = await launch(t);
    if (!run) return;
    const { browser } = run;
    await openServerDialog(browser);
    await (await button(browser, "Google Drive")).click();
    await waitDialogText(browser, "Google Drive is unavailable", "the Drive form did not say it is unavailable");
    const disabled = await browser.execute(
      (selector) => [...document.querySelectorAll(`${selector} button`)].find((node) => node.textContent.trim() === "Sign In and Connect")?.disabled,
      DIALOG,
    );
    assert.equal(disabled, true, "Sign In and Connect can be pressed without Google Drive");
  });
});

describe("network folder dialog", () => {
  it("opens from the location menu, says a password is asked when needed, and refuses an smb address with a port", async (t) => {
    const run = await launch(t);
    if (!run) return;
    const { browser } = run;
    const location = await browser.$("button[aria-label^='Location: ']");
    await location.click();
    await chooseRow(browser, "Connect Network Folder…");
    const input = await field(browser, "Network folder", "[role=dialog]");
    const note = await browser.execute(() => document.querySelector("[role=dialog]")?.innerText ?? "");
    assert.ok(note.includes("Plovik asks for a user name and password when the share needs them."), note);
    await input.addValue("smb://server:445/share");
    await browser.keys(Key.Enter);
    const alert = await browser.$("[role=dialog] [role=alert]");
    await alert.waitForExist({ timeout: 30000, timeoutMsg: "no refusal for an address with a port" });
    assert.match(await alert.getText(), /Enter an SMB address without credentials, a port, a query or a fragment\./);
  });
});
