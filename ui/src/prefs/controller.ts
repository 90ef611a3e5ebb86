// The effective preferences of the window: defaults, the settings file, the active workspace and this
// window's overrides, and the routing of every change to the layer it belongs to.

import { createStore, type StoreApi } from "zustand/vanilla";
import * as commands from "../bridge/commands";
import { errorText } from "../bridge/ipc";
import type { Platform } from "../bridge/platform";
import type { Keymaps, WorkspaceOverview, WorkspaceRecord } from "../bridge/types";
import { mergeKeymaps, type MergedKeymaps } from "../keys/chords";
import { DEFAULT_PREFS, GLOBAL_KEYS, LAYOUT_KEYS, type PrefKey, type Prefs, type PrefsPatch } from "./schema";

export const WRITE_DELAY_MS = 160;
export const LEGACY_STORAGE_KEY = "plovik.prefs.v1";

type Patch = Record<string, unknown>;

export interface PrefsSnapshot {
  prefs: Prefs;
  globalPrefs: Prefs;
  keymaps: MergedKeymaps;
  configDirectory: string | null;
  persistenceError: string | null;
  workspaces: WorkspaceOverview | null;
  activeWorkspace: WorkspaceRecord | null;
  loaded: boolean;
}

export interface LegacyStorage {
  getItem(key: string): string | null;
  removeItem(key: string): void;
}

const isEmpty = (patch: Patch) => Object.keys(patch).length === 0;

function knownSettings(settings: Record<string, unknown>): PrefsPatch {
  const known: Patch = {};
  for (const key of Object.keys(DEFAULT_PREFS)) if (key in settings) known[key] = settings[key];
  return known as PrefsPatch;
}

export class PrefsController {
  private globalPrefs: Prefs = structuredClone(DEFAULT_PREFS) as Prefs;
  private overrides: Patch = {};
  private overview: WorkspaceOverview | null = null;
  private keymaps: MergedKeymaps;
  private configDirectory: string | null = null;
  private loadFailure: string | null = null;
  private saveFailure: string | null = null;
  private loaded = false;
  private pending: { global: Patch; view: Patch; workspaceId: string | null } = { global: {}, view: {}, workspaceId: null };
  private timer: ReturnType<typeof setTimeout> | null = null;
  private writes: Promise<void> = Promise.resolve();
  private keymapSaves: Promise<unknown> = Promise.resolve();
  /** The effective state; a new snapshot whenever a layer changes. */
  readonly store: StoreApi<PrefsSnapshot>;

  constructor(private readonly platform: Platform) {
    this.keymaps = mergeKeymaps(null, platform);
    this.store = createStore<PrefsSnapshot>(() => this.derive());
  }

  /** The current state; the same object until a layer changes. */
  snapshot(): PrefsSnapshot {
    return this.store.getState();
  }

  private derive(): PrefsSnapshot {
    return {
      prefs: this.effective(),
      globalPrefs: this.globalPrefs,
      keymaps: this.keymaps,
      configDirectory: this.configDirectory,
      persistenceError: this.loadFailure ?? this.saveFailure,
      workspaces: this.overview,
      activeWorkspace: this.activeWorkspace(),
      loaded: this.loaded,
    };
  }

  private changed(): void {
    this.store.setState(this.derive(), true);
  }

  private activeWorkspace(): WorkspaceRecord | null {
    const overview = this.overview;
    if (!overview || overview.active === null) return null;
    return overview.workspaces.find((workspace) => workspace.id === overview.active) ?? null;
  }

  private effective(): Prefs {
    const layers: Patch = { ...this.globalPrefs };
    const workspace = this.activeWorkspace();
    if (workspace && this.overview) {
      Object.assign(layers, workspace.settings);
      layers.palette = workspace.theme.palette;
      layers.theme = workspace.theme.style;
      Object.assign(layers, this.overview.view);
    }
    Object.assign(layers, this.overrides);
    return layers as unknown as Prefs;
  }

  /** Reads the preferences, the workspace overview and whether the window was started with a folder. */
  async load(storage: LegacyStorage | null): Promise<void> {
    let legacy: unknown;
    try {
      const text = storage?.getItem(LEGACY_STORAGE_KEY) ?? null;
      legacy = text === null ? null : JSON.parse(text);
    } catch {
      legacy = null;
    }
    const [config, overview, launched] = await Promise.allSettled([
      commands.loadConfig(legacy),
      commands.loadWorkspaces(),
      commands.launchedWithFolder(),
    ]);
    if (overview.status === "rejected") {
      this.loadFailure = `Workspaces are unavailable: ${errorText(overview.reason)}`;
    }
    if (config.status === "fulfilled") {
      this.overview = overview.status === "fulfilled" ? overview.value : null;
      if (launched.status === "fulfilled" && launched.value === true && !this.activeWorkspace()) {
        this.overrides.split = false;
      }
      this.globalPrefs = { ...structuredClone(DEFAULT_PREFS), ...knownSettings(config.value.settings) } as Prefs;
      this.keymaps = mergeKeymaps(config.value.keymaps, this.platform);
      this.configDirectory = config.value.directory;
      try {
        storage?.removeItem(LEGACY_STORAGE_KEY);
      } catch {
        // Web storage that cannot be changed keeps an item that is only read once anyway.
      }
    } else {
      this.loadFailure = errorText(config.reason);
    }
    this.loaded = true;
    this.changed();
  }

