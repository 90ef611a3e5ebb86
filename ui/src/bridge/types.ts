// Records the back end sends to the interface. Keys stay in the back end's snake_case.

export type PaneId = "left" | "right";

/**
 * The kinds of a failure record, in the back end's order; the interface chooses its reaction by them. The
 * last six name an item error's kind of the same name.
 */
export const FAILURE_KINDS = [
  "not_responding",
  "authentication",
  "host_key",
  "address",
  "tls",
  "refused",
  "unreachable",
  "password_store",
  "client_missing",
  "not_configured",
  "missing_folder",
  "permission",
  "ambiguous_access",
  "sftp",
  "other",
  "cancelled",
  "unsupported",
  "already_exists",
  "not_empty",
  "invalid_input",
  "limit",
] as const;

export type FailureKind = (typeof FAILURE_KINDS)[number];

export type FailureService = "ssh" | "s3" | "webdav" | "ftp" | "drive";

/** The kinds of an item's error, as the back end keeps them beside the item's message. */
export const ERROR_KINDS = [
  "other",
  "cancelled",
  "unsupported",
  "not_found",
  "already_exists",
  "not_empty",
  "permission",
  "unreachable",
  "refused",
  "unknown_host",
  "not_responding",
  "invalid_input",
  "limit",
] as const;

export type ErrorKind = (typeof ERROR_KINDS)[number];

export interface Failure {
  kind: FailureKind;
  service: FailureService | null;
  message: string;
}

export interface FileMeta {
  name: string;
  path: string;
  is_dir: boolean;
  is_symlink: boolean;
  hidden: boolean;
  size: number;
  modified: number | null;
  mode: number | null;
  child_count: number | null;
  /** A file an upload of the program left part-way under its name; absent means false. */
  incomplete_upload?: boolean;
}

export interface Capabilities {
  write: boolean;
  trash: boolean;
  restore_trash: boolean;
  replace: boolean;
  permissions: boolean;
  preview: boolean;
  shell: boolean;
  open_external: boolean;
  [other: string]: boolean;
}

export interface Crumb {
  name: string;
  path: string;
}

export interface TabState {
  id: string;
  revision: number;
  loading: boolean;
  needs_listing: boolean;
  current_path: string;
  unavailable: Failure | null;
  /** The listing holds only what the location could read (an archive too large to read whole). */
  partial: boolean;
  title: string;
  crumbs: Crumb[];
  capabilities: Capabilities;
  files: FileMeta[];
  back: string[];
  forward: string[];
}

export interface PaneState {
  id: PaneId;
  revision: number;
  tabs: TabState[];
  active_tab_id: string;
}

/**
 * A tab record in a tab command's answer. The command is told which records the page holds ("held": tab
 * id to revision); a tab held at its current revision is answered with "files": null, and the page keeps
 * its own copy of the files.
 */
export interface TabAnswer extends Omit<TabState, "files"> {
  files: FileMeta[] | null;
}

/** A pane in a tab command's answer. */
export interface PaneAnswer extends Omit<PaneState, "tabs"> {
  tabs: TabAnswer[];
  /** New tabs answered without files because they show another tab's listing: new tab id to that tab's id. */
  shared_listings?: Record<string, string>;
}

export interface ClipboardMark {
  operation: "cut" | "copy";
  paths: string[];
}

export interface UiState {
  revision: number;
  left_pane: PaneState;
  right_pane: PaneState;
  active_pane: PaneId;
  clipboard: ClipboardMark | null;
  undo_label: string | null;
}

export interface TabDelta {
  tab: TabState;
  base_revision: number;
  upserted: FileMeta[];
  removed: string[];
}

export interface StateDelta {
  revision: number;
  tabs: TabState[];
  deltas: TabDelta[];
  clipboard: ClipboardMark | null;
  undo_label: string | null;
}

/** The answer of mark_clipboard and import_native_clipboard: only the clipboard part of the state. */
export interface ClipboardReply {
  revision: number;
  clipboard: ClipboardMark | null;
  undo_label: string | null;
}

export type StateUpdate = UiState | StateDelta | ClipboardReply;

/** What an outcome tells that is no failure: the run was cancelled as asked, or a merge kept the colliding
 * entries as a merge does. */
export interface OutcomeNote {
  kind: "cancelled" | "merge_preserved";
  message: string;
}

