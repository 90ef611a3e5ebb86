// The preferences dialog and the update check in the real program: keys and clicks in the window, the
// settings file on disk, and an update service on loopback that records what it is asked.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { closeWindow, focusView, inPage, Key, launch, makeRoot, pressNoticeButton, removeRoot, waitNotice } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const VERSION = /project\(plovik VERSION (\d+\.\d+\.\d+)/.exec(fs.readFileSync(path.join(here, "../../CMakeLists.txt"), "utf8"))[1];

function readSettings(dirs) {
  try {
    return JSON.parse(fs.readFileSync(path.join(dirs.plovikConfig, "settings.json"), "utf8"));
  } catch {
    return null;
  }
}

/** Waits until the settings file passes `test` (writes follow a change after a short quiet). */
async function waitSettings(browser, dirs, test, why) {
  await browser.waitUntil(() => {
    const settings = readSettings(dirs);
    return settings !== null && test(settings);
  }, { timeout: 30000, timeoutMsg: `${why}; settings: ${JSON.stringify(readSettings(dirs))}` });
}

async function press(element) {
  await element.waitForClickable({ timeout: 30000 });
  await element.click();
}

/** The shown dialog whose title is `title`. */
async function dialogTitled(browser, title) {
  const dialog = await browser.$(`//section[@role="dialog"][.//h2[normalize-space()="${title}"]]`);
  await dialog.waitForDisplayed({ timeout: 30000, timeoutMsg: `no dialog “${title}” opened` });
  return dialog;
}

async function waitText(browser, element, text, why) {
  await browser.waitUntil(async () => (await element.getText()).includes(text), {
    timeout: 30000, timeoutMsg: `${why}: ${await element.getText()}`,
  });
}

async function openPreferences(browser) {
  await focusView(browser);
  await browser.keys([Key.Ctrl, ","]);
  return dialogTitled(browser, "Preferences");
}

/** Closes the one open dialog with its close button. */
async function closeDialog(browser) {
  await press(await browser.$("section[role=dialog] .mantine-Modal-close"));
  await browser.waitUntil(() => browser.execute(() => document.querySelector("section[role=dialog]") === null), {
    timeout: 30000, timeoutMsg: "the dialog stayed open",
  });
}

async function mainMenuRow(browser, label) {
  await press(await browser.$('[aria-label="Main menu"]'));
  const row = await browser.$(`//*[starts-with(@role,"menuitem")][normalize-space()="${label}"]`);
  await press(row);
}