  /** Takes a partial record, or a function of the current preferences giving one, and routes each key. */
  setPrefs(change: PrefsPatch | ((current: Prefs) => PrefsPatch)): void {
    const patch: Patch = { ...(typeof change === "function" ? change(this.effective()) : change) };
    for (const key of Object.keys(patch)) {
      if (key in this.overrides) {
        this.overrides[key] = patch[key];
        delete patch[key];
      }
    }
    const workspace = this.activeWorkspace();
    const global: Patch = {};
    const view: Patch = {};
    const theme: Patch = {};
    const settings: Patch = {};
    for (const [key, value] of Object.entries(patch)) {
      if (!workspace || GLOBAL_KEYS.has(key as PrefKey)) global[key] = value;
      else if (key === "palette") theme.palette = value;
      else if (key === "theme") theme.style = value;
      else if (LAYOUT_KEYS.has(key as PrefKey)) view[key] = value;
      else if (key in workspace.settings) settings[key] = value;
      else global[key] = value;
    }
    if (!isEmpty(global)) {
      this.globalPrefs = { ...this.globalPrefs, ...global } as Prefs;
      Object.assign(this.pending.global, global);
    }
    if (workspace && this.overview && (!isEmpty(view) || !isEmpty(theme) || !isEmpty(settings))) {
      const updated: WorkspaceRecord = {
        ...workspace,
        theme: { ...workspace.theme, ...theme } as WorkspaceRecord["theme"],
        settings: { ...workspace.settings, ...settings },
      };
      this.overview = {
        ...this.overview,
        view: { ...this.overview.view, ...view },
        workspaces: this.overview.workspaces.map((record) => (record.id === workspace.id ? updated : record)),
      };
      Object.assign(this.pending.view, view);
      if (!isEmpty(theme) || !isEmpty(settings)) this.pending.workspaceId = workspace.id;
    }
    this.changed();
    this.schedule();
  }

  private schedule(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.flush();
    }, WRITE_DELAY_MS);
  }

  /** Writes pending changes now; resolves once they are written (or have failed and stay pending). */
  flush(): Promise<void> {
    if (this.timer !== null) {
      clearTimeout(this.timer);
      this.timer = null;
    }
    this.writes = this.writes.then(() => this.write());
    return this.writes;
  }

  /** Like flush, but rejects when a part could not be written: the quit sequence stops on that. */
  async flushOrThrow(): Promise<void> {
    await this.flush();
    if (this.saveFailure !== null) throw new Error(this.saveFailure);
  }

  private async write(): Promise<void> {
    const { global, view, workspaceId } = this.pending;
    this.pending = { global: {}, view: {}, workspaceId: null };
    if (isEmpty(global) && isEmpty(view) && workspaceId === null) return;
    const failures: string[] = [];
    const parts: Promise<void>[] = [];
    if (!isEmpty(global)) {
      parts.push(
        commands.saveSettings(global).then(
          () => undefined,
          (error) => {
            this.pending.global = { ...global, ...this.pending.global };
            failures.push(errorText(error));
          },
        ),
      );
    }
    if (!isEmpty(view)) {
      parts.push(
        commands.saveWorkspaceView(view).then(
          () => undefined,
          (error) => {
            this.pending.view = { ...view, ...this.pending.view };
            failures.push(errorText(error));
          },
        ),
      );
    }
    const workspace = this.overview?.workspaces.find((record) => record.id === workspaceId);
    if (workspaceId !== null && workspace) {
      parts.push(
        commands.updateWorkspace(workspaceId, { theme: workspace.theme, settings: workspace.settings }).then(
          () => undefined,
          (error) => {
            this.pending.workspaceId ??= workspaceId;
            failures.push(errorText(error));
          },
        ),
      );
    }
    await Promise.all(parts);
    this.saveFailure = failures.length > 0 ? failures.join("\n") : null;
    this.changed();
  }

  /** The window gained focus: write what is pending and re-read the workspaces, keeping this view. */
  async focused(): Promise<void> {
    if (!this.overview) return;
    await this.flush();
    try {
      this.applyOverview(await commands.loadWorkspaces());
    } catch {
      // Keep the overview held.
    }
  }

  applyOverview(overview: WorkspaceOverview, reset = false): void {
    if (reset && overview.active !== null) this.overrides = {};
    this.overview = reset || !this.overview ? overview : { ...overview, view: this.overview.view };
    this.changed();
  }

  applyWorkspace(record: WorkspaceRecord): void {
    if (!this.overview) return;
    const known = this.overview.workspaces.some((workspace) => workspace.id === record.id);
    this.overview = {
      ...this.overview,
      workspaces: known
        ? this.overview.workspaces.map((workspace) => (workspace.id === record.id ? record : workspace))
        : [...this.overview.workspaces, record],
    };
    this.changed();
  }

  /** Saves key bindings one save after another; the merged bindings follow the stored record. */
  updateKeymaps(patch: Keymaps): Promise<void> {
    const save = this.keymapSaves.then(async () => {
      const stored = await commands.saveKeymaps(patch);
      this.keymaps = mergeKeymaps(stored, this.platform);
      this.changed();
    });
    this.keymapSaves = save.catch(() => undefined);
    return save;
  }

  /** A failure of applying the interface scale, shown with the save failures. */
  reportScaleFailure(error: unknown): void {
    this.saveFailure = `Interface scale: ${errorText(error)}`;
    this.changed();
  }
}
