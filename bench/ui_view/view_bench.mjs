// The window at scale, in the real program: for folders of 10,000, 100,000, 300,000 and 1,000,000 entries,
// the time from pressing Enter on the folder's path until the first row and until every entry is in the
// view, the longest frame meanwhile, the time from Enter on the small folder's path after it until that
// folder's row shows, the web process's and the back end's memory beyond the small folder
// shown before, and `ls -l` and `find -printf` on the same folder, each side once a round; with 100,000
// entries, the web process's memory after leaving the folder after those rounds and 20 more times (2 s
// after the last time, and 15 s after it); with
// 300,000 entries in the pane, the tab commands round by round (a new tab of a small folder and its close, a
// new tab of the big folder, moving it to the other pane and closing it there) and a path completion (the
// command, and a prefix typed into the path bar until its suggestions show); a names search of 5,000 hits below 100,000 entries until every
// hit is shown, beside `find -iname`, with the times its events reach the page; and the time from the program's start to its first painted listing
// beside a bare WebKitGTK page with the same names. Every folder also holds three subfolders the typed prefix completes to. Runs as a node:test file under tests/e2e/run.sh (see
// view_bench.sh); the results are printed as diagnostics and as one table at the end.
import { after, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import {
  Key, descendants, editLocation, endLeftWebProcesses, focusView, inPage, launch, makeBigFolder, makeRoot, pause, programPid, removeRoot,
  replaceText, shown, startDriver, typeLocation, waitShown,
} from "../../tests/e2e/harness.mjs";

const SIZES = (process.env.PLOVIK_BENCH_SIZES || "10000,100000,300000,1000000").split(",").map(Number);
const TAB_SIZE = Number(process.env.PLOVIK_BENCH_TAB_ENTRIES || 300_000);
const TAB_ROUNDS = Number(process.env.PLOVIK_BENCH_TAB_ROUNDS || 5);
const LEAVE_SIZE = Number(process.env.PLOVIK_BENCH_LEAVE_ENTRIES || 100_000);
const LEAVE_ROUNDS = 20;
const LEAVE_SETTLE_MS = 13_000;
const LISTING_ROUNDS = Number(process.env.PLOVIK_BENCH_LISTING_ROUNDS || 3);
const START_ENTRIES = 1000;
const SEARCH_ENTRIES = Number(process.env.PLOVIK_BENCH_SEARCH_ENTRIES || 100_000);
const SEARCH_HITS = 5000;
const SEARCH_ROUNDS = Number(process.env.PLOVIK_BENCH_SEARCH_ROUNDS || 5);
// The search bar starts a run this long after the last key.
const SEARCH_DELAY_MS = 220;
const START_ROUNDS = Number(process.env.PLOVIK_BENCH_START_ROUNDS || 5);
const MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

const root = fs.mkdtempSync(path.join(process.env.TMPDIR || os.tmpdir(), "plovik-bench."));
const results = [];
after(() => {
  fs.rmSync(root, { recursive: true, force: true });
  if (results.length > 0) console.log(`\n${results.join("\n")}\n`);
});

/** Subfolders of every bench folder, which a typed prefix completes to. */
const SUBFOLDERS = ["entry-01234-a", "entry-01234-b", "entry-01234-c"];

/** A folder of `count` empty files and the few SUBFOLDERS under the bench's root, made once. */
function folderOf(count) {
  const dir = path.join(root, `entries-${count}`);
  if (!fs.existsSync(dir)) {
    makeBigFolder(dir, count);
    for (const name of SUBFOLDERS) fs.mkdirSync(path.join(dir, name));
  }
  return dir;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => (value === undefined || value === null ? "–" : `${Math.round(value)} ms`);
const mb = (bytes) => `${(bytes / 1048576).toFixed(0)} MB`;

function rssBytes(pid) {
  try {
    return Number(/^VmRSS:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))[1]) * 1024;
  } catch {
    return NaN;
  }
}

function webProcessPid(driverPid) {
  const program = programPid(driverPid);
  if (program === null) return null;
  for (const pid of descendants(program)) {
    try {
      if (fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim() === "WebKitWebProces") return pid;
    } catch {
      // Gone meanwhile.
    }
  }
  return null;
}

