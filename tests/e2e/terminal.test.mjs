// Terminals in the real program: output arrives on the page's channel as ArrayBuffer chunks and then null,
// and closing the window with its close button ends the shell and what it runs. The bottom panel opens a
// terminal from the keyboard, runs what is typed into it, follows and changes its folder, restarts it after
// exit, and shows the Info view. Terminals come back after a restart; one on an SSH host (the loopback sshd
// of sshd.mjs) connects again only when Enter is pressed in it.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import {
  alive, clickEntry, focusView, inPage, Key, launch, makeRoot, makeTree, notices, pause, programPid, removeRoot, shown, typeLocation,
  waitNotice, waitShown,
} from "./harness.mjs";
import { SSH_HOST, sshLaunchOptions, startSshd, stopSshd } from "./sshd.mjs";

/** The pids whose command line is exactly `argv`. */
function processesRunning(argv) {
  const wanted = argv.join("\0") + "\0";
  const found = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readFileSync(`/proc/${entry}/cmdline`, "latin1") === wanted) found.push(Number(entry));
    } catch {
      // Gone meanwhile.
    }
  }
  return found;
}

/** Opens terminal `id` on `folder`, types `line`, and waits until its output holds `until` (or its end). */
function openAndType(browser, id, folder, line, until) {
  return inPage(browser, `
    const [id, folder, line, until] = args;
    const ipc = window.__PLOVIK_IPC__;
    const messages = [];
    const channel = new ipc.Channel((message) => messages.push(message));
    const opened = await ipc.invoke("terminal_open", { id, path: folder, cols: 80, rows: 24, onOutput: channel });
    await ipc.invoke("terminal_write", { id, data: line });
    const text = () => messages.filter((m) => m instanceof ArrayBuffer).map((m) => new TextDecoder().decode(m)).join("");
    await waitFor(() => (until === null ? messages.includes(null) : new RegExp(until).test(text())), 60000);
    return { opened, text: text(), kinds: messages.map((m) => (m instanceof ArrayBuffer ? "bytes" : JSON.stringify(m))) };`,
    id, folder, line, until);
}

describe("terminals", () => {
  it("deliver output as ArrayBuffer chunks, then null, and end with the window", async (t) => {
    const run = await launch(t, {});
    if (!run) return;
    const { browser, driver, dirs } = run;

    const ended = await openAndType(browser, 1, dirs.home, "echo HEL\"\"LO; exit\r", null);
    assert.equal(ended.opened, null, JSON.stringify(ended));
    assert.match(ended.text, /HELLO/);
    assert.equal(ended.kinds.at(-1), "null");
    assert.ok(ended.kinds.slice(0, -1).every((kind) => kind === "bytes"), JSON.stringify(ended.kinds));

    // A unique sleep, so that only this terminal's program is looked for.
    const seconds = `100.${process.pid}`;
    const running = await openAndType(browser, 2, dirs.home, `echo PID=$$; sleep ${seconds}\r`, "PID=\\d+");
    const shell = Number(/PID=(\d+)/.exec(running.text)[1]);
    for (let i = 0; i < 600 && processesRunning(["sleep", seconds]).length === 0; i++) await pause(100);
    assert.equal(processesRunning(["sleep", seconds]).length, 1, "the terminal's sleep did not start");

    const program = programPid(driver.pid);
    const close = await browser.execute(() => {
      const rect = document.querySelector(".caption-button[aria-label='Close']")?.getBoundingClientRect();
      return rect ? { x: Math.round(rect.left + rect.width / 2), y: Math.round(rect.top + rect.height / 2) } : null;
    });
    assert.ok(close, "no close button");
    await browser.action("pointer", { parameters: { pointerType: "mouse" } }).move(close).down({ button: 0 }).up({ button: 0 }).perform().catch(() => {});
    for (let i = 0; i < 600 && program !== null && alive(program); i++) await pause(100);
    assert.ok(program === null || !alive(program), "the program did not end");
    for (let i = 0; i < 600 && (alive(shell) || processesRunning(["sleep", seconds]).length > 0); i++) await pause(100);
    assert.equal(alive(shell), false, "the terminal's shell outlived the window");
    assert.deepEqual(processesRunning(["sleep", seconds]), [], "the terminal's sleep outlived the window");
  });
});

