// Terminals in the real program: output arrives on the page's channel as ArrayBuffer chunks and then null,
// and closing the window with its close button ends the shell and what it runs. The bottom panel opens a
// terminal from the keyboard, runs what is typed into it, follows and changes its folder, restarts it after
// exit, and shows the Info view.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { alive, focusView, inPage, Key, launch, needCommands, pause, programPid, typeLocation, waitShown } from "./harness.mjs";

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
    if (!(await needCommands(t, browser, ["terminal_open", "terminal_write"]))) return;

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
  await browser.waitUntil(async () => pattern.test((last = await terminalText(browser))), {
    timeout: 60000, interval: 100, timeoutMsg: `${why}; the terminal shows: ${last.slice(-600)}`,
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
    if (!(await needCommands(t, browser, ["terminal_open", "terminal_write", "terminal_busy", "take_restored_terminals"]))) return;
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

    // Following the shell's folder: with "Pane follows the terminal" on, a cd moves the pane.
    await pointAt(browser, ".bottom-panel button[aria-label='Pane follows the terminal']");
    await browser.execute(() => document.querySelector(".terminal-slot textarea")?.focus());
    await typeKeys(browser, "cd b");
    await browser.keys(Key.Enter);
    await waitShown(browser, (state) => state.crumb === "b", "the pane did not follow the terminal into b");

    // The shell at its prompt: "Change terminal to pane folder" types the cd at once.
    await typeLocation(browser, path.join(work, "a folder"));
    await waitShown(browser, (state) => state.crumb === "a folder", "the pane never showed a folder");
    await pointAt(browser, ".bottom-panel button[aria-label='Change terminal to pane folder']");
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
});
