import { describe, expect, it, vi } from "vitest";
import type { WorkspaceOverview } from "../src/bridge/types";
import { LEGACY_STORAGE_KEY, PrefsController } from "../src/prefs/controller";
import { differingKeys, restoreAll } from "../src/prefs/restore";
import { DEFAULT_PREFS, stepScale, zoomPatch, type Prefs } from "../src/prefs/schema";
import { ipc, settle } from "./ipc";

function overview(settings: Record<string, unknown> = {}): WorkspaceOverview {
  return {
    workspaces: [
      {
        id: "w1",
        name: "Work",
        icon: "code",
        color: "blue",
        theme: { palette: "moss", style: "dark" },
        settings,
        layout: { panes: null, view: {} },
        startup: null,
      },
    ],
    active: "w1",
    view: { splitRatio: 0.4 },
    elsewhere: [],
    machine: "host",
    machineDefault: null,
    errors: [],
  };
}

function storage(text: string | null) {
  const removed: string[] = [];
  return { removed, getItem: () => text, removeItem: (key: string) => void removed.push(key) };
}

async function loaded(options: { overview?: WorkspaceOverview | null; launched?: boolean; settings?: Record<string, unknown> } = {}) {
  ipc
    .on("load_config", () => ({ directory: "/cfg", settings: { schemaVersion: 1, ...(options.settings ?? {}) }, keymaps: { schemaVersion: 1 } }))
    .on("load_workspaces", () => options.overview ?? { ...overview(), active: null })
    .on("launched_with_folder", () => options.launched ?? false)
    .on("save_settings", () => null)
    .on("save_workspace_view", () => null)
    .on("update_workspace", () => ({}));
  const controller = new PrefsController("linux");
  await controller.load(storage(null));
  return controller;
}

const written = (command: string) => ipc.callsOf(command).map((call) => call.args);

describe("loading", () => {
  it("sends legacy text that is not JSON as null and removes the item", async () => {
    ipc.on("load_config", () => ({ directory: "/cfg", settings: {}, keymaps: {} }));
    ipc.on("load_workspaces", () => null).on("launched_with_folder", () => true);
    const legacy = storage("{not json");
    const controller = new PrefsController("linux");
    await controller.load(legacy);
    expect(written("load_config")).toEqual([{ legacyPrefs: null }]);
    expect(legacy.removed).toEqual([LEGACY_STORAGE_KEY]);
    expect(controller.snapshot().prefs.split).toBe(false);
  });

  it("keeps the defaults and shows the failure when load_config fails", async () => {
    ipc.on("load_config", () => {
      throw { kind: "other", service: null, message: "settings.json: bad" };
    });
    ipc.on("load_workspaces", () => overview()).on("launched_with_folder", () => false);
    const controller = new PrefsController("linux");
    const legacy = storage("{}");
    await controller.load(legacy);
    const snapshot = controller.snapshot();
    expect(snapshot.loaded).toBe(true);
    expect(snapshot.prefs).toEqual(DEFAULT_PREFS);
    expect(snapshot.workspaces).toBeNull();
    expect(snapshot.persistenceError).toBe("settings.json: bad");
    expect(legacy.removed).toEqual([]);
  });

  it("reports unavailable workspaces", async () => {
    ipc.on("load_config", () => ({ directory: "/cfg", settings: {}, keymaps: {} }));
    ipc.on("load_workspaces", () => {
      throw "no folder";
    });
    ipc.on("launched_with_folder", () => {
      throw "gone";
    });
    const controller = new PrefsController("linux");
    await controller.load(null);
    expect(controller.snapshot().persistenceError).toBe("Workspaces are unavailable: no folder");
  });
});

