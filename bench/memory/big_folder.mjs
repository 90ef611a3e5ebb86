// What the memory benches share: a program started beside a folder of many empty files, shown from its
// parent, and the waits and process ids the benches read their figures by.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Key, descendants, focusView, inPage, launch, programPid, typeLocation } from "../../tests/e2e/harness.mjs";

/** The web process's pid among the program's descendants, or undefined. */
export function webProcess(program) {
  return descendants(program).find((pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim() === "WebKitWebProces";
    } catch {
      return false;
    }
  });
}

/** The program's pid and its web process's pid. */
export function processes(driverPid) {
  const program = programPid(driverPid);
  if (program === null) return null;
  const web = webProcess(program);
  return web === undefined ? null : { program, web };
}

/**
 * Waits inside the page until the active pane shows the folder `crumb` with `size` entries. One driver call
 * per wait: the driver's own calls cost the page memory too, which would blur the figures.
 */
export async function waitShownIn(browser, crumb, size, message) {
  const shown = await inPage(
    browser,
    `return await waitFor(() => {
       const current = document.querySelector(".top-bar [aria-current=location]");
       const panes = [...document.querySelectorAll("section[data-pane]")];
       const pane = panes.find((node) => !node.classList.contains("pane--dimmed")) ?? panes[0];
       const option = pane?.querySelector("[data-file-view] [role=option]");
       return current?.textContent === args[0] && Number(option?.getAttribute("aria-setsize")) === args[1];
     }, 100000);`,
    crumb,
    size,
  );
  assert.ok(shown, message);
}

/**
 * Starts the program with a folder "parent" holding the folder "big" of `count` empty files, shows the
 * parent with the view focused on its first row; answers the launch (null when the program cannot run here).
 */
export async function launchBesideBigFolder(t, count) {
  const run = await launch(t, {
    prepare: (dirs) => {
      const big = path.join(dirs.fixtures, "parent", "big");
      fs.mkdirSync(big, { recursive: true });
      for (let i = 0; i < count; i++) fs.closeSync(fs.openSync(path.join(big, `entry-${String(i).padStart(6, "0")}.txt`), "w"));
    },
  });
  if (!run) return null;
  await typeLocation(run.browser, path.join(run.dirs.fixtures, "parent"));
  await waitShownIn(run.browser, "parent", 1, "the parent folder was not shown");
  await focusView(run.browser);
  await run.browser.keys(Key.Home);
  return run;
}
