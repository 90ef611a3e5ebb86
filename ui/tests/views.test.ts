import { describe, expect, it } from "vitest";
import { hiddenCount } from "../src/listing/visible";
import { ListingCollector } from "../src/bridge/listing";
import { listingMessage } from "./listingBytes";
import { glyphMeasures } from "../src/icons/glyphs";
import { fileKind, typeLabel } from "../src/listing/kinds";
import {
  dateBucketStart, quickDateRange, quickFilterCounts, quickFilterMatches, sizeBucketOf,
} from "../src/listing/quickFilters";
import { countText, dateText, permissionString, sizeText } from "../src/listing/texts";
import { Order, SelectionController, patternMatcher, selectedEntries, selectSameType, type Selection } from "../src/selection/controller";
import { nameFilter, withoutLastWord } from "../src/listing/filter";
import { columnLayout, geometry, MAX_SCROLL_HEIGHT, reorderColumns, scrollToReveal, toggleColumn } from "../src/layout/geometry";
import { sortAfterClick } from "../src/views/ListHeader";
import { preselectionEnd, renameResult } from "../src/views/RenameField";
import { emptyKind } from "../src/views/Overlays";
import { entry, tab } from "./records";

const file = (name: string, extra = {}) => entry(name, "local:///d", extra);
const folder = (name: string, extra = {}) => entry(name, "local:///d", { is_dir: true, ...extra });

describe("file kinds and labels", () => {
  it.each([
    ["archive.tar.gz", {}, "archive", "TAR.GZ archive"],
    ["photo.JPG", {}, "image", "JPG image"],
    [".env.local", {}, "data", "Data"],
    [".env", {}, "data", "Data"],
    ["Dockerfile.dev", {}, "code", "Source code"],
    [".bashrc", {}, "script", "Shell script"],
    ["README", {}, "text", "Plain text"],
    ["run", { mode: 0o755 }, "executable", "Program"],
    ["run", { mode: 0o644 }, "file", "File"],
    ["run", { mode: null }, "file", "File"],
    ["run", { mode: 0o100755 }, "executable", "Program"],
    ["agent", { mode: 0o140777 }, "file", "File"],
    ["fifo", { mode: 0o010755 }, "file", "File"],
    ["sda", { mode: 0o060775 }, "file", "File"],
    ["tty", { mode: 0o020775 }, "file", "File"],
    ["gone", { mode: 0o120777, is_symlink: true }, "file", "Link to file"],
    ["tool", { mode: 0o100755, is_symlink: true }, "executable", "Link to program"],
    ["backup.tbz2", {}, "archive", "TAR.BZ2 archive"],
    ["data.zip", {}, "archive", "ZIP archive"],
    ["movie.mp4", {}, "video", "MP4 video"],
    ["Desktop.lnk", {}, "file", "Shortcut"],
    ["picture.png", { is_symlink: true }, "image", "Link to png image"],
  ])("%s %o is %s, labelled %s", (name, extra, kind, label) => {
    expect(fileKind(file(name, extra))).toBe(kind);
    expect(typeLabel(file(name, extra))).toBe(label);
  });

  it("labels folders and links to folders", () => {
    expect(typeLabel(folder("x.png"))).toBe("Folder");
    expect(typeLabel(folder("x", { is_symlink: true }))).toBe("Link to folder");
  });

  it("sizes the glyph's parts by pixel size", () => {
    expect(glyphMeasures(file("a.pdf"), 32)).toMatchObject({ icon: 21, top: null, label: null });
    expect(glyphMeasures(file("a.pdf"), 48)).toMatchObject({ icon: 17, top: 0.36, label: null, stroke: 1.8 });
    expect(glyphMeasures(file("a.pdf"), 96)).toMatchObject({ icon: 35, top: 0.31, label: { text: "PDF", font: 12 }, stroke: 1.5 });
    expect(glyphMeasures(file("a.toolong"), 96).label).toBeNull();
    expect(glyphMeasures(file("x", { is_symlink: true }), 20).emblem).toBe(10);
    expect(glyphMeasures(file("x.lnk"), 100).emblem).toBe(28);
  });
});