/** The text the terminal in the bottom panel shows (the document renderer draws its rows as text). */
const terminalText = (browser) =>
  browser.execute(() => [...document.querySelectorAll(".terminal-slot .xterm-rows > div")].map((row) => row.textContent.replaceAll("\u00a0", " ")).join("\n"));

async function waitTerminal(browser, pattern, why) {
  let last = "";
  try {
    await browser.waitUntil(async () => pattern.test((last = await terminalText(browser))), { timeout: 60000, interval: 100 });
  } catch (error) {
    // The text as last read, which a message made before the wait could not hold.
    throw new Error(`${why}; the terminal shows: ${last.slice(-600)}`, { cause: error });
  }
}

/**
 * Presses "Change terminal to pane folder" and waits until the terminal reports the pane's folder, when the
 * button goes: the cd is typed only after the window has asked whether a program runs, and keys typed
 * before that reach the shell first.
 */
async function changeTerminalFolder(browser) {
  const button = ".bottom-panel button[aria-label='Change terminal to pane folder']";
  await pointAt(browser, button);
  await browser.waitUntil(() => browser.execute((query) => document.querySelector(query) === null, button), {
    timeout: 60000, interval: 100, timeoutMsg: "the terminal did not change to the pane's folder",
  });
}

/** Clicks the middle of the first element matching `selector` with a real pointer. */
async function pointAt(browser, selector) {
  const point = await browser.execute((query) => {
    const rect = document.querySelector(query)?.getBoundingClientRect();
    return rect ? { x: Math.round(rect.left + rect.width / 2), y: Math.round(rect.top + rect.height / 2) } : null;
  }, selector);
  assert.ok(point, `nothing matches ${selector}`);
  await browser.action("pointer", { parameters: { pointerType: "mouse" } }).move(point).down({ button: 0 }).up({ button: 0 }).perform();
}

/** Types text into whatever has the focus, one key press at a time. */
async function typeKeys(browser, text) {
  for (const character of text) await browser.keys(character === " " ? Key.Space : character);
}

