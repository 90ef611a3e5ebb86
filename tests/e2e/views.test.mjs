// File views in the real program: a 100,000-entry folder built virtually, the rubber band, keyboard
// movement of the cursor and the selection, and the thumbnails of the grid layout.
import { Key } from "webdriverio";
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import {
  chooseRow, editLocation, focusView, launch, launchWithBigFolder, makeTree, openMenu, replaceText, typeLocation,
  waitShown,
} from "./harness.mjs";

const BIG = 100_000;

/**
 * Starts the program in the list layout and opens a folder of `count` entries (and the given subfolders)
 * by typing its path and pressing Enter; answers the browser and the folder.
 */
async function openBigFolder(t, count, timeout, subfolders = []) {
  const { run, folder } = await launchWithBigFolder(t, count, subfolders);
  const total = count + subfolders.length;
  await typeLocation(run.browser, folder);
  await waitShown(run.browser, (state) => state.setSize === total, `the folder's ${total} entries never arrived`, null, timeout);
  await focusView(run.browser);
  return { browser: run.browser, folder };
}

/** The file view of the active pane: its built options, selection, cursor and scroll box. */
const viewState = (browser) =>
  browser.execute(() => {
    const view = [...document.querySelectorAll("[data-file-view]")].find((node) => !node.closest(".pane--dimmed"));
    const options = [...view.querySelectorAll("[role=option]")];
    const cursorId = view.getAttribute("aria-activedescendant");
    const cursor = cursorId ? document.getElementById(cursorId) : null;
    return {
      built: options.length,
      indexes: options.map((option) => Number(option.dataset.index)).sort((a, b) => a - b),
      selected: options
        .filter((option) => option.getAttribute("aria-selected") === "true")
        .map((option) => Number(option.dataset.index))
        .sort((a, b) => a - b),
      cursor: cursor ? Number(cursor.dataset.index) : null,
      focused: document.activeElement === view,
      scrollTop: view.scrollTop,
      scrollHeight: view.scrollHeight,
      clientHeight: view.clientHeight,
    };
  });

/** Rows of the view that show at least a pixel in the viewport, by index. */
const visibleIndexes = (browser) =>
  browser.execute(() => {
    const view = [...document.querySelectorAll("[data-file-view]")].find((node) => !node.closest(".pane--dimmed"));
    const box = view.getBoundingClientRect();
    return [...view.querySelectorAll("[role=option]")]
      .filter((option) => {
        const rect = option.getBoundingClientRect();
        return rect.bottom > box.top && rect.top < box.bottom && rect.right > box.left && rect.left < box.right;
      })
      .map((option) => Number(option.dataset.index))
      .sort((a, b) => a - b);
  });

describe("a folder of 100,000 entries", () => {
  it("opens and scrolls with the built entries staying near the visible ones", async (t) => {
    const opened = await openBigFolder(t, BIG, 90000);
    if (!opened) return;
    const { browser } = opened;

    const check = async (where) => {
      // The rows of the new place are built in the frames after the scroll: waited for, not timed.
      let visible = [];
      await browser.waitUntil(async () => (visible = await visibleIndexes(browser)).length > 5, {
        timeout: 30000,
        timeoutMsg: `${where}: ${visible.length} rows visible`,
      });
      const state = await viewState(browser);
      visible = await visibleIndexes(browser);
      assert.ok(visible.length > 5, `${where}: ${visible.length} rows visible`);
      // Every visible row is built; besides them only the 4 rows above and below, and the cursor row.
      assert.ok(state.built <= visible.length + 2 * 4 + 2 + 1, `${where}: ${state.built} built for ${visible.length} visible`);
      for (let i = visible[0]; i <= visible[visible.length - 1]; i++) assert.ok(state.indexes.includes(i), `${where}: row ${i} missing`);
      return { state, visible };
    };
    const top = await check("top");
    assert.equal(top.visible[0], 0);

    // Scrolling by setting the position, as a scroll bar drag does.
    await browser.execute(() => {
      const view = [...document.querySelectorAll("[data-file-view]")].find((node) => !node.closest(".pane--dimmed"));
      view.scrollTop = view.scrollHeight / 2;
    });
    const middle = await check("middle");
    assert.ok(Math.abs(middle.visible[0] - BIG / 2) < 100, `middle starts at ${middle.visible[0]}`);

    // The last row through the keyboard: End moves the cursor there and scrolls it into view.
    await browser.keys(Key.End);
    const end = await check("end");
    assert.equal(end.visible[end.visible.length - 1], BIG - 1);
    assert.equal(end.state.cursor, BIG - 1);
    assert.deepEqual(end.state.selected, [BIG - 1]);

    // Back at the top the cursor row stays built although it is far away.
    await browser.keys(Key.PageUp);
    await browser.execute(() => {
      const view = [...document.querySelectorAll("[data-file-view]")].find((node) => !node.closest(".pane--dimmed"));
      view.scrollTop = 0;
    });
    const again = await check("top again");
    assert.ok(again.state.indexes.includes(again.state.cursor), "the cursor row is not built");
  });
});