describe("texts", () => {
  it.each([
    [1, "1 byte"], [0, "0 bytes"], [999, "999 bytes"], [1500, "1.5 kB"], [15_000, "15 kB"], [999_999, "1000 kB"],
    [1_000_000, "1.0 MB"], [2.5e15, "2.5 PB"], [3e18, "3000 PB"],
  ])("%d bytes read %s", (bytes, text) => expect(sizeText(bytes)).toBe(text));

  it("writes counts with grouping and the plural", () => {
    expect(countText(1, "item", "en-US")).toBe("1 item");
    expect(countText(1234567, "item", "en-US")).toBe("1,234,567 items");
  });

  it("writes dates by their distance from today (TZ=UTC)", () => {
    const now = Date.UTC(2024, 0, 10, 15, 0); // Wednesday
    expect(dateText(null, now, "en-US")).toBe("—");
    expect(dateText(Date.UTC(2024, 0, 10, 13, 7), now, "en-US")).toBe("01:07 PM");
    expect(dateText(Date.UTC(2024, 0, 9, 23, 59), now, "en-US")).toBe("Yesterday 11:59 PM");
    expect(dateText(Date.UTC(2024, 0, 3, 8, 0), now, "en-US")).toBe("Wed 08:00 AM");
    expect(dateText(Date.UTC(2024, 0, 2, 8, 0), now, "en-US")).toBe("Jan 2, 2024");
  });

  it("writes permission strings", () => {
    expect(permissionString(0o755, true)).toBe("drwxr-xr-x");
    expect(permissionString(0o4644, false)).toBe("-rw-r--r--");
    expect(permissionString(null, false)).toBe("—");
  });
});

describe("quick filters", () => {
  it("runs This week from Monday to the next Monday, also on a Sunday", () => {
    const sunday = Date.UTC(2024, 0, 14, 20, 0);
    expect(quickDateRange("week", sunday)).toEqual([Date.UTC(2024, 0, 8), Date.UTC(2024, 0, 15)]);
    expect(quickDateRange("today", sunday)).toEqual([Date.UTC(2024, 0, 14), Date.UTC(2024, 0, 15)]);
  });

  it("counts each part under the other part of the value", () => {
    const now = Date.UTC(2024, 0, 14, 20, 0);
    const today = Date.UTC(2024, 0, 14, 9);
    const old = Date.UTC(2023, 5, 1);
    const entries = [
      file("a.png", { modified: today }), file("b.png", { modified: old }), file("c.txt", { modified: today }),
      folder("d", { modified: old }), file("e.png", { modified: null }),
    ];
    const images = quickFilterCounts(entries, { kind: "images", modified: "all" }, now);
    expect(images.dates).toEqual({ all: 3, today: 1, week: 1 });
    expect(images.matching).toBe(3);
    const todays = quickFilterCounts(entries, { kind: "all", modified: "today" }, now);
    expect(todays.groups).toMatchObject({ all: 2, images: 1, documents: 1, folders: 0 });
    expect(entries.filter(quickFilterMatches({ kind: "images", modified: "today" }, now)).map((item) => item.name)).toEqual(["a.png"]);
  });

  it("names search buckets", () => {
    expect(sizeBucketOf({ min_size: 0, max_size: 100 })).toBe("custom");
    expect(sizeBucketOf({ min_size: null, max_size: 16_383 })).toBe("tiny");
    expect(sizeBucketOf({})).toBe("any");
    expect(dateBucketStart("today", Date.UTC(2024, 0, 14, 20))).toBe(Date.UTC(2024, 0, 14));
    expect(dateBucketStart("week", 1e12)).toBe(1e12 - 7 * 86_400_000);
  });
});

