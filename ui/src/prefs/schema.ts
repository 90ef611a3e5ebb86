// The preference keys, their defaults and their classes.

export type ViewMode = "grid" | "list" | "compact" | "columns";
export type SortKey = "name" | "size" | "type" | "modified";
export type PaneKey = "left" | "right";

export interface PaneView {
  viewMode: ViewMode;
  zoom: number;
}

export interface PaneSort {
  sortKey: SortKey;
  sortDesc: boolean;
  foldersFirst: boolean;
}

export interface Prefs {
  uiScale: number;
  viewMode: ViewMode;
  zoom: number;
  paneViews: Partial<Record<PaneKey, PaneView>>;
  showHidden: boolean;
  sortKey: SortKey;
  sortDesc: boolean;
  foldersFirst: boolean;
  sidebar: boolean;
  sidebarWidth: number;
  millerWidth: number;
  sidebarPlacesHeight: number;
  servers: { saved: unknown[]; recent: { target: string; path: string }[] };
  serverTabLabel: "tile" | "name";
  serverReopen: "last" | "start";
  workspaceSwitcher: "icon" | "name";
  sidebarPlaces: {
    order: string[];
    hidden: string[];
    folders: { name: string; path: string }[];
    names: Record<string, string>;
    styles?: Record<string, { icon?: string; color?: string }>;
  };
  split: boolean;
  duplicatePaneToolbar: boolean;
  tabDisplay: "scrollable" | "compact";
  searchSubfolders: boolean;
  searchHostTools: boolean;
  searchLayout: "tree" | "grouped" | "flat";
  splitRatio: number;
  statusBar: boolean;
  commandBar: "top" | "bottom" | "hidden";
  terminalHeight: number;
  terminalListWidth: number;
  terminalPlacement: "pane" | "full";
  terminalFollowFolder: boolean;
  terminalGpu: boolean;
  theme: "auto" | "light" | "dark";
  palette: string;
  keyMode: "standard" | "vim";
  singleClick: boolean;
  thumbnails: boolean;
  confirmTrash: boolean;
  openFolders: "tab" | "window";
  checkUpdates: boolean;
  skippedUpdate: string;
  installId: string;
  columns: ("size" | "type" | "modified" | "permissions")[];
  columnWidths: Partial<Record<PaneKey, Record<string, number>>>;
  paneSorts: Partial<Record<PaneKey, PaneSort>>;
  collapsed: string[];
  previewPanel: boolean;
  previewPlace: "sidebar" | "panel";
  previewWidth: number;
}

export type PrefKey = keyof Prefs;
export type PrefsPatch = Partial<Prefs>;

export const DEFAULT_PREFS: Readonly<Prefs> = Object.freeze({
  uiScale: 100,
  viewMode: "grid",
  zoom: 2,
  paneViews: {},
  showHidden: false,
  sortKey: "name",
  sortDesc: false,
  foldersFirst: true,
  sidebar: true,
  sidebarWidth: 232,
  millerWidth: 240,
  sidebarPlacesHeight: 360,
  servers: { saved: [], recent: [] },
  serverTabLabel: "tile",
  serverReopen: "last",
  workspaceSwitcher: "icon",
  sidebarPlaces: { order: [], hidden: [], folders: [], names: {} },
  split: false,
  duplicatePaneToolbar: false,
  tabDisplay: "scrollable",
  searchSubfolders: true,
  searchHostTools: true,
  searchLayout: "grouped",
  splitRatio: 0.5,
  statusBar: true,
  commandBar: "top",
  terminalHeight: 260,
  terminalListWidth: 180,
  terminalPlacement: "pane",
  terminalFollowFolder: false,
  terminalGpu: true,
  theme: "auto",
  palette: "plovik",
  keyMode: "standard",
  singleClick: false,
  thumbnails: true,
  confirmTrash: false,
  openFolders: "tab",
  checkUpdates: true,
  skippedUpdate: "",
  installId: "",
  columns: ["size", "type", "modified"],
  columnWidths: {},
  paneSorts: {},
  collapsed: [],
  previewPanel: false,
  previewPlace: "sidebar",
  previewWidth: 320,
} satisfies Prefs);