/** The wall time of one run of a command, its output thrown away, in milliseconds. */
function commandTime(command, args) {
  const start = process.hrtime.bigint();
  execFileSync(command, args, { stdio: ["ignore", "ignore", "ignore"], maxBuffer: 1 << 30 });
  return Number(process.hrtime.bigint() - start) / 1e6;
}

/** What `find` prints of each entry beside the listing: what `ls -l` prints. */
const FIND_FORMAT = "%M %n %u %g %s %TY-%Tm-%Td %TH:%TM %p\\n";

/**
 * When the machine booted, in milliseconds of the epoch, to about a millisecond. /proc/stat gives it cut
 * to the whole second, which would put every start counted from it early by the same fraction of a second
 * and bring the program's and the bare page's times nearer than they are. The clock's time less the
 * uptime (cut to 10 ms) is never before the boot; its least value over 50 ms of reads is the boot.
 */
const bootMs = (() => {
  let least = Infinity;
  for (const until = Date.now() + 50; Date.now() < until; ) {
    const uptime = Number(fs.readFileSync("/proc/uptime", "utf8").split(" ")[0]) * 1000;
    least = Math.min(least, Date.now() - uptime);
  }
  return least;
})();

/** When a process started, in milliseconds of the epoch (to the clock tick, 10 ms). */
function processStart(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  const ticks = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[19]);
  return bootMs + (ticks * 1000) / 100;
}

/**
 * Watches the page from the next press of `key` (a KeyboardEvent key, with Ctrl when `ctrl`) every frame
 * until the page shows `done`, noting the first frame that shows `first` and the longest time between two
 * frames. A state to wait for names any of: `entry` (a row of the folder's entries is built in the active
 * view), `row` (a row of that name is built in the active view), `setSize` (the active view lists that many
 * entries), `leftTabs` and `rightTabs` (tabs in the pane), `suggestions` (the location field offers that
 * many folders), `searchRow` (a search result row is built in the active pane), `searchHeader` (the active
 * pane's results header begins with that text and the search no longer runs). Answers a function that waits
 * for the end and gives {first, done, longest} in milliseconds from the press. (The page's security policy
 * allows no code made from text, so the states are data.)
 */
async function watchFrom(browser, key, ctrl, first, done) {
  const answer = await inPage(
    browser,
    `const [key, ctrl, first, done] = args;
     const times = (window.__benchTimes = {});
     const shows = (state) => {
       const view = [...document.querySelectorAll("[data-file-view]")].find((node) => !node.closest(".pane--dimmed"));
       const pane = document.querySelector("section[data-pane]:not(.pane--dimmed)");
       const option = view ? view.querySelector("[role=option]") : null;
       const tabs = (pane) => document.querySelectorAll('[data-pane="' + pane + '"] [role=tab]').length;
       if (state.entry && !(view && view.querySelector("[role=option][aria-label^=entry-]"))) return false;
       if (state.row !== undefined && !(view && view.querySelector('[role=option][aria-label="' + CSS.escape(state.row) + '"]'))) return false;
       if (state.setSize !== undefined && !(option && Number(option.getAttribute("aria-setsize")) === state.setSize)) return false;
       if (state.leftTabs !== undefined && tabs("left") !== state.leftTabs) return false;
       if (state.rightTabs !== undefined && tabs("right") !== state.rightTabs) return false;
       if (state.suggestions !== undefined &&
           document.querySelectorAll('[aria-label="Folder suggestions"] [role=option]').length !== state.suggestions) return false;
       if (state.searchRow && !(pane && pane.querySelector("[data-search-results] [role=treeitem]"))) return false;
       if (state.searchHeader !== undefined) {
         const header = pane ? pane.querySelector(".search-results__summary") : null;
         const text = header ? header.textContent : "";
         if (!text.startsWith(state.searchHeader) || text.endsWith("so far")) return false;
       }
       return true;
     };
     const start = (event) => {
       if (event.key !== key || event.ctrlKey !== ctrl) return;
       window.removeEventListener("keydown", start, true);
       times.start = performance.now();
       let last = times.start;
       times.longest = 0;
       const frame = (now) => {
         times.longest = Math.max(times.longest, now - last);
         last = now;
         if (times.first === undefined && shows(first)) times.first = performance.now() - times.start;
         if (shows(done)) {
           times.done = performance.now() - times.start;
           return;
         }
         requestAnimationFrame(frame);
       };
       requestAnimationFrame(frame);
     };
     window.addEventListener("keydown", start, true);
     return true;`,
    key,
    ctrl,
    first,
    done,
  );
  assert.equal(answer, true, `the page did not take the watch: ${JSON.stringify(answer)}`);
  return async (timeout = 300000) => {
    await browser.waitUntil(() => browser.execute(() => window.__benchTimes.done !== undefined), {
      timeout,
      interval: 50,
      timeoutMsg: `the watched change after ${key} never came`,
    });
    return browser.execute(() => window.__benchTimes);
  };
}

