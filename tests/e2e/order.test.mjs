// The order of large listings in the real program: the page's longest task is traced while a folder of
// 1,000,000 entries opens, reaches its end, changes order with a column header click and is filtered by
// typing (printed, not asserted: speed is the benchmarks' business); each step waits for the list it
// asks for, so a step whose list never comes fails, and the listing's order must have come from the
// page's worker.
import { Key } from "webdriverio";
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import path from "node:path";
import { focusView, launchWithBigFolder, typeLocation } from "./harness.mjs";

async function openBigFolder(t, count, timeout) {
  const { run, folder } = await launchWithBigFolder(t, count);
  return { browser: run.browser, folder, timeout };
}

/** The active pane's built rows, by their index in the list, and the list's size. */
const listState = (browser) =>
  browser.execute(() => {
    const view = [...document.querySelectorAll("[data-file-view]")].find((node) => !node.closest(".pane--dimmed"));
    const options = view ? [...view.querySelectorAll("[role=option]")] : [];
    options.sort((a, b) => Number(a.dataset.index) - Number(b.dataset.index));
    return {
      setSize: options.length > 0 ? Number(options[0].getAttribute("aria-setsize")) : 0,
      first: options.length > 0 ? Number(options[0].dataset.index) : null,
      names: options.map((option) => option.getAttribute("aria-label")),
    };
  });

async function waitList(browser, test, why, timeout = 60000) {
  let last = null;
  try {
    await browser.waitUntil(async () => test((last = await listState(browser))), { timeout, interval: 50 });
  } catch {
    throw new Error(`${why}; last seen: ${JSON.stringify(last)?.slice(0, 600)}`);
  }
  return last;
}

/** Whether the built rows show names in descending order. */
const descending = (names) => names.length > 1 && names.every((name, index) => index === 0 || names[index - 1] > name);

/** Clicks the active pane's column header titled `title` with the pointer; fails when there is none. */
async function clickHeader(browser, title) {
  for (const header of await browser.$$("section[data-pane]:not(.pane--dimmed) [role=columnheader]")) {
    if (!String(await header.getProperty("textContent")).trim().startsWith(title)) continue;
    await header.$("button").click();
    return;
  }
  throw new Error(`the active pane has no column header "${title}"`);
}

describe("the order of large listings", () => {
  it("traces the page's longest task while 1,000,000 entries open, reach their end, change order and are filtered", async (t) => {
    const count = 1_000_000;
    const { browser, folder } = await openBigFolder(t, count, 600000);
    // Long tasks where the engine reports them; otherwise the longest gap between two frames, which a
    // long task makes.
    await browser.execute(() => {
      const trace = { longest: 0, kind: "" };
      window.__orderTrace = trace;
      const types = typeof PerformanceObserver === "undefined" ? [] : PerformanceObserver.supportedEntryTypes ?? [];
      if (types.includes("longtask")) {
        trace.kind = "long task";
        new PerformanceObserver((list) => {
          for (const entry of list.getEntries()) trace.longest = Math.max(trace.longest, entry.duration);
        }).observe({ type: "longtask", buffered: false });
      } else {
        trace.kind = "gap between frames";
        let last = performance.now();
        const frame = (now) => {
          trace.longest = Math.max(trace.longest, now - last);
          last = now;
          requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
      }
      // Beside it, the longest wait of a zero-delay timer: how long the page's main thread held one task
      // (a frame may also come late because other threads held the cores).
      trace.timer = 0;
      let armed = performance.now();
      const tick = () => {
        const now = performance.now();
        trace.timer = Math.max(trace.timer, now - armed);
        armed = now;
        setTimeout(tick, 0);
      };
      setTimeout(tick, 0);
    });
    const lines = [];
    const step = async (label, act, until, why) => {
      await browser.execute(() => {
        window.__orderTrace.longest = 0;
        window.__orderTrace.timer = 0;
      });
      const started = Date.now();
      await act();
      await waitList(browser, until, why, 600000);
      const trace = await browser.execute(() => window.__orderTrace);
      lines.push(`${label}: longest ${trace.kind} ${trace.longest.toFixed(0)} ms, longest timer wait ${trace.timer.toFixed(0)} ms (step ${Date.now() - started} ms)`);
    };
    const last = `entry-${String(count - 1).padStart(7, "0")}.txt`;
    await step("Enter", () => typeLocation(browser, folder), (state) => state.setSize === count, "the folder's entries never arrived");
    // The order of a listing this large comes from the page's worker, not from the main thread.
    const fromWorker = await browser.execute(() => performance.getEntriesByName("plovik:first-order-from-worker").length);
    assert.equal(fromWorker, 1, "no order of the listing came from the page's worker");
    await focusView(browser);
    await step("End", () => browser.keys(Key.End), (state) => state.names.includes(last), "the last row never showed");
    await step("column header", () => clickHeader(browser, "Name"), (state) => state.names.includes(last) && descending(state.names), "the order never turned round");
    await focusView(browser);
    await step("typed filter", () => browser.keys(["9", "8", "9", "8", "9"]), (state) => state.setSize === 20, "the filter never narrowed the list");
    console.log(`1,000,000 entries:\n  ${lines.join("\n  ")}`);
  });
});
