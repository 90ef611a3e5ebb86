// How often the window draws its parts while a folder's listing streams in: the parts above the file view
// show no entries, so the snapshots of one folder leave them as they were, and a new folder's first
// snapshot draws the file view once.

import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { memo, type ReactNode } from "react";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { ListingReply, ListingUpdate } from "../src/bridge/types";
import { ipc } from "./ipc";
import { listingBytes } from "./listingBytes";
import { entry, pane, tab, uiState } from "./records";

const renders = vi.hoisted(() => new Map<string, number>());
/** The counted parts in the order they drew. */
const drawn = vi.hoisted(() => [] as string[]);

/** `component` calling `onRender` with its props each time it draws; a memoized one keeps its comparison, so
 * only the draws it lets through count. */
function counted(component: unknown, onRender: (props: object) => void): unknown {
  if (typeof component === "function") {
    const draw = component as (props: object) => unknown;
    return (props: object) => {
      onRender(props);
      return draw(props);
    };
  }
  const memoized = component as { type: unknown; compare: ((a: object, b: object) => boolean) | null };
  return memo(counted(memoized.type, onRender) as (props: object) => ReactNode, memoized.compare ?? undefined);
}

/** The module `actual` with its component `name` counting its renders under that name. */
function counting<T extends Record<string, unknown>>(actual: T, name: keyof T & string): T {
  return {
    ...actual,
    [name]: counted(actual[name], () => {
      renders.set(name, (renders.get(name) ?? 0) + 1);
      drawn.push(name);
    }),
  };
}

/** The same, counting under `name:<pane>`, the pane `paneOf` finds in the props. */
function countingByPane<T extends Record<string, unknown>>(actual: T, name: keyof T & string, paneOf: (props: never) => string): T {
  return {
    ...actual,
    [name]: counted(actual[name], (props) => {
      const key = `${name}:${paneOf(props as never)}`;
      renders.set(key, (renders.get(key) ?? 0) + 1);
      drawn.push(key);
    }),
  };
}

vi.mock("../src/shell/Shell", async (load) => counting(await load<typeof import("../src/shell/Shell")>(), "Shell"));
vi.mock("../src/shell/frame/HeaderBar", async (load) => counting(await load<typeof import("../src/shell/frame/HeaderBar")>(), "HeaderBar"));
vi.mock("../src/shell/frame/PaneArea", async (load) => counting(await load<typeof import("../src/shell/frame/PaneArea")>(), "PaneArea"));
vi.mock("../src/shell/Pane", async (load) =>
  countingByPane(await load<typeof import("../src/shell/Pane")>(), "Pane", (props: { pane: { id: string } }) => props.pane.id),
);
vi.mock("../src/tabs/TabStrip", async (load) =>
  countingByPane(await load<typeof import("../src/tabs/TabStrip")>(), "TabStrip", (props: { pane: { id: string } }) => props.pane.id),
);
vi.mock("../src/pathbar/PathBar", async (load) => counting(await load<typeof import("../src/pathbar/PathBar")>(), "PathBar"));
vi.mock("../src/views/FolderBar", async (load) => counting(await load<typeof import("../src/views/FolderBar")>(), "FolderBar"));
vi.mock("../src/shell/StatusBar", async (load) =>
  countingByPane(await load<typeof import("../src/shell/StatusBar")>(), "StatusBar", (props: { pane: string }) => props.pane),
);
vi.mock("../src/sidebar/QuickAccess", async (load) => counting(await load<typeof import("../src/sidebar/QuickAccess")>(), "QuickAccess"));
vi.mock("../src/sidebar/Locations", async (load) => counting(await load<typeof import("../src/sidebar/Locations")>(), "Locations"));
vi.mock("../src/views/FileView", async (load) => counting(await load<typeof import("../src/views/FileView")>(), "FileView"));
vi.mock("../src/sidebar/FolderTree", async (load) => counting(await load<typeof import("../src/sidebar/FolderTree")>(), "FolderTree"));
// An entry's size cell is written where its contents are drawn: counted by the entry's name.
vi.mock("../src/views/texts", async (load) => {
  const actual = await load<typeof import("../src/views/texts")>();
  return {
    ...actual,
    sizeCell: (...args: Parameters<typeof actual.sizeCell>) => {
      const key = `contents:${args[0].name}`;
      renders.set(key, (renders.get(key) ?? 0) + 1);
      return actual.sizeCell(...args);
    },
  };
});

const MOCKED = [
  "../src/shell/Shell", "../src/shell/frame/HeaderBar", "../src/shell/frame/PaneArea", "../src/shell/Pane", "../src/tabs/TabStrip",
  "../src/pathbar/PathBar", "../src/views/FolderBar", "../src/shell/StatusBar", "../src/views/FileView",
  "../src/sidebar/QuickAccess", "../src/sidebar/Locations", "../src/sidebar/FolderTree", "../src/views/texts",
];

// The files share one module registry: this file draws a window of its own modules, every part above
// counting its renders, and leaves none of them to the files after it.
let App: typeof import("../src/App").App;
beforeAll(async () => {
  vi.resetModules();
  ({ App } = await import("../src/App"));
});
afterAll(() => {
  for (const path of MOCKED) vi.doUnmock(path);
  vi.resetModules();
});
afterEach(cleanup);