describe("the bottom panel", () => {
  it("opens a terminal in the tab's folder on Ctrl+J, runs what is typed, restarts after exit, and shows Info", async (t) => {
    const run = await launch(t, {
      settings: { terminalGpu: false },
      prepare: (dirs) => {
        fs.mkdirSync(path.join(dirs.home, "work", "a folder"), { recursive: true });
        fs.mkdirSync(path.join(dirs.home, "work", "b"), { recursive: true });
        fs.writeFileSync(path.join(dirs.home, "work", "one.txt"), "1");
      },
    });
    if (!run) return;
    const { browser, dirs } = run;
    const work = path.join(dirs.home, "work");
    await typeLocation(browser, work);
    await waitShown(browser, (state) => state.crumb === "work", "the pane never showed work");

    await focusView(browser);
    await browser.keys([Key.Ctrl, "j"]);
    await browser.waitUntil(() => browser.execute(() => document.activeElement?.closest(".terminal-slot") != null), {
      timeout: 30000, interval: 100, timeoutMsg: "Ctrl+J did not focus a terminal",
    });
    await typeKeys(browser, "echo hi-$((6*7)) in $PWD");
    await browser.keys(Key.Enter);
    await waitTerminal(browser, new RegExp(`hi-42 in ${work}`), "the terminal did not run the typed command in the tab's folder");
    // The cells are measured in the terminal's own font. Given one its canvas cannot read, the terminal
    // measured 10px sans-serif and spread the rows of the real font apart with letter spacing.
    const spacing = await browser.execute(() => getComputedStyle(document.querySelector(".terminal-slot .xterm-rows")).letterSpacing);
    assert.ok(Math.abs(Number.parseFloat(spacing) || 0) < 1, `the terminal's rows are spread apart (letter-spacing ${spacing})`);

    // Following the shell's folder: with "Pane follows the terminal" on, a cd moves the pane.
    await pointAt(browser, ".bottom-panel button[aria-label='Pane follows the terminal']");
    await browser.execute(() => document.querySelector(".terminal-slot textarea")?.focus());
    await typeKeys(browser, "cd b");
    await browser.keys(Key.Enter);
    await waitShown(browser, (state) => state.crumb === "b", "the pane did not follow the terminal into b");

    // The shell at its prompt: "Change terminal to pane folder" types the cd at once.
    await typeLocation(browser, path.join(work, "a folder"));
    await waitShown(browser, (state) => state.crumb === "a folder", "the pane never showed a folder");
    await changeTerminalFolder(browser);
    await browser.execute(() => document.querySelector(".terminal-slot textarea")?.focus());
    await typeKeys(browser, "echo at:$PWD");
    await browser.keys(Key.Enter);
    await waitTerminal(browser, new RegExp(`at:${work}/a folder`), "the terminal did not change to the pane's folder");

    await typeKeys(browser, "exit");
    await browser.keys(Key.Enter);
    await waitTerminal(browser, /Session ended\. Press Enter to start again\./, "the end of the session was not shown");
    await typeKeys(browser, "x");
    await browser.keys(Key.Enter);
    await browser.waitUntil(async () => !/Session ended/.test(await terminalText(browser)), {
      timeout: 30000, interval: 100, timeoutMsg: "Enter did not start a cleared session",
    });
    await typeKeys(browser, "echo again-$((1+1))");
    await browser.keys(Key.Enter);
    await waitTerminal(browser, /again-2/, "the new session did not run the typed command");

    // The status bar's button hides the panel; Ctrl+I shows the Info view of the selection.
    await pointAt(browser, ".status-bar button[aria-label='Show bottom panel']");
    await browser.waitUntil(() => browser.execute(() => document.querySelector(".bottom-panel") === null), {
      timeout: 30000, interval: 100, timeoutMsg: "the status bar's button did not hide the panel",
    });
    await typeLocation(browser, work);
    await waitShown(browser, (state) => state.crumb === "work", "the pane never showed work again");
    await focusView(browser);
    await browser.keys([Key.Ctrl, "a"]);
    await browser.keys([Key.Ctrl, "i"]);
    await browser.waitUntil(
      () => browser.execute(() => document.querySelector(".bottom-panel section[aria-label=Info]")?.textContent.includes("3 items selected")),
      { timeout: 30000, interval: 100, timeoutMsg: "Ctrl+I did not show the Info view of three items" },
    );
  });

  it("runs a command typed straight after Ctrl+J, before the terminal has shown", async (t) => {
    const run = await launch(t, {
      settings: { terminalGpu: false },
      prepare: (dirs) => makeTree(path.join(dirs.home, "work"), ["a.txt", "b/"]),
    });
    if (!run) return;
    const { browser, dirs } = run;
    const work = path.join(dirs.home, "work");
    await typeLocation(browser, work);
    await waitShown(browser, (state) => state.crumb === "work", "the pane never showed work");
    await clickEntry(browser, "a.txt");

    // Ctrl+J and the whole command in one burst of key presses, as a person types on: the terminal's code,
    // its view and its shell all start after the first of these keys, and none may reach the file view.
    const line = "echo typed-$((6*7)) >at-once";
    const keys = browser.action("key").down(Key.Ctrl).down("j").up("j").up(Key.Ctrl);
    for (const character of line) {
      const key = character === " " ? Key.Space : character;
      keys.down(key).up(key);
    }
    await keys.down(Key.Enter).up(Key.Enter).perform();
    const marker = path.join(work, "at-once");
    await browser
      .waitUntil(() => fs.existsSync(marker) && fs.readFileSync(marker, "utf8") === "typed-42\n", { timeout: 60000, interval: 100 })
      .catch(async () => assert.fail(`the shell did not run the keys typed after Ctrl+J; the terminal shows: ${(await terminalText(browser)).slice(-600)}`));
    assert.equal(await browser.execute(() => document.activeElement?.closest(".terminal-slot") != null), true, "the terminal lost the focus");
    const pane = await shown(browser);
    assert.equal(pane.crumb, "work", "keys typed for the terminal moved the pane");
    if (process.env.PLOVIK_E2E_SHOTS) await browser.saveScreenshot(path.join(process.env.PLOVIK_E2E_SHOTS, "terminal-typed-at-once.png"));
  });
});

