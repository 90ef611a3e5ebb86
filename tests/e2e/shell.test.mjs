// The window shell in the real program: start-up with a failing optional command, the theme from the
// settings, the splitter's limits, and the quit sequence (preferences, then the session, then the window).
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Key } from "webdriverio";
import { invoke, launch, notFoundMessage, notices } from "./harness.mjs";

// Where the start-up screenshot goes; the run prints the path.
const SCREENSHOT = path.join(process.env.PLOVIK_ARTIFACTS || os.tmpdir(), "plovik-e2e-shell.png");

describe("start-up", () => {
  it("shows both panes, the status bars and the caption buttons in the settings' theme, and no workspace alert", async (t) => {
    const run = await launch(t, { settings: { split: true, theme: "dark", palette: "fjord" } });
    if (!run) return;
    const { browser } = run;
    // The first start makes the workspace store: no workspace yet, and the window is on none.
    const workspaces = await invoke(browser, "load_workspaces");
    assert.deepEqual(workspaces && workspaces.workspaces, [], `load_workspaces answered: ${JSON.stringify(workspaces)}`);
    assert.equal(workspaces.active, null);
    assert.deepEqual(workspaces.errors, []);

    const frame = await browser.execute(() => ({
      scheme: document.documentElement.getAttribute("data-mantine-color-scheme"),
      panes: [...document.querySelectorAll("section[data-pane]")].map((pane) => ({
        id: pane.dataset.pane,
        label: pane.getAttribute("aria-label"),
        view: pane.querySelector("[role=listbox][aria-label=Files]") !== null,
        status: pane.querySelector(".status-bar") !== null,
      })),
      splitter: document.querySelector("[role=separator][aria-label='Resize panes']") !== null,
      captions: [...document.querySelectorAll(".caption-button")].map((button) => button.getAttribute("aria-label")),
      title: document.title,
    }));
    assert.equal(frame.scheme, "dark");
    assert.deepEqual(frame.panes.map((pane) => [pane.id, pane.view, pane.status]), [
      ["left", true, true],
      ["right", true, true],
    ]);
    for (const pane of frame.panes) assert.match(pane.label, new RegExp(`^${pane.id} pane: `));
    assert.equal(frame.splitter, true);
    assert.deepEqual(frame.captions, ["Minimize", "Maximize", "Close"]);
    assert.match(frame.title, / — Plovik$|^Plovik$/);

    // The screenshot shows the window at rest: both listings in, the fonts loaded, and a frame drawn since.
    await browser.waitUntil(() => browser.execute(() => document.fonts.status === "loaded" &&
      [...document.querySelectorAll("section[data-pane] .status-bar")].every((bar) => !bar.textContent.includes("Loading…"))),
      { timeout: 30000, timeoutMsg: "the window never came to rest for its screenshot" });
    await browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
    fs.writeFileSync(SCREENSHOT, Buffer.from(await browser.takeScreenshot(), "base64"));
    t.diagnostic(`screenshot: ${SCREENSHOT}`);

    // The main menu's Theme submenu shows the palette, and its header the style, of the settings.
    // A click while the header's tooltip appears is sometimes lost: try again.
    for (let attempt = 0; attempt < 3; attempt++) {
      await browser.$("button[aria-label='Main menu']").click();
      if (await browser.$("[role=menu]").waitForExist({ timeout: 2000 }).catch(() => false)) break;
    }
    const theme = await browser.$("//*[@role='menu']//*[@aria-haspopup and starts-with(normalize-space(.), 'Theme')]");
    await theme.click();
    await browser.$("[role=menu] [role=menuitemradio]").waitForExist({ timeout: 30000, timeoutMsg: "the Theme submenu did not open" });
    const chosen = await browser.execute(() => ({
      palette: [...document.querySelectorAll("[role=menuitemradio][aria-checked=true]")].map((item) => item.textContent),
      style: [...document.querySelectorAll("[role=radio][aria-checked=true]")].map((item) => item.getAttribute("aria-label")),
    }));
    assert.equal(chosen.palette.length, 1);
    assert.match(chosen.palette[0], /Fjord/);
    assert.deepEqual(chosen.style, ["Dark style"]);
    await browser.keys(Key.Escape);
    await browser.keys(Key.Escape);

    // Nothing about workspaces in the preferences alert.
    const alert = await browser.execute(() => document.querySelector(".persistence-alert")?.textContent ?? null);
    assert.doesNotMatch(alert ?? "", /Workspaces/);
  });
});

