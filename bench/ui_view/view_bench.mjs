// The file view with a 100,000-entry folder in the real program: the time from pressing Enter on the
// folder's path (resolve_location, then change_dir and the streamed listing) until the view holds every
// entry, and until its last row is built after a jump to the end; then the web process's memory.
// Runs as a node:test file under tests/e2e/run.sh (see view_bench.sh); results are printed as diagnostics.
import { it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Key, descendants, editLocation, replaceText, inPage, launch, pause, programPid, typeLocation, waitShown } from "../../tests/e2e/harness.mjs";

const COUNT = Number(process.env.PLOVIK_BENCH_ENTRIES || 100_000);
const ROUNDS = Number(process.env.PLOVIK_BENCH_ROUNDS || 3);

function webProcessMemory(driverPid) {
  const program = programPid(driverPid);
  if (program === null) return null;
  for (const pid of descendants(program)) {
    try {
      if (fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim() !== "WebKitWebProces") continue;
      const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      const kb = (text, key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, "m").exec(text)?.[1] ?? NaN);
      return { pid, rssMb: kb(status, "VmRSS") / 1024, pssMb: kb(rollup, "Pss") / 1024 };
    } catch {
      // Gone meanwhile.
    }
  }
  return null;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

for (const viewMode of ["list", "grid"]) {
  it(`${viewMode}: change_dir on ${COUNT} entries until the last row is built`, async (t) => {
    let big;
    let small;
    const run = await launch(t, {
      settings: { viewMode },
      prepare: (dirs) => {
        big = path.join(dirs.fixtures, "big");
        small = path.join(dirs.fixtures, "small");
        fs.mkdirSync(big);
        fs.mkdirSync(small);
        for (let i = 0; i < COUNT; i++) fs.closeSync(fs.openSync(path.join(big, `entry-${String(i).padStart(6, "0")}.txt`), "w"));
        fs.readdirSync(big);
      },
    });
    if (!run) return;
    const { browser, driver } = run;
    const listed = [];
    const lastRow = [];
    for (let round = 0; round < ROUNDS; round++) {
      await typeLocation(browser, small);
      await waitShown(browser, (state) => state.crumb === "small", "the small folder was not shown");
      await pause(500);
      const field = await editLocation(browser);
      await replaceText(browser, field, big);
      // The page stamps the Enter press, then watches every frame for the whole listing and the last row.
      await inPage(
        browser,
        `const input = document.querySelector("input[aria-label=Location]");
         window.__benchTimes = {};
         input.addEventListener("keydown", (event) => {
           if (event.key !== "Enter") return;
           const times = window.__benchTimes;
           times.start = performance.now();
           const view = () => [...document.querySelectorAll("[data-file-view]")].find((node) => !node.closest(".pane--dimmed"));
           const frame = () => {
             const current = view();
             const option = current?.querySelector("[role=option]");
             if (times.listed === undefined && option && Number(option.getAttribute("aria-setsize")) === args[0]) {
               times.listed = performance.now();
               current.scrollTop = current.scrollHeight;
             }
             if (times.listed !== undefined && current.querySelector('[data-index="' + (args[0] - 1) + '"]')) {
               times.lastRow = performance.now();
               return;
             }
             requestAnimationFrame(frame);
           };
           requestAnimationFrame(frame);
         }, { capture: true, once: true });`,
        COUNT,
      );
      await browser.keys(Key.Enter);
      await browser.waitUntil(() => browser.execute(() => window.__benchTimes.lastRow !== undefined), {
        timeout: 180000,
        interval: 100,
        timeoutMsg: "the last row was never built",
      });
      const times = await browser.execute(() => window.__benchTimes);
      listed.push(times.listed - times.start);
      lastRow.push(times.lastRow - times.start);
    }
    await pause(1000);
    const memory = webProcessMemory(driver.pid);
    assert.ok(memory, "no web process found");
    t.diagnostic(
      `${viewMode}, ${COUNT} entries, median of ${ROUNDS}: all entries in the view ${median(listed).toFixed(0)} ms, ` +
        `last row built ${median(lastRow).toFixed(0)} ms (rounds: ${lastRow.map((ms) => ms.toFixed(0)).join(", ")}); ` +
        `web process RSS ${memory.rssMb.toFixed(0)} MB, PSS ${memory.pssMb.toFixed(0)} MB`,
    );
  });
}