describe("listing", () => {
  for (const count of SIZES) {
    it(`${count} entries: first row, all listed, longest frame, memory, ls -l and find`, async (t) => {
      const total = count + SUBFOLDERS.length;
      const folder = folderOf(count);
      let small;
      const run = await launch(t, {
        settings: { viewMode: "list" },
        prepare: (dirs) => {
          small = path.join(dirs.fixtures, "small");
          fs.mkdirSync(small);
          fs.writeFileSync(path.join(small, "one.txt"), "1");
        },
      });
      if (!run) return;
      const { browser, driver } = run;
      await typeLocation(browser, small);
      await waitShown(browser, (state) => state.crumb === "small", "the small folder was not shown");
      await pause(1500);
      const web = webProcessPid(driver.pid);
      const program = programPid(driver.pid);
      const before = { web: rssBytes(web), program: rssBytes(program) };

      // Enter on the folder's path, watched from the key to every entry listed.
      const enter = async () => {
        const field = await editLocation(browser);
        await replaceText(browser, field, folder);
        const watched = await watchFrom(browser, "Enter", false, { entry: true }, { setSize: total });
        await browser.keys(Key.Enter);
        return watched();
      };
      const listings = [await enter()];
      await pause(2000);
      const afterListing = { web: rssBytes(web), program: rssBytes(program) };
      // Both sides round by round, so the machine's load falls on each alike; the first round also gave
      // the memory figures above.
      const ls = [commandTime("ls", ["-l", folder])];
      const find = [commandTime("find", [folder, "-printf", FIND_FORMAT])];
      // Out of the folder again with Enter on the small folder's path, watched until its one row shows:
      // leaving a large folder must not hold the next one's first row back.
      const leaves = [];
      for (let round = 1; round < LISTING_ROUNDS; round++) {
        const field = await editLocation(browser);
        await replaceText(browser, field, small);
        const watched = await watchFrom(browser, "Enter", false, { row: "one.txt" }, { row: "one.txt" });
        await browser.keys(Key.Enter);
        leaves.push((await watched()).first);
        await waitShown(browser, (state) => state.crumb === "small", "the small folder was not shown");
        await pause(1000);
        listings.push(await enter());
        ls.push(commandTime("ls", ["-l", folder]));
        find.push(commandTime("find", [folder, "-printf", FIND_FORMAT]));
      }
      const times = {
        first: median(listings.map((round) => round.first)),
        done: median(listings.map((round) => round.done)),
        longest: median(listings.map((round) => round.longest)),
      };
      const each = (key) => listings.map((round) => Math.round(round[key])).join("/");
      const perEntry = (afterListing.web - before.web) / count;
      const line =
        `${String(count).padStart(9)} entries | first row ${ms(times.first)} | all listed ${ms(times.done)} ` +
        `(${(times.done / median(ls)).toFixed(2)}x ls -l) | longest frame ${ms(times.longest)} | web process +${mb(afterListing.web - before.web)} ` +
        `(${perEntry.toFixed(0)} B/entry, ${mb(afterListing.web)} in all) | back end +${mb(afterListing.program - before.program)} ` +
        `(${mb(afterListing.program)}) | ls -l ${ms(median(ls))} | find -printf ${ms(median(find))} | ` +
        `leaving it, Enter to the small folder's row ${leaves.length > 0 ? ms(median(leaves)) : "not run"} | ` +
        `rounds: first row ${each("first")}, all listed ${each("done")}, longest frame ${each("longest")} ms, ` +
        `leaving ${leaves.map(Math.round).join("/")} ms`;
      t.diagnostic(line);
      results.push(line);

      if (count === LEAVE_SIZE) {
        // Into the folder and out to the small one again and again: what the web process keeps after.
        const rounds = async (times) => {
          for (let round = 0; round < times; round++) {
            await typeLocation(browser, small);
            await waitShown(browser, (state) => state.crumb === "small", "the small folder was not shown");
            await typeLocation(browser, folder);
            await waitShown(browser, (state) => state.setSize === total, "the folder was not listed again", null, 120000);
          }
          await typeLocation(browser, small);
          await waitShown(browser, (state) => state.crumb === "small", "the small folder was not shown");
          await pause(2000);
          return rssBytes(web);
        };
        const once = await rounds(0);
        const twenty = await rounds(LEAVE_ROUNDS);
        // The engine collects the folders' garbage on its own timers: read again once it has had the time.
        await pause(LEAVE_SETTLE_MS);
        const settled = rssBytes(web);
        const percent = (bytes) => `${(((bytes - before.web) / before.web) * 100).toFixed(1)}%`;
        const leaveLine =
          `${String(count).padStart(9)} entries left ${LEAVE_ROUNDS} times | web process with the small folder: before ${mb(before.web)}, ` +
          `after leaving ${LISTING_ROUNDS === 1 ? "once" : `${LISTING_ROUNDS} times (the listing rounds)`} ${mb(once)} (${percent(once)}), ` +
          `after ${LEAVE_ROUNDS} more times ${mb(twenty)} (${percent(twenty)}), ` +
          `${(2000 + LEAVE_SETTLE_MS) / 1000} s after the last ${mb(settled)} (${percent(settled)})`;
        t.diagnostic(leaveLine);
        results.push(leaveLine);
      }

      if (count !== TAB_SIZE) return;
      if (count === LEAVE_SIZE) {
        // The leaving rounds ended on the small folder: this folder again, so the new tab shows it.
        await typeLocation(browser, folder);
        await waitShown(browser, (state) => state.setSize === total, "the folder was not listed again", null, 120000);
      }
      // With this folder in the pane, round by round: a new tab of a small folder and closing it, a new tab
      // of this folder, moving that tab to the other pane and closing it there; in the first round also a
      // completion of a name in it.
      const press = async (keys, key, done, timeout = 60000) => {
        const watched = await watchFrom(browser, key, true, {}, done);
        await browser.keys(keys);
        return watched(timeout);
      };
      // A pane that is not shown draws no tabs; a pane always holds at least one.
      const tabsOf = async (pane) => Math.max(1, (await shown(browser, pane)).tabs.length);
      await browser.keys([Key.Ctrl, "t"]);
      await waitShown(browser, (state) => state.tabs.length === 2 && state.setSize === total, "the second tab never listed", null, 120000);
      await typeLocation(browser, small);
      await waitShown(browser, (state) => state.crumb === "small", "the small folder was not shown");
      await pause(1000);
      const rounds = [];
      let completion = null;
      let typed = null;
      for (let round = 0; round < TAB_ROUNDS; round++) {
        const newTab = await press([Key.Ctrl, "t"], "t", { leftTabs: 3 });
        await pause(500);
        const closeTab = await press([Key.Ctrl, "w"], "w", { leftTabs: 2 });
        await pause(500);
        // The first tab (this folder) again, then Ctrl+T there: the new tab shows the whole folder.
        await browser.keys([Key.Ctrl, Key.PageUp]);
        await waitShown(browser, (state) => state.setSize === total, "the first tab was not shown again");
        await pause(1000);
        const newTabHere = await press([Key.Ctrl, "t"], "t", { leftTabs: 3, setSize: total }, 120000);
        await pause(1000);
        if (round === 0) {
          completion = await inPage(
            browser,
            `const start = performance.now();
             const answer = await window.__PLOVIK_IPC__.invoke("complete_path", { basePath: "local://" + args[0], query: "entry-01234", showHidden: false });
             return { ms: performance.now() - start, count: answer.length };`,
            folder,
          );
          // The same prefix typed into the path bar: from the last key to the suggestions shown.
          const pathField = await editLocation(browser);
          await replaceText(browser, pathField, `${folder}/entry-0123`);
          const typedCompletion = await watchFrom(browser, "4", false, {}, { suggestions: SUBFOLDERS.length });
          await browser.keys("4");
          typed = await typedCompletion(60000);
          await browser.keys(Key.Escape);
        }
        await focusView(browser);
        const right = await tabsOf("right");
        const moveTab = await press([Key.Ctrl, Key.Shift, "M"], "M", { rightTabs: right + 1 });
        await pause(1000);
        // The moved tab is the active one of the other pane, which has the focus: closed there.
        const closeMoved = await press([Key.Ctrl, "w"], "w", { rightTabs: right });
        await pause(500);
        // Back to the first pane, where the small folder's tab is the active one again.
        await browser.keys([Key.Ctrl, Key.F6]);
        await waitShown(browser, (state) => state.pane === "left" && state.crumb === "small", "the first pane was not active again");
        await focusView(browser);
        await pause(500);
        rounds.push({ newTab: newTab.done, closeTab: closeTab.done, newTabHere: newTabHere.done, moveTab: moveTab.done, closeMoved: closeMoved.done });
      }
      const tabTime = (key) => `${ms(median(rounds.map((round) => round[key])))} (${rounds.map((round) => Math.round(round[key])).join("/")})`;
      const tabLine =
        `${String(count).padStart(9)} entries in the pane, ${TAB_ROUNDS} rounds | new tab (small folder) ${tabTime("newTab")} | ` +
        `close tab (small folder) ${tabTime("closeTab")} | new tab in this folder ${tabTime("newTabHere")} | ` +
        `move that tab ${tabTime("moveTab")} | close it ${tabTime("closeMoved")} | completion command ${ms(completion.ms)} (${completion.count} names) | ` +
        `completion typed into the path bar ${ms(typed.done)}`;
      t.diagnostic(tabLine);
      results.push(tabLine);
    });
  }
});