describe("a folder of 1,000,000 entries", () => {
  const HUGE = 1_000_000;

  it("opens with Enter, shows its last row after End, and completes a prefix typed into the path bar", async (t) => {
    const opened = await openBigFolder(t, HUGE, 240000, ["sub-alpha", "sub-beta"]);
    if (!opened) return;
    const { browser, folder } = opened;
    const last = HUGE + 1;
    await browser.keys(Key.End);
    await browser.waitUntil(async () => (await viewState(browser)).cursor === last, {
      timeout: 30000,
      timeoutMsg: "End did not move the cursor to the last row",
    });
    const visible = await visibleIndexes(browser);
    assert.ok(visible.includes(last), `the last row is not in view; visible: ${visible.slice(0, 3)} … ${visible.slice(-3)}`);
    assert.ok(visible.length > 5, `only ${visible.length} rows in view at the end`);
    // Folders first: the last row is the last file.
    const label = await browser.execute((index) => document.querySelector(`[data-file-view] [data-index="${index}"]`)?.getAttribute("aria-label"), last);
    assert.equal(label, "entry-0999999.txt");

    const field = await editLocation(browser);
    await replaceText(browser, field, `${folder}/SUB-`);
    const suggestions = () =>
      browser.execute(() => [...document.querySelectorAll('[aria-label="Folder suggestions"] [role=option]')].map((option) => option.textContent));
    await browser.waitUntil(async () => (await suggestions()).length === 2, {
      timeout: 60000,
      timeoutMsg: "the path bar never offered the two subfolders",
    });
    assert.deepEqual(await suggestions(), [`${folder}/sub-alpha/`, `${folder}/sub-beta/`]);
  });
});

