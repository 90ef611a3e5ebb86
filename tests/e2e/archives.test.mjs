// Archives in the real program: every archive kind opens as a read-only folder in a tab through its typed
// location, and a .zip opens from the file view with the keyboard like a folder.
import { Key } from "webdriverio";
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { clickEntry, focusView, inPage, invoke, launch, typeLocation, waitShown } from "./harness.mjs";

const MEMBERS = { "readme.txt": "read me\n", "docs/guide.md": "# guide\n" };
/** The archives, named so that the .zip is listed last. */
const ARCHIVES = {
  "a.7z": "7z a ../archives/a.7z . >/dev/null",
  "b.cab": "gcab -c ../archives/b.cab readme.txt docs/guide.md",
  "c.tar.zst": "tar -cf - . | zstd -q -c > ../archives/c.tar.zst",
  "d.zip": "zip -q -r ../archives/d.zip .",
};

/** The members' modification times in seconds (even: ZIP keeps two-second steps), folders set last. */
const TIMES = { "readme.txt": 1000000000, "docs/guide.md": 1100000000, docs: 1200000000 };

/** The member tree and the four archives made from it by their own tools. */
function makeArchives(dirs) {
  const source = path.join(dirs.fixtures, "source");
  for (const [name, text] of Object.entries(MEMBERS)) {
    fs.mkdirSync(path.dirname(path.join(source, name)), { recursive: true });
    fs.writeFileSync(path.join(source, name), text);
  }
  for (const [name, time] of Object.entries(TIMES)) fs.utimesSync(path.join(source, name), time, time);
  fs.mkdirSync(path.join(dirs.fixtures, "archives"));
  for (const command of Object.values(ARCHIVES)) execFileSync("sh", ["-c", command], { cwd: source, stdio: "ignore" });
}

async function start(t, settings = {}) {
  const run = await launch(t, { settings: { viewMode: "list", ...settings }, prepare: makeArchives });
  if (!run) return null;
  run.archives = path.join(run.dirs.fixtures, "archives");
  return run;
}

const showsMembers = (browser, why) =>
  waitShown(browser, (state) => JSON.stringify(state.names) === JSON.stringify(["docs", "readme.txt"]), why);