/**
 * A tree of `entries` empty files in 100 folders, every `entries / hits`-th named box-<n>.dat and the rest
 * entry-<n>.dat: `hits` names hold an "x", no other name in the tree does (the tree's own name neither).
 */
function searchTree(entries, hits) {
  const dir = path.join(root, `search-${entries}-${hits}`);
  if (!fs.existsSync(dir)) {
    execFileSync("python3", [
      "-c",
      `import os, sys
top, entries, hits = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
step, per_folder = entries // hits, -(-entries // 100)
for i in range(entries):
    folder = os.path.join(top, "part-%03d" % (i // per_folder))
    if i % per_folder == 0:
        os.makedirs(folder)
    name = ("box-%07d.dat" if i % step == 0 else "entry-%07d.dat") % i
    os.close(os.open(os.path.join(folder, name), os.O_CREAT | os.O_WRONLY, 0o644))`,
      dir,
      String(entries),
      String(hits),
    ]);
  }
  return dir;
}

/**
 * Notes in the page when each "search-results" event of the next search arrives: events that the back end
 * sent apart but that arrive in clumps waited for the page's main thread.
 */
async function traceSearch(browser) {
  const answer = await inPage(
    browser,
    `const trace = (window.__benchSearch = { events: [] });
     if (!window.__benchSearchListening) {
       window.__benchSearchListening = true;
       await window.__PLOVIK_IPC__.listen("search-results", () => window.__benchSearch.events.push(performance.now()));
     }
     return trace.events.length === 0;`,
  );
  assert.equal(answer, true, `the page did not take the search trace: ${JSON.stringify(answer)}`);
}

