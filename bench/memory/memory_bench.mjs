// Memory given back after large listings, in the real program: opens a 100,000-entry folder from its
// parent with Enter on its row, waits until the view holds every entry, leaves it with Backspace, and does
// that 20 times. Prints the resident memory of the program (the back end) and of its web process before
// the first round, at the peak of each round and after it, and the growth per round (the slope of the
// "after" figures), the web process's "after" also split into anonymous and file-backed memory. The
// "after" figures of the last rounds should stay within 10% of the first round's: a listing left behind
// is given back.
// Runs as a node:test file under tests/e2e/run.sh (see memory_bench.sh); results are printed as diagnostics.
import { it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { Key, focusView, pause } from "../../tests/e2e/harness.mjs";
import { launchBesideBigFolder, processes, waitShownIn } from "./big_folder.mjs";

const COUNT = Number(process.env.PLOVIK_BENCH_ENTRIES || 100_000);
const ROUNDS = Number(process.env.PLOVIK_BENCH_ROUNDS || 20);
// The pause after leaving the folder before "after" is read. Both processes give memory back lazily: the
// page's collector runs on its own schedule, and WebKit's allocators return freed pages after a few idle
// seconds; a few seconds less shows their lag, not what is kept.
const SETTLE_MS = Number(process.env.PLOVIK_BENCH_SETTLE_MS || 10000);

function residentMb(pid) {
  try {
    const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
    return Number(/^VmRSS:\s+(\d+) kB/m.exec(status)?.[1] ?? NaN) / 1024;
  } catch {
    return NaN;
  }
}

/** The web process's anonymous and file-backed resident memory in MB, from smaps_rollup. */
function rollupMb(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(text)?.[1] ?? NaN) / 1024;
    return { anon: field("Anonymous"), file: field("Rss") - field("Anonymous") };
  } catch {
    return { anon: NaN, file: NaN };
  }
}

/** Samples both processes every 50 ms until `stop()`; answers the highest figures seen. */
function samplePeaks(pids) {
  const peak = { program: 0, web: 0 };
  const take = () => {
    peak.program = Math.max(peak.program, residentMb(pids.program) || 0);
    peak.web = Math.max(peak.web, residentMb(pids.web) || 0);
  };
  take();
  const timer = setInterval(take, 50);
  return () => {
    clearInterval(timer);
    take();
    return peak;
  };
}

const mb = (value) => value.toFixed(0).padStart(6);

it(`opens and leaves a ${COUNT}-entry folder ${ROUNDS} times`, async (t) => {
  const run = await launchBesideBigFolder(t, COUNT);
  if (!run) return;
  const { browser, driver } = run;
  await pause(SETTLE_MS);
  const pids = processes(driver.pid);
  assert.ok(pids, "no program or web process found");
  const before = { program: residentMb(pids.program), web: residentMb(pids.web) };
  const beforeRollup = rollupMb(pids.web);

  const rounds = [];
  for (let round = 0; round < ROUNDS; round++) {
    const stop = samplePeaks(pids);
    await focusView(browser);
    await browser.keys(Key.Enter);
    await waitShownIn(browser, "big", COUNT, `round ${round + 1}: the folder was not shown`);
    await focusView(browser);
    await browser.keys(Key.Backspace);
    await waitShownIn(browser, "parent", 1, `round ${round + 1}: the parent was not shown`);
    await pause(SETTLE_MS);
    const peak = stop();
    rounds.push({ peak, after: { program: residentMb(pids.program), web: residentMb(pids.web) }, rollup: rollupMb(pids.web) });
  }

  const lines = [
    `${COUNT} entries, ${ROUNDS} rounds; resident memory in MB`,
    `round  back end: peak  after   web process: peak  after  (anonymous  file-backed)`,
    `before             ${mb(before.program)}                      ${mb(before.web)}   ${mb(beforeRollup.anon)}     ${mb(beforeRollup.file)}`,
    ...rounds.map(({ peak, after, rollup }, index) =>
      `${String(index + 1).padStart(5)}  ${mb(peak.program)} ${mb(after.program)}               ${mb(peak.web)} ${mb(after.web)}   ${mb(rollup.anon)}     ${mb(rollup.file)}`),
  ];
  const first = rounds[0].after;
  const last = rounds[rounds.length - 1].after;
  lines.push(
    `last round's "after" against the first round's: back end ${((last.program / first.program - 1) * 100).toFixed(1)}%, ` +
      `web process ${((last.web / first.web - 1) * 100).toFixed(1)}%`,
  );
  // The growth per round: the least-squares slope of the "after" figures over the rounds, so one late
  // collection in the last round weighs no more than any other round.
  const slope = (values) => {
    const n = values.length;
    if (n < 2) return NaN;
    const meanX = (n - 1) / 2;
    const meanY = values.reduce((sum, value) => sum + value, 0) / n;
    let product = 0;
    let square = 0;
    values.forEach((value, index) => {
      product += (index - meanX) * (value - meanY);
      square += (index - meanX) ** 2;
    });
    return product / square;
  };
  const growth = (key) => {
    const perRound = slope(rounds.map((round) => round.after[key]));
    return `${perRound >= 0 ? "+" : ""}${perRound.toFixed(2)} MB (${((perRound / before[key]) * 100).toFixed(2)}% of before)`;
  };
  lines.push(`growth per round of "after" (least-squares slope over ${ROUNDS} rounds): back end ${growth("program")}, web process ${growth("web")}`);
  lines.push(
    `after ${ROUNDS} rounds against before the first: back end ${((last.program / before.program - 1) * 100).toFixed(1)}%, ` +
      `web process ${((last.web / before.web - 1) * 100).toFixed(1)}%`,
  );
  for (const line of lines) t.diagnostic(line);
});