describe("selection", () => {
  const SMALL = Array.from({ length: 12 }, (_, i) => `file-${String(i).padStart(2, "0")}.txt`);

  const openSmall = async (t, settings) => {
    let folder;
    const run = await launch(t, {
      settings,
      prepare: (dirs) => {
        folder = path.join(dirs.fixtures, "small");
        makeTree(folder, SMALL);
      },
    });
    if (!run) return null;
    await typeLocation(run.browser, folder);
    await waitShown(run.browser, (state) => state.setSize === SMALL.length && state.names.length === SMALL.length, "the small folder was not shown");
    // The pointer is aimed from the rows' places: they are taken once the rows stay in place between two looks.
    let last = null;
    await run.browser.waitUntil(
      async () => {
        const now = JSON.stringify(await geometry(run.browser));
        const settled = now === last;
        last = now;
        return settled;
      },
      { timeout: 30000, interval: 100, timeoutMsg: "the rows never stayed in place" },
    );
    return run;
  };

  /** Waits until the view's state answers `want` for `pick`, then checks it; answers the state. */
  const expectView = async (browser, pick, want, why) => {
    let state = null;
    await browser
      .waitUntil(async () => JSON.stringify(pick((state = await viewState(browser)))) === JSON.stringify(want), { timeout: 30000, interval: 50 })
      .catch(() => {});
    assert.deepEqual(pick(state), want, why);
    return state;
  };

  // Client rectangles of the rows and the view, to aim the pointer.
  const geometry = (browser) =>
    browser.execute(() => {
      const view = [...document.querySelectorAll("[data-file-view]")].find((node) => !node.closest(".pane--dimmed"));
      const box = view.getBoundingClientRect();
      const rows = [...view.querySelectorAll("[role=option]")]
        .map((option) => {
          const rect = option.getBoundingClientRect();
          return { index: Number(option.dataset.index), left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom };
        })
        .sort((a, b) => a.index - b.index);
      return { view: { left: box.left, top: box.top, right: box.right, bottom: box.bottom }, rows };
    });

  // A band from `from` to `to` through pointer actions with the button held; with Ctrl held throughout.
  const band = async (browser, from, to, ctrl = false) => {
    let pointer = browser.action("pointer", { parameters: { pointerType: "mouse" } });
    pointer = pointer.move({ x: Math.round(from.x), y: Math.round(from.y) }).down({ button: 0 });
    for (let step = 1; step <= 4; step++) {
      pointer = pointer.move({
        x: Math.round(from.x + ((to.x - from.x) * step) / 4),
        y: Math.round(from.y + ((to.y - from.y) * step) / 4),
        duration: 30,
      });
    }
    pointer = pointer.up({ button: 0 });
    if (ctrl) {
      // Same number of ticks as the pointer: Ctrl goes down first and up last.
      let key = browser.action("key").down("\uE009");
      for (let tick = 0; tick < 5; tick++) key = key.pause(0);
      key = key.up("\uE009");
      await browser.actions([key, pointer]);
    } else {
      await pointer.perform();
    }
  };

  const covered = (rows, a, b) => {
    const left = Math.min(a.x, b.x);
    const right = Math.max(a.x, b.x);
    const top = Math.min(a.y, b.y);
    const bottom = Math.max(a.y, b.y);
    return rows.filter((row) => row.left < right && row.right > left && row.top < bottom && row.bottom > top).map((row) => row.index);
  };

  it("selects with a rubber band what the band covers, and adds to the selection with Ctrl", async (t) => {
    const run = await openSmall(t, { viewMode: "grid" });
    if (!run) return;
    const { browser } = run;
    const { view, rows } = await geometry(browser);
    assert.equal(rows.length, SMALL.length);
    // Empty space below the last row of the grid, from the right edge's side, up over the middle rows.
    const last = rows[rows.length - 1];
    const start = { x: view.right - 30, y: Math.min(view.bottom - 30, last.bottom + 40) };
    assert.ok(start.y > last.bottom, "no empty space below the entries");
    const target = { x: (rows[1].left + rows[1].right) / 2, y: (rows[1].top + rows[1].bottom) / 2 };
    await band(browser, start, target);
    const expected = covered(rows, start, target);
    assert.ok(expected.length >= 2 && expected.length < SMALL.length, `band covers ${expected}`);
    await expectView(browser, (state) => state.selected, expected, "the band did not select what it covered");

    // A band from empty space that touches nothing clears the selection.
    await band(browser, start, { x: start.x - 5, y: start.y - 5 });
    await expectView(browser, (state) => state.selected, [], "a band over nothing kept a selection");

    // With Ctrl the band adds to what was selected: first row 0 by a click, then a band over the last row.
    await browser.action("pointer").move({ x: Math.round((rows[0].left + rows[0].right) / 2), y: Math.round((rows[0].top + rows[0].bottom) / 2) }).down().up().perform();
    await expectView(browser, (state) => state.selected, [0], "a click on the first row did not select it alone");
    const lastCentre = { x: (last.left + last.right) / 2, y: (last.top + last.bottom) / 2 };
    await band(browser, start, lastCentre, true);
    await expectView(browser, (state) => state.selected, [...new Set([0, ...covered(rows, start, lastCentre)])].sort((a, b) => a - b), "the band with Ctrl did not add what it covered");
  });

  it("moves the cursor and the selection with the keys of the list layout", async (t) => {
    const run = await openSmall(t, { viewMode: "list" });
    if (!run) return;
    const { browser } = run;
    await focusView(browser);
    const expectState = async (keys, cursor, selected, why) => {
      await browser.keys(keys);
      await expectView(browser, (state) => [state.cursor, state.selected], [cursor, selected], why);
    };
    await expectState(Key.ArrowDown, 0, [0], "without a cursor a step lands on the first entry");
    await expectState(Key.ArrowDown, 1, [1], "down moves by one and selects only the target");
    await expectState([Key.Shift, Key.ArrowDown], 2, [1, 2], "Shift extends the range");
    await expectState([Key.Ctrl, Key.ArrowDown], 3, [1, 2], "Ctrl moves only the cursor");
    await expectState([Key.Ctrl, " "], 3, [1, 2, 3], "Ctrl+Space toggles the cursor entry");
    await expectState(Key.ArrowLeft, 3, [1, 2, 3], "left does nothing in a one-column layout");
    await expectState(Key.End, 11, [11], "End goes to the last entry");
    await expectState(Key.ArrowDown, 11, [11], "steps are held within the list");
    await expectState(Key.Home, 0, [0], "Home goes to the first entry");
    const page = await browser.execute(() => {
      const view = [...document.querySelectorAll("[data-file-view]")].find((node) => !node.closest(".pane--dimmed"));
      const row = view.querySelector("[role=option]").getBoundingClientRect().height + 1;
      return Math.max(1, Math.floor((view.clientHeight - 31) / row));
    });
    const pageTarget = Math.min(11, page);
    await expectState(Key.PageDown, pageTarget, [pageTarget], "PageDown moves by the rows that fit");
    await expectState([Key.Shift, Key.Home], 0, Array.from({ length: pageTarget + 1 }, (_, i) => i), "Shift+Home selects back to the first entry");
    await expectState(Key.Escape, 0, [], "Escape clears the selection and keeps the cursor");
  });

  it("steps by whole lines in the grid layout", async (t) => {
    const run = await openSmall(t, { viewMode: "grid" });
    if (!run) return;
    const { browser } = run;
    const { rows } = await geometry(browser);
    const perLine = rows.filter((row) => Math.abs(row.top - rows[0].top) < 1).length;
    assert.ok(perLine > 1 && perLine < SMALL.length, `${perLine} entries per line`);
    await focusView(browser);
    const expectCursor = async (keys, cursor, why) => {
      await browser.keys(keys);
      await expectView(browser, (state) => state.cursor, cursor, why);
    };
    await expectCursor(Key.ArrowRight, 0, "without a cursor a step lands on the first entry");
    await expectCursor(Key.ArrowRight, 1, "right moves by one");
    await expectCursor(Key.ArrowDown, 1 + perLine, "down moves by a whole line");
    await expectCursor(Key.ArrowLeft, perLine, "left moves back by one");
    await expectCursor(Key.ArrowUp, 0, "up moves by a whole line");
    await expectCursor(Key.ArrowUp, 0, "steps are held within the grid");
  });
});