describe("archives", () => {
  it("open as folders in a tab, whatever their kind", async (t) => {
    const run = await start(t);
    if (!run) return;
    const { browser, archives } = run;
    for (const name of Object.keys(ARCHIVES)) {
      await typeLocation(browser, `zip://${path.join(archives, name)}::/`);
      await showsMembers(browser, `${name} never showed its members`);
      await typeLocation(browser, `zip://${path.join(archives, name)}::/docs`);
      await waitShown(browser, (state) => state.names.length === 1 && state.names[0] === "guide.md", `${name}: /docs`);
    }
  });

  it("copies a member out to a local folder with the same bytes, whatever the kind", async (t) => {
    const run = await start(t);
    if (!run) return;
    const { browser, archives } = run;
    for (const name of Object.keys(ARCHIVES)) {
      const out = path.join(run.dirs.fixtures, `out-${name}`);
      fs.mkdirSync(out);
      await typeLocation(browser, `zip://${path.join(archives, name)}::/docs`);
      await waitShown(browser, (state) => state.names.length === 1 && state.names[0] === "guide.md", `${name}: /docs`);
      const whole = await invoke(browser, "refresh_all");
      const outcome = await invoke(browser, "transfer_items", {
        paneId: "left", tabId: whole.left_pane.active_tab_id, fileNames: ["guide.md"], destPath: `local://${out}`,
        operation: "copy", policy: "error", opId: `e2e-archive-${name}`,
      });
      assert.deepEqual(outcome.errors, [], `${name}: ${JSON.stringify(outcome.errors)}`);
      assert.equal(fs.readFileSync(path.join(out, "guide.md"), "utf8"), MEMBERS["docs/guide.md"], name);
    }
  });

  it("previews a member's text, whatever the kind, and sends file bytes as an ArrayBuffer", async (t) => {
    const run = await start(t);
    if (!run) return;
    const { browser, archives } = run;
    for (const name of Object.keys(ARCHIVES)) {
      const shown = await invoke(browser, "preview_text", {
        path: `zip://${path.join(archives, name)}::/readme.txt`, opId: `e2e-text-${name}`,
      });
      assert.deepEqual(
        shown,
        { text: MEMBERS["readme.txt"], truncated: false, revision: null, reason: "Files in this location cannot be edited here." },
        name,
      );
    }
    const local = path.join(run.dirs.fixtures, "source", "readme.txt");
    const answer = await inPage(
      browser,
      `const bytes = await window.__PLOVIK_IPC__.invoke("preview_bytes", { path: args[0], page: null, opId: "e2e-bytes" });
       return { isBuffer: bytes instanceof ArrayBuffer, text: new TextDecoder().decode(bytes) };`,
      `local://${local}`,
    );
    assert.deepEqual(answer, { isBuffer: true, text: MEMBERS["readme.txt"] });
  });

  it("opens a .zip selected in the file view on Enter", async (t) => {
    const run = await start(t);
    if (!run) return;
    const { browser, archives } = run;
    await typeLocation(browser, archives);
    await waitShown(browser, (state) => state.names.length === 4 && state.names[3] === "d.zip", "the archives were never listed");
    await focusView(browser);
    await browser.keys(Key.End);
    await browser.waitUntil(
      () => browser.execute(() => document.querySelector('section[data-pane]:not(.pane--dimmed) [data-file-view] [role=option][aria-label="d.zip"]')?.getAttribute("aria-selected") === "true"),
      { timeout: 30000, timeoutMsg: "End did not select d.zip" },
    );
    await browser.keys(Key.Enter);
    // The path bar follows the rows a draw later: the test waits for both.
    await waitShown(
      browser,
      (state) => state.crumb === "d.zip" && JSON.stringify(state.names) === JSON.stringify(["docs", "readme.txt"]),
      "Enter on d.zip did not show its members under its crumb",
    );
  });

  it("leaves the archive for this computer's folder when a local path is typed in its tab", async (t) => {
    const run = await start(t);
    if (!run) return;
    const { browser, archives } = run;
    await typeLocation(browser, `zip://${path.join(archives, "d.zip")}::/docs`);
    await waitShown(browser, (state) => state.crumb === "docs" && state.names.includes("guide.md"), "the archive's docs were never shown");
    // Typed with the keyboard into the path bar of the archive's tab.
    const source = path.join(run.dirs.fixtures, "source");
    await typeLocation(browser, source);
    const left = await waitShown(
      browser,
      (state) => state.crumb === "source" && JSON.stringify(state.names) === JSON.stringify(["docs", "readme.txt"]),
      "the typed local path was not opened on this computer",
    );
    assert.ok(!left.label.includes("d.zip"), left.label);
    assert.deepEqual(fs.readdirSync(source).sort(), ["docs", "readme.txt"]);
  });

  it("keeps the members' modification times when a file and a folder are copied out of a .zip and a .7z", async (t) => {
    const run = await start(t, { split: true });
    if (!run) return;
    const { browser, archives } = run;
    for (const name of ["a.7z", "d.zip"]) {
      const out = path.join(run.dirs.fixtures, `out-${name}`);
      fs.mkdirSync(out);
      await typeLocation(browser, out);
      await waitShown(browser, (state) => state.crumb === `out-${name}`, `out-${name} was never shown`);
      await browser.keys([Key.Ctrl, Key.F6]);
      await typeLocation(browser, `zip://${path.join(archives, name)}::/`);
      await showsMembers(browser, `${name} never showed its members`);
      for (const member of ["readme.txt", "docs"]) {
        await clickEntry(browser, member);
        const copy = await browser.$('section[data-pane]:not(.pane--dimmed) [role=toolbar] button[aria-label="Copy to Left"]');
        await copy.waitForClickable({ timeout: 30000, timeoutMsg: "no Copy to Left button" });
        await copy.click();
        await browser.waitUntil(() => fs.existsSync(path.join(out, member)), { timeout: 30000, timeoutMsg: `${name}: ${member} was not copied` });
      }
      for (const [member, time] of Object.entries(TIMES)) {
        const file = path.join(out, member);
        await browser.waitUntil(() => fs.existsSync(file) && Math.floor(fs.statSync(file).mtimeMs / 1000) === time, {
          timeout: 30000,
          timeoutMsg: `${name}: ${member} has the time ${fs.existsSync(file) ? fs.statSync(file).mtimeMs / 1000 : "of nothing"}, not ${time}`,
        });
      }
      assert.equal(fs.readFileSync(path.join(out, "docs", "guide.md"), "utf8"), MEMBERS["docs/guide.md"], name);
      await browser.keys([Key.Ctrl, Key.F6]);
    }
  });
});