/** The parts above the file view: the window frame, the pane and its bars. */
const FRAME = ["Shell", "HeaderBar", "PaneArea", "Pane:left", "TabStrip:left", "PathBar", "FolderBar", "StatusBar:left"] as const;

describe("drawing a streaming listing", () => {
  it("draws the parts above the file view only when what they show changes, and a new folder's first snapshot once", async () => {
    const home = "local:///home/u";
    // The folder tree shows the crumbs and asks for their subfolders.
    const crumbs = [{ name: "/", path: "local:///" }, { name: "home", path: "local:///home" }, { name: "u", path: home }];
    let answer: (reply: ListingReply) => void = () => undefined;
    const crumbAnswers: (() => void)[] = [];
    ipc
      .on("load_config", () => ({ directory: "/cfg", settings: { viewMode: "list" }, keymaps: {} }))
      .on("load_workspaces", () => ({ workspaces: [], active: null, view: {}, elsewhere: [], machine: "m", machineDefault: null, errors: [] }))
      .on("launched_with_folder", () => false)
      .on("init_state", () =>
        uiState(
          3,
          pane("left", 1, [tab("tab-1", 2, home, [], { title: "u", needs_listing: true, crumbs }), tab("tab-3", 2, "local:///srv", [], { title: "srv" })]),
          pane("right", 1, [tab("tab-2", 2, "local:///tmp")]),
        ),
      )
      .on("sidebar", () => null)
      .on("templates", () => [])
      .on("load_tags", () => ({}))
      .on("disk_usage", () => ({ free: 19e9, total: 2e12 }))
      .on("load_tab", () => new Promise<ListingReply>((resolve) => (answer = resolve)))
      // The folder tree's crumbs answer when the test says; the listed folder's own subfolders never.
      .on("list_dirs", (args) => new Promise((resolve) => args?.path !== home && crumbAnswers.push(() => resolve([]))))
      .on("save_settings", () => null)
      .on("save_session", () => null);
    render(<App />);
    await waitFor(() => expect(ipc.callsOf("load_tab")).toHaveLength(1));
    const list = await screen.findByRole("listbox", { name: "Files" });
    await screen.findByRole("tab", { name: /srv/ });
    const channel = ipc.callsOf("load_tab")[0].args!.onUpdate as { onmessage: (message: unknown) => void };
    const send = (message: ListingUpdate) => act(async () => channel.onmessage(listingBytes(message)));
    const names = () => within(list).queryAllByRole("option").map((row) => row.getAttribute("aria-label"));
    const frame = () => Object.fromEntries(FRAME.map((name) => [name, renders.get(name) ?? 0]));
    const atMost = (limit: number) => Object.fromEntries(FRAME.map((name) => [name, Math.min(limit, renders.get(name) ?? 0)]));

    // The first snapshot brings the tab's record, loading now: whether a folder is still listing comes with
    // its listing, so the window's frame stays as it was; the pane draws once (it holds rows now), the view once.
    renders.clear();
    await send({
      tab: tab("tab-1", 5, home, [], { title: "u", loading: true, crumbs }), revision: 5,
      entries: [entry("a0"), entry("docs", home, { is_dir: true })], complete: false, error: null,
    });
    await waitFor(() => expect(names()).toEqual(["docs", "a0"]));
    expect(frame()).toEqual({ ...atMost(0), "Pane:left": atMost(1)["Pane:left"], "StatusBar:left": atMost(1)["StatusBar:left"] });
    expect(renders.get("FileView")).toBe(1);

    // Snapshots that bring rows alone draw the view once each, and nothing above it nor the folder tree,
    // which takes the folder's subfolders from its whole listing; meanwhile it asks for them once.
    await act(async () => crumbAnswers.splice(0).forEach((resolve) => resolve()));
    renders.clear();
    const SNAPSHOTS = 8;
    for (let index = 1; index <= SNAPSHOTS; index++) {
      await send({ revision: 5 + index, entries: [entry(`a${index}`)], complete: false, error: null });
      await waitFor(() => expect(names()).toHaveLength(index + 2));
    }
    expect(frame()).toEqual(atMost(0));
    expect(renders.get("StatusBar:left") ?? 0).toBe(0);
    expect(renders.get("FileView")).toBe(SNAPSHOTS);
    // Each row's contents are drawn once, as it comes; the rows shown before only take the list's new size.
    expect(["a0", "docs", "a1", `a${SNAPSHOTS}`].map((name) => renders.get(`contents:${name}`) ?? 0)).toEqual([0, 0, 1, 1]);
    expect(new Set(within(list).getAllByRole("option").map((row) => row.getAttribute("aria-setsize")))).toEqual(new Set([`${SNAPSHOTS + 2}`]));
    expect(renders.get("FolderTree") ?? 0).toBe(0);
    expect(ipc.callsOf("list_dirs").filter((call) => call.args?.path === home)).toHaveLength(1);
    expect(screen.getByText(`${SNAPSHOTS + 2} items · Loading…`)).toBeTruthy();

    // The end of the listing changes the tab's record, ends the load and brings the folder's free space:
    // the frame draws each at most once.
    renders.clear();
    await send({ revision: 6 + SNAPSHOTS, entries: [entry("z")], complete: true, error: null });
    await act(async () => answer({ tab: tab("tab-1", 6 + SNAPSHOTS, home, [], { title: "u", crumbs }), updates: SNAPSHOTS + 2, streamed: true }));
    expect(await screen.findByText(`${SNAPSHOTS + 3} items, Free space: 19 GB`)).toBeTruthy();
    expect(frame()).toEqual(atMost(3));

    // Into the folder, its row selected: the first snapshot of another folder draws the view once, its
    // selection already cleared, and of the frame the pane and the bars that show the tab (its tab strip,
    // path bar and status bar) once, the header bar not at all. The rows come first: the path bar, drawn
    // from the tab a step behind, does not keep them waiting.
    const docs = `${home}/docs`;
    let landed: (reply: ListingReply) => void = () => undefined;
    ipc.on("change_dir", () => new Promise<ListingReply>((resolve) => (landed = resolve)));
    list.focus();
    await act(async () => fireEvent.keyDown(list, { key: "Home" }));
    await waitFor(() => expect(within(list).getByRole("option", { name: "docs" }).getAttribute("aria-selected")).toBe("true"));
    await act(async () => fireEvent.keyDown(list, { key: "Enter" }));
    await waitFor(() => expect(ipc.callsOf("change_dir")).toHaveLength(1));
    const into = ipc.callsOf("change_dir")[0].args!.onUpdate as { onmessage: (message: unknown) => void };
    renders.clear();
    drawn.length = 0;
    await act(async () =>
      into.onmessage(
        listingBytes({
          tab: tab("tab-1", 20, docs, [], { title: "docs", loading: true }), revision: 20,
          entries: [entry("d0", docs), entry("d1", docs)], complete: true, error: null,
        }),
      ),
    );
    await waitFor(() => expect(names()).toEqual(["d0", "d1"]));
    expect(renders.get("FileView")).toBe(1);
    expect(frame()).toEqual({ ...atMost(1), HeaderBar: 0, PathBar: 1 });
    expect(drawn.indexOf("FileView")).toBeGreaterThanOrEqual(0);
    expect(drawn.indexOf("FileView"), `drawn in this order: ${drawn.join(", ")}`).toBeLessThan(drawn.indexOf("PathBar"));
    expect(within(list).getAllByRole("option").map((row) => row.getAttribute("aria-selected"))).toEqual(["false", "false"]);
    await act(async () => landed({ tab: tab("tab-1", 20, docs, [], { title: "docs" }), updates: 1, streamed: true }));
    expect(await screen.findByText("2 items, Free space: 19 GB")).toBeTruthy();
  });
});

