// Opening with the desktop's applications in the real program, given only with keys and pointer actions:
// Enter on a text file starts its default application, and the item menu's Open With lists the fixture
// applications with their icons and starts the one clicked on the file. The applications are recorders in
// the program's own XDG folders; each process they start leaves a file naming itself and its arguments.
import { Key } from "webdriverio";
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { clickEntry, launch, makeTree, openMenu, rightClick, typeLocation, waitShown } from "./harness.mjs";

const ACTIVE = "section[data-pane]:not(.pane--dimmed)";

/** A recorder application `id` named `name`: each process leaves "<pid>.rec" with its id and arguments. */
function writeRecorder(dirs, records, id, name, icon = null) {
  const exec =
    `/bin/sh -c '{ echo "$0"; for a in "$@"; do echo "$a"; done; } > ${records}/$$.tmp; ` +
    `mv ${records}/$$.tmp ${records}/$$.rec' ${id} %F`;
  const lines = ["[Desktop Entry]", "Type=Application", `Name=${name}`, `Exec=${exec}`];
  if (icon) lines.push(`Icon=${icon}`);
  fs.writeFileSync(path.join(dirs.data, "applications", id), `${lines.join("\n")}\n`);
}

/** The fixture desktop: two recorders for plain text, the first its default, and an icon theme. */
function prepareDesktop(dirs) {
  const records = path.join(dirs.root, "records");
  fs.mkdirSync(records);
  fs.mkdirSync(path.join(dirs.data, "applications"), { recursive: true });
  writeRecorder(dirs, records, "plovik-rec.desktop", "Plovik Recorder", "plovik-test-rec");
  writeRecorder(dirs, records, "plovik-other.desktop", "Plovik Other Recorder");
  fs.writeFileSync(
    path.join(dirs.config, "mimeapps.list"),
    "[Default Applications]\ntext/plain=plovik-rec.desktop\n" +
      "[Added Associations]\ntext/plain=plovik-rec.desktop;plovik-other.desktop;\n",
  );
  // The icon comes from the program's own data folder, so no installed theme stands in for it.
  const icons = path.join(dirs.data, "icons", "hicolor", "scalable", "apps");
  fs.mkdirSync(icons, { recursive: true });
  fs.writeFileSync(
    path.join(icons, "plovik-test-rec.svg"),
    '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect width="16" height="16" fill="#36c"/></svg>\n',
  );
  fs.writeFileSync(
    path.join(dirs.data, "icons", "hicolor", "index.theme"),
    "[Icon Theme]\nName=Hicolor\nDirectories=scalable/apps\n\n[scalable/apps]\nSize=64\nMinSize=8\nMaxSize=512\nType=Scalable\n",
  );
  return records;
}

/** Waits until `count` processes have recorded and gives their records, sorted. */
async function recorded(browser, records, count) {
  let seen = [];
  await browser.waitUntil(
    () => {
      seen = fs
        .readdirSync(records)
        .filter((name) => name.endsWith(".rec"))
        .map((name) => fs.readFileSync(path.join(records, name), "utf8").trimEnd().split("\n"));
      return seen.length >= count;
    },
    { timeout: 30000, interval: 100, timeoutMsg: `fewer than ${count} applications recorded their start` },
  );
  return seen.sort();
}

/** The program showing `work` with "notes.txt", in the list layout, on the fixture desktop. */
async function showWork(t) {
  let records = null;
  const run = await launch(t, {
    settings: { viewMode: "list" },
    prepare: (dirs) => {
      makeTree(path.join(dirs.fixtures, "work"), ["notes.txt"]);
      records = prepareDesktop(dirs);
    },
  });
  if (!run) return null;
  await waitShown(run.browser, (state) => state.crumb === "Home", "the home folder's crumb never read Home");
  run.work = path.join(run.dirs.fixtures, "work");
  run.records = records;
  await typeLocation(run.browser, run.work);
  await waitShown(run.browser, (state) => state.crumb === "work", "the pane never showed work");
  return run;
}

describe("opening with the desktop's applications", () => {
  it("starts the default application of a text file on Enter", async (t) => {
    const run = await showWork(t);
    if (!run) return;
    const { browser } = run;
    await clickEntry(browser, "notes.txt");
    await browser.keys(Key.Enter);
    assert.deepEqual(await recorded(browser, run.records, 1), [["plovik-rec.desktop", path.join(run.work, "notes.txt")]]);
  });

  it("lists the applications with their icons under Open With and starts the one clicked", async (t) => {
    const run = await showWork(t);
    if (!run) return;
    const { browser } = run;
    await clickEntry(browser, "notes.txt");
    await rightClick(browser, await browser.$(`${ACTIVE} [data-file-view] [role=option][aria-label="notes.txt"]`));
    await openMenu(browser);
    const openWith = await browser.$("//*[@role='menu']//*[@aria-haspopup and starts-with(normalize-space(.), 'Open With')]");
    await openWith.click();
    const rows = await browser.waitUntil(
      () =>
        browser.execute(() =>
          [...document.querySelectorAll("[role=menu] [role^=menuitem]")]
            .filter((node) => (node.textContent ?? "").includes("Plovik"))
            .map((node) => ({ text: node.textContent.trim(), icon: node.querySelector("img")?.getAttribute("src") ?? null })),
        ).then((found) => (found.length >= 2 ? found : false)),
      { timeout: 30000, interval: 100, timeoutMsg: "Open With never listed the fixture applications" },
    );
    const recorder = rows.find((row) => row.text.startsWith("Plovik Recorder"));
    const other = rows.find((row) => row.text.startsWith("Plovik Other Recorder"));
    assert.ok(recorder && other, JSON.stringify(rows));
    assert.ok(recorder.icon, `the default application shows no icon: ${JSON.stringify(rows)}`);
    assert.equal(other.icon, null);

    const row = await browser.$("//*[@role='menu']//*[starts-with(@role, 'menuitem') and starts-with(normalize-space(.), 'Plovik Other Recorder')]");
    await row.click();
    assert.deepEqual(await recorded(browser, run.records, 1), [["plovik-other.desktop", path.join(run.work, "notes.txt")]]);
  });
});