/** Focuses the shown terminal's input. */
const focusTerminal = (browser) => browser.execute(() => document.querySelector(".terminal-slot textarea")?.focus());

/** Types a line into the focused terminal and presses Enter. Capitals would arrive in lower case. */
async function typeLine(browser, line) {
  await typeKeys(browser, line);
  await browser.keys(Key.Enter);
}

/** A pattern for a terminal row that reads exactly `text` (trailing blanks aside). */
const row = (text) => new RegExp(`(^|\\n)${text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")} *(\\n|$)`);

/** The pane's tabs in the tab strip, as {id, selected}. */
const stripTabs = (browser) =>
  browser.execute(() =>
    [...document.querySelectorAll("section[data-pane]:not(.pane--dimmed) .tab[data-tab-id]")].map((tab) => ({
      id: tab.dataset.tabId,
      selected: tab.getAttribute("aria-selected") === "true",
    })),
  );

/** Waits until a process runs exactly `argv`. */
async function waitProcess(argv, why) {
  for (let i = 0; i < 600 && processesRunning(argv).length === 0; i++) await pause(100);
  assert.equal(processesRunning(argv).length, 1, why);
}

/** Waits until no process runs exactly `argv`. */
async function waitNoProcess(argv, why) {
  for (let i = 0; i < 600 && processesRunning(argv).length > 0; i++) await pause(100);
  assert.deepEqual(processesRunning(argv), [], why);
}

/** Opens a terminal in the active tab with Ctrl+J and waits until it has the focus. */
async function openTerminal(browser) {
  await focusView(browser);
  await browser.keys([Key.Ctrl, "j"]);
  await browser.waitUntil(() => browser.execute(() => document.activeElement?.closest(".terminal-slot") != null), {
    timeout: 30000, interval: 100, timeoutMsg: "Ctrl+J did not focus a terminal",
  });
}

/** Files named `name` anywhere under `folder`. */
function findNamed(folder, name) {
  const found = [];
  for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    if (entry.name === name) found.push(full);
    if (entry.isDirectory() && !entry.isSymbolicLink()) found.push(...findNamed(full, name));
  }
  return found;
}

