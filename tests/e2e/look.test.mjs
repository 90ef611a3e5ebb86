// A change of the window's whole look is painted: after a workspace switch by number, a new workspace, a
// switch from the workspace manager and the Dark style chosen in the preferences, WebDriver's screenshot of
// the window shows the rows of the folder then shown, on a machine whose web view paints without a GPU.
// The page's DOM alone cannot tell: it is complete and current even when nothing of it reaches the screen.
import { describe, it } from "node:test";
import fs from "node:fs";
import path from "node:path";
import { Key, chooseRow, focusView, launch, makeRoot, makeTree, removeRoot } from "./harness.mjs";
import { waitRowsPainted } from "./pixels.mjs";

const ONE = ["one-first.txt", "one-second.md", "one-folder"];
const TWO = ["two-first.txt", "two-second.md", "two-folder"];
const CHIP = 'button[aria-label^="Workspace: "]';

function makeFolders(dirs) {
  makeTree(dirs.fixtures, ["one", "two"].flatMap((folder) => [`${folder}/${folder}-first.txt`, `${folder}/${folder}-second.md`, `${folder}/${folder}-folder/`]));
}

/** Workspaces Alpha (aa) on folder one and Beta (bb) on folder two. */
function writeWorkspaces(dirs) {
  const folder = path.join(dirs.plovikConfig, "workspaces");
  fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
  for (const [id, name, shown] of [["aa", "Alpha", "one"], ["bb", "Beta", "two"]]) {
    const tab = { path: path.join(dirs.fixtures, shown), back: [], forward: [] };
    fs.writeFileSync(path.join(folder, `${id}.json`), JSON.stringify({
      schemaVersion: 1, id, name, icon: "home", color: "blue", theme: { palette: "plovik", style: "light" },
      layout: { panes: { left: { tabs: [tab], active: 0 }, right: { tabs: [tab], active: 0 }, active: "left" } },
      startup: "resume",
    }));
  }
  fs.writeFileSync(path.join(folder, "index.json"), JSON.stringify({ schemaVersion: 1, order: ["aa", "bb"] }));
}

async function waitChip(browser, name) {
  await browser.waitUntil(async () => (await browser.$(CHIP).getAttribute("aria-label")) === `Workspace: ${name}. Switch workspace`, {
    timeout: 30000, timeoutMsg: `the chip never named ${name}`,
  });
}

async function press(element) {
  await element.waitForClickable({ timeout: 30000 });
  await element.click();
}

async function waitNoDialog(browser) {
  await browser.waitUntil(() => browser.execute(() => document.querySelector("[role=dialog]") === null), {
    timeout: 30000, timeoutMsg: "a dialog stayed open",
  });
}

const onWorkspaces = { args: () => ["--workspace", "aa"], prepare: (dirs) => { makeFolders(dirs); writeWorkspaces(dirs); } };

const CASES = [
  {
    name: "a switch by number with Ctrl+Alt+2",
    start: onWorkspaces,
    before: ONE,
    async change(browser) {
      await waitChip(browser, "Alpha");
      await focusView(browser);
      await browser.keys([Key.Ctrl, Key.Alt, "2"]);
      await waitChip(browser, "Beta");
    },
    after: TWO,
  },
  {
    // Without workspaces Ctrl+Alt+W offers a new one; it starts from this window's folders.
    name: "a new workspace from Ctrl+Alt+W, a name and Enter",
    start: { args: (dirs) => [path.join(dirs.fixtures, "two")], prepare: makeFolders },
    before: TWO,
    async change(browser) {
      await focusView(browser);
      await browser.keys([Key.Ctrl, Key.Alt, "w"]);
      const name = await browser.$('[role=dialog] input[type=text], [role=dialog] input:not([type])');
      await name.waitForExist({ timeout: 30000, timeoutMsg: "Ctrl+Alt+W opened no New Workspace dialog" });
      await browser.waitUntil(() => browser.execute(() => document.activeElement?.closest("[role=dialog]") !== null), {
        timeout: 30000, timeoutMsg: "the New Workspace dialog did not take the focus",
      });
      await browser.keys([..."Test"]);
      await browser.keys(Key.Enter);
      await waitChip(browser, "Test");
      await waitNoDialog(browser);
    },
    after: TWO,
  },
  {
    name: "a switch from the workspace manager",
    start: onWorkspaces,
    before: ONE,
    async change(browser) {
      await waitChip(browser, "Alpha");
      await press(await browser.$(CHIP));
      await chooseRow(browser, "Manage Workspaces…");
      await press(await browser.$('.workspace-list__button[data-workspace="bb"]'));
      await press(await browser.$("//section[@role='dialog']//button[normalize-space()='Switch to This Workspace']"));
      await waitChip(browser, "Beta");
      if (await browser.execute(() => document.querySelector("[role=dialog]") !== null)) await browser.keys(Key.Escape);
      await waitNoDialog(browser);
    },
    after: TWO,
  },
  {
    name: "the Dark style chosen in Preferences, Appearance",
    start: onWorkspaces,
    before: ONE,
    async change(browser) {
      await waitChip(browser, "Alpha");
      await focusView(browser);
      await browser.keys([Key.Ctrl, ","]);
      const dialog = await browser.$('//section[@role="dialog"][.//h2[normalize-space()="Preferences"]]');
      await dialog.waitForDisplayed({ timeout: 30000, timeoutMsg: "Ctrl+Comma opened no preferences" });
      await press(await dialog.$("button=Appearance"));
      await press(await dialog.$('//*[@aria-label="Color scheme"]//label[normalize-space()="Dark"]'));
      await browser.waitUntil(() => browser.execute(() => document.documentElement.dataset.mantineColorScheme === "dark"), {
        timeout: 30000, timeoutMsg: "the page never took the Dark style",
      });
      await browser.keys(Key.Escape);
      await waitNoDialog(browser);
    },
    after: ONE,
    // The rows stand on the dark style's background, not on the light one captured before the change.
    painted: (rows) => rows.every((row) => row.background < 100),
  },
];

describe("a change of the whole look", () => {
  for (const { name, start, before, change, after, painted } of CASES) {
    it(`paints the folder's rows after ${name}`, async (t) => {
      const dirs = makeRoot();
      let run = null;
      t.after(async () => {
        await run?.driver.stop();
        removeRoot(dirs);
      });
      run = await launch(t, { dirs, args: start.args(dirs), prepare: start.prepare });
      if (!run) return;
      const { browser } = run;
      await waitRowsPainted(browser, before, "the first folder's rows were not painted at the start");
      await change(browser);
      await waitRowsPainted(browser, after, `the rows were not painted after ${name}`, { also: painted });
    });
  }
});