describe("commands", () => {
  it("answers the bridge's test commands as any name the dispatcher does not know, under --automation too", async (t) => {
    const run = await launch(t);
    if (!run) return;
    for (const name of ["stub_echo", "stub_fail", "no_such_command"]) {
      assert.deepEqual(await invoke(run.browser, name, {}), { rejected: notFoundMessage(name) });
    }
  });
});

describe("splitter", () => {
  // The splitter's value and the two columns' widths.
  const measure = (browser) =>
    browser.execute(() => {
      const splitter = document.querySelector("[role=separator][aria-label='Resize panes']");
      const panes = document.querySelector(".panes").getBoundingClientRect();
      const columns = [...document.querySelectorAll(".panes__column")].map((column) => column.getBoundingClientRect().width);
      const box = splitter.getBoundingClientRect();
      return {
        value: Number(splitter.getAttribute("aria-valuenow")),
        panes: { left: panes.left, width: panes.width, top: panes.top, height: panes.height },
        columns,
        centre: { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) },
      };
    });

  // Counts the drags the window has ended: the panes carry their dragging mark from a press on the splitter
  // to its release. By the release, every move's ratio is drawn (each is drawn at once, in its own event).
  const countDragEnds = (browser) =>
    browser.execute(() => {
      window.__dragEnds = 0;
      new MutationObserver((records) => {
        for (const record of records) {
          if (record.oldValue?.includes("panes--dragging") && !record.target.classList.contains("panes--dragging")) window.__dragEnds += 1;
        }
      }).observe(document.body, { subtree: true, attributeFilter: ["class"], attributeOldValue: true });
    });

  // A drag from the splitter's centre to `toX`; answers once the window has ended it.
  const drag = async (browser, from, toX) => {
    const before = await browser.execute(() => window.__dragEnds);
    await browser
      .action("pointer", { parameters: { pointerType: "mouse" } })
      .move({ x: from.x, y: from.y })
      .down({ button: 0 })
      .move({ x: Math.round((from.x + toX) / 2), y: from.y, duration: 50 })
      .move({ x: Math.round(toX), y: from.y, duration: 50 })
      .up({ button: 0 })
      .perform();
    await browser.waitUntil(async () => (await browser.execute(() => window.__dragEnds)) > before,
      { timeout: 30000, timeoutMsg: "the window never ended the drag: the press missed the splitter" });
  };

  it("keeps each pane at least 220 px (and 15 %) wide when dragged, and 15 to 85 % with the keys", async (t) => {
    const run = await launch(t, { settings: { split: true } });
    if (!run) return;
    const { browser } = run;
    await countDragEnds(browser);
    let now = await measure(browser);
    assert.equal(now.value, 50);
    const margin = Math.min(0.5, Math.max(0.15, 220 / now.panes.width));

    // Keys first (the driver failed key actions that came after pointer drags on the splitter):
    // Home splits evenly; arrows step by 2, with Shift by 10, and stop at 15 and 85.
    await browser.execute(() => document.querySelector("[role=separator][aria-label='Resize panes']").focus());
    await browser.keys(Key.Home);
    assert.equal((await measure(browser)).value, 50);
    for (let i = 0; i < 6; i++) await browser.keys([Key.Shift, Key.ArrowLeft]);
    assert.equal((await measure(browser)).value, 15);
    await browser.keys(Key.ArrowRight);
    assert.equal((await measure(browser)).value, 17);
    for (let i = 0; i < 9; i++) await browser.keys([Key.Shift, Key.ArrowRight]);
    assert.equal((await measure(browser)).value, 85);

    now = await measure(browser);
    // Dragged past the left end: held at the margin.
    await drag(browser, now.centre, now.panes.left + 2);
    now = await measure(browser);
    assert.equal(now.value, Math.round(margin * 100));
    assert.ok(now.columns[0] >= 219, `left column ${now.columns[0]} px`);

    // Dragged past the right end: held at 1 - margin.
    await drag(browser, now.centre, now.panes.left + now.panes.width - 2);
    now = await measure(browser);
    assert.equal(now.value, Math.round((1 - margin) * 100));
    assert.ok(now.columns[1] >= 219, `right column ${now.columns[1]} px`);

    // Inside the limits the ratio follows the pointer.
    const inside = now.panes.left + now.panes.width * 0.4;
    await drag(browser, now.centre, inside);
    now = await measure(browser);
    assert.ok(Math.abs(now.value - 40) <= 1, `value ${now.value}`);

    // A window at its smallest leaves less than 440 px for the panes: a drag cannot move the split off 0.5.
    await browser.setWindowRect(null, null, 640, 420);
    await browser.waitUntil(async () => (now = await measure(browser)).panes.width < 440,
      { timeout: 30000, timeoutMsg: "the panes never shrank with the window" });
    await drag(browser, now.centre, now.panes.left + 5);
    assert.equal((await measure(browser)).value, 50);
  });
});

