import { MantineProvider } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { cleanup, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { makePlaceActions } from "../src/sidebar/placeActions";
import { cleanFolderRows, type SidebarEnv } from "../src/sidebar/context";
import { popoverPlace } from "../src/sidebar/PlaceStylePopover";
import {
  effectivePlaces,
  hasArrangement,
  hiddenPlaces,
  isPinnable,
  pinNotice,
  pinPlaces,
  quickAccess,
  removePlace,
  renamePlace,
  reorderPlace,
  restylePlace,
  type PlacesPref,
} from "../src/sidebar/places";

const PLACES = [
  { kind: "home", name: "Home", path: "local:///home/u" },
  { kind: "desktop", name: "Desktop", path: "local:///home/u/Desktop" },
  { kind: "trash", name: "Trash", path: "recycle-bin://" },
  { kind: "computer", name: "This computer", path: "computer:///" },
];
const EMPTY: PlacesPref = { order: [], hidden: [], folders: [], names: {} };
const paths = (places: { path: string }[]) => places.map((place) => place.path);

describe("effective places", () => {
  it.each([
    ["the back end's order by default", EMPTY, ["local:///home/u", "local:///home/u/Desktop", "recycle-bin://", "computer:///"]],
    [
      "the user's order first, unknown paths passed over, pinned folders after",
      { ...EMPTY, order: ["recycle-bin://", "local:///gone", "local:///srv"], folders: [{ name: "srv", path: "local:///srv" }, { name: "x", path: "local:///x" }] },
      ["recycle-bin://", "local:///srv", "local:///home/u", "local:///home/u/Desktop", "computer:///", "local:///x"],
    ],
    ["hidden places left out", { ...EMPTY, hidden: ["local:///home/u/Desktop"] }, ["local:///home/u", "recycle-bin://", "computer:///"]],
  ])("keeps %s", (_, pref, expected) => {
    expect(paths(effectivePlaces(PLACES, pref as PlacesPref))).toEqual(expected);
  });

  it("renames by location and leaves the virtual places out of Quick access", () => {
    const places = quickAccess(PLACES, renamePlace(EMPTY, "local:///home/u", "Me"));
    expect(places.map((place) => place.name)).toEqual(["Me", "Desktop", "Trash"]);
    expect(isPinnable("recycle-bin://", PLACES)).toBe(false);
    expect(isPinnable("computer:///", PLACES)).toBe(false);
    expect(isPinnable("local:///srv", PLACES)).toBe(true);
  });
});

describe("place operations", () => {
  it("pins a new folder at the end, and an already pinned one changes nothing", () => {
    const first = pinPlaces(PLACES, EMPTY, [{ name: "srv", path: "local:///srv" }]);
    expect(first.added).toHaveLength(1);
    expect(paths(quickAccess(PLACES, first.pref)).at(-1)).toBe("local:///srv");
    expect(pinNotice([{ name: "srv" }], first.added, "end")).toBe("Added srv to Quick access");
    const again = pinPlaces(PLACES, first.pref, [{ name: "srv", path: "local:///srv" }]);
    expect(again.added).toHaveLength(0);
    expect(again.pref.folders).toEqual(first.pref.folders);
    expect(quickAccess(PLACES, again.pref)).toEqual(quickAccess(PLACES, first.pref));
    expect(pinNotice([{ name: "srv" }], again.added, "end")).toBe("srv is already in Quick access");
  });

  it("moves an already pinned folder silently when a position is given", () => {
    const pinned = pinPlaces(PLACES, EMPTY, [{ name: "srv", path: "local:///srv" }]).pref;
    const moved = pinPlaces(PLACES, pinned, [{ name: "srv", path: "local:///srv" }], { path: "local:///home/u", edge: "after" });
    expect(paths(quickAccess(PLACES, moved.pref)).slice(0, 2)).toEqual(["local:///home/u", "local:///srv"]);
    expect(pinNotice([{ name: "srv" }], moved.added, { path: "local:///home/u", edge: "after" })).toBeNull();
  });

  it("announces several new folders by their number, and pinning a hidden place shows it again", () => {
    const hidden = removePlace(EMPTY, "local:///home/u/Desktop");
    const pinned = pinPlaces(PLACES, hidden, [
      { name: "a", path: "local:///a" },
      { name: "Desktop", path: "local:///home/u/Desktop" },
    ]);
    expect(pinNotice([], pinned.added, "end")).toBe("Added 2 folders to Quick access");
    expect(pinned.pref.hidden).toEqual([]);
    expect(pinned.pref.folders.map((folder) => folder.path)).toEqual(["local:///a"]);
  });

  it.each([
    ["before", "local:///home/u", ["recycle-bin://", "local:///home/u", "local:///home/u/Desktop"]],
    ["after", "local:///home/u/Desktop", ["local:///home/u", "local:///home/u/Desktop", "recycle-bin://"]],
  ] as const)("reorders the Recycle Bin %s a target", (edge, target, expected) => {
    const pref = reorderPlace(PLACES, EMPTY, "recycle-bin://", target, edge);
    expect(paths(quickAccess(PLACES, pref))).toEqual(expected);
  });

  it("leaves the preference alone when a reorder names an unknown path or the same one", () => {
    expect(reorderPlace(PLACES, EMPTY, "local:///nope", "local:///home/u", "before")).toBe(EMPTY);
    expect(reorderPlace(PLACES, EMPTY, "local:///home/u", "local:///home/u", "after")).toBe(EMPTY);
  });

  it("lists hidden places for Show Hidden and knows when there is something to restore", () => {
    const hidden = removePlace(EMPTY, "local:///home/u/Desktop");
    expect(paths(hiddenPlaces(PLACES, hidden))).toEqual(["local:///home/u/Desktop"]);
    expect(hasArrangement(EMPTY)).toBe(false);
    expect(hasArrangement(hidden)).toBe(true);
    expect(hasArrangement({ ...EMPTY, styles: { a: { icon: "star", color: "" } } })).toBe(true);
  });

  it("keeps a place's icon and colour apart, never writes an empty part and drops a style with neither", () => {
    const desktop = "local:///home/u/Desktop";
    const iconOnly = restylePlace(EMPTY, desktop, { icon: "rocket" });
    expect(iconOnly.styles).toEqual({ [desktop]: { icon: "rocket" } });
    const both = restylePlace(iconOnly, desktop, { icon: "rocket", color: "red" });
    expect(effectivePlaces(PLACES, both).find((place) => place.path === desktop)?.style).toEqual({ icon: "rocket", color: "red" });
    expect(restylePlace(both, desktop, { icon: "", color: "teal" }).styles).toEqual({ [desktop]: { color: "teal" } });
    const cleared = restylePlace(both, desktop, null);
    expect(cleared.styles).toEqual({});
    expect(hasArrangement(cleared)).toBe(false);
  });
});

describe("the icon and colour panel's place", () => {
  const WINDOW = { width: 1280, height: 820 };
  const SIZE = { width: 268, height: 300 };
  it.each([
    ["right of the row, its top at the row's", { right: 232, top: 100 }, { left: 238, top: 100 }],
    ["moved up to end inside the window", { right: 232, top: 700 }, { left: 238, top: 512 }],
    ["moved left to end inside the window", { right: 1200, top: 100 }, { left: 1004, top: 100 }],
  ])("stands %s", (_, row, expected) => {
    expect(popoverPlace(row, SIZE, WINDOW)).toEqual(expected);
  });
});

describe("the sidebar menu's Clean Folder row", () => {
  const opened: [string, boolean][] = [];
  const env = { fileActions: { cleanFolder: (path: string, pick: boolean) => opened.push([path, pick]) } } as unknown as SidebarEnv;

  it.each([
    ["local:///home/u/Music", true],
    ["ssh://host/srv", true],
    ["computer:///", false],
    ["network:///", false],
    ["recycle-bin://", false],
    ["recycle-bin://local:///", false],
  ])("%s offers it: %s", (path, offered) => {
    const rows = cleanFolderRows(env, path);
    expect(rows.length > 0).toBe(offered);
    if (!offered) return;
    expect(rows[0]).toEqual({ type: "separator" });
    const row = rows[1] as { label: string; onClick(): void };
    expect(row.label).toBe("Clean Folder…");
    opened.length = 0;
    row.onClick();
    expect(opened).toEqual([[path, false]]);
  });

  it("is left out when the window cannot open the dialog", () => {
    expect(cleanFolderRows({ fileActions: null } as unknown as SidebarEnv, "local:///home/u")).toEqual([]);
  });
});

describe("the notice of a removed place", () => {
  it("names the place as Quick access shows it, not by its folder's name", () => {
    const show = vi.spyOn(notifications, "show");
    let prefs = { sidebarPlaces: EMPTY };
    const actions = makePlaceActions(
      { snapshot: () => ({ prefs }) as never, setPrefs: (change) => void (prefs = { ...prefs, ...change } as typeof prefs) },
      () => ({ places: PLACES }) as never,
    );
    actions.remove("local:///home/u", "u");
    render(<MantineProvider>{show.mock.calls[0][0].message}</MantineProvider>);
    expect(screen.getByText(/^Removed Home from Quick access/)).toBeTruthy();
    show.mockRestore();
    cleanup();
  });
});
