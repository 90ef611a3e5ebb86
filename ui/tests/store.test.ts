import { afterEach, describe, expect, it, vi } from "vitest";
import { notifications } from "@mantine/notifications";
import * as commands from "../src/bridge/commands";
import { applyFullState, applyTabDelta, mergeTab, sameApartFromListings } from "../src/store/apply";
import { AppStore } from "../src/store/store";
import { startFirstListing } from "../src/store/firstListing";
import type { ListingReply, ListingUpdate, PaneAnswer, PaneState, StateDelta, TabAnswer, TabState, UiState } from "../src/bridge/types";
import { ipc, settle } from "./ipc";
import { listingBytes } from "./listingBytes";
import { entry, pane, tab, uiState } from "./records";

const HOME = "local:///home/u";
const DOCS = "local:///home/u/docs";

function startState(): UiState {
  return uiState(
    10,
    pane("left", 5, [tab("tab-1", 5, HOME, [entry("a"), entry("b")]), tab("tab-2", 6, DOCS)]),
    pane("right", 5, [tab("tab-3", 5, "local:///tmp")]),
  );
}

let store: AppStore;

async function started(state: UiState = startState()): Promise<AppStore> {
  ipc
    .on("init_state", () => state)
    .on("sidebar", () => ({ places: [], volumes: [], devices: [], capabilities: {}, can_unmount: false, can_restore_trash: false }))
    .on("templates", () => [])
    .on("load_tags", () => ({}))
    .on("tab_listing", (args) => tab(String(args?.tabId), 99, HOME, [entry("fresh")]))
    .on("refresh_dirs", () => ({ revision: 11, tabs: [], deltas: [], clipboard: null, undo_label: null }))
    .on("save_session", () => null);
  store = new AppStore({ notify: vi.fn(), terminalSnapshot: () => null, isSplit: () => false, nextFrame: () => undefined });
  await store.start();
  return store;
}

afterEach(() => store?.stop());

describe("full states", () => {
  it("ignores a stale full state but takes its newer tabs, and keeps the chosen tabs and pane", () => {
    const held = { ...startState(), active_pane: "right" as const };
    const stale = uiState(
      8,
      pane("left", 4, [tab("tab-1", 9, HOME, [entry("new")]), tab("tab-2", 1, DOCS)], "tab-2"),
      pane("right", 4, [tab("tab-3", 1, "local:///tmp")]),
    );
    const merged = applyFullState(held, stale);
    expect(merged.revision).toBe(10);
    expect(merged.active_pane).toBe("right");
    expect(merged.left_pane.active_tab_id).toBe("tab-1");
    expect(merged.left_pane.tabs[0].files.map((file) => file.name)).toEqual(["new"]);
    expect(merged.left_pane.tabs[1].revision).toBe(6);
  });

  it("keeps the active tab the user chose when a newer state names the old one", () => {
    const held = startState();
    held.left_pane.active_tab_id = "tab-2";
    const newer = uiState(12, pane("left", 7, [tab("tab-1", 5, HOME), tab("tab-2", 6, DOCS)], "tab-1"), held.right_pane);
    expect(applyFullState(held, newer).left_pane.active_tab_id).toBe("tab-2");
  });
});