describe("terminal sessions in the window", () => {
  it("print 50 MiB to the end while another tab is selected, and ask before a tab with a running program closes", async (t) => {
    const run = await launch(t, { settings: { terminalGpu: false } });
    if (!run) return;
    const { browser, dirs } = run;
    await focusView(browser);
    await browser.keys([Key.Ctrl, "t"]);
    await browser.waitUntil(async () => (await stripTabs(browser)).length === 2, { timeout: 30000, timeoutMsg: "Ctrl+T opened no second tab" });
    await openTerminal(browser);

    // Without acknowledgements the back end stops after 1 MiB; "END" comes only when all of it was shown.
    await typeLine(browser, "head -c $((50<<20)) /dev/urandom | base64; echo end | tr a-z A-Z");
    await waitTerminal(browser, /[A-Za-z0-9+/]{76}/, "the base64 output did not start");
    const [first, second] = await stripTabs(browser);
    await pointAt(browser, `.tab[data-tab-id="${first.id}"]`);
    await browser.waitUntil(async () => (await stripTabs(browser))[0].selected, {
      timeout: 30000, interval: 100, timeoutMsg: "the first tab could not be selected while the terminal printed",
    });
    await pointAt(browser, `.tab[data-tab-id="${second.id}"]`);
    let last = "";
    await browser.waitUntil(async () => row("END").test((last = await terminalText(browser))), {
      timeout: 900000, interval: 500, timeoutMsg: `the output never reached END; the terminal shows: ${last.slice(-300)}`,
    });

    // The next-tab keys pressed in a terminal switch tabs; the tab without a shown terminal takes the focus
    // in its file view.
    await focusTerminal(browser);
    await browser.keys([Key.Ctrl, Key.PageDown]);
    await browser.waitUntil(
      async () => (await stripTabs(browser))[0].selected && (await browser.execute(() => document.activeElement?.closest("[data-file-view]") != null)),
      { timeout: 30000, interval: 100, timeoutMsg: "Ctrl+PageDown in the terminal did not move to the other tab's file view" },
    );
    await pointAt(browser, `.tab[data-tab-id="${second.id}"]`);

    // A shell running a program: closing its tab asks first, and cancelling keeps the tab.
    const seconds = `100.${process.pid}`;
    await focusTerminal(browser);
    await typeLine(browser, `sleep ${seconds}`);
    await waitProcess(["sleep", seconds], "the terminal's sleep did not start");
    await pointAt(browser, `.tab[data-tab-id="${second.id}"] .tab__close`);
    const dialog = await browser.$("section[role=dialog]");
    await dialog.waitForExist({ timeout: 30000, timeoutMsg: "closing the tab asked nothing" });
    assert.match(await dialog.getText(), /End running programs\?/);
    await browser.keys(Key.Escape);
    await dialog.waitForExist({ reverse: true, timeout: 30000, timeoutMsg: "the question stayed" });
    assert.equal((await stripTabs(browser)).length, 2, "cancelling closed the tab");

    // The same shell back at its prompt: the tab closes without a question.
    await focusTerminal(browser);
    await browser.keys([Key.Ctrl, "c"]);
    await waitNoProcess(["sleep", seconds], "Ctrl+C did not end the sleep");
    await typeLine(browser, "echo back-$((1+1))");
    await waitTerminal(browser, row("back-2"), "the shell did not come back to its prompt");
    await pointAt(browser, `.tab[data-tab-id="${second.id}"] .tab__close`);
    await browser.waitUntil(async () => (await stripTabs(browser)).length <= 1, {
      timeout: 30000, interval: 100, timeoutMsg: "the tab of an idle shell did not close",
    });
    assert.equal(await browser.execute(() => document.querySelector("section[role=dialog]") !== null), false, "closing an idle shell's tab asked");

    // A tab whose shell has exited closes without a question too. Its terminal is the first of a new tab
    // whose panel shows only now, after the other tab's panel went with its tab: Ctrl+J still focuses it.
    await focusView(browser);
    await browser.keys([Key.Ctrl, "t"]);
    await browser.waitUntil(async () => (await stripTabs(browser)).length === 2, { timeout: 30000, timeoutMsg: "Ctrl+T opened no new tab" });
    await openTerminal(browser);
    await typeLine(browser, "exit");
    await waitTerminal(browser, /Session ended\. Press Enter to start again\./, "the end of the session was not shown");
    const ended = (await stripTabs(browser))[1];
    await pointAt(browser, `.tab[data-tab-id="${ended.id}"] .tab__close`);
    await browser.waitUntil(async () => (await stripTabs(browser)).length <= 1, {
      timeout: 30000, interval: 100, timeoutMsg: "the tab of an ended shell did not close",
    });
    assert.equal(await browser.execute(() => document.querySelector("section[role=dialog]") !== null), false, "closing an ended shell's tab asked");
    void dirs;
  });

  it("runs a file, changes folder only at the prompt, and never types a name with control characters", async (t) => {
    const evil = "evil\u0015touch pwned\r";
    const run = await launch(t, {
      settings: { terminalGpu: false },
      prepare: (dirs) => {
        for (const folder of ["a", "b", evil]) fs.mkdirSync(path.join(dirs.home, "work", folder), { recursive: true });
        fs.writeFileSync(path.join(dirs.home, "work", "hello.sh"), "#!/bin/sh\necho ran-$((2+3))\n", { mode: 0o755 });
        fs.mkdirSync(path.join(dirs.home, "work", "docs"));
        fs.writeFileSync(path.join(dirs.home, "work", "docs", "note.txt"), "x");
      },
    });
    if (!run) return;
    const { browser, dirs } = run;
    const work = path.join(dirs.home, "work");
    await typeLocation(browser, work);
    await waitShown(browser, (state) => state.crumb === "work", "the pane never showed work");

    // "Run file in terminal" from the palette: a new terminal in the tab's folder runs the file.
    await clickEntry(browser, "hello.sh");
    await browser.keys([Key.Ctrl, Key.Shift, "p"]);
    const field = await browser.$("input[aria-label='Find command']");
    await browser.waitUntil(() => field.isFocused(), { timeout: 30000, timeoutMsg: "the palette did not open" });
    await typeKeys(browser, "run file in terminal");
    await browser.waitUntil(
      () => browser.execute(() => document.querySelector("section[role=dialog] [role=option][aria-selected=true]")?.textContent.includes("Run file in terminal")),
      { timeout: 30000, interval: 100, timeoutMsg: "the palette did not offer Run file in terminal" },
    );
    await browser.keys(Key.Enter);
    await waitTerminal(browser, row("ran-5"), "the file did not run in a new terminal");

    // A printed path with a position is a link: hovering says so, Ctrl+click selects the file in the pane.
    await typeLine(browser, "echo see docs/note.txt:3:1:");
    await waitTerminal(browser, /(^|\n)see docs\/note\.txt:3:1:/, "the path was not printed");
    const link = await browser.execute(() => {
      const rowElement = [...document.querySelectorAll(".terminal-slot .xterm-rows > div")].find((node) =>
        node.textContent.replaceAll("\u00a0", " ").startsWith("see docs/"));
      const walker = document.createTreeWalker(rowElement, NodeFilter.SHOW_TEXT);
      let offset = "see ".length + 2;
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (offset < node.length) {
          const range = document.createRange();
          range.setStart(node, offset);
          range.setEnd(node, offset + 1);
          const box = range.getBoundingClientRect();
          return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
        }
        offset -= node.length;
      }
      return null;
    });
    assert.ok(link, "the printed path was not found on screen");
    await browser.action("pointer", { parameters: { pointerType: "mouse" } }).move({ x: link.x, y: link.y - 3 }).move(link).perform();
    await browser.waitUntil(() => browser.execute(() => document.querySelector(".terminal-slot .terminal-view")?.title === "Ctrl+click to show in pane"), {
      timeout: 30000, interval: 100, timeoutMsg: "hovering the printed path showed no link",
    });
    // The protocol's own code of the Control key: the raw actions take no webdriverio key names.
    const control = "\uE009";
    await browser.performActions([
      { type: "key", id: "keyboard", actions: [{ type: "keyDown", value: control }, { type: "pause", duration: 0 }, { type: "pause", duration: 0 }, { type: "keyUp", value: control }] },
      {
        type: "pointer", id: "mouse", parameters: { pointerType: "mouse" },
        actions: [{ type: "pointerMove", x: link.x, y: link.y, duration: 0 }, { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }, { type: "pause", duration: 0 }],
      },
    ]);
    await browser.releaseActions();
    await waitShown(browser, (state) => state.crumb === "docs", "Ctrl+click did not show the file's folder");
    await browser.waitUntil(
      () => browser.execute(() => document.querySelector("[data-file-view] [role=option][aria-label='note.txt']")?.getAttribute("aria-selected") === "true"),
      { timeout: 30000, interval: 100, timeoutMsg: "Ctrl+click did not select the file" },
    );

    // At the prompt, "Change terminal to pane folder" types the cd.
    await typeLocation(browser, path.join(work, "a"));
    await waitShown(browser, (state) => state.crumb === "a", "the pane never showed a");
    await changeTerminalFolder(browser);
    await focusTerminal(browser);
    await typeLine(browser, "pwd");
    await waitTerminal(browser, row(path.join(work, "a")), "pwd did not show the pane's folder");

    // While a program runs it types nothing and says why.
    const seconds = `100.${process.pid}`;
    await typeLine(browser, `sleep ${seconds}`);
    await waitProcess(["sleep", seconds], "the terminal's sleep did not start");
    await typeLocation(browser, path.join(work, "b"));
    await waitShown(browser, (state) => state.crumb === "b", "the pane never showed b");
    await pointAt(browser, ".bottom-panel button[aria-label='Change terminal to pane folder']");
    await waitNotice(browser, "A program is running in this terminal. Change its folder when the program has ended.", "no notice of the running program");
    await focusTerminal(browser);
    await browser.keys([Key.Ctrl, "c"]);
    await waitNoProcess(["sleep", seconds], "Ctrl+C did not end the sleep");
    await typeLine(browser, "echo now-$(basename $PWD)");
    await waitTerminal(browser, row("now-a"), "the shell left its folder while the program ran");

    // A folder whose name holds ^U, a command and CR: the button is disabled and says why; nothing runs.
    await typeLocation(browser, work);
    await waitShown(browser, (state) => state.crumb === "work", "the pane never showed work again");
    await focusView(browser);
    await typeKeys(browser, "evil");
    await browser.keys(Key.Enter);
    await waitShown(browser, (state) => state.crumb?.startsWith("evil"), "the pane did not open the folder with control characters");
    const button = ".bottom-panel button[aria-label='Change terminal to pane folder']";
    await browser.waitUntil(() => browser.execute((query) => document.querySelector(query)?.getAttribute("aria-disabled") === "true", button), {
      timeout: 30000, interval: 100, timeoutMsg: "the button stayed enabled for a name with control characters",
    });
    await pointAt(browser, button);
    await browser.waitUntil(() => browser.execute(() => document.body.textContent.includes("This folder's name cannot be typed into a terminal")), {
      timeout: 30000, interval: 100, timeoutMsg: "the button did not say why it is disabled",
    });
    await focusTerminal(browser);
    await typeLine(browser, "echo still-$(basename $PWD)");
    await waitTerminal(browser, row("still-a"), "the terminal changed folder");

    // Another program drops that folder and a file on the terminal: the file's path is inserted, the folder
    // is left out and the notice says why.
    await typeKeys(browser, "echo dropped:");
    const point = await browser.execute(() => {
      const box = document.querySelector(".terminal-slot").getBoundingClientRect();
      return { x: Math.round(window.screenX + box.left + box.width / 2), y: Math.round(window.screenY + box.top + box.height / 2) };
    });
    const uri = (file) => `file://${file.split("/").map(encodeURIComponent).join("/")}`;
    const helper = spawn(process.env.PLOVIK_DRAG_SOURCE, [String(point.x), String(point.y), uri(path.join(work, evil)), uri(path.join(work, "docs", "note.txt"))], {
      // GTK keeps process-lifetime allocations that the leak checker of a sanitizer build would report.
      env: { ...process.env, DISPLAY: process.env.PLOVIK_DISPLAY, ASAN_OPTIONS: "detect_leaks=0" },
      stdio: ["ignore", "pipe", "pipe"],
    });
    let output = "";
    helper.stdout.on("data", (data) => { output += data; });
    helper.stderr.on("data", (data) => { output += data; });
    assert.equal(await new Promise((resolve) => helper.on("close", resolve)), 0, output);
    await waitNotice(browser, "Names with control characters cannot be inserted into a terminal.", "the drop did not say why the folder was left out");
    assert.ok((await notices(browser)).some((text) => text.includes("1 item left out")), JSON.stringify(await notices(browser)));
    await focusTerminal(browser);
    await browser.keys(Key.Enter);
    await waitTerminal(browser, row(`dropped:${path.join(work, "docs", "note.txt")}`), "the dropped file's path was not inserted");
    assert.deepEqual(findNamed(dirs.root, "pwned"), [], "a command from the folder name ran");
    assert.equal((await notices(browser)).some((text) => text.includes("Something went wrong")), false);
  });

  it("returns after a restart with its scrollback", async (t) => {
    const dirs = makeRoot();
    let second = null;
    t.after(async () => {
      await second?.driver.stop();
      removeRoot(dirs);
    });
    const first = await launch(t, { dirs, settings: { terminalGpu: false } });
    if (!first) return;
    const { browser, driver } = first;
    await openTerminal(browser);
    await typeLine(browser, "echo saved-$((20+3))");
    await waitTerminal(browser, row("saved-23"), "the terminal did not run the command");
    await focusView(browser);
    await browser.keys([Key.Ctrl, "q"]).catch(() => {});
    assert.equal(await driver.programEnded(30000), true, "the program did not end after Quit");
    await driver.stop();

    second = await launch(t, { dirs, settings: null });
    assert.ok(second, "the second run did not start");
    await waitTerminal(second.browser, row("saved-23"), "the scrollback did not come back");
    await waitTerminal(second.browser, /Restored from the last session\./, "the restored terminal did not say so");
    await second.browser.execute(() => document.querySelector(".terminal-slot textarea")?.focus());
    await typeLine(second.browser, "echo alive-$((3+4))");
    await waitTerminal(second.browser, row("alive-7"), "the restored terminal started no shell");
  });
});

