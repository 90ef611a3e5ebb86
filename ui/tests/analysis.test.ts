import { describe, expect, it } from "vitest";
import { appliedLine, canApply, changedRows, sizesText, statusLine, statusText, toggleRow, type Comparison, type ComparisonRow } from "../src/analysis/compareRules";
import { decodeComparison } from "../src/analysis/compactComparison";
import type { FileMeta } from "../src/bridge/types";
import { LastSizes, scanCounts, scanEstimate } from "../src/analysis/usageScan";
import { usageSummary,
  indexNodes, itemsText, selectionAfterTrash, shareText, toggleSelection, treeKey, usageRows, withoutTrashed, type NodeRow,
  type UsageNode, type UsageRow,
} from "../src/analysis/usageTree";

const MB = 1_000_000;
const GB = 1_000_000_000;

/** A node under `parent`'s path; a folder's bytes and items are its children's unless given. */
function node(parent: string, name: string, bytes: number | null, children: UsageNode[] = [], extra: Partial<UsageNode> = {}): UsageNode {
  const path = `${parent}/${name}`;
  const made = children.map((child) => ({ ...child, path: `${path}/${child.name}`, children: reparent(child.children, `${path}/${child.name}`) }));
  return {
    name,
    path,
    is_dir: children.length > 0 || bytes === null,
    bytes: bytes ?? made.reduce((sum, child) => sum + child.bytes, 0),
    items: made.reduce((sum, child) => sum + child.items + 1, 0),
    children: made,
    folded: 0,
    ...extra,
  };
}

function reparent(children: UsageNode[], path: string): UsageNode[] {
  return children.map((child) => ({ ...child, path: `${path}/${child.name}`, children: reparent(child.children, `${path}/${child.name}`) }));
}

const file = (name: string, bytes: number) => node("", name, bytes);
const ROOT = "local:///data";

/** Row texts: "name" for a node (indented by depth), the closing text for a closing row. */
const texts = (rows: readonly UsageRow[]) =>
  rows.map((row) => `${"  ".repeat(row.depth)}${row.kind === "node" ? row.node.name : row.text}`);

const nodeRow = (rows: readonly UsageRow[], name: string) =>
  rows.find((row): row is NodeRow => row.kind === "node" && row.node.name === name)!;