export interface OperationOutcome {
  state: StateDelta;
  names: string[];
  /** The items that could not be processed. */
  errors: string[];
  notes?: OutcomeNote[];
  /** The kind of each of `errors`, in their order, where the command keeps them; null where none came. */
  error_kinds?: (ErrorKind | null)[];
}

/** A listing message without its entries: what its bytes carry as JSON. */
export interface ListingHead {
  tab?: TabState;
  revision: number;
  /** The row of each entry in the tab's files, present when some entry replaces a row sent before; else
   * every entry is appended in order. */
  rows?: number[];
  complete: boolean;
  error: Failure | null;
}

/**
 * One message of a streamed listing, as a record. On the listing channel it travels as bytes (an
 * ArrayBuffer the page pulls, never a script), read by bridge/compactListing.ts. Every number little-endian:
 *
 *   u32 version (1) | u32 head length H | H bytes: the head as UTF-8 JSON ("entries" empty) | zero bytes to a multiple of 4
 *   u32 entry count N | u32 base bytes | u32 name bytes | u32 path bytes | zero bytes to a multiple of 8
 *   f64 size[N] | f64 modified[N] (NaN: unknown) | u32 mode[N] | u32 child_count[N]
 *   u32 name_units[N] (UTF-16 code units of each name)
 *   u32 path_units[N] (0: the path is the base followed by the name; else the units of the path given in full)
 *   u8 flags[N] (1 folder, 2 link, 4 hidden, 8 mode known, 16 child count known, 32 incomplete upload)
 *   the base, the names one after another, the paths given in full one after another (UTF-8)
 */
export interface ListingUpdate extends ListingHead {
  entries: FileMeta[];
}

export interface ListingReply {
  tab: TabState;
  updates: number;
  streamed: boolean;
}

export interface OpenedFolder {
  path: string;
  select: string[];
}

export interface OperationProgress {
  id: string;
  label: string;
  total: number;
  done: number;
  current: string;
  finished: boolean;
  queued: boolean;
  paused: boolean;
  processed: number;
  skipped: number;
  failed: number;
  items: number;
  source_locations: string[];
  destination: string | null;
}

export interface SearchProgress {
  tab_id: string;
  op_id: string;
  hits: unknown[];
  status: string;
  [other: string]: unknown;
}

/** A drop of files from another program onto the window. */
export interface FileDrop {
  paths: string[];
  position: { x: number; y: number };
  /** Why a drop gave no path: only present when `paths` is empty. */
  reason?: "no local file" | "not only local files" | "unreadable path";
}

export interface Sidebar {
  places: { kind: string; name: string; path: string }[];
  volumes: {
    name: string;
    path: string;
    kind: string;
    removable: boolean;
    total?: number;
    free: number;
  }[];
  devices: unknown[];
  capabilities: Record<string, Capabilities>;
  can_unmount: boolean;
  can_restore_trash: boolean;
}

export interface Keymaps {
  schemaVersion?: number;
  bindings?: Record<string, string[]>;
  vim?: Record<string, string[]>;
}

export interface LoadedConfig {
  directory: string;
  settings: Record<string, unknown>;
  keymaps: Keymaps;
}

export interface WorkspaceTheme {
  palette: string;
  style: string;
}

export interface WorkspaceRecord {
  id: string;
  name: string;
  icon: string;
  color: string;
  theme: WorkspaceTheme;
  settings: Record<string, unknown>;
  layout: { panes: unknown; view: Record<string, unknown> };
  startup: unknown;
}

export interface WorkspaceOverview {
  workspaces: WorkspaceRecord[];
  active: string | null;
  view: Record<string, unknown>;
  elsewhere: string[];
  machine: string;
  machineDefault: string | null;
  errors: string[];
}

export interface SavedTerminals {
  terminals: { name: string; named: boolean; folder: string; scrollback?: string }[];
  active: number;
  shown: boolean;
  next_number: number;
}

export type TerminalSnapshot = Record<string, SavedTerminals> | null;

export interface DiskUsage {
  free: number;
  total: number;
}

/** An application that can open the entries, as the back end lists them. */
export interface OpenWithApp {
  id: string;
  name: string;
  /** The path of a cached icon image. */
  icon: string | null;
  recommended: boolean;
  default: boolean;
}