describe("geometry", () => {
  it("lays out the grid at zoom 2 on a view 1,000 px wide", () => {
    const grid = geometry({ mode: "grid", zoom: 2, count: 100, width: 1000, height: 600, volumes: false });
    expect(grid.rect(0)).toEqual({ x: 8, y: 8, width: 117, height: 124 });
    expect(grid.rect(1).x - grid.rect(0).x).toBe(123);
    expect(grid.rect(8)).toMatchObject({ x: 8, y: 138 });
    expect(grid.steps).toEqual({ up: -8, down: 8, left: -1, right: 1 });
    expect(grid.page).toBe(32);
  });

  it.each([
    // zoom, cell width, items per line, row height
    [0, 92, 10, 98],
    [1, 100, 9, 114],
    [3, 154, 6, 154],
    [4, 197, 4, 186],
    [5, 262, 3, 234],
  ])("grid zoom %d: cells %d px wide, %d per line, %d px rows", (zoom, _cell, perLine, rowHeight) => {
    const grid = geometry({ mode: "grid", zoom, count: 100, width: 1000, height: 600, volumes: false });
    expect(grid.steps.down).toBe(perLine);
    expect(grid.rect(perLine).y - grid.rect(0).y).toBe(rowHeight);
  });

  it("builds about a screenful plus 8 rows of a 100,000-entry list", () => {
    const list = geometry({ mode: "list", zoom: 2, count: 100_000, width: 800, height: 600, volumes: false });
    const [first, last] = list.built({ width: 800, height: 600, left: 0, top: 340_000 });
    expect(last - first + 1).toBeLessThanOrEqual(Math.ceil((600 - 31) / 34) + 1 + 8);
    expect(first).toBeGreaterThan(9_990);
    expect(list.contentHeight).toBe(100_000 * 34 + 16);
  });

  it("reaches the last of 1,000,000 rows through a scroller no taller than the page allows", () => {
    for (const mode of ["list", "columns", "grid"] as const) {
      const view = { width: 800, height: 600, left: 0 };
      const shape = geometry({ mode, zoom: 5, count: 1_000_000, width: 800, height: 600, volumes: false });
      expect(shape.contentHeight).toBeGreaterThan(33_554_432);
      expect(shape.scroll.height).toBe(MAX_SCROLL_HEIGHT);
      // End: the cursor's row revealed, then the scroller's offset that shows it.
      const lastRect = shape.rect(999_999);
      const target = scrollToReveal(lastRect, { ...view, top: 0 }, shape)!;
      const scrollerTop = shape.scroll.toScroller(target.top);
      expect(scrollerTop).toBeLessThanOrEqual(shape.top + shape.scroll.height - 600);
      // Whole pixels, as the page keeps the offset.
      const layoutTop = shape.scroll.toLayout(Math.round(scrollerTop));
      const [, last] = shape.built({ ...view, top: layoutTop });
      expect(last).toBe(999_999);
      // Placed at the scrolled offset, the last row lies inside the view, below the header.
      const placedY = lastRect.y + (Math.round(scrollerTop) - layoutTop);
      const visibleTop = Math.round(scrollerTop);
      expect(placedY).toBeGreaterThanOrEqual(visibleTop);
      expect(placedY + lastRect.height).toBeLessThanOrEqual(visibleTop + 600 - shape.top + 2);
      expect(shape.scroll.toLayout(0)).toBe(0);
      expect(shape.scroll.toLayout(shape.top + shape.scroll.height - 600)).toBe(shape.top + shape.contentHeight - 600);
    }
    const small = geometry({ mode: "list", zoom: 2, count: 1000, width: 800, height: 600, volumes: false });
    expect(small.scroll.height).toBe(small.contentHeight);
    expect(small.scroll.toLayout(1234)).toBe(1234);
  });

  it("flows the compact layout down then across, stepping by a column", () => {
    const compact = geometry({ mode: "compact", zoom: 2, count: 25, width: 800, height: 348, volumes: false });
    expect(compact.steps.right).toBe(10);
    expect(compact.rect(10)).toMatchObject({ x: 8 + 282, y: 8 });
    const controller = new SelectionController(Order.ofIds(Array.from({ length: 25 }, (_, index) => `e${index}`)));
    let selection: Selection = { selected: ["e17"], cursor: "e17" };
    selection = controller.move(selection, "moveRight", { shiftKey: false, ctrlKey: false, metaKey: false }, compact.steps, compact.page)!;
    expect(selection.cursor).toBe("e24");
  });

  it("gives list columns their widths, the name taking the space left", () => {
    const layout = columnLayout(["size", "type", "modified"], {}, 1000);
    expect(layout.columns.map((column) => column.width)).toEqual([572, 92, 140, 160]);
    expect(layout.total).toBe(1000);
    const narrow = columnLayout(["size"], { size: 20, name: 2000 }, 300);
    expect(narrow.columns.map((column) => column.width)).toEqual([1600, 80]);
    expect(narrow.total).toBe(1716);
  });

  it("toggles and reorders columns", () => {
    expect(toggleColumn(["modified", "size"], "type")).toEqual(["size", "type", "modified"]);
    expect(toggleColumn(["modified", "size", "type"], "size")).toEqual(["modified", "type"]);
    expect(reorderColumns(["size", "type", "modified"], "modified", "size")).toEqual(["modified", "size", "type"]);
    expect(reorderColumns(["size", "type", "modified"], "size", "type")).toEqual(["type", "size", "modified"]);
  });

  it("sorts by a clicked title: ascending first, then reversed", () => {
    const start = { sortKey: "name" as const, sortDesc: false, foldersFirst: true };
    const once = sortAfterClick(start, "size");
    expect(once).toEqual({ sortKey: "size", sortDesc: false, foldersFirst: true });
    expect(sortAfterClick(once, "size").sortDesc).toBe(true);
  });
});

