// The window a new user meets, in the real program: where the keyboard focus goes when notices, alerts
// and menus close, the second pane of a split, the status bar's selection texts, the window at its
// smallest, a typed folder that is not there, and the page coming back after its web process ended.
import { Key } from "webdriverio";
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { remote } from "webdriverio";
import {
  SESSION_LIMIT_MS, descendants, freePort, launch, makeRoot, makeTree, notFoundMessage, notices, pause, programEnv, removeRoot, stopPids,
  typeLocation, waitForPort, waitShown, writeSettings,
} from "./harness.mjs";

/** The active view: whether it has the focus, its cursor's name and the selected names. */
const focusState = (browser) =>
  browser.execute(() => {
    const view = [...document.querySelectorAll("[data-file-view]")].find((node) => !node.closest(".pane--dimmed"));
    const cursorId = view?.getAttribute("aria-activedescendant");
    return {
      focused: view !== undefined && document.activeElement === view,
      active: document.activeElement?.tagName ?? null,
      cursor: cursorId ? document.getElementById(cursorId)?.getAttribute("aria-label") ?? null : null,
    };
  });

/** The status text of a pane. */
const statusOf = (browser, pane) =>
  browser.execute((paneId) => document.querySelector(`[data-pane="${paneId}"] .status-bar__text`)?.textContent ?? null, pane);

/**
 * A press and release of the primary button on the middle of the element `selector` finds, once it stands
 * where it shows: a notice enters from outside the window, and on a busy machine its slide may not have
 * begun when it is first found. It stands once no transition runs on it or around it, its middle lies inside
 * the window, and three reads agree.
 */