describe("deltas", () => {
  const delta = (base: number, revision: number): StateDelta => ({
    revision: 12,
    tabs: [],
    deltas: [{ tab: tab("tab-1", revision, HOME), base_revision: base, upserted: [entry("c"), { ...entry("a"), size: 7 }], removed: [`${HOME}/b`] }],
    clipboard: { operation: "copy", paths: [`${HOME}/a`] },
    undo_label: "Undo me",
  });

  it("applies at its base revision: entries replaced in place, removed, appended", async () => {
    await started();
    store.applySnapshot(delta(5, 7));
    const state = store.state!;
    expect(state.left_pane.tabs[0].files.map((file) => [file.name, file.size])).toEqual([["a", 7], ["c", 1]]);
    expect(state.left_pane.tabs[0].revision).toBe(7);
    expect(state.revision).toBe(12);
    expect(state.undo_label).toBe("Undo me");
    expect(ipc.callsOf("tab_listing")).toEqual([]);
  });

  it("with the wrong base leaves the tab and asks for exactly one full listing", async () => {
    await started();
    store.applySnapshot(delta(4, 7));
    expect(store.state!.left_pane.tabs[0].files.map((file) => file.name)).toEqual(["a", "b"]);
    await settle(10);
    expect(ipc.callsOf("tab_listing").map((call) => call.args)).toEqual([{ tabId: "tab-1" }]);
    expect(store.state!.left_pane.tabs[0].files.map((file) => file.name)).toEqual(["fresh"]);
  });

  it.each([
    ["replaces, drops and appends by path", [entry("a"), entry("b")], { removed: [`${HOME}/b`], upserted: [entry("c"), { ...entry("a"), size: 7 }] }, ["a7", "c1"]],
    ["appends two new entries that share a path", [entry("a")], { removed: [], upserted: [entry("x"), { ...entry("x"), size: 2 }] }, ["a1", "x1", "x2"]],
    ["asks for the listing when two rows share a removed path", [entry("x"), { ...entry("x"), size: 2 }], { removed: [`${HOME}/x`], upserted: [] }, null],
    ["asks for the listing when two rows share an upserted path", [entry("x"), { ...entry("x"), size: 2 }], { removed: [], upserted: [{ ...entry("x"), size: 3 }] }, null],
    ["asks for the listing when one row gets two upserts", [entry("x")], { removed: [], upserted: [entry("x"), entry("x")] }, null],
    ["keeps two rows that share a path the delta does not name", [entry("x"), { ...entry("x"), size: 2 }], { removed: [], upserted: [entry("y")] }, ["x1", "x2", "y1"]],
  ])("for one tab %s", (_label, files, change, expected) => {
    const next = applyTabDelta(files, change);
    expect(next && next.map((file) => `${file.name}${file.size}`)).toEqual(expected);
  });

  it("whose tab is not newer changes nothing", async () => {
    await started();
    const before = store.state;
    store.applySnapshot({ ...delta(5, 5), revision: 9 });
    expect(store.state).toBe(before);
    expect(ipc.callsOf("tab_listing")).toEqual([]);
  });

  it("takes a clipboard answer only when it is newer", async () => {
    await started();
    store.applySnapshot({ revision: 9, clipboard: { operation: "cut", paths: ["x"] }, undo_label: null });
    expect(store.state!.clipboard).toBeNull();
    store.applySnapshot({ revision: 11, clipboard: { operation: "cut", paths: ["x"] }, undo_label: null });
    expect(store.state!.clipboard).toEqual({ operation: "cut", paths: ["x"] });
  });
});

