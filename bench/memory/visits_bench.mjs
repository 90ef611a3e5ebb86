// Whether a visit keeps memory, in the real program: the web process's anonymous memory (smaps_rollup)
// over many visits of a folder beside the same loop without them, each loop in a program of its own:
// - "visits": Enter on the folder's row, Backspace back to its parent, as a user leaves a folder;
// - "calls": the same driver calls (focus, a key, the same wait in the page) with End and Home on the
//   parent's one row, so nothing is listed: what the loop itself costs the page;
// - "allocation": no navigation; the page makes about what a listing of the folder's size makes (a record
//   per entry with its strings, a key, a sorted copy, a map by name), holds it for a second and drops it:
//   what the engine does with that much garbage, without any of the program's code;
// - "kept": the same, but one record in a hundred outlives its round until the next round's replace it:
//   what a few objects that outlive a visit cost, on the engine's heap that never moves an object.
// Garbage left to the engine's collector rises in a saw-tooth and falls back whenever the collector runs;
// the figures are read every PLOVIK_BENCH_EVERY rounds, 10 s and 30 s after the loop, and after each of
// three bursts of short-lived objects that make the engine collect its whole heap. What stays after the
// bursts is held: by live objects, or by the pages that the few survivors among a round's garbage sit on.
// Runs as a node:test file under tests/e2e/run.sh (see visits_bench.sh); results are printed as diagnostics.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { Key, focusView, inPage, pause } from "../../tests/e2e/harness.mjs";
import { launchBesideBigFolder, processes, waitShownIn } from "./big_folder.mjs";

const COUNT = Number(process.env.PLOVIK_BENCH_ENTRIES || 1);
const ROUNDS = Number(process.env.PLOVIK_BENCH_ROUNDS || 60);
const EVERY = Number(process.env.PLOVIK_BENCH_EVERY || 5);
const SETTLE_MS = Number(process.env.PLOVIK_BENCH_SETTLE_MS || 200);
const LOOPS = (process.env.PLOVIK_BENCH_LOOPS || "visits,calls,allocation,kept").split(",");

/** The web process's anonymous resident memory in MB. */
function anonymousMb(pid) {
  const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  return Number(/^Anonymous:\s+(\d+) kB/m.exec(text)?.[1] ?? NaN) / 1024;
}

async function visit(browser) {
  await focusView(browser);
  await browser.keys(Key.Enter);
  await waitShownIn(browser, "big", COUNT, "the folder was not shown");
  await focusView(browser);
  await browser.keys(Key.Backspace);
  await waitShownIn(browser, "parent", 1, "the parent was not shown");
}

async function calls(browser) {
  await focusView(browser);
  await browser.keys(Key.End);
  await waitShownIn(browser, "parent", 1, "the parent was not shown");
  await focusView(browser);
  await browser.keys(Key.Home);
  await waitShownIn(browser, "parent", 1, "the parent was not shown");
}

/**
 * The page makes a listing's worth of records, holds them for a second and drops them; one record in
 * `keepEvery` (none when 0) outlives the round until the next round's replace it.
 */
function allocating(keepEvery) {
  return (browser) =>
    inPage(
      browser,
      `let rows = [];
       const kept = [];
       for (let i = 0; i < args[0]; i++) {
         const row = { name: "entry-" + String(i).padStart(6, "0") + ".txt", size: i, modified: i * 1000, kind: "file",
                       key: new Uint8Array(24), extra: [i, "x" + i] };
         rows.push(row);
         if (args[1] > 0 && i % args[1] === 0) kept.push(row);
       }
       let sorted = rows.slice().sort((a, b) => a.name.localeCompare(b.name));
       let byName = new Map(rows.map((row) => [row.name, row]));
       await sleep(1000);
       rows = sorted = byName = null;
       window.__visitsBenchKept = kept;
       return true;`,
      COUNT,
      keepEvery,
    );
}

const ROUND = { visits: visit, calls, allocation: allocating(0), kept: allocating(100) };

/**
 * Short-lived objects that outlive a young collection, so the engine collects its whole heap: the page
 * cannot call the collector. The burst's own garbage stays in the figure; "calls" shows how much.
 */
const BURST = `
  for (let i = 0; i < 30; i++) {
    let held = [];
    for (let j = 0; j < 100000; j++) held.push({ j, text: "burst" + j });
    await sleep(30);
    held = null;
  }
  return true;`;

const mb = (value) => value.toFixed(1).padStart(7);

describe(`a ${COUNT}-entry folder, ${ROUNDS} rounds; the web process's anonymous memory in MB`, () => {
  for (const loop of LOOPS) {
    it(loop, async (t) => {
      assert.ok(ROUND[loop], `no loop "${loop}"`);
      const run = await launchBesideBigFolder(t, COUNT);
      if (!run) return;
      const { browser, driver } = run;
      await pause(2000);
      const pids = processes(driver.pid);
      assert.ok(pids, "no program or web process found");
      const before = anonymousMb(pids.web);
      const readings = [];
      for (let round = 1; round <= ROUNDS; round++) {
        await ROUND[loop](browser);
        await pause(SETTLE_MS);
        if (round % EVERY === 0) readings.push(anonymousMb(pids.web));
      }
      await pause(10000);
      const settled = anonymousMb(pids.web);
      await pause(20000);
      const later = anonymousMb(pids.web);
      const collected = [];
      for (let burst = 0; burst < 3; burst++) {
        await inPage(browser, BURST);
        await pause(5000);
        collected.push(anonymousMb(pids.web));
      }
      const half = readings.slice(Math.floor(readings.length / 2));
      t.diagnostic(
        `${loop}: before ${mb(before)}; every ${EVERY} rounds ${readings.map(mb).join("")}; ` +
          `second half ${mb(Math.min(...half))} to ${mb(Math.max(...half))}; 10 s after ${mb(settled)}; 30 s after ${mb(later)}; ` +
          `after each of three forced collections ${collected.map(mb).join("")}`,
      );
    });
  }
});
