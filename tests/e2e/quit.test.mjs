// Ctrl+Q ends the program, every time: after the Recycle Bin, a collection of the library, the preferences
// and the Connect to Server dialog have been shown and the last closed with Escape, the program's process is
// gone within a bounded wait, twenty starts in a row.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Key, chooseRow, focusView, launch, makeTree, pause, programPid, startTime } from "./harness.mjs";

const ROUNDS = 20;
/**
 * How long the process may take to end after Ctrl+Q: the quit's own steps, the program's end with its
 * limit, and room for a machine busy with other builds. Only a process that hangs takes longer.
 */
const END_LIMIT_MS = 120000;

async function press(element) {
  await element.waitForClickable({ timeout: 30000 });
  await element.click();
}

async function waitNoDialog(browser, why) {
  await browser.waitUntil(() => browser.execute(() => document.querySelector("[role=dialog]") === null), {
    timeout: 30000, timeoutMsg: why,
  });
}

function prepare(dirs) {
  makeTree(dirs.fixtures, ["kept.txt", "other.md"]);
  fs.mkdirSync(dirs.plovikConfig, { recursive: true, mode: 0o700 });
  const items = ["kept.txt", "other.md"].map((name) => path.join(dirs.fixtures, name));
  fs.writeFileSync(path.join(dirs.plovikConfig, "library.json"), JSON.stringify({ queries: {}, collections: { Papers: items } }));
}

/** The Recycle Bin, the collection "Papers", the preferences, and the server dialog closed with Escape. */
async function showEverything(browser) {
  const bin = await browser.$("[data-section=places] .sidebar-row[data-place^='recycle-bin:']");
  await bin.waitForExist({ timeout: 30000, timeoutMsg: "Quick access has no Recycle Bin place" });
  await bin.click();
  await browser.waitUntil(() => browser.execute(() => document.querySelector(".top-bar [aria-current=location]")?.textContent === "Recycle Bin"), {
    timeout: 30000, timeoutMsg: "the Recycle Bin was not shown",
  });

  await focusView(browser);
  await browser.keys([Key.Ctrl, Key.Alt, "s"]);
  await press(await browser.$("//section[@role='dialog']//button[@role='tab'][normalize-space()='Collections']"));
  await press(await browser.$("section[role=dialog] button[aria-label='Open Papers']"));
  await browser.waitUntil(
    () => browser.execute(() => ["kept.txt", "other.md"].every((name) => (document.querySelector("section[data-pane]:not(.pane--dimmed)")?.innerText ?? "").includes(name))),
    { timeout: 30000, timeoutMsg: "the collection's items were not shown" },
  );
  await waitNoDialog(browser, "the library stayed open");

  await press(await browser.$('[aria-label="Main menu"]'));
  await chooseRow(browser, "Preferences");
  await (await browser.$("//section[@role='dialog'][.//h2[normalize-space()='Preferences']]"))
    .waitForDisplayed({ timeout: 30000, timeoutMsg: "the preferences did not open" });
  await browser.keys(Key.Escape);
  await waitNoDialog(browser, "Escape did not close the preferences");

  await focusView(browser);
  await browser.keys([Key.Ctrl, Key.Shift, "S"]);
  await (await browser.$("section.server-dialog")).waitForExist({ timeout: 30000, timeoutMsg: "Ctrl+Shift+S opened no server dialog" });
  await browser.keys(Key.Escape);
  await waitNoDialog(browser, "Escape did not close the server dialog");
}

describe("quitting", () => {
  for (let round = 1; round <= ROUNDS; round += 1) {
    it(`ends the process on Ctrl+Q after the bin, a collection, the preferences and the server dialog (start ${round} of ${ROUNDS})`, async (t) => {
      const run = await launch(t, { settings: { viewMode: "list" }, prepare });
      if (!run) return;
      const { browser, driver } = run;
      const pid = programPid(driver.pid);
      assert.notEqual(pid, null, "the program's process was not found under the driver");
      await showEverything(browser);
      // The session ends with the window, so the key's own answer may be lost.
      await browser.keys([Key.Ctrl, "q"]).catch(() => {});
      const deadline = Date.now() + END_LIMIT_MS;
      while (startTime(pid) !== null && Date.now() < deadline) await pause(100);
      assert.equal(startTime(pid), null, `the program (pid ${pid}) still ran ${END_LIMIT_MS / 1000} s after Ctrl+Q`);
    });
  }
});