describe("the clean-folder size tree", () => {
  const root = node("local://", "data", null, [
    node("", "videos", null, [file("film.mkv", 2 * GB), file("clip.mp4", 4 * MB)]),
    node("", "small", null, [file("a.txt", 5 * MB), file("b.txt", 3 * MB)], { folded: 2, bytes: 10 * MB }),
    node("", "empty", null, []),
    file("z.bin", 80_000),
  ]);

  it("lists the rows under the filter, with a closing row after each node's shown children", () => {
    const cases: { expanded: string[]; threshold: number | null; rows: string[] }[] = [
      // The root's own closing row counts the hidden children.
      { expanded: [], threshold: 100 * MB, rows: ["videos", "3 smaller items · 10 MB"] },
      // A folder whose children are all smaller shows only its closing row, with their count and the folded ones.
      {
        expanded: [`${ROOT}/videos`, `${ROOT}/small`],
        threshold: 10 * MB,
        rows: ["videos", "  film.mkv", "  1 smaller item · 4.0 MB", "small", "  4 smaller items · 10 MB", "2 smaller items · 80 kB"],
      },
      // Without the filter: "Other" for bytes no listed child holds, "Empty" for a folder without bytes.
      {
        expanded: [`${ROOT}/small`, `${ROOT}/empty`],
        threshold: null,
        rows: ["videos", "small", "  a.txt", "  b.txt", "  2 smaller items · 2.0 MB", "empty", "  Empty", "z.bin"],
      },
    ];
    for (const { expanded, threshold, rows } of cases) {
      expect(texts(usageRows(root, { expanded: new Set(expanded), threshold })), `${expanded} at ${threshold}`).toEqual(rows);
    }
    const shared = node("local://", "data", null, [file("a", 6 * MB)], { bytes: 10 * MB });
    expect(texts(usageRows(shared, { expanded: new Set(), threshold: null }))).toEqual(["a", "Other · 4.0 MB"]);
  });

  it("colours first-level children by index and their descendants alike, and gives each row its share of the parent", () => {
    const many = node("local://", "data", null, Array.from({ length: 10 }, (_, index) => file(`f${index}`, 10 - index)));
    expect(usageRows(many, { expanded: new Set(), threshold: null }).flatMap((row) => (row.kind === "node" ? [row.colour] : []))).toEqual([
      "blue", "teal", "grape", "orange", "pink", "cyan", "lime", "yellow", "gray", "gray",
    ]);
    const rows = usageRows(root, { expanded: new Set([`${ROOT}/videos`]), threshold: null });
    expect(nodeRow(rows, "film.mkv").colour).toBe("blue");
    expect(nodeRow(rows, "film.mkv").share).toBeCloseTo((2 * GB * 100) / (2 * GB + 4 * MB));
    expect(nodeRow(rows, "z.bin").share).toBeCloseTo(0.004);
    expect(nodeRow(rows, "empty").share).toBe(0);
  });

  it("shows shares with one decimal, and a share above zero below 0.1 as <0.1", () => {
    const cases: [number, string][] = [[0, "0.0"], [0.04, "<0.1"], [0.1, "0.1"], [12.345, "12.3"], [100, "100.0"]];
    for (const [share, text] of cases) expect(shareText(share), String(share)).toBe(text);
  });

  it("selects a folder after its file: the file is dropped and shows checked and disabled under it", () => {
    const index = indexNodes(root);
    const film = index.get(`${ROOT}/videos/film.mkv`)!.node;
    const videos = index.get(`${ROOT}/videos`)!.node;
    let selected = toggleSelection([], film);
    selected = toggleSelection(selected, index.get(`${ROOT}/small/a.txt`)!.node);
    selected = toggleSelection(selected, videos);
    expect(selected).toEqual([`${ROOT}/small/a.txt`, `${ROOT}/videos`]);
    const row = nodeRow(usageRows(root, { expanded: new Set([`${ROOT}/videos`]), threshold: null }), "film.mkv");
    // The row's check box: checked and disabled while an ancestor is selected.
    expect(row.ancestors.some((path) => selected.includes(path))).toBe(true);
    expect(toggleSelection(selected, videos)).toEqual([`${ROOT}/small/a.txt`]);
  });

  it("takes a trashed 2 GB node out of its parent and lowers every ancestor without a new scan", () => {
    const deep = node("local://", "data", null, [
      node("", "projects", null, [node("", "old", null, [file("dump.iso", 2 * GB), file("notes.txt", 1000)]), file("plan.txt", 500)]),
      file("other.bin", 3 * GB),
    ]);
    const dump = `${ROOT}/projects/old/dump.iso`;
    const { root: after, bytes } = withoutTrashed(deep, [dump]);
    expect(bytes).toBe(2 * GB);
    const before = indexNodes(deep);
    const now = indexNodes(after);
    expect(now.has(dump)).toBe(false);
    expect(after.bytes).toBe(deep.bytes - 2 * GB);
    for (const path of [`${ROOT}/projects`, `${ROOT}/projects/old`]) {
      expect(now.get(path)!.node.bytes, path).toBe(before.get(path)!.node.bytes - 2 * GB);
      expect(now.get(path)!.node.items, path).toBe(before.get(path)!.node.items - 1);
    }
    // What the trash did not touch stays the same record.
    expect(now.get(`${ROOT}/other.bin`)!.node).toBe(before.get(`${ROOT}/other.bin`)!.node);
    // A trashed folder takes its items along: "old" and its two files.
    expect(withoutTrashed(deep, [`${ROOT}/projects/old`]).root.items).toBe(deep.items - 3);
    // A selection holding a trashed node goes; the others stay.
    expect(selectionAfterTrash([`${ROOT}/projects`, `${ROOT}/other.bin`, dump], [dump], deep)).toEqual([`${ROOT}/other.bin`]);
  });

  it("says the total is the space taken on disk, not the sum of file sizes", () => {
    expect(usageSummary(3, "/home/u/docs")).toBe("on disk (space taken, not the sum of file sizes) · 3 items in /home/u/docs");
  });

  it("names the items of a trash request", () => {
    expect(itemsText([file("dump.iso", 1)])).toBe("“dump.iso”");
    expect(itemsText([file("a", 1), file("b", 1)])).toBe("2 items");
  });

  it("moves among the rows with the arrow keys, expanding and collapsing folders", () => {
    const rowsOf = (expanded: ReadonlySet<string>) => usageRows(root, { expanded, threshold: null });
    const videos = `${ROOT}/videos`;
    let expanded: ReadonlySet<string> = new Set();
    const press = (focus: string | null, key: Parameters<typeof treeKey>[2]) => {
      const moved = treeKey(rowsOf(expanded), focus, key, expanded);
      expanded = moved.expanded;
      return moved.focus;
    };
    expect(press(null, "ArrowDown")).toBe(videos);
    expect(press(videos, "ArrowRight")).toBe(videos);
    expect(expanded.has(videos)).toBe(true);
    expect(press(videos, "ArrowRight")).toBe(`${videos}/film.mkv`);
    expect(press(`${videos}/film.mkv`, "ArrowLeft")).toBe(videos);
    expect(press(videos, "ArrowLeft")).toBe(videos);
    expect(expanded.has(videos)).toBe(false);
    expect(press(videos, "End")).toBe(`${ROOT}/z.bin`);
    expect(press(`${ROOT}/z.bin`, "ArrowDown")).toBe(`${ROOT}/z.bin`);
    expect(press(`${ROOT}/z.bin`, "Home")).toBe(videos);
    expect(press(videos, "ArrowUp")).toBe(videos);
  });
});

