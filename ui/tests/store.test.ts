import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { applyFullState } from "../src/store/apply";
import { AppStore, resetInitialState } from "../src/store/store";
import type { StateDelta, UiState } from "../src/bridge/types";
import { ipc, settle } from "./ipc";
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

beforeEach(() => resetInitialState());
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
});