/** A loopback update service: answers by `mode` and records every request's URL. */
async function updateService(t) {
  const service = { requests: [], answered: 0, mode: "release" };
  const server = http.createServer((request, response) => {
    service.requests.push(request.url);
    response.on("finish", () => (service.answered += 1));
    // The page's origin is the program's own scheme: every answer lets it read the response.
    response.setHeader("Access-Control-Allow-Origin", "*");
    if (service.mode === "missing") {
      response.writeHead(404).end();
    } else if (service.mode === "redirect") {
      response.writeHead(302, { Location: `http://127.0.0.1:${server.address().port}/elsewhere` }).end();
    } else {
      response.writeHead(200, { "Content-Type": "application/json" });
      response.end(JSON.stringify({ version: "9.9.9", publishedAt: new Date().toISOString(), platforms: ["linux", "linux-arm64"] }));
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  t.after(() => new Promise((resolve) => server.close(resolve)));
  service.endpoint = `http://127.0.0.1:${server.address().port}/latest`;
  return service;
}

describe("preferences", () => {
  it("opens with Ctrl+Comma and F1, writes views, palettes and Restore All with Undo, and shows the version", async (t) => {
    const run = await launch(t, { settings: { paneViews: { left: { viewMode: "list", zoom: 1 } } } });
    if (!run) return;
    const { browser, dirs } = run;

    const dialog = await openPreferences(browser);
    await press(await dialog.$("button=Files & Folders"));
    await press(await dialog.$('//button[@role="radio"][.//*[normalize-space()="Compact"]]'));
    await waitSettings(browser, dirs, (settings) => settings.viewMode === "compact" && JSON.stringify(settings.paneViews) === "{}",
      "Default view did not empty paneViews");
    // A click on a switch's words toggles it, as on its knob: the name on, the description off again.
    const hiddenWords = '//div[@data-setting="showHidden"]//*[normalize-space()="Show hidden files"]';
    await press(await dialog.$(hiddenWords));
    await waitSettings(browser, dirs, (settings) => settings.showHidden === true, "a click on the setting's name did not turn it on");
    await press(await dialog.$('//div[@data-setting="showHidden"]//*[normalize-space()="Files whose names start with a dot."]'));
    await waitSettings(browser, dirs, (settings) => settings.showHidden !== true, "a click on the setting's description did not turn it off");

    await press(await dialog.$("button=Appearance"));
    await press(await dialog.$('//label[contains(@class,"theme-card")][.//input[@aria-label="Dune"]]'));
    await waitSettings(browser, dirs, (settings) => settings.palette === "dune", "the gallery did not write the palette");

    await press(await dialog.$("button=About"));
    await waitText(browser, dialog, `Version ${VERSION}`, "the About page shows no version");
    const before = readSettings(dirs);
    await press(await dialog.$("button=Restore All"));
    await waitSettings(browser, dirs, (settings) => settings.viewMode === "grid", "Restore All wrote no defaults");
    assert.equal(readSettings(dirs).palette, "dune", "Restore All keeps the palette");
    await waitNotice(browser, "Preferences restored", "no restored notice");
    assert.ok(await pressNoticeButton(browser, "Preferences restored", "Undo"), "the notice closed before its Undo was reached");
    await waitSettings(browser, dirs, (settings) => JSON.stringify(settings) === JSON.stringify(before), "Undo did not give back the values");

    await closeDialog(browser);
    await focusView(browser);
    await browser.keys(Key.F1);
    const keyboard = await dialogTitled(browser, "Preferences");
    await waitText(browser, keyboard, "Customize your keyboard shortcuts.", "F1 did not open the keyboard page");

    await closeDialog(browser);
    await mainMenuRow(browser, "About Plovik");
    await waitText(browser, await dialogTitled(browser, "Preferences"), `Version ${VERSION}`, "About Plovik shows no version");
  });
});

async function offerSkipAndFail(t, service, dirs) {
  const first = await launch(t, { dirs, settings: { updateEndpoint: service.endpoint } });
  if (!first) return;
  let browser = first.browser;
  const policy = await inPage(browser, 'return (await fetch("/")).headers.get("Content-Security-Policy");');
  assert.ok(policy.includes(`connect-src 'self' ${new URL(service.endpoint).origin} ipc:`), policy);
  await waitNotice(browser, "Plovik 9.9.9 is available", "no update toast");
  await waitSettings(browser, dirs, (settings) => /^[0-9a-f-]{36}$/.test(settings.installId), "no install id saved");
  const query = new URL(service.requests[0], "http://x").searchParams;
  assert.deepEqual([query.get("v"), query.get("i")], [VERSION, readSettings(dirs).installId]);
  assert.match(query.get("p"), /^linux(-arm64)?$/);
  // A click that lands while the toast still settles is sometimes lost: the toast then stays, and the click is
  // made again. A click that is taken closes the toast, and only then must the setting be saved.
  const skip = "//*[contains(@class,'Notification-root')]//button[normalize-space()='Skip This Version']";
  for (let attempt = 0; attempt < 3; attempt++) {
    await press(await browser.$(skip));
    if (await browser.$(skip).waitForExist({ reverse: true, timeout: 10000 }).catch(() => false)) break;
  }
  await waitSettings(browser, dirs, (settings) => settings.skippedUpdate === "9.9.9", "Skip This Version saved nothing");
  await closeWindow(browser);

  // The next start asks again and shows nothing for the skipped version.
  const second = await launch(t, { dirs, settings: null });
  browser = second.browser;
  await browser.waitUntil(() => service.answered >= 2, { timeout: 60000, timeoutMsg: "the second start never asked" });
  const toasts = await inPage(browser, `
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    await sleep(0);
    return [...document.querySelectorAll("[class*=Notification-root]")].map((node) => node.textContent);`);
  assert.ok(!toasts.some((text) => text.includes("9.9.9")), `a toast for the skipped version: ${JSON.stringify(toasts)}`);

  // The dialog asks without a query and tells each failure.
  service.mode = "missing";
  await mainMenuRow(browser, "About Plovik");
  await press(await (await dialogTitled(browser, "Preferences")).$("button=Check for Updates…"));
  const updates = await dialogTitled(browser, "Updates");
  await waitText(browser, updates, "No published release is available yet. Please try again later.", "no 404 text");
  assert.equal(new URL(service.requests.at(-1), "http://x").search, "");
  service.mode = "redirect";
  await press(await updates.$("button=Try Again"));
  await waitText(browser, updates, "Could not reach the update service. Check your internet connection and try again.", "no redirect text");
}

describe("the update check", () => {
  it("offers a newer release from the set service, skips it for good, and reports the service's failures", async (t) => {
    const service = await updateService(t);
    // Two starts share the folders: they go once both programs have been stopped by their own hooks.
    const dirs = makeRoot();
    try {
      await offerSkipAndFail(t, service, dirs);
    } finally {
      t.after(() => removeRoot(dirs));
    }
  });

  it("sends nothing without a service, and the page may not reach the loopback service at all", async (t) => {
    const service = await updateService(t);
    const run = await launch(t, {});
    if (!run) return;
    const { browser } = run;
    const page = await inPage(browser, `
      const policy = (await fetch("/")).headers.get("Content-Security-Policy");
      return { policy, reach: await fetch(args[0]).then(() => "reached", () => "blocked") };`, service.endpoint);
    assert.match(page.policy, /connect-src 'self' ipc:/);
    assert.equal(page.reach, "blocked");
    await mainMenuRow(browser, "About Plovik");
    const about = await dialogTitled(browser, "Preferences");
    await waitText(browser, about, "No update service is set, so nothing is sent.", "no description of the unset service");
    await press(await about.$("button=Check for Updates…"));
    const updates = await dialogTitled(browser, "Updates");
    await waitText(browser, updates, "No update service is set for this copy of Plovik.", "no unset-service text");
    assert.deepEqual(service.requests, []);
  });
});

/** Runs `gio` with the program's private XDG folders; answers its output. */
function gio(dirs, args) {
  return execFileSync("gio", args, {
    env: { ...process.env, HOME: dirs.home, XDG_CONFIG_HOME: dirs.config, XDG_DATA_HOME: dirs.data },
    encoding: "utf8",
    timeout: 30000,
  });
}

/** The desktop's default application for folders, as `gio mime inode/directory` names it; null for none. */
function folderDefault(dirs) {
  return /^Default application for .*: (\S+)$/m.exec(gio(dirs, ["mime", "inode/directory"]))?.[1] ?? null;
}

/** An application for folders that the account used before Plovik: its entry, made the default. */
function earlierFolderOpener(dirs) {
  const applications = path.join(dirs.data, "applications");
  fs.mkdirSync(applications, { recursive: true });
  fs.writeFileSync(
    path.join(applications, "earlier-files.desktop"),
    "[Desktop Entry]\nType=Application\nName=Earlier Files\nExec=/bin/true %U\nMimeType=inode/directory;\nNoDisplay=true\n",
  );
  execFileSync("update-desktop-database", [applications]);
  gio(dirs, ["mime", "inode/directory", "earlier-files.desktop"]);
}

describe("desktop integration", () => {
  it("makes Plovik the default for folders, and restores the earlier default", async (t) => {
    const run = await launch(t, { prepare: earlierFolderOpener });
    if (!run) return;
    const { browser, dirs } = run;
    assert.equal(folderDefault(dirs), "earlier-files.desktop");

    const dialog = await openPreferences(browser);
    await press(await dialog.$("button=System"));
    const section = await dialog.$('section[aria-label="Desktop integration"]');
    await waitText(browser, section, "Choose how this account opens folders.", "no desktop integration section");
    // The switch's label holds its box, its text and its description.
    const folders = await section.$('//label[starts-with(normalize-space(), "Open folders with Plovik (experimental)")]');
    const restore = await section.$("button=Restore previous folder-opening behavior");
    const refresh = await section.$("button=Refresh");
    const foldersBox = () =>
      browser.execute(() => {
        const label = [...document.querySelectorAll("label")].find((node) => node.textContent.trim().startsWith("Open folders with Plovik (experimental)"));
        const box = label?.querySelector("input[type=checkbox]");
        return box ? { checked: box.checked, enabled: !box.disabled } : null;
      });
    const switchOn = async (on, why) =>
      browser.waitUntil(async () => {
        const box = await foldersBox();
        return box !== null && box.checked === on && box.enabled;
      }, { timeout: 30000, timeoutMsg: `${why}: ${JSON.stringify(await foldersBox())}` });
    await switchOn(false, "the status never showed folders off");
    assert.equal(await restore.isEnabled(), false, "Restore is offered with nothing to restore");

    // Turning it on asks first.
    await press(folders);
    const confirm = await dialogTitled(browser, "Open folders with Plovik?");
    await waitText(browser, confirm, "This experimental option changes this account’s default application for folders.", "no warning");
    await press(await confirm.$("button=Enable folder opening"));
    await browser.waitUntil(() => folderDefault(dirs) === "plovik-open-folder.desktop", {
      timeout: 30000, timeoutMsg: `gio names ${folderDefault(dirs)} for folders`,
    });
    const entry = fs.readFileSync(path.join(dirs.data, "applications", "plovik-open-folder.desktop"), "utf8");
    assert.match(entry, /^MimeType=inode\/directory;$/m);
    await switchOn(true, "the switch did not show folders on");

    await press(restore);
    await browser.waitUntil(() => folderDefault(dirs) === "earlier-files.desktop", {
      timeout: 30000, timeoutMsg: `Restore left ${folderDefault(dirs)} for folders`,
    });
    await switchOn(false, "the switch stayed on after Restore");
    assert.ok(!fs.existsSync(path.join(dirs.data, "applications", "plovik-open-folder.desktop")), "Restore left Plovik's entry");

    // Another program takes folders back while Plovik has them: Refresh tells, and Restore keeps its choice.
    await press(folders);
    await press(await (await dialogTitled(browser, "Open folders with Plovik?")).$("button=Enable folder opening"));
    await browser.waitUntil(() => folderDefault(dirs) === "plovik-open-folder.desktop", { timeout: 30000, timeoutMsg: "the second enable did nothing" });
    await switchOn(true, "the switch did not show folders on again");
    gio(dirs, ["mime", "inode/directory", "earlier-files.desktop"]);
    await press(refresh);
    const sectionText = () => browser.execute((node) => node.textContent, section);
    await browser.waitUntil(async () => (await sectionText()).includes("Some integration settings have changed"), {
      timeout: 30000, timeoutMsg: `Refresh did not tell of the other program's change: ${await sectionText()}`,
    });
    await switchOn(false, "the switch still shows folders on after another program took them");
    await press(restore);
    await browser.waitUntil(async () => !(await sectionText()).includes("Some integration settings have changed"), {
      timeout: 30000, timeoutMsg: `the notice stayed after Restore: ${await sectionText()}`,
    });
    assert.equal(folderDefault(dirs), "earlier-files.desktop");
  });
});