/** The trace of `traceSearch` in milliseconds from `start` (the key). */
async function searchTrace(browser, start) {
  const trace = await browser.execute(() => window.__benchSearch);
  const from = (at) => (at === undefined ? undefined : at - start);
  return {
    firstEvent: from(trace.events[0]),
    lastEvent: from(trace.events[trace.events.length - 1]),
    events: trace.events.length,
    gaps: trace.events.map((at, index) => Math.round(at - (index === 0 ? start : trace.events[index - 1]))).join(","),
  };
}

describe("search", () => {
  it(`a names search of ${SEARCH_HITS} hits below ${SEARCH_ENTRIES} entries, beside find -iname`, async (t) => {
    const tree = searchTree(SEARCH_ENTRIES, SEARCH_HITS);
    const findArgs = [tree, "-iname", "*x*"];
    const found = execFileSync("find", findArgs, { encoding: "utf8", maxBuffer: 1 << 28 }).split("\n").filter(Boolean).length;
    assert.equal(found, SEARCH_HITS, "find does not name the hits the tree was made with");
    const run = await launch(t, { settings: { viewMode: "list", searchSubfolders: true } });
    if (!run) return;
    const { browser } = run;
    await typeLocation(browser, tree);
    const folders = Math.ceil(SEARCH_ENTRIES / Math.ceil(SEARCH_ENTRIES / 100));
    await waitShown(browser, (state) => state.setSize === folders, "the tree's top folder was not shown", null, 60000);
    const header = `${new Intl.NumberFormat("en-US").format(SEARCH_HITS)} results in`;
    const searchField = () =>
      browser.execute(() => {
        const field = document.querySelector("section[data-pane]:not(.pane--dimmed) input[aria-label=Search]");
        return field ? { focused: document.activeElement === field, value: field.value } : null;
      });

    const searches = [];
    const finds = [];
    for (let round = 0; round < SEARCH_ROUNDS; round++) {
      finds.push(commandTime("find", findArgs));
      await focusView(browser);
      await browser.keys([Key.Ctrl, "f"]);
      await browser.waitUntil(async () => (await searchField())?.focused === true, {
        timeout: 30000,
        timeoutMsg: "the search field never took the focus",
      });
      // One key, so no shorter query runs first; the time includes the typing pause before a run starts.
      const watched = await watchFrom(browser, "x", false, { searchRow: true }, { searchHeader: header });
      await traceSearch(browser);
      await browser.keys("x");
      const times = await watched(600000);
      searches.push({ ...times, ...(await searchTrace(browser, times.start)) });
      await browser.keys(Key.Escape);
      await browser.waitUntil(async () => (await searchField()) === null, { timeout: 30000, timeoutMsg: "Escape did not close the search" });
      await pause(500);
    }
    const each = (key) => searches.map((round) => Math.round(round[key])).join("/");
    const done = median(searches.map((round) => round.done));
    const trace = (key) => ms(median(searches.map((round) => round[key])));
    const line =
      `names search, ${SEARCH_HITS} hits below ${SEARCH_ENTRIES} entries | first row ${ms(median(searches.map((round) => round.first)))} | ` +
      `all hits shown ${ms(done)} (${SEARCH_DELAY_MS} ms of it the pause after typing; ${(done / median(finds)).toFixed(2)}x find -iname, ` +
      `${((done - SEARCH_DELAY_MS) / median(finds)).toFixed(2)}x without the pause) | longest frame ${ms(median(searches.map((round) => round.longest)))} | ` +
      `find -iname ${ms(median(finds))} | from the key: first event ${trace("firstEvent")}, ` +
      `last event ${trace("lastEvent")} (${median(searches.map((round) => round.events))} events) | ` +
      `rounds: first row ${each("first")}, all shown ${each("done")}, longest frame ${each("longest")} ms`;
    t.diagnostic(line);
    for (const round of searches) t.diagnostic(`milliseconds between the events of a round: ${round.gaps}`);
    results.push(line);
  });
});

