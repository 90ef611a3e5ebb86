// Start-up and the back end's inputs under faults, in the real program: a configuration folder that cannot
// be used, a key-binding file that cannot be used, and command arguments nested far deeper than any record.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { focusView, inPage, invoke, Key, launch, shown } from "./harness.mjs";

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

  it("names the folder of a key-binding file that is JSON but not an object, what runs instead and the remedy", async (t) => {
    const run = await launch(t, {
      prepare: (dirs) => fs.writeFileSync(path.join(dirs.plovikConfig, "keymaps.json"), "[1, 2]\n"),
    });
    if (!run) return;
    const { browser, dirs } = run;
    const alert = await browser.$(".persistence-alert");
    await alert.waitForExist({ timeout: 30000, timeoutMsg: "the window showed no alert for the key-binding file" });
    const text = await alert.getText();
    for (const part of [
      `keymaps.json in ${dirs.plovikConfig}`,
      "runs with its default settings and key bindings",
      "Mend the file or move it out of that folder, then restart Plovik",
    ]) {
      assert.ok(text.includes(part), `the alert does not say "${part}": ${text}`);
    }
    // The reason stays behind Details, opened with the pointer.
    assert.ok(!text.includes("schemaVersion"), text);
    await (await alert.$(".failure-details-toggle")).click();
    await browser.waitUntil(async () => (await alert.getText()).includes("must be an object"), {
      timeout: 30000, timeoutMsg: `Details did not show the reason: ${await alert.getText()}`,
    });
    if (process.env.PLOVIK_E2E_SHOTS) await browser.saveScreenshot(path.join(process.env.PLOVIK_E2E_SHOTS, "keymaps-alert.png"));
    // The defaults work: Ctrl+T opens a second tab.
    await focusView(browser);
    await browser.keys([Key.Ctrl, "t"]);
    await browser.waitUntil(async () => (await shown(browser)).tabs.length === 2, { timeout: 30000, timeoutMsg: "the default Ctrl+T opened no tab" });
    assert.equal(fs.readFileSync(path.join(dirs.plovikConfig, "keymaps.json"), "utf8"), "[1, 2]\n");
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