describe("thumbnails", () => {
  const VIDEOS = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "preview", "videos");
  const NAMES = ["book.epub", "clip.mp4", "letter.pdf", "photo.jpg"];

  /** A JPEG, a one-page PDF, an EPUB whose cover is a PNG, and an H.264 MP4 in `folder`. */
  const writeKinds = (folder) => {
    fs.mkdirSync(folder, { recursive: true });
    execFileSync("convert", ["-size", "96x64", "xc:#2a7", path.join(folder, "photo.jpg")]);
    execFileSync("gs", ["-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sPAPERSIZE=a4",
      `-sOutputFile=${path.join(folder, "letter.pdf")}`, "-c", "newpath 100 100 moveto 400 600 lineto 20 setlinewidth stroke showpage"]);
    const cover = path.join(folder, "cover.png");
    execFileSync("convert", ["-size", "60x90", "xc:#c33", cover]);
    execFileSync("python3", [
      "-c",
      [
        "import sys, zipfile",
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:",
        "    z.writestr('mimetype', 'application/epub+zip')",
        "    z.writestr('META-INF/container.xml', '<container><rootfiles><rootfile full-path=\"OEBPS/content.opf\"/></rootfiles></container>')",
        "    z.writestr('OEBPS/content.opf', '<package><manifest><item id=\"cover\" href=\"cover.png\" media-type=\"image/png\" properties=\"cover-image\"/></manifest></package>')",
        "    z.write(sys.argv[2], 'OEBPS/cover.png')",
      ].join("\n"),
      path.join(folder, "book.epub"),
      cover,
    ]);
    fs.rmSync(cover);
    fs.copyFileSync(path.join(VIDEOS, "baseline_320x240.mp4"), path.join(folder, "clip.mp4"));
  };

  /** For each of the names, whether its grid item shows a loaded thumbnail picture. */
  const shownThumbnails = (browser, names) =>
    browser.execute((wanted) => {
      const view = [...document.querySelectorAll("[data-file-view]")].find((node) => !node.closest(".pane--dimmed"));
      const result = {};
      for (const name of wanted) {
        const option = [...view.querySelectorAll("[role=option]")].find((node) => node.querySelector(".item__name")?.title === name);
        const img = option?.querySelector(".thumbnail__img");
        result[name] = Boolean(option?.classList.contains("item--grid") && img && img.complete && img.naturalWidth > 0);
      }
      return result;
    }, names);

  it("shows pictures, a PDF page, a book cover and a video frame in the grid chosen from the command bar", async (t) => {
    let folder;
    const run = await launch(t, {
      settings: { viewMode: "list" },
      prepare: (dirs) => {
        folder = path.join(dirs.fixtures, "kinds");
        writeKinds(folder);
      },
    });
    if (!run) return;
    const { browser } = run;
    await typeLocation(browser, folder);
    await waitShown(browser, (state) => NAMES.every((name) => state.names.includes(name)), "the folder never showed");
    // The list layout shows the kind glyphs, no thumbnails.
    assert.deepEqual(Object.values(await shownThumbnails(browser, NAMES)), [false, false, false, false]);

    const button = await browser.$(".command-bar [aria-label='View options']");
    await button.waitForClickable({ timeout: 30000, timeoutMsg: "no View options button" });
    await button.click();
    await openMenu(browser);
    await chooseRow(browser, "Icons");
    let last = {};
    await browser.waitUntil(
      async () => {
        last = await shownThumbnails(browser, NAMES);
        return Object.values(last).every(Boolean);
      },
      { timeout: 60000, interval: 200, timeoutMsg: `thumbnails missing: ${JSON.stringify(last)}` },
    ).catch((error) => {
      throw new Error(`${error.message}: ${JSON.stringify(last)}`);
    });
    // Each is a cached PNG the back end made (never the file itself), the video's frame fitted into 640.
    const sources = await browser.execute(() =>
      [...document.querySelectorAll(".thumbnail__img")].map((img) => ({ src: img.getAttribute("src"), width: img.naturalWidth, height: img.naturalHeight })));
    assert.equal(sources.length, NAMES.length, JSON.stringify(sources));
    for (const source of sources) assert.match(source.src, /[0-9a-f]{64}\.png$/, JSON.stringify(source));
    assert.ok(sources.some((source) => source.width === 640 && source.height === 480), JSON.stringify(sources));
  });
});