/** The bare page: the same names as plain rows, which reports the time after its first paint. */
function barePage(names, port) {
  const rows = names.map((name) => `<div class="row">${name}</div>`).join("");
  return `<!doctype html><meta charset="utf-8"><title>bare</title>
<style>body{margin:0;font:13px system-ui,sans-serif}.row{height:34px;line-height:34px;padding:0 8px}</style>
<body>${rows}<script>
requestAnimationFrame(() => setTimeout(() => {
  new Image().src = "http://127.0.0.1:${port}/painted?at=" + (performance.timeOrigin + performance.now());
}, 0));
</script></body>`;
}

describe("start-up", () => {
  it(`start to first painted listing of ${START_ENTRIES} entries, beside a bare WebKitGTK page`, async (t) => {
    const folder = folderOf(START_ENTRIES);
    const names = fs.readdirSync(folder).sort();
    const program = [];
    const timeline = [];
    const programRound = async () => {
      const dirs = makeRoot("plovik-bench-start");
      const driver = await startDriver(dirs);
      try {
        const browser = await driver.open([folder]);
        await browser.waitUntil(
          () => browser.execute(() => performance.getEntriesByName("plovik:first-listing-painted").length > 0),
          { timeout: 30000, interval: 50, timeoutMsg: "the first listing was never painted" },
        );
        const page = await browser.execute(() => {
          const navigation = performance.getEntriesByType("navigation")[0];
          return {
            origin: performance.timeOrigin,
            painted: performance.getEntriesByName("plovik:first-listing-painted")[0].startTime,
            loaded: navigation ? navigation.domContentLoadedEventEnd : null,
          };
        });
        const started = processStart(programPid(driver.pid));
        program.push(page.origin + page.painted - started);
        timeline.push({ toPage: page.origin - started, scripts: page.loaded, painted: page.painted });
      } finally {
        await driver.stop();
        removeRoot(dirs);
      }
    };

    // The bare page in WebKitGTK's own small browser, started directly on a file.
    const bare = [];
    const page = path.join(root, "bare.html");
    const bareRound = async () => {
      let reported;
      const painted = new Promise((resolve) => (reported = resolve));
      const server = http.createServer((request, response) => {
        const at = new URL(request.url, "http://127.0.0.1").searchParams.get("at");
        if (at) reported(Number(at));
        response.end();
      });
      await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
      fs.writeFileSync(page, barePage(names, server.address().port));
      const dirs = makeRoot("plovik-bench-bare");
      const browser = spawn(MINIBROWSER, [`file://${page}`], {
        env: { ...process.env, HOME: dirs.home, XDG_CACHE_HOME: dirs.cache, XDG_DATA_HOME: dirs.data, XDG_CONFIG_HOME: dirs.config, DISPLAY: process.env.PLOVIK_DISPLAY },
        stdio: "ignore",
      });
      try {
        const at = await Promise.race([painted, pause(30000).then(() => null)]);
        assert.ok(at, "the bare page never reported its paint");
        bare.push(at - processStart(browser.pid));
      } finally {
        browser.kill("SIGTERM");
        await new Promise((resolve) => (browser.exitCode !== null ? resolve() : browser.once("exit", resolve)));
        server.close();
        // The browser's own processes go on writing their caches for a moment after it ends.
        await endLeftWebProcesses(dirs);
        fs.rmSync(dirs.root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
      }
    };
    // Both sides round by round, so a change of the machine's load falls on each alike.
    for (let round = 0; round < START_ROUNDS; round++) {
      await programRound();
      if (fs.existsSync(MINIBROWSER)) await bareRound();
    }
    const middle = timeline[Math.floor(timeline.length / 2)];
    const line =
      `start to first painted listing ${ms(median(program))} (rounds: ${program.map((value) => Math.round(value)).join(", ")}; ` +
      `process to page ${ms(middle.toPage)}, page scripts done ${ms(middle.scripts)}, listing painted ${ms(middle.painted)} after the page began) | ` +
      `bare WebKitGTK page ${bare.length > 0 ? ms(median(bare)) : "not measured"}` +
      (bare.length > 0 ? ` (${(median(program) / median(bare)).toFixed(2)}x)` : "");
    t.diagnostic(line);
    results.push(line);
  });
});
