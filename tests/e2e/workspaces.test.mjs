// Workspaces across real windows: a window opens another on a workspace, each holds its own, and a window
// switches between workspaces and gets its tabs back.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { descendants, invoke, launch, makeTree, programPid, stopPids } from "./harness.mjs";

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function workspace(id, name, folder) {
  const tab = { path: folder, back: [], forward: [] };
  return {
    schemaVersion: 1,
    id,
    name,
    icon: "home",
    color: "blue",
    theme: { palette: "plovik", style: "auto" },
    layout: { panes: { left: { tabs: [tab], active: 0 }, right: { tabs: [tab], active: 0 }, active: "left" } },
    startup: "resume",
  };
}

// flock(1) as the outside judge: 99 while a process holds the file's lock, 0 when it is free.
function flockProbe(file) {
  try {
    execFileSync("flock", ["-n", "-E", "99", file, "true"]);
    return 0;
  } catch (error) {
    return error.status;
  }
}

// The limit only stops a hang: a new window's process start has taken more than half a minute beside the
// whole suite on a busy machine.
async function waitFor(test, what, detail = () => "") {
  const deadline = Date.now() + 180000;
  while (!(await test())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} ${detail()}`);
    await pause(100);
  }
}

const places = (ui) =>
  ["left_pane", "right_pane"].map((pane) => ui[pane].tabs.map((tab) => [tab.current_path, tab.back, tab.forward]));

describe("workspaces", () => {
  it("opens a window on another workspace, keeps each workspace to one window, and switches back and forth", async (t) => {
    const run = await launch(t, {
      args: ["--workspace", "aa"],
      prepare: (dirs) => {
        const folder = path.join(dirs.plovikConfig, "workspaces");
        fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
        makeTree(dirs.fixtures, ["a/", "b/", "c/"]);
        for (const [id, name] of [["aa", "Alpha"], ["bb", "Beta"], ["cc", "Gamma"]]) {
          const file = workspace(id, name, path.join(dirs.fixtures, id[0]));
          fs.writeFileSync(path.join(folder, `${id}.json`), JSON.stringify(file));
        }
        fs.writeFileSync(path.join(folder, "index.json"), JSON.stringify({ schemaVersion: 1, order: ["aa", "bb", "cc"] }));
      },
    });
    if (!run) return;
    const { browser, dirs, driver } = run;
    const lock = (id) => path.join(dirs.plovikConfig, "workspaces", "state", `${id}.lock`);
    const first = await invoke(browser, "load_workspaces");
    assert.equal(first.active, "aa");
    assert.deepEqual(first.elsewhere, []);
    assert.equal(flockProbe(lock("aa")), 99);
    const start = await invoke(browser, "init_state");

    // A second window on bb: a process of its own that holds bb's lock.
    const program = programPid(driver.pid);
    assert.ok(program, "the window's process");
    const before = new Set(descendants(program));
    assert.equal(await invoke(browser, "open_workspace_window", { id: "bb" }), null);
    // On a time-out, the processes the window started meanwhile say whether the new window ran at all.
    const started = () =>
      descendants(program)
        .filter((pid) => !before.has(pid))
        .map((pid) => {
          try {
            return `${pid}: ${fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").replaceAll("\0", " ")}`;
          } catch {
            return `${pid}: gone`;
          }
        });
    await waitFor(() => flockProbe(lock("bb")) === 99, "the new window to take bb", () => JSON.stringify(started()));
    const opened = descendants(program).filter((pid) => !before.has(pid));
    t.after(() => stopPids(opened));
    const second = opened.find((pid) => fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").includes("bb"));
    assert.ok(second, `the new window among ${opened}`);
    assert.deepEqual(fs.readFileSync(`/proc/${second}/cmdline`, "utf8").split("\0").slice(1, 3), ["--workspace", "bb"]);
    assert.deepEqual((await invoke(browser, "load_workspaces")).elsewhere, ["bb"]);
    const refused = await invoke(browser, "switch_workspace", { id: "bb", reset: false, terminals: null });
    assert.equal(refused.rejected?.message, "\u201CBeta\u201D is open in another window");
    assert.equal(
      (await invoke(browser, "open_workspace_window", { id: "aa" })).rejected?.message,
      "Switch this window to another workspace first",
    );

    // To cc and back to aa: the tabs come back.
    const toC = await invoke(browser, "switch_workspace", { id: "cc", reset: false, terminals: null });
    assert.equal(toC.overview.active, "cc");
    assert.equal(toC.state.left_pane.tabs[0].current_path, `local://${path.join(dirs.fixtures, "c")}`);
    assert.equal(flockProbe(lock("aa")), 0);
    const back = await invoke(browser, "switch_workspace", { id: "aa", reset: false, terminals: null });
    assert.equal(back.overview.active, "aa");
    assert.deepEqual(places(back.state), places(start));
    assert.equal(flockProbe(lock("cc")), 0);

    // A killed window frees its workspace at once.
    process.kill(second, "SIGKILL");
    await waitFor(() => flockProbe(lock("bb")) === 0, "bb to be free");
    assert.deepEqual((await invoke(browser, "load_workspaces")).elsewhere, []);
  });
});
