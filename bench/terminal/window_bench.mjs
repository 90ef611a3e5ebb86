// 50 MiB of base64 printed through a terminal of the real program (its window under Xvfb, the bottom
// panel's terminal opened with Ctrl+J and the command typed with real keys) beside the same output drained
// from a bare pseudo-terminal by `script -qc 'base64 FILE' /dev/null > /dev/null`; rounds interleave both
// sides, so that load from elsewhere falls on both, and the medians and their ratio are printed.
// The window's time runs in the terminal's shell from the start of `base64` until the widget has answered a
// cursor position request written after it: the widget answers only once it has parsed everything before
// the request, so the time covers all the output reaching the widget, not only the pseudo-terminal.
// Runs as a node:test file under tests/e2e/run.sh (see window_bench.sh); the results are printed as
// diagnostics and as one table at the end. PLOVIK_BENCH_ROUNDS sets the rounds (3 by default) and
// PLOVIK_BENCH_GPU=0 draws with the document renderer in place of the GPU renderer.
import { after, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Key, focusView, launch, pause } from "../../tests/e2e/harness.mjs";

const ROUNDS = Number(process.env.PLOVIK_BENCH_ROUNDS || 3);
const GPU = process.env.PLOVIK_BENCH_GPU !== "0";
/** base64 writes lines of 76 characters and a line feed for every 57 bytes. */
const LINE_INPUT = 57;
const LINE_OUTPUT = 77;
const LINES = Math.ceil((50 * 1048576) / LINE_OUTPUT);
const OUTPUT_BYTES = LINES * LINE_OUTPUT;

const root = fs.mkdtempSync(path.join(process.env.TMPDIR || os.tmpdir(), "plovik-terminal-bench."));
const results = [];
after(() => {
  fs.rmSync(root, { recursive: true, force: true });
  if (results.length > 0) console.log(`\n${results.join("\n")}\n`);
});

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const rate = (ms) => `${(OUTPUT_BYTES / 1048576 / (ms / 1000)).toFixed(1)} MiB/s`;
const quote = (text) => `'${text.replaceAll("'", "'\\''")}'`;

/** The random bytes whose base64 is the 50 MiB printed, made once. */
function dataFile() {
  const file = path.join(root, "data.bin");
  if (fs.existsSync(file)) return file;
  const out = fs.openSync(file, "w");
  try {
    execFileSync("head", ["-c", String(LINES * LINE_INPUT), "/dev/urandom"], { stdio: ["ignore", out, "inherit"] });
  } finally {
    fs.closeSync(out);
  }
  return file;
}

/**
 * The script the window's terminal runs for round $1: it times `base64` until the widget's answer to a
 * cursor position request (read without echo, byte by byte up to its final "R"), and writes the
 * microseconds to window.$1 under its final name only when complete.
 */
function writeRoundScript(file, data) {
  fs.writeFileSync(
    file,
    [
      "#!/bin/bash",
      "start=$(date +%s%N)",
      `base64 ${quote(data)}`,
      "stty -icanon -echo min 1",
      "printf '\\033[6n'",
      "IFS= read -r -d R reply",
      "stty icanon echo",
      "end=$(date +%s%N)",
      `echo $(( (end - start) / 1000 )) > ${quote(root)}/window.$1.part && mv ${quote(root)}/window.$1.part ${quote(root)}/window.$1`,
      "",
    ].join("\n"),
  );
}

/** The milliseconds of one `script` round, its output thrown away as the terminal's program would see it drained. */
function scriptRound(data) {
  const start = process.hrtime.bigint();
  execFileSync("script", ["-qc", `base64 ${quote(data)}`, "/dev/null"], { stdio: ["ignore", "ignore", "inherit"] });
  return Number(process.hrtime.bigint() - start) / 1e6;
}

/** Types `text` into the focused terminal one key press at a time. */
async function typeKeys(browser, text) {
  for (const character of text) await browser.keys(character === " " ? Key.Space : character);
}

describe("terminal output", () => {
  it(`${(OUTPUT_BYTES / 1048576).toFixed(0)} MiB of base64 in the window's terminal, beside script on a bare pseudo-terminal`, async (t) => {
    const data = dataFile();
    const run = await launch(t, {
      settings: { terminalGpu: GPU },
      // The script sits in the home folder, so that the typed line holds neither capitals nor doubled letters.
      prepare: (dirs) => writeRoundScript(path.join(dirs.home, "b.sh"), data),
    });
    if (!run) return;
    const { browser } = run;
    await focusView(browser);
    await browser.keys([Key.Ctrl, "j"]);
    await browser.waitUntil(() => browser.execute(() => document.activeElement?.closest(".terminal-slot") != null), {
      timeout: 30000, interval: 100, timeoutMsg: "Ctrl+J did not focus a terminal",
    });
    await typeKeys(browser, "cd");
    await browser.keys(Key.Enter);

    const inWindow = [];
    const bare = [];
    for (let round = 0; round < ROUNDS; round++) {
      await typeKeys(browser, `bash b.sh ${round}`);
      await browser.keys(Key.Enter);
      const result = path.join(root, `window.${round}`);
      // The round ends when its result file appears; ten minutes stop a hang.
      for (let i = 0; i < 6000 && !fs.existsSync(result); i++) await pause(100);
      assert.ok(fs.existsSync(result), `round ${round} in the window did not end`);
      inWindow.push(Number(fs.readFileSync(result, "utf8")) / 1000);
      bare.push(scriptRound(data));
      t.diagnostic(`round ${round}: window ${Math.round(inWindow.at(-1))} ms, script ${Math.round(bare.at(-1))} ms`);
    }
    const windowMs = median(inWindow);
    const bareMs = median(bare);
    const line =
      `terminal output, ${(OUTPUT_BYTES / 1048576).toFixed(1)} MiB of base64, median of ${ROUNDS} (${GPU ? "GPU" : "document"} renderer): ` +
      `window ${Math.round(windowMs)} ms (${rate(windowMs)}), script ${Math.round(bareMs)} ms (${rate(bareMs)}), ` +
      `ratio window / script ${(windowMs / bareMs).toFixed(1)}`;
    t.diagnostic(line);
    results.push(line);
  });
});
