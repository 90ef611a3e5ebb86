// The duplicates dialog in the real program, opened from the background menu's Tools submenu with real
// pointer actions: its groups are those `fdupes -r` finds in the same tree.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { launch, needCommands, typeLocation, waitShown } from "./harness.mjs";

function write(base, files) {
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(base, name)), { recursive: true });
    fs.writeFileSync(path.join(base, name), text);
  }
}

const dialogText = (browser) => browser.execute(() => [...document.querySelectorAll("[role=dialog]")].map((node) => node.textContent).join("\n"));

async function waitDialog(browser, test, why) {
  let last = "";
  await browser.waitUntil(async () => test((last = await dialogText(browser))), {
    timeout: 60000, interval: 100, timeoutMsg: `${why}; the dialog shows: ${last.slice(0, 600)}`,
  });
}

describe("the duplicates dialog", () => {
  it("finds the duplicate groups fdupes -r finds", async (t) => {
    const run = await launch(t, {
      prepare: (dirs) =>
        write(path.join(dirs.home, "tree"), { "a.txt": "twin", "b/a-copy.txt": "twin", "c.txt": "single", "d/e.bin": "xyz", "d/f.bin": "xyz" }),
    });
    if (!run) return;
    const { browser, dirs } = run;
    if (!(await needCommands(t, browser, ["folder_report"]))) return;
    const tree = path.join(dirs.home, "tree");
    await typeLocation(browser, tree);
    await waitShown(browser, (state) => state.crumb === "tree", "the pane never showed tree");
    await openTool(browser, "Find Duplicate Files…");
    await waitDialog(browser, (text) => /groups verified with SHA-256/.test(text), "the duplicates report did not arrive");
    const groups = await browser.execute(() =>
      [...document.querySelectorAll(".duplicate-group")].map((group) => [...group.querySelectorAll(".duplicate-group__path")].map((node) => node.textContent).sort()),
    );
    let expected;
    try {
      expected = execFileSync("fdupes", ["-r", tree], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] })
        .trim()
        .split(/\n\n/)
        .map((block) => block.split("\n").filter(Boolean).sort());
    } catch (error) {
      if (error.code === "ENOENT") return t.skip("fdupes is not installed");
      throw error;
    }
    const key = (list) => list.map((group) => group.join("|")).sort();
    assert.deepEqual(key(groups), key(expected));
  });
});

/** Runs a row of the background menu's Tools submenu with the pointer. */
async function openTool(browser, name) {
  const view = await browser.$("section[data-pane]:not(.pane--dimmed) [data-file-view]");
  await view.click({ button: "right", x: 10, y: 200 });
  const tools = await browser.$("//*[@role='menuitem'][normalize-space(.)='Tools']");
  await tools.waitForExist({ timeout: 30000, timeoutMsg: "the background menu has no Tools row" });
  await tools.click();
  const row = await browser.$(`//*[@role='menuitem'][starts-with(normalize-space(.), '${name}')]`);
  await row.waitForClickable({ timeout: 30000, timeoutMsg: `the Tools menu has no ${name} row` });
  await row.click();
}