describe("quit", () => {
  const fileState = (file) => {
    try {
      const stat = fs.lstatSync(file);
      return { kind: stat.isDirectory() ? "folder" : "file", text: stat.isFile() ? fs.readFileSync(file, "utf8") : null };
    } catch {
      return null;
    }
  };
  const stillOpen = async (browser) => {
    try {
      return (await browser.execute(() => window.__PLOVIK_IPC__ !== undefined)) === true;
    } catch {
      return false;
    }
  };
  const quitByKey = async (browser) => {
    await browser.execute(() => document.querySelector("[data-file-view]")?.focus());
    await browser.keys([Key.Ctrl, "q"]);
  };
  // A quit that fails ends with its failure notice: waits for a notice none of `before` was. The limit only
  // stops a hang.
  const waitNewNotice = async (browser, before, why) => {
    let shown = [];
    await browser.waitUntil(async () => (shown = await notices(browser)).some((text) => !before.includes(text)), { timeout: 120000 })
      .catch(() => assert.fail(`${why}; notices: ${JSON.stringify(shown)}`));
  };
  const splitShown = (browser, split) =>
    browser.waitUntil(async () => (await browser.$("button[aria-label='Split view']").getAttribute("aria-pressed")) === String(split), {
      timeout: 30000, timeoutMsg: `the split view did not turn ${split ? "on" : "off"}`,
    });

  it("writes the preferences, then the session, then closes the window; a failing step stops the rest", async (t) => {
    const run = await launch(t, { settings: { split: true } });
    if (!run) return;
    const { browser, dirs, driver } = run;
    const settingsFile = path.join(dirs.plovikConfig, "settings.json");
    const sessionFile = path.join(dirs.plovikConfig, "session.json");
    // The window shows the split view its preferences ask for: they are read, and the steps below change them.
    await splitShown(browser, true);
    const settingsText = fs.readFileSync(settingsFile, "utf8");

    // 1. The preferences cannot be written: a folder stands where settings.json goes.
    fs.rmSync(settingsFile);
    fs.mkdirSync(settingsFile);
    await browser.$("button[aria-label='Split view']").click();
    await splitShown(browser, false);
    const sessionBefore = fileState(sessionFile);
    const noticesBefore = await notices(browser);
    await quitByKey(browser);
    await waitNewNotice(browser, noticesBefore, "no failure notice after Quit");
    assert.equal(await stillOpen(browser), true, "the window closed although the preferences were not written");
    assert.deepEqual(fileState(sessionFile), sessionBefore, "the session was saved although the preferences were not");

    // 2. The session cannot be written: the preferences are, and the window stays open.
    fs.rmdirSync(settingsFile);
    fs.writeFileSync(settingsFile, settingsText);
    if (sessionBefore?.kind === "file") fs.rmSync(sessionFile);
    fs.mkdirSync(sessionFile);
    const noticesShown = await notices(browser);
    await quitByKey(browser);
    await waitNewNotice(browser, noticesShown, "no failure notice after a Quit that could not save the session");
    assert.equal(await stillOpen(browser), true, "the window closed although the session was not saved");
    assert.equal(JSON.parse(fs.readFileSync(settingsFile, "utf8")).split, false);

    // 3. Nothing in the way: the session is written and the program ends.
    fs.rmdirSync(sessionFile);
    await quitByKey(browser).catch(() => {});
    assert.equal(await driver.programEnded(30000), true, "the program did not end after Quit");
    const session = fileState(sessionFile);
    assert.equal(session?.kind, "file");
    assert.equal(typeof JSON.parse(session.text), "object");
  });
});
