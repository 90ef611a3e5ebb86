// Start-up and the back end's inputs under faults, in the real program: a configuration folder that cannot
// be used, and command arguments nested far deeper than any record.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import { inPage, invoke, launch } from "./harness.mjs";

describe("configuration folder", () => {
  it("starts with the built-in preferences and names the folder in the alert when a file is in its place", async (t) => {
    const run = await launch(t, {
      settings: null,
      prepare: (dirs) => fs.writeFileSync(dirs.plovikConfig, "not a folder"),
    });
    if (!run) return;
    const { browser, dirs } = run;
    await browser.$(".persistence-alert").waitForExist({ timeout: 30000 });
    const alert = await browser.execute(() => document.querySelector(".persistence-alert").textContent);
    assert.match(alert, /Could not load or save preferences/);
    // The sentence first; the system's words behind Details.
    assert.ok(alert.includes(`Cannot create ${dirs.plovikConfig}`) && !alert.includes("Not a directory"), alert);
    await browser.$(".persistence-alert .failure-details-toggle").click();
    await browser.waitUntil(
      () => browser.execute(() => document.querySelector(".persistence-alert").textContent.includes("Not a directory")),
      { timeout: 30000, timeoutMsg: "Details did not show the system's words" },
    );
    // The built-in preferences: one pane, the default theme.
    const panes = await browser.execute(() => document.querySelectorAll("section[data-pane]").length);
    assert.equal(panes, 1);
    assert.equal(fs.readFileSync(dirs.plovikConfig, "utf8"), "not a folder");
  });
});

describe("command arguments", () => {
  it("refuses arguments nested deeper than 256 levels and goes on serving", async (t) => {
    const run = await launch(t);
    if (!run) return;
    const { browser } = run;
    // Deep enough for the back end to refuse, shallow enough for the page's own JSON.stringify.
    const deep = await inPage(
      browser,
      `let value = [];
       for (let i = 1; i < 3000; i++) value = [value];
       try {
         await window.__PLOVIK_IPC__.invoke("save_session", { terminals: { "tab-1": { terminals: [], extra: value } } });
         return "resolved";
       } catch (error) {
         return typeof error === "string" ? error : JSON.stringify(error);
       }`,
    );
    assert.match(deep, /JSON nested deeper than 256 levels/);
    assert.equal(await invoke(browser, "launched_with_folder"), false);
  });
});
