// What the web process keeps after leaving a large folder, in the real program: opens a 100,000-entry
// folder from its parent and leaves it a few times (as memory_bench.mjs does), then tells apart what the
// page still holds from what the engine keeps:
// - the page: every object reachable from the React tree (the current and the alternate fibers' props,
//   state and hooks, and through them the stores), searched for arrays, maps, typed arrays and objects of
//   about the folder's size, and counted by constructor before, during and after, so a kind that grows
//   with each visit shows. What only a closure or a module holds is out of its reach. It reads React's
//   own fiber fields from the DOM nodes, which are no API: a React update may move them, and the search
//   then finds no fibers and says so.
// - the engine: the web process's resident memory by kind of mapping (/proc/<pid>/smaps: anonymous,
//   anonymous executable for compiled code, the C heap, files), read when the folder is left and at the
//   waits of PLOVIK_BENCH_WAITS_MS after it; with PLOVIK_BENCH_CHURN=1 the page then makes short-lived
//   objects for about two seconds, so the engine collects its heap, and the figures are read again.
// Runs as a node:test file under tests/e2e/run.sh (see retained_bench.sh); results are printed as diagnostics.
import { it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { Key, focusView, inPage, pause } from "../../tests/e2e/harness.mjs";
import { launchBesideBigFolder, processes, waitShownIn } from "./big_folder.mjs";

const COUNT = Number(process.env.PLOVIK_BENCH_ENTRIES || 100_000);
const ROUNDS = Number(process.env.PLOVIK_BENCH_ROUNDS || 4);
const WAITS = (process.env.PLOVIK_BENCH_WAITS_MS || "0,10000,20000,60000").split(",").map(Number);
const CHURN = process.env.PLOVIK_BENCH_CHURN === "1";

/** The resident MB of a process by kind of mapping. */
function residentKinds(pid) {
  const kinds = { anonymous: 0, compiled: 0, "C heap": 0, files: 0, other: 0 };
  let kind = "other";
  for (const line of fs.readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
    const mapping = /^[0-9a-f]+-[0-9a-f]+ (\S+) \S+ \S+ \d+\s*(.*)$/.exec(line);
    if (mapping) {
      const [, perms, name] = mapping;
      kind = name === "" ? (perms.includes("x") ? "compiled" : "anonymous") : name === "[heap]" ? "C heap" : name.startsWith("/") ? "files" : "other";
      continue;
    }
    const rss = /^Rss:\s+(\d+) kB/.exec(line);
    if (rss) kinds[kind] += Number(rss[1]) / 1024;
  }
  const total = Object.values(kinds).reduce((sum, value) => sum + value, 0);
  return [`total ${total.toFixed(0)}`, ...Object.entries(kinds).map(([name, mb]) => `${name} ${mb.toFixed(1)}`)].join(", ");
}

/** Searches what the React tree reaches, breadth first, for collections of at least args[0] items. */
const SEARCH = `
  const least = args[0];
  let root = null;
  for (const node of document.querySelectorAll("*")) {
    const key = Object.keys(node).find((name) => name.startsWith("__reactFiber$"));
    if (key) { root = node[key]; break; }
  }
  while (root && root.return) root = root.return;
  const fibers = [];
  const stack = [root];
  const met = new Set();
  while (stack.length > 0) {
    const fiber = stack.pop();
    if (!fiber || met.has(fiber)) continue;
    met.add(fiber);
    fibers.push(fiber);
    stack.push(fiber.child, fiber.sibling, fiber.alternate);
  }
  const label = (fiber) => (typeof fiber.type === "function" ? fiber.type.name || "anonymous" : typeof fiber.type === "string" ? fiber.type : "tag " + fiber.tag);
  const queue = [];
  for (const fiber of fibers) {
    for (const part of ["memoizedProps", "memoizedState", "updateQueue", "dependencies"]) queue.push([fiber[part], label(fiber) + "." + part, 0]);
  }
  const seen = new Set();
  const found = [];
  const kinds = {};
  let head = 0;
  while (head < queue.length && seen.size < 3000000) {
    const [value, where, depth] = queue[head++];
    if (value === null || typeof value !== "object" || seen.has(value)) continue;
    seen.add(value);
    if (value instanceof Node || value === window) continue;
    if (ArrayBuffer.isView(value)) {
      if (value.length >= least) found.push(where + ": typed array of " + value.length);
      continue;
    }
    const deeper = depth < 14;
    if (Array.isArray(value)) {
      if (value.length >= least) found.push(where + ": array of " + value.length);
      if (deeper) for (let index = 0; index < Math.min(value.length, 8); index++) queue.push([value[index], where + "[" + index + "]", depth + 1]);
      continue;
    }
    if (value instanceof Map || value instanceof Set) {
      if (value.size >= least) found.push(where + ": " + (value instanceof Map ? "map" : "set") + " of " + value.size);
      if (deeper) {
        let taken = 0;
        for (const item of value) { if (taken++ >= 8) break; queue.push([item, where + "{}", depth + 1]); }
      }
      continue;
    }
    if (!deeper) continue;
    let names;
    try { names = Object.getOwnPropertyNames(value); } catch { continue; }
    if (names.length >= least) found.push(where + ": object of " + names.length + " properties");
    const kind = value.constructor && typeof value.constructor.name === "string" ? value.constructor.name : "null prototype";
    kinds[kind] = (kinds[kind] || 0) + 1;
    for (const name of names) {
      if (name === "return" || name === "stateNode" || name.startsWith("_debug") || name === "_owner") continue;
      let item;
      try { item = value[name]; } catch { continue; }
      queue.push([item, where + "." + name, depth + 1]);
    }
  }
  const common = Object.entries(kinds).sort((a, b) => b[1] - a[1]).slice(0, 8).map(([name, count]) => name + " " + count).join(", ");
  return { fibers: fibers.length, objects: seen.size, found: found.slice(0, 40), common };
`;

const reach = (result) =>
  `${result.fibers} fibers, ${result.objects} objects searched (most: ${result.common}); ` + (result.found.length === 0 ? "none" : result.found.join("; "));

it(`tells what the page and the engine keep after leaving a ${COUNT}-entry folder ${ROUNDS} times`, async (t) => {
  const run = await launchBesideBigFolder(t, COUNT);
  if (!run) return;
  const { browser, driver } = run;
  await pause(10000);
  const pid = processes(driver.pid)?.web;
  assert.ok(pid, "no web process found");
  const lines = [
    `web process before, MB: ${residentKinds(pid)}`,
    `collections of ${COUNT - 10} or more reachable from the React tree before: ${reach(await inPage(browser, SEARCH, COUNT - 10))}`,
  ];
  for (let round = 0; round < ROUNDS; round++) {
    await focusView(browser);
    await browser.keys(Key.Enter);
    await waitShownIn(browser, "big", COUNT, `round ${round + 1}: the folder was not shown`);
    if (round === 0) lines.push(`collections of ${COUNT - 10} or more reachable from the React tree while the folder is shown: ${reach(await inPage(browser, SEARCH, COUNT - 10))}`);
    await focusView(browser);
    await browser.keys(Key.Backspace);
    await waitShownIn(browser, "parent", 1, `round ${round + 1}: the parent was not shown`);
  }
  let since = 0;
  for (const wait of WAITS) {
    await pause(Math.max(0, wait - since));
    since = Math.max(since, wait);
    lines.push(`${wait} ms after leaving the last time, MB: ${residentKinds(pid)}`);
  }
  if (CHURN) {
    await inPage(browser, `let made = 0;
      for (let burst = 0; burst < 40; burst++) { const list = []; for (let i = 0; i < 200000; i++) list.push({ i }); made += list.length; await sleep(50); }
      return made;`);
    for (const wait of [0, 10000, 20000]) {
      await pause(wait === 0 ? 0 : 10000);
      lines.push(`${wait} ms after the short-lived objects, MB: ${residentKinds(pid)}`);
    }
  }
  lines.push(`collections of ${COUNT - 10} or more reachable from the React tree after leaving: ${reach(await inPage(browser, SEARCH, COUNT - 10))}`);
  for (const line of lines) t.diagnostic(line);
});