describe("selection", () => {
  const ids = "ABCDEFGHIJ".split("");
  const plain = { shiftKey: false, ctrlKey: false, metaKey: false };
  const shift = { ...plain, shiftKey: true };
  const ctrl = { ...plain, ctrlKey: true };
  const steps = { up: -1, down: 1, left: 0, right: 0 };

  it("builds ranges with Shift and adds them with Ctrl", () => {
    const controller = new SelectionController(Order.ofIds(ids));
    let selection: Selection = { selected: [], cursor: null };
    selection = controller.press(selection, "A", plain)!;
    selection = controller.press(selection, "D", shift)!;
    expect(selection).toEqual({ selected: ["A", "B", "C", "D"], cursor: "D" });
    selection = controller.press(selection, "F", ctrl)!;
    selection = controller.press(selection, "H", { ...ctrl, shiftKey: true })!;
    expect([...selection.selected].sort()).toEqual(["A", "B", "C", "D", "F", "G", "H"]);
    expect(selection.cursor).toBe("H");
  });

  it("narrows a multiple selection on release over the pressed entry, keeps it for a drag", () => {
    const controller = new SelectionController(Order.ofIds(ids));
    const many: Selection = { selected: ["B", "C", "D"], cursor: "D" };
    expect(controller.press(many, "C", plain)).toEqual({ selected: ["B", "C", "D"], cursor: "C" });
    expect(controller.release("C", plain)).toEqual({ plain: true, selection: { selected: ["C"], cursor: "C" } });
    controller.press(many, "C", plain);
    expect(controller.drag(many, "C")).toEqual({ ids: ["B", "C", "D"], selection: null });
    expect(controller.release("C", plain).selection).toBeNull();
  });

  it("extends with Shift+Arrow, moves the cursor alone with Ctrl, toggles with Ctrl+Space", () => {
    const controller = new SelectionController(Order.ofIds(ids));
    let selection: Selection = controller.press({ selected: [], cursor: null }, "B", plain)!;
    selection = controller.move(selection, "moveDown", shift, steps, 5)!;
    expect(selection).toEqual({ selected: ["B", "C"], cursor: "C" });
    selection = controller.move(selection, "moveDown", ctrl, steps, 5)!;
    expect(selection).toEqual({ selected: ["B", "C"], cursor: "D" });
    selection = controller.move(selection, "toggleItem", ctrl, steps, 5)!;
    expect(selection).toEqual({ selected: ["B", "C", "D"], cursor: "D" });
    expect(controller.move(selection, "moveLeft", plain, steps, 5)).toBeNull();
    expect(controller.move({ selected: [], cursor: null }, "pageDown", plain, steps, 5)).toEqual({ selected: ["A"], cursor: "A" });
    expect(controller.move(selection, "pageDown", plain, steps, 50)?.cursor).toBe("J");
  });

  it("adjusts the selection for a context menu", () => {
    const controller = new SelectionController(Order.ofIds(ids));
    const held: Selection = { selected: ["A", "B"], cursor: "B" };
    expect(controller.selectForMenu(held, "A")).toBeNull();
    expect(controller.selectForMenu(held, "E")).toEqual({ selected: ["E"], cursor: "E" });
    expect(controller.selectForMenu(held, null)).toEqual({ selected: [], cursor: "B" });
  });

  it("finds ids in short and long lists alike: the first of equal ids, none for a missing one, the selection in list order", () => {
    for (const length of [20, 70_000]) {
      const names = Array.from({ length }, (_, index) => `n${index}`);
      names[length - 1] = "n3";
      const entries = names.map((name) => file(name));
      const order = Order.of(entries);
      for (let round = 0; round < 2; round++) {
        expect([order.position("n3"), order.position(`n${length - 2}`), order.position("n0"), order.position("gone")]).toEqual([3, length - 2, 0, undefined]);
      }
      const picked = ["n9", "n1", "n3", "n7", "n5", "n2", "gone"];
      expect(selectedEntries(entries, order, picked).map((item) => item.name)).toEqual(["n1", "n2", "n3", "n5", "n7", "n9", "n3"]);
    }
  });

  it("selects the same type and by pattern", () => {
    const entries = [file("a.JPG"), file("b.jpg"), folder("c"), file("d.png"), file("make", { mode: 0o755 }), file("run", { mode: 0o700 }), folder("e")];
    expect(selectSameType(entries, { selected: [], cursor: "b.jpg" })?.selected).toEqual(["a.JPG", "b.jpg"]);
    expect(selectSameType(entries, { selected: ["e"], cursor: null })).toEqual({ selected: ["c", "e"], cursor: "e" });
    expect(selectSameType(entries, { selected: [], cursor: "run" })?.selected).toEqual(["make", "run"]);
    const match = patternMatcher("IMG_????.png");
    expect([match("IMG_0001.PNG"), match("IMG_01.png"), match("xIMG_0001.png")]).toEqual([true, false, false]);
    expect(patternMatcher("*.jpg")("a.b.JPG")).toBe(true);
  });
});