describe("drawing a tab command", () => {
  it("draws again the pane whose tab changed, not the other pane nor the sidebar's lists of places and locations", async () => {
    ipc
      .on("load_config", () => ({ directory: "/cfg", settings: { split: true, sidebar: true }, keymaps: {} }))
      .on("load_workspaces", () => ({ workspaces: [], active: null, view: {}, elsewhere: [], machine: "m", machineDefault: null, errors: [] }))
      .on("launched_with_folder", () => false)
      .on("init_state", () =>
        uiState(
          3,
          pane("left", 1, [tab("tab-1", 2, "local:///home/u", [entry("a")], { title: "u" }), tab("tab-3", 2, "local:///srv", [entry("b", "local:///srv")], { title: "srv" })]),
          pane("right", 1, [tab("tab-2", 2, "local:///tmp", [entry("c", "local:///tmp")], { title: "tmp" })]),
        ),
      )
      .on("sidebar", () => null)
      .on("templates", () => [])
      .on("load_tags", () => ({}))
      .on("disk_usage", () => ({ free: 19e9, total: 2e12 }))
      .on("set_active_tab", () => pane("left", 1, [], "tab-3"))
      .on("save_settings", () => null)
      .on("save_session", () => null);
    render(<App />);
    const srv = await screen.findByRole("tab", { name: /srv/ });
    await screen.findByRole("tab", { name: /tmp/ });
    await screen.findByRole("navigation", { name: "Sidebar" });
    await waitFor(() => expect(renders.get("QuickAccess") ?? 0).toBeGreaterThan(0));
    // Both panes have their free space: nothing of the start is still to come.
    await waitFor(() => expect(screen.getAllByText("1 item, Free space: 19 GB")).toHaveLength(2));

    renders.clear();
    await act(async () => fireEvent.pointerDown(srv, { button: 0 }));
    await waitFor(() => expect(srv.getAttribute("aria-selected")).toBe("true"));
    expect(renders.get("Pane:left") ?? 0).toBeGreaterThan(0);
    const untouched = ["Pane:right", "TabStrip:right", "StatusBar:right", "QuickAccess", "Locations"];
    expect(Object.fromEntries(untouched.map((name) => [name, renders.get(name) ?? 0]))).toEqual(Object.fromEntries(untouched.map((name) => [name, 0])));
  });
});
