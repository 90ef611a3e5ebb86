import { describe, expect, it } from "vitest";
import { setServerNames } from "../src/bridge/location";
import type { FileMeta } from "../src/bridge/types";
import { treeRows, treeSlots, treeTop, treeWindow, typeAheadRow } from "../src/sidebar/tree";
import { entry } from "./records";

const folders = (base: string, count: number, extra: Partial<FileMeta> = {}) =>
  Array.from({ length: count }, (_, index) => entry(`f${index}`, base, { is_dir: true, child_count: 0, ...extra }));

describe("the Folders tree", () => {
  it.each([
    // scrollTop, view height: from 24 rows above the view down to a multiple of 12, to 24 rows below it up to one.
    [0, 300, { start: 0, end: 36 }],
    [30 * 100, 300, { start: 72, end: 144 }],
    [30 * 100 + 15, 300, { start: 72, end: 144 }],
    [30 * 107, 600, { start: 72, end: 156 }],
  ])("windows the rows at scroll %i in a view of %i px", (top, height, window) => {
    expect(treeWindow(top, height, 30)).toEqual(window);
  });

  it("draws every child of a node up to 200, and only the window, the active path and the focused row beyond", () => {
    const top = { kind: "home", name: "Home", path: "local:///h" };
    const small = treeRows(top, new Map([["local:///h", folders("local:///h", 200)]]), new Set(["local:///h"]), false, new Set());
    expect(treeSlots(small, { start: 0, end: 12 }, new Set()).every((slot) => slot.kind === "row")).toBe(true);

    const rows = treeRows(top, new Map([["local:///h", folders("local:///h", 5000)]]), new Set(["local:///h"]), false, new Set());
    expect(rows).toHaveLength(5001);
    const slots = treeSlots(rows, { start: 48, end: 96 }, new Set([rows[4000].path]));
    const drawn = slots.filter((slot) => slot.kind === "row").map((slot) => (slot.kind === "row" ? slot.index : -1));
    expect(drawn).toEqual([0, ...Array.from({ length: 48 }, (_, index) => 48 + index), 4000]);
    const gaps = slots.filter((slot) => slot.kind === "gap").map((slot) => (slot.kind === "gap" ? slot.rows : 0));
    expect(gaps).toEqual([47, 4000 - 96, 5000 - 4000]);
  });

  it("leaves hidden folders out unless shown or on the active path, and marks what may have children", () => {
    const top = { kind: "folder", name: "d", path: "local:///d" };
    const children = [
      entry(".git", "local:///d", { is_dir: true, hidden: true, child_count: 3 }),
      entry(".cache", "local:///d", { is_dir: true, hidden: true }),
      entry("src", "local:///d", { is_dir: true, child_count: null }),
      entry("empty", "local:///d", { is_dir: true, child_count: 0 }),
    ];
    const rows = treeRows(top, new Map([["local:///d", children]]), new Set(["local:///d"]), false, new Set([children[1].path]));
    expect(rows.map((row) => [row.name, row.depth, row.expandable])).toEqual([
      ["d", 0, true],
      [".cache", 1, true],
      ["src", 1, true],
      ["empty", 1, false],
    ]);
  });

  it("takes the deepest root among the crumbs as the top node, and none for This computer", () => {
    const roots = [
      { kind: "root", name: "File System", path: "local:///" },
      { kind: "home", name: "Home", path: "local:///home/u" },
    ];
    const crumbs = ["local:///", "local:///home", "local:///home/u", "local:///home/u/src"].map((path) => ({ name: path, path }));
    expect(treeTop(crumbs, roots)).toEqual({ kind: "home", name: "Home", path: "local:///home/u" });
    expect(treeTop([{ name: "This computer", path: "computer:///" }], roots)).toBeNull();
    expect(treeTop([{ name: "x", path: "zip:///a.zip" }], roots)).toEqual({ kind: "folder", name: "x", path: "zip:///a.zip" });
  });

  it("names an SMB share's folder of gvfs's bridge by its share, as its top node and as a row", () => {
    const gvfs = "local:///run/user/0/gvfs";
    const share = `${gvfs}/smb-share:server=127.0.0.1,share=share`;
    const roots = [{ kind: "root", name: "File System", path: "local:///" }];
    const crumbs = ["local:///", "local:///run", "local:///run/user", "local:///run/user/0", gvfs, share, `${share}/docs`].map(
      (path) => ({ name: path, path }),
    );
    expect(treeTop(crumbs, roots)).toEqual({ kind: "folder", name: "share on 127.0.0.1", path: share });
    const listed = (name: string) => entry(name, gvfs, { is_dir: true });
    const rows = treeRows(
      { kind: "root", name: "gvfs", path: gvfs },
      new Map([[gvfs, [listed("smb-share:server=127.0.0.1,share=share"), listed("smb-share:x")]]]),
      new Set([gvfs]),
      false,
      new Set(),
    );
    expect(rows.map((row) => row.name)).toEqual(["gvfs", "share on 127.0.0.1", "smb-share:x"]);
  });

  it("names a saved server's root by its saved name, as its tab does, and an unsaved host as the back end does", () => {
    const id = "feaf1c00".repeat(8);
    setServerNames(new Map([[`webdav:${id}`, "apache"]]));
    try {
      const crumbs = [{ name: "127.0.0.1", path: `webdav://${id}/` }, { name: "dav", path: `webdav://${id}/dav` }];
      expect(treeTop(crumbs, [])).toEqual({ kind: "folder", name: "apache", path: `webdav://${id}/` });
      expect(treeTop([{ name: "box", path: "ssh://box/" }], [])).toEqual({ kind: "folder", name: "box", path: "ssh://box/" });
    } finally {
      setServerNames(new Map());
    }
  });

  it("finds rows by type-ahead, a repeated character cycling through those beginning with it", () => {
    const rows = ["alpha", "beta", "bravo", "charlie"].map((name) => ({
      path: name, name, depth: 1, parent: null, expandable: false, expanded: false, windowed: false,
    }));
    expect(typeAheadRow(rows, 0, "b")).toBe(1);
    expect(typeAheadRow(rows, 1, "bb")).toBe(2);
    expect(typeAheadRow(rows, 2, "bbb")).toBe(1);
    expect(typeAheadRow(rows, 1, "br")).toBe(2);
    expect(typeAheadRow(rows, 0, "z")).toBe(-1);
  });
});