describe("the view filter", () => {
  it.each([
    ["rep", "Old report.txt", true],
    ["rep", "Budget.xlsx", false],
    ["resume", "Résumé.docx", true],
    ["q3 résumé", "Q3-Résumé.pdf", true],
    ["résumé q3", "Q3-Résumé.pdf", true],
    ["resume", "Re\u0301sume\u0301", true],
    ["crème", "CREME brulee", true],
    ["a.b", "axb", false],
    ["ß", "strasse", false],
  ])("%s in %s: %s", (text, name, matches) => {
    expect(nameFilter(text)!.matches(name)).toBe(matches);
  });

  it("knows where names begin and edits by words", () => {
    const filter = nameFilter("rep")!;
    expect([filter.begins("Report.pdf"), filter.begins("Old report.txt")]).toEqual([true, false]);
    expect(nameFilter("   ")).toBeNull();
    expect(withoutLastWord("q3 résumé  ")).toBe("q3 ");
  });
});

describe("rename and empty states", () => {
  it("preselects the name before its first dot, except a leading one", () => {
    expect(preselectionEnd("report.final.pdf", false)).toBe(6);
    expect(preselectionEnd(".bashrc", false)).toBe(7);
    expect(preselectionEnd("my.folder", true)).toBe(9);
    expect(renameResult("a.txt", "  b.txt ")).toBe("b.txt");
    expect(renameResult("a.txt", " a.txt")).toBeNull();
    expect(renameResult("a.txt", "   ")).toBeNull();
    expect(renameResult("a", "x\\y:z")).toBe("x\\y:z");
  });

  it("counts the hidden entries of a streamed listing from each step as a whole count would", () => {
    const d = "local:///d";
    const shown = (name: string) => entry(name, d);
    const hidden = (name: string) => entry(name, d, { hidden: true });
    const staging = entry(".plovik-transfer-9f", d, { hidden: true, is_dir: true });
    const collector = new ListingCollector();
    // Each group of messages is one step: appended rows, rows replaced by hidden or shown entries, a row
    // replaced twice within one step, and an item under construction, which is never counted.
    const steps = [
      [{ tab: tab("tab-1", 1, d), revision: 1, entries: [hidden(".a"), shown("b"), hidden(".c")], complete: false, error: null }],
      [{ revision: 2, entries: [shown("a"), staging, hidden(".d")], rows: [0, 3, 4], complete: false, error: null }],
      [
        { revision: 3, entries: [hidden(".b")], rows: [1], complete: false, error: null },
        { revision: 4, entries: [hidden(".b2"), shown("e")], rows: [1, 5], complete: false, error: null },
      ],
      [{ revision: 5, entries: [shown("c"), shown("d"), hidden(".f")], rows: [2, 4, 6], complete: true, error: null }],
    ];
    const counts: number[] = [];
    for (const messages of steps) {
      for (const message of messages) collector.take(listingMessage(message));
      const files = collector.snapshot()!.files;
      counts.push(hiddenCount(files));
      expect(hiddenCount(files)).toBe(hiddenCount([...files]));
    }
    expect(counts).toEqual([2, 2, 3, 2]);
  });

  it("picks the empty state in order", () => {
    const base = { filterText: "", loading: false, server: "fine" as const, quietConnect: false, quickActive: false, location: "local:///d", files: [] };
    expect(emptyKind({ ...base, filterText: " zz ", loading: true })).toEqual({ kind: "filter", text: "zz" });
    expect(emptyKind({ ...base, loading: true }).kind).toBe("loading");
    expect(emptyKind({ ...base, quickActive: true }).kind).toBe("quick");
    expect(emptyKind({ ...base, files: [file(".a"), file(".b", { hidden: true })] }).kind).toBe("onlyHidden");
    // A paste under way builds its items in a hidden staging folder, which is none of the user's files.
    const staging = file(".plovik-transfer-1a2b3c", { hidden: true, is_dir: true });
    expect(emptyKind({ ...base, files: [staging] }).kind).toBe("empty");
    expect(emptyKind({ ...base, files: [staging, file(".b", { hidden: true })] }).kind).toBe("onlyHidden");
    expect(hiddenCount([staging, file(".b", { hidden: true }), file("c")])).toBe(1);
    expect(emptyKind({ ...base, location: "computer:///" }).kind).toBe("computer");
    expect(emptyKind({ ...base, location: "recycle-bin://", trashName: "Wastebasket" })).toEqual({ kind: "trash", name: "Wastebasket" });
    expect(emptyKind(base).kind).toBe("empty");
    // A search of this folder that keeps none of its entries: nothing matched, the folder is not empty.
    expect(emptyKind({ ...base, files: [file("a.jpg")], searchText: " #beach " })).toEqual({ kind: "search", text: "#beach" });
    expect(emptyKind({ ...base, files: [], searchText: "#beach" }).kind).toBe("empty");
    expect(emptyKind({ ...base, files: [file("a.jpg")], searchText: null }).kind).toBe("empty");
  });
});