describe("the clean-folder scan", () => {
  it("estimates progress against the drive, else the last scan, else not at all", () => {
    const progress = { folders: 3, files: 1, bytes: 1 * GB, current: "/x" };
    expect(scanEstimate({ ...progress, expected: 4 * GB }, 2 * GB)).toEqual({ percent: 25, text: "About 25% of 4.0 GB used on this drive" });
    expect(scanEstimate({ ...progress, expected: null }, 2 * GB)).toEqual({ percent: 50, text: "About 50% of 2.0 GB found by the last scan" });
    expect(scanEstimate({ ...progress, bytes: 5 * GB, expected: 4 * GB }, undefined)?.percent).toBe(99);
    expect(scanEstimate({ ...progress, expected: null }, undefined)).toBeNull();
    expect(scanCounts(progress)).toBe("3 folders · 1 file · 1.0 GB");
  });

  it("remembers each location's last total and lowers it by what went to the trash, never below 0", () => {
    const sizes = new LastSizes();
    sizes.record(ROOT, 3 * GB);
    sizes.subtract(ROOT, 2 * GB);
    expect(sizes.get(ROOT)).toBe(1 * GB);
    sizes.subtract(ROOT, 2 * GB);
    expect(sizes.get(ROOT)).toBe(0);
    sizes.subtract("local:///other", 1);
    expect(sizes.get("local:///other")).toBeUndefined();
  });
});