async function pointerClick(browser, selector) {
  await (await browser.$(selector)).waitForDisplayed({ timeout: 30000 });
  let last = null;
  let still = 0;
  await browser.waitUntil(async () => {
    const now = await browser.execute((found) => {
      const node = document.querySelector(found);
      if (!node) return null;
      for (let at = node; at; at = at.parentElement) if (at.getAnimations().length > 0) return null;
      const box = node.getBoundingClientRect();
      const point = { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
      return point.x >= 0 && point.y >= 0 && point.x < innerWidth && point.y < innerHeight ? point : null;
    }, selector);
    still = now && last && now.x === last.x && now.y === last.y ? still + 1 : 0;
    last = now;
    return still >= 2;
  }, { timeout: 30000, interval: 50, timeoutMsg: `${selector} never stood still inside the window` });
  await browser.action("pointer", { parameters: { pointerType: "mouse" } }).move(last).down({ button: 0 }).up({ button: 0 }).perform();
}

/** Waits until the view has the focus, presses the keys, and waits until the cursor is on `name`. */
async function cursorMovesTo(browser, keys, name, message) {
  let state = null;
  const until = (test) =>
    browser.waitUntil(async () => test((state = await focusState(browser))), { timeout: 30000 })
      .catch(() => assert.fail(`${message}: ${JSON.stringify(state)}`));
  await until((now) => now.focused);
  await browser.keys(keys);
  await until((now) => now.focused && now.cursor === name);
}

describe("start", () => {
  it("shows on an empty home no notice, and alerts only of commands that are not built", async (t) => {
    const run = await launch(t, { settings: null });
    if (!run) return;
    const { browser } = run;
    await waitShown(browser, (state) => state.crumb !== null, "the home folder was not shown");
    await pause(2000);
    assert.deepEqual(await notices(browser), []);
    const alerts = await browser.execute(() => [...document.querySelectorAll("[role=alert]")].map((node) => node.textContent));
    const unbuilt = new RegExp(notFoundMessage("\\w+"));
    for (const alert of alerts) assert.match(alert, unbuilt, `an alert of a built feature: ${alert}`);
  });
});

describe("focus", () => {
  it("goes back to the file view when an alert, a notice or a menu closes", async (t) => {
    // A workspaces folder that cannot be listed: a window started on a folder still opens, and says so in
    // its start-up alert.
    const dirs = makeRoot();
    const run = await launch(t, {
      dirs,
      settings: { viewMode: "list" },
      args: [dirs.home],
      prepare: () => {
        makeTree(dirs.home, ["a.txt", "b.txt", "c.txt", "d.txt"]);
        fs.symlinkSync("workspaces", path.join(dirs.plovikConfig, "workspaces"));
      },
    });
    // After the hook that stops the program.
    t.after(() => removeRoot(dirs));
    if (!run) return;
    const { browser } = run;
    await waitShown(browser, (state) => state.names.length === 4, "the home folder's files were not shown");

    // The start-up alert of the workspaces, closed with the pointer.
    await pointerClick(browser, ".persistence-alert .mantine-Alert-closeButton");
    await browser.waitUntil(async () => !(await browser.$(".persistence-alert").isExisting()), { timeout: 30000, timeoutMsg: "the alert stayed" });
    await cursorMovesTo(browser, Key.ArrowDown, "a.txt", "ArrowDown after the alert closed");

    // A failure notice ("No recently closed tab"), closed with the pointer.
    await browser.keys([Key.Ctrl, Key.Shift, "t"]);
    await pointerClick(browser, ".mantine-Notification-root .mantine-Notification-closeButton");
    await browser.waitUntil(async () => (await notices(browser)).length === 0, { timeout: 30000, timeoutMsg: "the notice stayed" });
    await cursorMovesTo(browser, Key.ArrowDown, "b.txt", "ArrowDown after the notice closed");

    // The main menu, opened with the pointer and closed with Escape. The window's blurs are counted for the
    // message of a failure: a menu closes when the window loses the focus.
    await browser.execute(() => {
      window.__blurs = 0;
      window.addEventListener("blur", () => window.__blurs++);
    });
    await pointerClick(browser, "button[aria-label='Main menu']");
    await browser.$("[role=menu]").waitForExist({ timeout: 30000 });
    // Escape reaches the menu once it holds the focus, which it takes when its opening has run.
    let seen = null;
    await browser.waitUntil(async () => {
      seen = await browser.execute(() => ({
        inMenu: document.activeElement?.closest("[role=menu]") !== null,
        menus: document.querySelectorAll("[role=menu]").length,
        focused: document.activeElement ? `${document.activeElement.tagName}.${document.activeElement.className}` : null,
        windowFocused: document.hasFocus(),
        blurs: window.__blurs,
      }));
      return seen.inMenu;
    }, { timeout: 30000 }).catch(() => assert.fail(`the opened menu never took the focus: ${JSON.stringify(seen)}`));
    await browser.keys(Key.Escape);
    await browser.waitUntil(async () => !(await browser.$("[role=menu]").isExisting()), { timeout: 30000, timeoutMsg: "the menu stayed" });
    await cursorMovesTo(browser, Key.ArrowDown, "c.txt", "ArrowDown after the menu closed");
  });
});

describe("split", () => {
  it("lists the second pane's folder as soon as F3 shows it, and the split button does the same", async (t) => {
    const run = await launch(t, { prepare: (dirs) => makeTree(dirs.home, ["one.txt", "two.txt"]) });
    if (!run) return;
    const { browser } = run;
    await waitShown(browser, (state) => state.names.length === 2, "the home folder's files were not shown");
    await browser.keys(Key.F3);
    const right = await waitShown(browser, (state) => state.names.length === 2, "the right pane stayed without its listing", "right");
    assert.deepEqual(right.names, ["one.txt", "two.txt"]);
    assert.equal((await focusState(browser)).focused, true, "the view lost the focus");

    // Off and on again with the button: the right pane lists at once again.
    await browser.keys(Key.F3);
    await browser.waitUntil(async () => (await browser.$$("section[data-pane]")).length === 1, { timeout: 30000 });
    await browser.$("button[aria-label='Split view']").click();
    await waitShown(browser, (state) => state.names.length === 2, "the right pane stayed without its listing", "right");
  });
});

describe("status bar", () => {
  it("tells the one selected item, several by folders and files, else the shown and hidden counts", async (t) => {
    const run = await launch(t, {
      settings: { viewMode: "list" },
      prepare: (dirs) => {
        makeTree(dirs.home, ["docs/x", "docs/y", ".secret"]);
        fs.writeFileSync(path.join(dirs.home, "a.txt"), "a".repeat(1500));
        fs.writeFileSync(path.join(dirs.home, "b.txt"), "b".repeat(20));
      },
    });
    if (!run) return;
    const { browser } = run;
    await waitShown(browser, (state) => state.names.length === 3, "the home folder's files were not shown");
    const status = async (expected, message) => {
      await browser.waitUntil(async () => expected.test((await statusOf(browser, "left")) ?? ""), {
        timeout: 30000,
        timeoutMsg: `${message}: ${await statusOf(browser, "left")}`,
      });
    };
    await status(/^3 items \(1 hidden\)(, Free space: .+)?$/, "nothing selected");
    await browser.keys(Key.ArrowDown);
    await status(/^“docs” selected \(containing 2 items\)/, "the folder selected");
    await browser.keys([Key.Shift, Key.ArrowDown]);
    await browser.keys([Key.Shift, Key.ArrowDown]);
    await status(/^1 folder selected, 2 files selected \(1\.5 kB\)/, "three selected");
    await browser.keys(Key.ArrowDown);
    await status(/^“b\.txt” selected \(20 bytes\)/, "the last file selected");
  });
});

describe("small window", () => {
  it("keeps the first crumb in sight at 640x420, and shows icon names whole or with an ellipsis", async (t) => {
    const long = "a name much too long for one line of an icon.txt";
    const run = await launch(t, { settings: { viewMode: "grid" }, prepare: (dirs) => makeTree(dirs.home, ["deeper/and/deeper/", long]) });
    if (!run) return;
    const { browser } = run;
    await waitShown(browser, (state) => state.names.length === 2, "the home folder's files were not shown");
    const grid = await browser.execute((name) => {
      const label = document.querySelector(`[role=option][aria-label="${name}"] .item__name`);
      const style = getComputedStyle(label);
      return { whiteSpace: style.whiteSpace, lines: Math.round(label.clientHeight / parseFloat(style.lineHeight)), cut: label.scrollHeight > label.clientHeight };
    }, long);
    assert.deepEqual(grid, { whiteSpace: "normal", lines: 2, cut: true });

    await browser.setWindowRect(null, null, 640, 420);
    await browser.waitUntil(() => browser.execute(() => window.innerWidth <= 640), { timeout: 30000, timeoutMsg: "the window kept its width" });
    await browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
    const bar = await browser.execute(() => {
      const path = document.querySelector(".top-bar .path-bar").getBoundingClientRect();
      const first = document.querySelector(".top-bar .path-bar .crumb").getBoundingClientRect();
      const parent = document.querySelector(".top-bar button[aria-label='Parent folder']");
      return { barLeft: path.left, firstLeft: first.left, parentShown: parent !== null && parent.getBoundingClientRect().width > 0 };
    });
    assert.ok(bar.firstLeft >= bar.barLeft, `the first crumb starts ${bar.barLeft - bar.firstLeft} px before the bar`);
    assert.equal(bar.parentShown, false);
  });

  it("shows the details view's columns beyond a split pane's edge through a scroll bar", async (t) => {
    const run = await launch(t, {
      settings: { viewMode: "list", split: true, columns: ["size", "type", "modified", "permissions"] },
      prepare: (dirs) => makeTree(dirs.home, ["one.txt", "two.txt"]),
    });
    if (!run) return;
    const { browser } = run;
    await waitShown(browser, (state) => state.names.length === 2, "the home folder's files were not shown");
    const measure = () =>
      browser.execute(() => {
        const view = document.querySelector("[data-pane=left] [data-file-view]");
        const box = view.getBoundingClientRect();
        const last = view.querySelector(".list-header__column--permissions").getBoundingClientRect();
        return { bar: view.offsetHeight - view.clientHeight, wide: view.scrollWidth > view.clientWidth, box, last };
      });
    const before = await measure();
    assert.equal(before.wide, true, "the columns fit the pane; nothing to test");
    assert.ok(before.bar >= 8, `no scroll bar takes room below the view (${before.bar} px)`);
    assert.ok(before.last.right > before.box.right, "the last column is already in sight");
    // The scroll bar's thumb dragged to the right end with the pointer.
    const y = Math.round(before.box.bottom - before.bar / 2);
    await browser
      .action("pointer", { parameters: { pointerType: "mouse" } })
      .move({ x: Math.round(before.box.left + 20), y })
      .down({ button: 0 })
      .move({ x: Math.round(before.box.right - 5), y, duration: 100 })
      .up({ button: 0 })
      .perform();
    await browser.waitUntil(async () => {
      const after = await measure();
      return after.last.right <= after.box.right + 1;
    }, { timeout: 30000, timeoutMsg: "the drag did not bring the last column into the view" });
  });
});

describe("navigation", () => {
  const FOLDERS = ["Documents/report.txt", "Music/song.mp3", "Pictures/photo.png"];

  /** The shown crumbs of the header's path bar, ghosts marked with "~". */
  const crumbs = (browser) =>
    browser.execute(() =>
      [...document.querySelectorAll(".top-bar .path-bar .crumb")].map((crumb) =>
        `${crumb.classList.contains("crumb--ghost") ? "~" : ""}${crumb.textContent}`,
      ),
    );
  const filterShown = (browser) => browser.execute(() => document.querySelector("[role=region][aria-label=Filter]") !== null);

  it("clears the type-ahead filter on leaving a folder, and keeps as ghosts only the folder just left", async (t) => {
    // The ghosts are the first crumbs a narrow bar gives up; the fixture's home lies deep in a temporary
    // folder, so the sidebar is hidden to leave the bar room for them.
    const run = await launch(t, { settings: { viewMode: "list", sidebar: false }, prepare: (dirs) => makeTree(dirs.home, FOLDERS) });
    if (!run) return;
    const { browser } = run;
    const home = await waitShown(browser, (state) => state.names.length === 3, "the home folder was not shown");
    const open = async (typed, name) => {
      await browser.keys(typed);
      await waitShown(browser, (state) => state.names.length === 1 && state.names[0] === name, `typing ${typed} did not narrow to ${name}`);
      assert.equal(await filterShown(browser), true);
      await browser.keys(Key.Enter);
      await waitShown(browser, (state) => state.crumb === name, `Enter did not open ${name}`);
      assert.equal(await filterShown(browser), false, `the filter followed into ${name}`);
    };
    const up = async () => {
      await browser.keys(Key.Backspace);
      const state = await waitShown(browser, (shownState) => shownState.crumb === home.crumb, "Backspace did not go up");
      assert.deepEqual(state.names, ["Documents", "Music", "Pictures"], "the filter came back with the folder");
      assert.equal(await filterShown(browser), false);
    };

    await open("doc", "Documents");
    await up();
    assert.equal((await crumbs(browser)).at(-1), "~Documents");
    await open("pic", "Pictures");
    assert.ok(!(await crumbs(browser)).some((crumb) => crumb.startsWith("~")), JSON.stringify(await crumbs(browser)));
    await up();
    assert.equal((await crumbs(browser)).at(-1), "~Pictures");
    await open("mus", "Music");
    const shown = await crumbs(browser);
    assert.equal(shown.at(-1), "Music");
    assert.ok(!shown.some((crumb) => crumb.startsWith("~")), `ghosts after opening Music: ${JSON.stringify(shown)}`);
  });

  it("selects the previous tab with Ctrl+Shift+Tab and the next with Ctrl+Tab", async (t) => {
    const run = await launch(t, { prepare: (dirs) => makeTree(dirs.home, ["a.txt"]) });
    if (!run) return;
    const { browser } = run;
    await waitShown(browser, (state) => state.names.length === 1, "the home folder was not shown");
    await browser.keys([Key.Ctrl, "t"]);
    await browser.keys([Key.Ctrl, "t"]);
    await waitShown(browser, (state) => state.tabs.length === 3, "the tabs did not open");
    const activeIndex = () =>
      browser.execute(() => [...document.querySelectorAll("section[data-pane] [role=tab]")].findIndex((tab) => tab.getAttribute("aria-selected") === "true"));
    const step = async (keys, index) => {
      await browser.keys(keys);
      await browser.waitUntil(async () => (await activeIndex()) === index, {
        timeout: 30000,
        timeoutMsg: `tab ${index + 1} did not become active (tab ${(await activeIndex()) + 1} is)`,
      });
    };
    assert.equal(await activeIndex(), 2);
    await step([Key.Ctrl, Key.Shift, Key.Tab], 1);
    await step([Key.Ctrl, Key.Shift, Key.Tab], 0);
    await step([Key.Ctrl, Key.Shift, Key.Tab], 2);
    await step([Key.Ctrl, Key.Tab], 0);
  });

  it("keeps a crumb's folder menu open after a press and release on its chevron, and closes it on the next", async (t) => {
    const run = await launch(t, { prepare: (dirs) => makeTree(dirs.home, FOLDERS) });
    if (!run) return;
    const { browser } = run;
    await waitShown(browser, (state) => state.names.length === 3, "the home folder was not shown");
    const chevron = ".top-bar .path-bar .crumb--current + .crumb__anchor .crumb__separator";
    const rows = () => browser.execute(() => [...document.querySelectorAll("[role=menu] [role=menuitem]")].map((row) => row.textContent));
    await pointerClick(browser, chevron);
    await browser.waitUntil(async () => (await rows()).length > 0, { timeout: 30000, timeoutMsg: "the press opened no folder menu" });
    // The release came before the menu showed: two frames later it is still open, and it fills with the
    // folders (it says "Loading…" until their listing has come, which a loaded machine answers later).
    await browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
    assert.ok((await rows()).length > 0, "the release closed the folder menu");
    const folders = JSON.stringify(["Documents", "Music", "Pictures"]);
    await browser.waitUntil(async () => JSON.stringify(await rows()) === folders, {
      timeout: 30000, timeoutMsg: "the folder menu did not stay open with the folders",
    });
    await pointerClick(browser, chevron);
    await browser.waitUntil(async () => !(await browser.$("[role=menu]").isExisting()), { timeout: 30000, timeoutMsg: "the second press left the menu open" });
  });

  it("says a typed folder that is not there does not exist, keeping the system's words behind Details", async (t) => {
    const run = await launch(t);
    if (!run) return;
    const { browser, dirs } = run;
    await waitShown(browser, (state) => state.crumb === "Home", "the home folder's crumb never read Home");
    const missing = path.join(dirs.home, "no-such-folder");
    await typeLocation(browser, missing);
    const error = () => browser.execute(() => document.querySelector(".location-field__error")?.textContent ?? null);
    await browser.waitUntil(async () => (await error()) !== null, { timeout: 30000, timeoutMsg: "the location field said nothing" });
    const said = await error();
    // The driver may type capitals in lower case: the sentence names the text as it reached the field.
    const typed = await browser.execute(() => document.querySelector("input[aria-label=Location]")?.value ?? null);
    assert.equal(typed?.toLowerCase(), missing.toLowerCase());
    assert.ok(said.startsWith(`“${typed}” does not exist`), said);
    assert.doesNotMatch(said, /No such file|os error|cannot resolve/, said);
    // The field stays open with the typed text while the details are read: the toggle takes no focus.
    await browser.$(".location-field__error button").click();
    await browser.waitUntil(async () => /No such file or directory/.test(await error()), { timeout: 30000, timeoutMsg: "Details showed nothing" });
    assert.equal(await browser.execute(() => document.activeElement?.value ?? null), typed);
  });

  it("starts editing the location from the empty Network view", async (t) => {
    const run = await launch(t);
    if (!run) return;
    const { browser } = run;
    await typeLocation(browser, "network:///");
    await waitShown(browser, (state) => state.label?.endsWith("Network"), "the Network view was not shown");
    const button = "[data-file-view] .empty-state button";
    const label = await browser.execute((found) => document.querySelector(found)?.textContent ?? "", button);
    if (!/^Enter a network address/.test(label)) {
      t.skip(`this machine lists network locations: ${label}`);
      return;
    }
    await pointerClick(browser, button);
    const field = await browser.$("input[aria-label=Location]");
    await field.waitForExist({ timeout: 30000, timeoutMsg: "the location field did not open" });
    assert.equal(await browser.execute(() => document.activeElement?.getAttribute("aria-label")), "Location");
  });
});

describe("file kinds", () => {
  it("labels sockets, pipes, device nodes and dangling links by what they are, not by their execute bits", async (t) => {
    let device = false;
    const run = await launch(t, {
      settings: { viewMode: "list" },
      prepare: (dirs) => {
        const at = (name) => path.join(dirs.home, name);
        fs.writeFileSync(at("tool"), "#!/bin/sh\n", { mode: 0o755 });
        execFileSync("python3", ["-c", "import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])", at("agent")]);
        execFileSync("mkfifo", ["-m", "755", at("pipe")]);
        fs.symlinkSync("missing", at("gone"));
        try {
          execFileSync("mknod", ["-m", "755", at("null"), "c", "1", "3"], { stdio: "ignore" });
          device = true;
        } catch {
          // Device nodes need privileges this run may not have.
        }
      },
    });
    if (!run) return;
    const { browser } = run;
    await waitShown(browser, (state) => state.names.length === (device ? 5 : 4), "the home folder was not shown");
    const types = await browser.execute(() =>
      Object.fromEntries(
        [...document.querySelectorAll("[data-file-view] [role=option]")].map((row) => [
          row.getAttribute("aria-label"),
          row.querySelector(".item__cell--type")?.textContent,
        ]),
      ),
    );
    const expected = { agent: "File", gone: "Link to file", pipe: "File", tool: "Program" };
    if (device) expected.null = "File";
    assert.deepEqual(types, expected);
  });
});

describe("web process", () => {
  /** A WebKitWebDriver attached to the running program's inspector address, with one session on its window. */
  async function attach(dirs, inspector) {
    const port = await freePort();
    const log = fs.openSync(path.join(dirs.root, `attached-driver-${port}.log`), "w");
    const driver = spawn("WebKitWebDriver", [`--port=${port}`, `--target=${inspector}`], { env: programEnv(dirs), stdio: ["ignore", log, log] });
    fs.closeSync(log);
    await waitForPort(port);
    const browser = await remote({ hostname: "127.0.0.1", port, logLevel: "silent", connectionRetryCount: 0, connectionRetryTimeout: SESSION_LIMIT_MS, capabilities: {} });
    await browser.waitUntil(
      () => browser.execute(() => document.readyState === "complete" && document.querySelector("[data-pane] [data-file-view]") !== null),
      { timeout: 30000, interval: 100, timeoutMsg: "the window never showed its panes" },
    );
    return { driver, browser };
  }

  it("loads the page again when its web process dies, with the panes and tabs as they were and a notice", async (t) => {
    const dirs = makeRoot();
    makeTree(dirs.home, ["docs/inner.txt", "top.txt"]);
    writeSettings(dirs, {});
    const inspector = `127.0.0.1:${await freePort()}`;
    const program = spawn(process.env.PLOVIK_BINARY, ["--automation"], {
      env: { ...programEnv(dirs), WEBKIT_INSPECTOR_SERVER: inspector },
      stdio: ["ignore", "ignore", "pipe"],
    });
    let stderr = "";
    program.stderr.on("data", (chunk) => { stderr += chunk; });
    const drivers = [];
    t.after(async () => {
      for (const held of drivers) await held.browser.deleteSession().catch(() => {});
      await stopPids([...drivers.map((held) => held.driver.pid), ...descendants(program.pid), program.pid]);
      removeRoot(dirs);
    });
    await waitForPort(Number(inspector.split(":")[1]));

    let attached = await attach(dirs, inspector);
    drivers.push(attached);
    let browser = attached.browser;
    await waitShown(browser, (state) => state.names.length === 2, "the home folder's files were not shown");
    await browser.keys([Key.Ctrl, "t"]);
    await waitShown(browser, (state) => state.tabs.length === 2 && state.names.length === 2, "the second tab did not open");
    await browser.keys("doc");
    await browser.keys(Key.Enter);
    const before = await waitShown(browser, (state) => state.crumb === "docs" && state.names.length === 1, "the folder did not open");

    const web = descendants(program.pid).filter((pid) => {
      try {
        return fs.readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProces");
      } catch {
        return false;
      }
    });
    assert.equal(web.length, 1, `web processes: ${web}`);
    process.kill(web[0], "SIGKILL");
    // The automation session ends with the page's web process; a new one finds the page loaded again.
    await browser.waitUntil(async () => stderr.includes("loading the page again"), { timeout: 30000, timeoutMsg: `stderr: ${stderr}` });
    await browser.deleteSession().catch(() => {});
    attached = await attach(dirs, inspector);
    drivers.push(attached);
    browser = attached.browser;

    // The tabs' titles come back with their listings, which may arrive one after the other.
    const after = await waitShown(
      browser,
      (state) => state.crumb === "docs" && state.names.length === 1 && JSON.stringify(state.tabs) === JSON.stringify(before.tabs),
      "the panes did not come back",
    );
    assert.deepEqual([after.tabs, after.activeTab, after.names], [before.tabs, before.activeTab, ["inner.txt"]]);
    await browser.waitUntil(async () => (await notices(browser)).some((text) => text.includes("The view was restarted")), {
      timeout: 30000,
      timeoutMsg: "no notice said that the view was restarted",
    });
    assert.equal(await browser.getUrl(), "plovik://localhost/");
    assert.equal(program.exitCode, null, stderr);
  });
});