/**
 * The pids of ssh clients that a terminal started for `server`: the wrapper of sshd.mjs passes the server's
 * own client configuration, and a terminal's ssh line is the program's only one that asks for a terminal ("-t").
 */
function terminalSshClients(server) {
  const found = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const argv = fs.readFileSync(`/proc/${entry}/cmdline`, "latin1").split("\0");
      if (argv.includes(`${server.folder}/ssh_config`) && argv.includes("-t")) found.push(Number(entry));
    } catch {
      // Gone meanwhile.
    }
  }
  return found;
}

/** A pattern matching `text` literally. */
const literal = (text) => new RegExp(text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"));

describe("an SSH terminal", () => {
  const server = { folder: null, pid: null, port: 0, failure: null };
  before(() => startSshd(server));
  after(() => stopSshd(server));

  it("returns after a restart with its scrollback and connects only after Enter", async (t) => {
    assert.equal(server.failure, null, server.failure);
    const dirs = makeRoot();
    let second = null;
    t.after(async () => {
      await second?.driver.stop();
      removeRoot(dirs);
    });
    const served = fs.realpathSync(path.join(server.folder, "root"));
    const first = await launch(t, { dirs, settings: { terminalGpu: false }, ...sshLaunchOptions(server) });
    if (!first) return;
    const { browser, driver } = first;
    fs.writeFileSync(path.join(served, "on-the-host.txt"), "x");
    await typeLocation(browser, `ssh://${SSH_HOST}${served}`);
    // Whether the tab can start a shell comes with its listing.
    await waitShown(browser, (state) => state.names.includes("on-the-host.txt"), "the host's folder was never listed", null, 60000);

    // Ctrl+J in the SSH tab opens a login shell on the host, in the tab's folder.
    await openTerminal(browser);
    await typeLine(browser, "echo remote-$((5+6)) in $(pwd)");
    await waitTerminal(browser, literal(`remote-11 in ${served}`), "the SSH terminal did not run the typed command in the tab's folder");
    assert.equal(terminalSshClients(server).length, 1, "the terminal runs no ssh client");
    await focusView(browser);
    await browser.keys([Key.Ctrl, "q"]).catch(() => {});
    assert.equal(await driver.programEnded(30000), true, "the program did not end after Quit");
    await driver.stop();
    await waitNoClients(server, "the terminal's ssh outlived the program");

    second = await launch(t, { dirs, settings: null, ...sshLaunchOptions(server) });
    assert.ok(second, "the second run did not start");
    const restored = second.browser;
    await waitTerminal(restored, /Restored from the last session\. Press Enter to connect\./, "the restored SSH terminal did not say how to connect");
    await waitTerminal(restored, literal(`remote-11 in ${served}`), "the scrollback did not come back");
    assert.deepEqual(terminalSshClients(server), [], "the restored SSH terminal connected before Enter");

    // Other keys start nothing; Enter connects in the saved folder, below the restored text.
    await focusTerminal(restored);
    await typeKeys(restored, "echo nothing");
    assert.deepEqual(terminalSshClients(server), [], "a typed letter connected the restored SSH terminal");
    await restored.keys(Key.Enter);
    for (let i = 0; i < 600 && terminalSshClients(server).length === 0; i++) await pause(100);
    assert.equal(terminalSshClients(server).length, 1, "Enter started no ssh client");
    await typeLine(restored, "echo again-$((2+9)) in $(pwd)");
    await waitTerminal(restored, literal(`again-11 in ${served}`), "the restored SSH terminal did not connect in its folder after Enter");
    assert.match(await terminalText(restored), literal(`remote-11 in ${served}`), "connecting cleared the restored text");
    assert.doesNotMatch(await terminalText(restored), /nothing/, "text typed before Enter reached the shell");
  });
});

/** Waits until no terminal's ssh client for `server` runs. */
async function waitNoClients(server, why) {
  for (let i = 0; i < 600 && terminalSshClients(server).length > 0; i++) await pause(100);
  assert.deepEqual(terminalSshClients(server), [], why);
}