describe("the compare selection rules", () => {
  const row = (relative: string, status: string, source = true, destination = true): ComparisonRow => ({
    relative, status, source: source ? { size: 2000 } : null, destination: destination ? { size: 10 } : null,
  });
  const rows = [
    row("new.txt", "missing", true, false),
    row("changed.txt", "different"),
    row("kind", "type_conflict"),
    row("extra.txt", "destination_only", false, true),
    row("same.txt", "equal"),
  ];
  const comparison = (status = "complete"): Comparison => ({ id: "c1", status, rows, errors: [], verified: false });

  it("says each row's status in words, never as the back end's name", () => {
    const statuses = ["missing", "destination_only", "type_conflict", "container", "equal", "different", "metadata_equal", "unverified"];
    const shown = statuses.map(statusText);
    expect(shown).toEqual([
      "Only in source", "Only in destination", "Different kinds of item", "Folder on both sides", "Same", "Different", "Same size and date",
      "Could not be verified",
    ]);
  });

  it("ticks the missing and different rows of a new comparison, and lets a type conflict but no row without a source be ticked", () => {
    expect(changedRows(rows)).toEqual([0, 1]);
    expect(toggleRow([0, 1], rows, 2)).toEqual([0, 1, 2]);
    expect(toggleRow([0, 1], rows, 3)).toEqual([0, 1]);
    expect(toggleRow([0, 1], rows, 4)).toEqual([0, 1]);
    expect(toggleRow([0, 1, 2], rows, 1)).toEqual([0, 2]);
  });

  it("applies only a complete comparison with something ticked while nothing runs", () => {
    const cases: [Comparison | null, number[], boolean, boolean][] = [
      [comparison(), [0], false, true],
      [comparison("partial"), [0], false, false],
      [comparison("cancelled"), [0], false, false],
      [comparison(), [], false, false],
      [comparison(), [0], true, false],
      [null, [0], false, false],
    ];
    for (const [shown, selected, busy, allowed] of cases) expect(canApply(shown, selected, busy), `${shown?.status} ${selected} ${busy}`).toBe(allowed);
  });

  it("says how the comparison was made, and shows a missing side's size as a dash", () => {
    expect(statusLine(comparison(), 2, false)).toBe("complete · 5 entries · 2 selected · Size and modification time comparison");
    expect(statusLine({ ...comparison(), verified: true }, 0, true)).toBe("complete · 5 entries · 0 selected · Contents verified");
    expect(statusLine(comparison("partial"), 0, true)).toBe("partial · 5 entries · 0 selected · Verification incomplete");
    expect(sizesText(rows[0])).toBe("2.0 kB / —");
    expect(sizesText(rows[3])).toBe("— / 10 bytes");
  });

  it.each([
    [3, 0, "Copied 3 entries into /b. Compare again to see the folders as they are now."],
    [1, 0, "Copied 1 entry into /b. Compare again to see the folders as they are now."],
    [3, 1, "Copied 2 entries into /b. 1 could not be copied (see the message). Compare again to see the folders as they are now."],
    [2, 2, "Copied 0 entries into /b. 2 could not be copied (see the message). Compare again to see the folders as they are now."],
  ])("says what an Apply of %i entries with %i failures did", (selected, failed, line) => {
    expect(appliedLine(selected, failed, "/b")).toBe(line);
  });
});

describe("decodeComparison", () => {
  it("rebuilds every row whole from the answer that leaves out what the rows share", () => {
    const answer = {
      id: "compare-1-1", source_root: "/src", destination_root: "sftp://host/", status: "partial", errors: ["cut"],
      verified: false, statuses: ["missing", "different"],
      rows: [
        ["a", 0, [], null],
        ["a/b.txt", 1, [4, 7, 1_700_000_000_000, 0o100644, null], [8, 3], "sftp://host/a!/b.txt"],
        ["link", 0, [2, 0, null, null, null, "Naïve", "/elsewhere/Naïve"], null],
        ["d", 1, [1, 0, null, null, 2], [1]],
      ],
    };
    const file = (name: string, path: string, extra: Partial<FileMeta> = {}): FileMeta => ({
      name, path, is_dir: false, is_symlink: false, hidden: false, size: 0, modified: null, mode: null, child_count: null,
      ...extra,
    });
    expect(decodeComparison(answer)).toEqual({
      id: "compare-1-1", source_root: "/src", destination_root: "sftp://host/", status: "partial", errors: ["cut"],
      verified: false,
      rows: [
        { relative: "a", status: "missing", source: file("a", "/src/a"), destination: null, target: "sftp://host/a" },
        {
          relative: "a/b.txt", status: "different",
          source: file("b.txt", "/src/a/b.txt", { hidden: true, size: 7, modified: 1_700_000_000_000, mode: 0o100644 }),
          destination: file("b.txt", "sftp://host/a/b.txt", { size: 3, incomplete_upload: true }),
          target: "sftp://host/a!/b.txt",
        },
        {
          relative: "link", status: "missing", source: file("Naïve", "/elsewhere/Naïve", { is_symlink: true }),
          destination: null, target: "sftp://host/link",
        },
        {
          relative: "d", status: "different", source: file("d", "/src/d", { is_dir: true, child_count: 2 }),
          destination: file("d", "sftp://host/d", { is_dir: true }), target: "sftp://host/d",
        },
      ],
    });
  });
});