describe("folder changes", () => {
  it("refreshes two shown folders changed within 120 ms in one call, and ignores folders no tab shows", async () => {
    vi.useFakeTimers();
    await started();
    ipc.emit("fs-changed", [HOME, "local:///elsewhere"]);
    await vi.advanceTimersByTimeAsync(100);
    ipc.emit("fs-changed", [DOCS]);
    await vi.advanceTimersByTimeAsync(119);
    expect(ipc.callsOf("refresh_dirs")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(ipc.callsOf("refresh_dirs").map((call) => call.args)).toEqual([{ dirs: [HOME, DOCS] }]);

    ipc.emit("fs-changed", ["local:///elsewhere"]);
    await vi.advanceTimersByTimeAsync(500);
    expect(ipc.callsOf("refresh_dirs")).toHaveLength(1);
  });

  it("shows a failed refresh, and the reload takes the whole refreshed state", async () => {
    vi.useFakeTimers();
    const notify = vi.fn();
    await started();
    store.stop();
    store = new AppStore({ notify, terminalSnapshot: () => null, isSplit: () => false, nextFrame: () => undefined });
    await store.start();
    const failure = { kind: "Other", service: null, message: "state not initialized" };
    ipc.on("refresh_dirs", () => {
      throw failure;
    });
    ipc.emit("fs-changed", [HOME]);
    await vi.advanceTimersByTimeAsync(120);
    expect(notify).toHaveBeenCalledTimes(1);
    expect(JSON.stringify(notify.mock.calls[0][0]) + String(notify.mock.calls[0][0])).toContain("state not initialized");

    const refreshed = startState();
    refreshed.revision = 12;
    refreshed.left_pane.tabs[0] = tab("tab-1", 12, HOME, [entry("a"), entry("new")]);
    ipc.on("refresh_all", () => refreshed);
    await store.refreshAll();
    expect(ipc.callsOf("refresh_all")).toHaveLength(1);
    expect(store.state?.revision).toBe(12);
    expect(store.state?.left_pane.tabs[0].files.map((file) => file.name)).toEqual(["a", "new"]);
  });

  it("waits while the folder's tab is loading", async () => {
    vi.useFakeTimers();
    const state = startState();
    state.left_pane.tabs[0].loading = true;
    await started(state);
    ipc.emit("fs-changed", [HOME]);
    await vi.advanceTimersByTimeAsync(360);
    expect(ipc.callsOf("refresh_dirs")).toEqual([]);
    store.mergeTab({ ...state.left_pane.tabs[0], revision: 20, loading: false });
    await vi.advanceTimersByTimeAsync(120);
    expect(ipc.callsOf("refresh_dirs").map((call) => call.args)).toEqual([{ dirs: [HOME] }]);
  });
});

describe("sidebar and session", () => {
  it("refreshes This Computer and Network when the volumes change, not otherwise", async () => {
    await started();
    await store.sidebarSettled();
    store.loadSidebar();
    await store.sidebarSettled();
    await settle();
    expect(ipc.callsOf("refresh_dirs")).toEqual([]);
    ipc.on("sidebar", () => ({
      places: [],
      volumes: [{ name: "USB", path: "local:///media/usb", kind: "removable", removable: true, free: 1 }],
      devices: [],
      capabilities: {},
      can_unmount: true,
      can_restore_trash: false,
    }));
    store.loadSidebar();
    await store.sidebarSettled();
    await settle();
    expect(ipc.callsOf("refresh_dirs").map((call) => call.args)).toEqual([{ dirs: ["computer:///", "network:///"] }]);
  });

  it("saves the session once after tab switches within 300 ms", async () => {
    vi.useFakeTimers();
    await started();
    const state = store.state!;
    store.replaceState({ ...state, left_pane: { ...state.left_pane, active_tab_id: "tab-2" } });
    await vi.advanceTimersByTimeAsync(100);
    store.replaceState({ ...state, left_pane: { ...state.left_pane, active_tab_id: "tab-1" }, active_pane: "right" });
    await vi.advanceTimersByTimeAsync(300);
    expect(ipc.callsOf("save_session").map((call) => call.args)).toEqual([{ terminals: null }]);
  });

  it("shows a failed init_state as the start-up failure", async () => {
    ipc.on("init_state", () => {
      throw { kind: "other", service: null, message: "no session" };
    });
    ipc.on("sidebar", () => null).on("templates", () => []);
    store = new AppStore({ notify: vi.fn(), terminalSnapshot: () => null, isSplit: () => false, nextFrame: () => undefined });
    await store.start();
    expect(store.store.getState().startupFailure).toBe("no session");
  });

  it("starts from the first state the page asked for before it, without asking again", async () => {
    ipc.on("sidebar", () => null).on("templates", () => []).on("load_tags", () => ({}));
    const firstState = Promise.resolve(startState());
    store = new AppStore({ firstState, notify: vi.fn(), terminalSnapshot: () => null, isSplit: () => false, nextFrame: () => undefined });
    await store.start();
    expect(store.state?.revision).toBe(10);
    expect(ipc.callsOf("init_state")).toEqual([]);
  });
});

describe("first listings", () => {
  it("reports once that the shown tabs are listed, and not while a shown tab waits for its listing", async () => {
    const shownListed = vi.fn();
    const make = (state: UiState) => {
      ipc
        .on("init_state", () => state)
        .on("sidebar", () => null)
        .on("templates", () => [])
        .on("load_tags", () => ({}))
        .on("save_session", () => null)
        .on("load_tab", () => new Promise(() => undefined));
      store = new AppStore({ notify: vi.fn(), terminalSnapshot: () => null, isSplit: () => false, nextFrame: (run) => run(), shownListed });
      return store.start();
    };
    await make(startState());
    store.replaceState({ ...store.state!, left_pane: { ...store.state!.left_pane, active_tab_id: "tab-2" } });
    await settle();
    expect(shownListed).toHaveBeenCalledTimes(1);
    store.stop();

    shownListed.mockClear();
    const waiting = startState();
    waiting.left_pane.tabs[0] = { ...waiting.left_pane.tabs[0], needs_listing: true };
    await make(waiting);
    await settle();
    expect(ipc.callsOf("load_tab").map((call) => call.args?.tabId)).toContain("tab-1");
    expect(shownListed).not.toHaveBeenCalled();
  });

  // The page asks for the first shown tab's listing as soon as the first state answers; the store, started
  // later, follows that load: no second load_tab, the rows that came before it started shown at once.
  it("follows the listing the page started for the first shown tab instead of asking again", async () => {
    let answer: (reply: ListingReply) => void = () => undefined;
    const waiting = startState();
    waiting.left_pane.tabs[0] = { ...waiting.left_pane.tabs[0], files: [], needs_listing: true };
    ipc
      .on("sidebar", () => null)
      .on("templates", () => [])
      .on("load_tags", () => ({}))
      .on("save_session", () => null)
      .on("load_tab", () => new Promise<ListingReply>((resolve) => (answer = resolve)));
    const firstState = Promise.resolve(waiting);
    const firstListing = firstState.then(startFirstListing);
    expect((await firstListing)?.tabId).toBe("tab-1");
    const channel = ipc.callsOf("load_tab")[0].args!.onUpdate as { onmessage: (message: unknown) => void };
    const send = (message: ListingUpdate) => channel.onmessage(listingBytes(message));
    send({ tab: tab("tab-1", 6, HOME, [], { loading: true }), revision: 6, entries: [entry("b")], complete: false, error: null });

    store = new AppStore({ firstState, firstListing, notify: vi.fn(), terminalSnapshot: () => null, isSplit: () => false, nextFrame: (run) => run() });
    await store.start();
    const names = () => store.state!.left_pane.tabs[0].files.map((file) => file.name);
    expect(names()).toEqual(["b"]);
    expect(store.isLoading("tab-1")).toBe(true);

    send({ revision: 7, entries: [entry("a")], complete: true, error: null });
    answer({ tab: tab("tab-1", 7, HOME, []), updates: 2, streamed: true });
    await vi.waitFor(() => expect(store.isLoading("tab-1")).toBe(false));
    expect(names()).toEqual(["b", "a"]);
    expect(ipc.callsOf("load_tab")).toHaveLength(1);
  });

  it("starts no early listing when the first shown tab holds its listing", async () => {
    ipc.on("load_tab", () => new Promise(() => undefined));
    expect(startFirstListing(startState())).toBeNull();
    expect(ipc.callsOf("load_tab")).toEqual([]);
  });

  // The pane's "Loading…" reads whether the load runs: its end must reach the store's subscribers even when
  // the answer changes nothing else (the free space answered first, say), or the pane keeps the word.
  it("tells its subscribers when a tab's load has ended, though the answer changed nothing else", async () => {
    let answer: (reply: unknown) => void = () => undefined;
    const waiting = startState();
    waiting.left_pane.tabs[0] = { ...waiting.left_pane.tabs[0], needs_listing: true };
    ipc
      .on("init_state", () => waiting)
      .on("sidebar", () => null)
      .on("templates", () => [])
      .on("load_tags", () => ({}))
      .on("save_session", () => null)
      .on("load_tab", () => new Promise((resolve) => (answer = resolve)));
    store = new AppStore({ notify: vi.fn(), terminalSnapshot: () => null, isSplit: () => false, nextFrame: (run) => run() });
    await store.start();
    await settle();
    expect(store.isLoading("tab-1")).toBe(true);
    const seen: boolean[] = [];
    store.store.subscribe((current) => seen.push(current.loadingTabs.has("tab-1")));
    answer({ tab: { ...waiting.left_pane.tabs[0], needs_listing: false }, updates: 0, streamed: false });
    await settle();
    expect(store.isLoading("tab-1")).toBe(false);
    expect(seen.at(-1)).toBe(false);
  });
});

describe("tab commands", () => {
  // The page holds tab-1 (large or not) and tab-2 on the left, tab-3 on the right. Each command is
  // answered as the back end does: a tab named in "held" at its revision without files, any other with
  // them.
  const large = Array.from({ length: 50_000 }, (_, index) => entry(`n${index}`));
  const withFiles = (record: TabAnswer, held: Record<string, number>, files: ReturnType<typeof entry>[]): TabAnswer =>
    held[record.id] === record.revision ? { ...record, files: null } : { ...record, files };
  const answerPane = (id: "left" | "right", revision: number, tabs: [TabAnswer, ReturnType<typeof entry>[]][], held: Record<string, number>, active: string): PaneAnswer => ({
    id,
    revision,
    tabs: tabs.map(([record, files]) => withFiles(record, held, files)),
    active_tab_id: active,
  });
  const cases: [string, (held: Record<string, number>, files: ReturnType<typeof entry>[]) => void, () => Promise<PaneState | PaneState[] | unknown>][] = [
    ["new tab", (held, files) => ipc.on("new_tab", () => answerPane("left", 11, [[tab("tab-1", 5, HOME), files], [tab("tab-2", 6, DOCS), []], [tab("tab-4", 11, HOME), [entry("new")]]], held, "tab-4")),
      () => commands.newTab("left", HOME)],
    ["close", (held, files) => ipc.on("close_tab", () => answerPane("left", 11, [[tab("tab-1", 5, HOME), files]], held, "tab-1")),
      () => commands.closeTab("left", "tab-2")],
    ["reorder", (held, files) => ipc.on("reorder_tab", () => answerPane("left", 11, [[tab("tab-2", 6, DOCS), []], [tab("tab-1", 5, HOME), files]], held, "tab-1")),
      () => commands.reorderTab("left", "tab-1", 1)],
    // The moved tab is stamped with the new revision; the page held it at the one before.
    ["move", (held, files) => ipc.on("move_tab", () => [
        answerPane("left", 11, [[tab("tab-2", 6, DOCS), []]], held, "tab-2"),
        answerPane("right", 11, [[tab("tab-3", 5, "local:///tmp"), []], [tab("tab-1", 11, HOME), files]], { ...held, ...(held["tab-1"] === 5 ? { "tab-1": 11 } : {}) }, "tab-1"),
      ]),
      () => commands.moveTab("left", "tab-1")],
    ["set active", () => ipc.on("set_active_tab", () => ({ id: "left", revision: 11, active_tab_id: "tab-2" })),
      () => commands.setActiveTab("left", "tab-2")],
  ];

  for (const big of [false, true]) {
    it.each(cases)(`%s ${big ? "with" : "without"} a large tab sends what the page holds and keeps the page's files`, async (name, answer, run) => {
      const files = big ? large : [entry("a"), entry("b")];
      await started(uiState(10, pane("left", 5, [tab("tab-1", 5, HOME, files), tab("tab-2", 6, DOCS)]), pane("right", 5, [tab("tab-3", 5, "local:///tmp")])));
      const held = { "tab-1": 5, "tab-2": 6, "tab-3": 5 };
      answer(held, files);
      const result = await run();
      const call = ipc.calls.find((one) => one.command !== "tab_listing" && !["init_state", "sidebar", "templates", "load_tags", "save_session"].includes(one.command))!;
      if (name !== "set active") expect(call.args?.held).toEqual(held);
      const panes = (Array.isArray(result) ? result : [result]) as PaneState[];
      for (const answered of name === "set active" ? [] : panes) {
        for (const record of answered.tabs) {
          expect(Array.isArray(record.files)).toBe(true);
          // The page's own array, not a copy: nothing downstream sorts it again.
          if (record.id === "tab-1") expect(record.files).toBe(files);
        }
      }
      expect(ipc.callsOf("tab_listing")).toEqual([]);
    });
  }

  it("fetches a listing the answer leaves out when the page no longer holds it", async () => {
    await started();
    ipc.on("reorder_tab", () => ({ id: "left", revision: 11, tabs: [{ ...tab("tab-7", 4, HOME), files: null }], active_tab_id: "tab-7" }));
    const answered = await commands.reorderTab("left", "tab-7", 0);
    expect(ipc.callsOf("tab_listing").map((call) => call.args)).toEqual([{ tabId: "tab-7" }]);
    expect(answered.tabs[0].files.map((file) => file.name)).toEqual(["fresh"]);
  });

  it("gives a new tab that shares a held tab's listing that tab's own files, and fetches them when the page's record moved on", async () => {
    const files = [entry("a"), entry("b")];
    await started(uiState(10, pane("left", 5, [tab("tab-1", 5, HOME, files)]), pane("right", 5, [tab("tab-3", 5, "local:///tmp")])));
    const answer = () => ({
      id: "left",
      revision: 11,
      tabs: [{ ...tab("tab-1", 5, HOME), files: null }, { ...tab("tab-4", 11, HOME), files: null }],
      active_tab_id: "tab-4",
      shared_listings: { "tab-4": "tab-1" },
    });
    ipc.on("new_tab", answer);
    const shared = await commands.newTab("left", HOME);
    expect(shared.tabs[1].files).toBe(files);
    expect("shared_listings" in shared).toBe(false);
    expect(ipc.callsOf("tab_listing")).toEqual([]);

    // The page's record of tab-1 changed between the call and its answer: its files are not the ones copied.
    ipc.on("new_tab", () => {
      store.replaceState({ ...store.state!, left_pane: pane("left", 6, [tab("tab-1", 6, HOME, [entry("c")])]) });
      return answer();
    });
    const fetched = await commands.newTab("left", HOME);
    expect(ipc.callsOf("tab_listing").map((call) => call.args)).toEqual([{ tabId: "tab-4" }]);
    expect(fetched.tabs[1].files.map((file) => file.name)).toEqual(["fresh"]);
  });
});

describe("outcomes", () => {
  const unchanged = { revision: 10, tabs: [], deltas: [], clipboard: null, undo_label: null };

  it.each([
    { what: "a cancel asked for", notes: [{ kind: "cancelled" as const, message: "Operation cancelled" }], errors: [], shown: [] },
    {
      what: "a merge that kept a colliding entry",
      notes: [{ kind: "merge_preserved" as const, message: "Merge preserved 1 colliding entries. " }],
      errors: [],
      shown: [{ color: undefined, title: undefined, message: "Merge preserved 1 colliding entries." }],
    },
    {
      what: "a failure beside a cancel",
      notes: [{ kind: "cancelled" as const, message: "Operation cancelled" }],
      errors: ["/a: Permission denied"],
      shown: [{ color: "red", title: "An item could not be processed", message: "/a: Permission denied" }],
    },
  ])("tells $what by its kind", async ({ notes, errors, shown }) => {
    const app = await started();
    const show = vi.spyOn(notifications, "show");
    app.applyOutcome({ state: unchanged, names: [], errors, notes });
    expect(show.mock.calls.map(([notice]) => ({ color: notice.color, title: notice.title, message: notice.message }))).toEqual(shown);
    show.mockRestore();
  });
});

describe("the window frame's record of the state", () => {
  const held = uiState(3, pane("left", 1, [tab("tab-1", 4, HOME, [entry("a")], { loading: true }), tab("tab-2", 2)]), pane("right", 1, [tab("tab-9", 1)]));
  const withTab = (change: (record: ReturnType<typeof tab>) => ReturnType<typeof tab>): UiState => ({
    ...held,
    left_pane: { ...held.left_pane, tabs: [change(held.left_pane.tabs[0]), held.left_pane.tabs[1]] },
  });
  it.each<[string, UiState, boolean]>([
    ["the same state", held, true],
    ["a tab's rows and revision", withTab((record) => ({ ...record, revision: 5, files: [entry("a"), entry("b")] })), true],
    ["a tab's listing finished", withTab((record) => ({ ...record, revision: 5, loading: false })), true],
    ["a tab's first rows", withTab((record) => ({ ...record, revision: 5, needs_listing: true })), true],
    ["a tab's folder", withTab((record) => ({ ...record, current_path: "local:///tmp" })), false],
    ["a tab's crumbs", withTab((record) => ({ ...record, crumbs: [] })), false],
    ["a tab's failure", withTab((record) => ({ ...record, unavailable: { kind: "other", service: null, message: "gone" } })), false],
    ["the active tab", { ...held, left_pane: { ...held.left_pane, active_tab_id: "tab-2" } }, false],
    ["a tab closed", { ...held, left_pane: { ...held.left_pane, tabs: [held.left_pane.tabs[0]] } }, false],
    ["the active pane", { ...held, active_pane: "right" }, false],
    ["the clipboard", { ...held, clipboard: { operation: "copy", paths: ["x"] } }, false],
  ])("%s: drawn the same is %s", (_, next, same) => {
    expect(sameApartFromListings(held, next)).toBe(same);
  });

  it("takes a tab record decoded anew with the same parts as the held one's listing alone", () => {
    const record = held.left_pane.tabs[0];
    const decoded = (extra: Partial<TabState>) => ({ ...(JSON.parse(JSON.stringify(record)) as TabState), revision: 5, ...extra });
    const same = mergeTab(held, decoded({ files: [entry("a"), entry("b")] }));
    expect(sameApartFromListings(held, same)).toBe(true);
    expect(same.left_pane.tabs[0].files.map((file) => file.name)).toEqual(["a", "b"]);
    const moved = mergeTab(held, decoded({ back: [HOME] }));
    expect(sameApartFromListings(held, moved)).toBe(false);
    expect(moved.left_pane.tabs[0].back).toEqual([HOME]);
    expect(moved.left_pane.tabs[0].capabilities).toBe(record.capabilities);
  });
});
