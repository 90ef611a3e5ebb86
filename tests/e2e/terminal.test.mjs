// Terminals in the real program: output arrives on the page's channel as ArrayBuffer chunks and then null,
// and closing the window with its close button ends the shell and what it runs.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { alive, inPage, launch, needCommands, pause, programPid } from "./harness.mjs";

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