export const GLOBAL_KEYS: ReadonlySet<PrefKey> = new Set<PrefKey>([
  "sidebarPlaces", "servers", "serverTabLabel", "serverReopen", "workspaceSwitcher", "uiScale", "terminalGpu",
  "openFolders", "checkUpdates", "skippedUpdate", "installId",
]);

export const THEME_KEYS: ReadonlySet<PrefKey> = new Set<PrefKey>(["theme", "palette"]);

export const LAYOUT_KEYS: ReadonlySet<PrefKey> = new Set<PrefKey>([
  "split", "splitRatio", "sidebar", "sidebarWidth", "sidebarPlacesHeight", "previewPanel", "previewWidth",
  "terminalHeight", "terminalListWidth", "paneViews", "paneSorts", "columnWidths", "millerWidth", "collapsed",
]);

export const OVERRIDABLE_KEYS: ReadonlySet<PrefKey> = new Set<PrefKey>([
  "viewMode", "zoom", "showHidden", "sortKey", "sortDesc", "foldersFirst", "columns", "thumbnails", "statusBar",
  "commandBar", "terminalPlacement", "terminalFollowFolder", "previewPlace", "duplicatePaneToolbar",
  "tabDisplay", "singleClick", "confirmTrash", "keyMode", "searchSubfolders", "searchHostTools",
  "searchLayout",
]);

export const WORKSPACE_ICONS = [
  "user", "users", "home", "briefcase", "code", "terminal", "server", "photo", "camera", "movie", "music", "book",
  "school", "palette", "flask", "chart", "archive", "download", "rocket", "star", "heart", "bolt", "leaf", "plane",
] as const;

export const WORKSPACE_COLORS = [
  "blue", "indigo", "violet", "grape", "pink", "red", "orange", "yellow", "lime", "green", "teal", "cyan", "gray",
] as const;

/** Item size in pixels per zoom level 0 to 5, by view. */
export const ZOOM_SIZES: Readonly<Record<ViewMode, readonly number[]>> = {
  grid: [40, 56, 72, 96, 128, 176],
  list: [26, 30, 34, 42, 52, 64],
  compact: [24, 28, 32, 38, 46, 56],
  columns: [20, 22, 24, 28, 34, 42],
};

export const SCALE_LEVELS: readonly number[] = Array.from({ length: 13 }, (_, index) => 80 + index * 10);
export const DEFAULT_SCALE = 100;

export function paneView(prefs: Prefs, pane: PaneKey): PaneView {
  return prefs.paneViews[pane] ?? { viewMode: prefs.viewMode, zoom: prefs.zoom };
}

export function paneSort(prefs: Prefs, pane: PaneKey): PaneSort {
  return prefs.paneSorts[pane] ?? { sortKey: prefs.sortKey, sortDesc: prefs.sortDesc, foldersFirst: prefs.foldersFirst };
}

/** The pane's zoom moved by `step` (+1 or -1), or reset to the zoom preference with step 0. */
export function zoomPatch(prefs: Prefs, pane: PaneKey, step: -1 | 0 | 1): PrefsPatch {
  const view = paneView(prefs, pane);
  const last = ZOOM_SIZES[view.viewMode].length - 1;
  const zoom = step === 0 ? prefs.zoom : Math.min(last, Math.max(0, view.zoom + step));
  return { paneViews: { ...prefs.paneViews, [pane]: { ...view, zoom } } };
}

/** One step along the interface scale levels; 0 resets to the default. */
export function stepScale(scale: number, step: -1 | 0 | 1): number {
  if (step === 0) return DEFAULT_SCALE;
  const index = SCALE_LEVELS.indexOf(scale);
  if (index < 0) return DEFAULT_SCALE;
  return SCALE_LEVELS[Math.min(SCALE_LEVELS.length - 1, Math.max(0, index + step))];
}