describe("routing of changes", () => {
  it("writes everything to the settings file without a workspace, once per 160 ms of quiet", async () => {
    vi.useFakeTimers();
    const controller = await loaded({ settings: { zoom: 3 } });
    expect(controller.snapshot().prefs.zoom).toBe(3);
    controller.setPrefs({ showHidden: true });
    await vi.advanceTimersByTimeAsync(100);
    controller.setPrefs({ palette: "dune", split: true });
    await vi.advanceTimersByTimeAsync(159);
    expect(written("save_settings")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(written("save_settings")).toEqual([{ patch: { showHidden: true, palette: "dune", split: true } }]);
    expect(written("save_workspace_view")).toEqual([]);
  });

  it("routes to the workspace's theme, view and settings with an active workspace", async () => {
    vi.useFakeTimers();
    const controller = await loaded({ overview: overview({ viewMode: "list" }) });
    expect(controller.snapshot().prefs).toMatchObject({ palette: "moss", theme: "dark", viewMode: "list", splitRatio: 0.4 });
    controller.setPrefs({ viewMode: "compact", showHidden: true, palette: "dune", splitRatio: 0.6, uiScale: 120 });
    expect(controller.snapshot().prefs).toMatchObject({ viewMode: "compact", palette: "dune", splitRatio: 0.6 });
    await vi.advanceTimersByTimeAsync(160);
    expect(written("save_settings")).toEqual([{ patch: { showHidden: true, uiScale: 120 } }]);
    expect(written("save_workspace_view")).toEqual([{ patch: { splitRatio: 0.6 } }]);
    expect(written("update_workspace")).toEqual([
      { id: "w1", patch: { theme: { palette: "dune", style: "dark" }, settings: { viewMode: "compact" } } },
    ]);
  });

  it("keeps a window started with a folder in one pane without writing split", async () => {
    vi.useFakeTimers();
    const controller = await loaded({ launched: true, settings: { split: true } });
    expect(controller.snapshot().prefs.split).toBe(false);
    controller.setPrefs((current) => ({ split: !current.split }));
    await vi.advanceTimersByTimeAsync(200);
    expect(controller.snapshot().prefs.split).toBe(true);
    expect(controller.snapshot().globalPrefs.split).toBe(true);
    expect(written("save_settings")).toEqual([]);
  });

  it("keeps failed changes pending under newer values and clears the alert once written", async () => {
    const controller = await loaded();
    let fail = true;
    ipc.on("save_settings", () => {
      if (fail) throw { kind: "other", service: null, message: "disk full" };
      return null;
    });
    controller.setPrefs({ zoom: 1, showHidden: true });
    await controller.flush();
    expect(controller.snapshot().persistenceError).toBe("disk full");
    await expect(controller.flushOrThrow()).rejects.toThrow("disk full");
    fail = false;
    controller.setPrefs({ zoom: 4 });
    await controller.flush();
    expect(written("save_settings").pop()).toEqual({ patch: { zoom: 4, showHidden: true } });
    expect(controller.snapshot().persistenceError).toBeNull();
  });

  it("serialises writes: a change made during a write goes into the next one", async () => {
    const controller = await loaded();
    let release: () => void = () => undefined;
    ipc.on("save_settings", () => new Promise((resolve) => (release = () => resolve(null))));
    controller.setPrefs({ zoom: 1 });
    const first = controller.flush();
    await settle();
    controller.setPrefs({ zoom: 5 });
    const second = controller.flush();
    await settle();
    expect(written("save_settings")).toEqual([{ patch: { zoom: 1 } }]);
    release();
    await vi.waitFor(() => expect(written("save_settings")).toHaveLength(2));
    release();
    await Promise.all([first, second]);
    expect(written("save_settings")).toEqual([{ patch: { zoom: 1 } }, { patch: { zoom: 5 } }]);
  });
});

describe("pane zoom and interface scale", () => {
  const prefs = (patch: Partial<Prefs> = {}) => ({ ...DEFAULT_PREFS, ...patch }) as Prefs;

  it("clamps zoom to the view's levels and resets to the zoom preference", () => {
    expect(zoomPatch(prefs({ paneViews: { left: { viewMode: "list", zoom: 0 } } }), "left", -1).paneViews?.left?.zoom).toBe(0);
    expect(zoomPatch(prefs({ paneViews: { left: { viewMode: "list", zoom: 5 } } }), "left", 1).paneViews?.left?.zoom).toBe(5);
    expect(zoomPatch(prefs({ zoom: 3, paneViews: { left: { viewMode: "grid", zoom: 5 } } }), "left", 0).paneViews?.left).toEqual({ viewMode: "grid", zoom: 3 });
  });

  it("steps the scale along its 13 levels", () => {
    expect([stepScale(200, 1), stepScale(80, -1), stepScale(150, 1), stepScale(130, 0)]).toEqual([200, 80, 160, 100]);
  });
});

describe("Restore All", () => {
  it("never resets the start-up update check, nor theme, palette or places", () => {
    const changed = {
      ...DEFAULT_PREFS,
      checkUpdates: false,
      palette: "dune",
      theme: "dark",
      zoom: 4,
      paneViews: { left: { viewMode: "list", zoom: 1 } },
    } as Prefs;
    expect(differingKeys(changed)).toEqual(["zoom", "paneViews"]);
    const { patch, previous } = restoreAll(changed);
    expect(patch).toEqual({ zoom: 2, paneViews: {} });
    expect(previous).toEqual({ zoom: 4, paneViews: { left: { viewMode: "list", zoom: 1 } } });
    expect(differingKeys({ ...DEFAULT_PREFS, checkUpdates: false } as Prefs)).toEqual([]);
  });
});
