// The desktop's icons of local files in the real program: a listed text file shows the picture its desktop
// gives it, from the program's icon cache, in place of the kind glyph; a folder keeps its glyph. The icon
// comes from a fixture theme in the program's own data folder, so no installed theme is needed.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { launch, makeTree, typeLocation, waitShown } from "./harness.mjs";

/** A theme whose only icon is the generic text file's. */
function prepareTheme(dirs) {
  const theme = path.join(dirs.data, "icons", "hicolor");
  fs.mkdirSync(path.join(theme, "scalable", "mimetypes"), { recursive: true });
  fs.writeFileSync(
    path.join(theme, "scalable", "mimetypes", "text-x-generic.svg"),
    '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect width="16" height="16" fill="#c63"/></svg>\n',
  );
  fs.writeFileSync(
    path.join(theme, "index.theme"),
    "[Icon Theme]\nName=Hicolor\nDirectories=scalable/mimetypes\n\n" +
      "[scalable/mimetypes]\nSize=64\nMinSize=8\nMaxSize=512\nType=Scalable\n",
  );
}

/** The picture each row of the active pane shows: "img" with its address, or "glyph". */
const rowPictures = (browser) =>
  browser.execute(() => {
    const view = [...document.querySelectorAll("[data-file-view]")].find((node) => !node.closest(".pane--dimmed"));
    return Object.fromEntries(
      [...view.querySelectorAll("[role=option]")].map((row) => {
        const image = row.querySelector(".file-icon img");
        const glyph = row.querySelector(".file-icon .glyph");
        return [row.getAttribute("aria-label"), image ? { img: image.getAttribute("src"), loaded: image.complete && image.naturalWidth > 0 } : glyph ? "glyph" : null];
      }),
    );
  });

describe("desktop icons of files", () => {
  it("shows a listed text file's system icon in its row and a folder's glyph", async (t) => {
    let work = null;
    const run = await launch(t, {
      settings: { viewMode: "list" },
      prepare: (dirs) => {
        work = path.join(dirs.fixtures, "work");
        makeTree(work, ["notes.txt", "docs/"]);
        prepareTheme(dirs);
      },
    });
    if (!run) return;
    const { browser, dirs } = run;
    await waitShown(browser, (state) => state.crumb === "Home", "the home folder's crumb never read Home");
    await typeLocation(browser, work);
    await waitShown(browser, (state) => state.crumb === "work", "the pane never showed work");
    let pictures = {};
    await browser.waitUntil(
      async () => {
        pictures = await rowPictures(browser);
        return pictures["notes.txt"]?.loaded === true;
      },
      { timeout: 30000, interval: 100, timeoutMsg: "notes.txt never showed its system icon" },
    );
    assert.equal(pictures.docs, "glyph", JSON.stringify(pictures));
    // The picture is the program's cached PNG of the icon.
    const cache = path.join(dirs.cache, "plovik", "app-icons");
    const files = fs.readdirSync(cache);
    assert.ok(
      files.some((name) => name.endsWith(".png") && decodeURIComponent(pictures["notes.txt"].img).endsWith(`${cache}/${name}`)),
      `${pictures["notes.txt"].img} is none of ${files}`,
    );
  });
});
