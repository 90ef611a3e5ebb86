// One function per back-end command: the command's name in camelCase, its arguments positional, sent as
// one object under camelCase keys. Answers keep the back end's snake_case keys.

import type { CommandName } from "./commandNames";
import { invoke, makeChannel } from "./ipc";
import { paneCommand, panesCommand, runListing, type SnapshotCallback } from "./listing";
import { ThumbnailQueue } from "./thumbnails";
import type {
  Capabilities,
  ClipboardReply,
  DiskUsage,
  FileMeta,
  Keymaps,
  LoadedConfig,
  OpenedFolder,
  OperationOutcome,
  PaneId,
  PaneState,
  Sidebar,
  StateDelta,
  TabState,
  TerminalSnapshot,
  UiState,
  WorkspaceOverview,
  WorkspaceRecord,
} from "./types";

type Args = Record<string, unknown>;

function call<T = unknown>(command: CommandName, args?: Args): Promise<T> {
  return invoke<T>(command, args);
}

export const EXPECTED_OBJECT = "Expected a JSON object from the backend";
export const EXPECTED_SHORTCUTS = "Expected shortcut arrays from the backend";
export const EXPECTED_BINARY = "Expected binary preview data from the backend";

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The shortcut check of keymaps answers. */
export function checkKeymaps(value: unknown): Keymaps {
  if (!isPlainObject(value)) throw new Error(EXPECTED_OBJECT);
  for (const group of ["bindings", "vim"]) {
    if (!(group in value)) continue;
    const members = value[group];
    if (!isPlainObject(members)) throw new Error(EXPECTED_SHORTCUTS);
    for (const chords of Object.values(members)) {
      if (!Array.isArray(chords) || !chords.every((chord) => typeof chord === "string")) {
        throw new Error(EXPECTED_SHORTCUTS);
      }
    }
  }
  return value as Keymaps;
}

// Application core

export async function loadConfig(legacyPrefs: unknown): Promise<LoadedConfig> {
  const answer = await call<LoadedConfig>("load_config", { legacyPrefs });
  if (!isPlainObject(answer) || !isPlainObject(answer.settings)) throw new Error(EXPECTED_OBJECT);
  checkKeymaps(answer.keymaps);
  return answer;
}
export const saveSettings = (patch: Args) => call<null>("save_settings", { patch });
export async function saveKeymaps(patch: Keymaps): Promise<Keymaps> {
  return checkKeymaps(await call("save_keymaps", { patch }));
}
export const locationCapabilities = (path: string) => call<Capabilities>("location_capabilities", { path });
export const cancelOperation = (opId: string) => call("cancel_operation", { opId });
export const pauseOperation = (opId: string, paused: boolean) => call("pause_operation", { opId, paused });
export const operationHistory = () => call<unknown[]>("operation_history");
export const stopSearch = (tabId: string) => call("stop_search", { tabId });

// Locations

export const resolveLocation = (basePath: string, input: string) =>
  call<string>("resolve_location", { basePath, input });
/** A typed FTP or WebDAV server address as the back end reads it; null when the text is no such address. */
export const readServerAddress = (text: string) => call<unknown>("read_server_address", { text });
export const completePath = (basePath: string, query: string, showHidden: boolean) =>
  call<{ path: string; value: string }[]>("complete_path", { basePath, query, showHidden });

// Navigation, panes and tabs

export const canBrowse = (path: string) => call<boolean>("can_browse", { path });
export const loadTab = (tabId: string, onSnapshot?: SnapshotCallback) =>
  runListing("load_tab", { tabId }, onSnapshot);
export const changeDir = (paneId: PaneId, tabId: string, newPath: string, onSnapshot?: SnapshotCallback) =>
  runListing("change_dir", { paneId, tabId, newPath }, onSnapshot);
export const goHistory = (paneId: PaneId, tabId: string, forward: boolean, onSnapshot?: SnapshotCallback) =>
  runListing("go_history", { paneId, tabId, forward }, onSnapshot);
export const newTab = (paneId: PaneId, path: string) => paneCommand("new_tab", { paneId, path });
export const prepareRemoteLocation = (paneId: PaneId, tabId: string | null, path: string) =>
  paneCommand("prepare_remote_location", { paneId, tabId, path });
export const cancelNavigation = (tabId: string, path: string, requestId: string) =>
  call<TabState>("cancel_navigation", { tabId, path, requestId });
export const connectRemoteLocation = (
  paneId: PaneId,
  tabId: string,
  path: string,
  requestId: string,
  onSnapshot?: SnapshotCallback,
) => runListing("connect_remote_location", { paneId, tabId, path, requestId }, onSnapshot);
export const closeTab = (paneId: PaneId, tabId: string) => paneCommand("close_tab", { paneId, tabId });
export const setActiveTab = (paneId: PaneId, tabId: string) =>
  call<{ id: PaneId; revision: number; active_tab_id: string }>("set_active_tab", { paneId, tabId });
export const reorderTab = (paneId: PaneId, tabId: string, index: number) =>
  paneCommand("reorder_tab", { paneId, tabId, index });
export const moveTab = (paneId: PaneId, tabId: string, index: number | null = null) =>
  panesCommand("move_tab", { paneId, tabId, index }) as Promise<[PaneState, PaneState]>;
export const setActivePane = (paneId: PaneId) => call("set_active_pane", { paneId });
export const refreshAll = () => call<UiState>("refresh_all");
export const refreshDirs = (dirs: string[]) => call<UiState | StateDelta>("refresh_dirs", { dirs });
export const tabListing = (tabId: string) => call<TabState>("tab_listing", { tabId });
export const reopenTab = (paneId: PaneId) => paneCommand("reopen_tab", { paneId });
export const listDirs = (path: string) => call<FileMeta[]>("list_dirs", { path });
export const listEntries = (path: string) => call<FileMeta[]>("list_entries", { path });

// Operations and transfers

/** `gone`: the one sentence that says which items of the step were no longer there to take back; they left the step. */
export const undo = () =>
  call<{ state: UiState | StateDelta; label: string; errors: string[]; gone?: string; undone?: number }>("undo");
export const markClipboard = (paneId: PaneId, tabId: string, operation: "copy" | "cut", fileNames: string[]) =>
  call<ClipboardReply>("mark_clipboard", { paneId, tabId, operation, fileNames });
export const retryOperation = (id: string, opId: string) =>
  call<OperationOutcome>("retry_operation", { id, opId });
export const pasteConflicts = (paneId: PaneId, tabId: string, into: string | null) =>
  call("paste_conflicts", { paneId, tabId, into });
export const pasteClipboard = (paneId: PaneId, tabId: string, into: string | null, policy: unknown, opId: string) =>
  call<OperationOutcome>("paste_clipboard", { paneId, tabId, into, policy, opId });
export const transferConflicts = (
  paneId: PaneId,
  tabId: string,
  fileNames: string[],
  destPath: string,
  operation: "copy" | "cut",
) => call("transfer_conflicts", { paneId, tabId, fileNames, destPath, operation });
export const duplicateItems = (paneId: PaneId, tabId: string, fileNames: string[], opId: string) =>
  call<OperationOutcome>("duplicate_items", { paneId, tabId, fileNames, opId });
export const transferItems = (
  paneId: PaneId,
  tabId: string,
  fileNames: string[],
  destPath: string,
  operation: "copy" | "cut",
  policy: unknown,
  opId: string,
) => call<OperationOutcome>("transfer_items", { paneId, tabId, fileNames, destPath, operation, policy, opId });
export const sameVolume = (sourceDir: string, destPath: string) =>
  call<boolean>("same_volume", { sourceDir, destPath });
export const exportNativeClipboard = (
  paneId: PaneId,
  tabId: string,
  fileNames: string[],
  operation: "copy" | "cut",
) => call("export_native_clipboard", { paneId, tabId, fileNames, operation });
export const importNativeClipboard = () => call<ClipboardReply | null>("import_native_clipboard");
export const externalConflicts = (paths: string[], destination: string) =>
  call("external_conflicts", { paths, destination });
export const externalTransfer = (paths: string[], destination: string, policy: unknown, opId: string) =>
  call<OperationOutcome>("external_transfer", { paths, destination, policy, opId });

// File commands

export const createDirectory = (paneId: PaneId, tabId: string, folderName: string) =>
  call<OperationOutcome>("create_directory", { paneId, tabId, folderName });
export const createFolderPath = (paneId: PaneId, tabId: string, placeholder: string, folderPath: string) =>
  call<{ outcome: OperationOutcome; folder: string | null; name: string | null }>("create_folder_path", {
    paneId,
    tabId,
    placeholder,
    folderPath,
  });
export const createFile = (paneId: PaneId, tabId: string, fileName: string, template: string | null) =>
  call<OperationOutcome>("create_file", { paneId, tabId, fileName, template });
export const templates = () => call<FileMeta[]>("templates");
export const makeLinks = (paneId: PaneId, tabId: string, fileNames: string[]) =>
  call<OperationOutcome>("make_links", { paneId, tabId, fileNames });
export const deleteItems = (paneId: PaneId, tabId: string, fileNames: string[]) =>
  call<OperationOutcome>("delete_items", { paneId, tabId, fileNames });
export const trashItems = (paneId: PaneId, tabId: string, fileNames: string[]) =>
  call<OperationOutcome>("trash_items", { paneId, tabId, fileNames });
export const trashPaths = (paths: string[]) => call<OperationOutcome>("trash_paths", { paths });
/** Without `conflict`, a name taken where an item goes back refuses the whole restore (kind already_exists). */
export const restoreItems = (paneId: PaneId, tabId: string, fileNames: string[], conflict?: "skip" | "keep_both") =>
  call<OperationOutcome>("restore_items", conflict ? { paneId, tabId, fileNames, conflict } : { paneId, tabId, fileNames });
export const emptyTrash = () => call<StateDelta>("empty_trash");
export const measure = (paneId: PaneId, tabId: string, fileNames: string[], opId: string) =>
  call("measure", { paneId, tabId, fileNames, opId });
export const folderSize = (path: string, opId: string) => call("folder_size", { path, opId });
export const properties = (paneId: PaneId, tabId: string, fileNames: string[]) =>
  call("properties", { paneId, tabId, fileNames });
export const setPermissions = (paneId: PaneId, tabId: string, fileName: string, mode: number) =>
  call<OperationOutcome>("set_permissions", { paneId, tabId, fileName, mode });
export const renamePreview = (paneId: PaneId, tabId: string, fileNames: string[], newNames: string[]) =>
  call("rename_preview", { paneId, tabId, fileNames, newNames });
export const renameBatch = (id: string) => call<OperationOutcome>("rename_batch", { id });
export const renameItem = (paneId: PaneId, tabId: string, fileName: string, newName: string) =>
  call<OperationOutcome>("rename_item", { paneId, tabId, fileName, newName });

// Archives

export const createArchive = (
  paneId: PaneId,
  tabId: string,
  fileNames: string[],
  name: string,
  format: string,
  policy: string,
  password: string | null,
  opId: string,
) => call<OperationOutcome>("create_archive", { paneId, tabId, fileNames, name, format, policy, password, opId });
export const compressFolders = (
  paneId: PaneId,
  tabId: string,
  fileNames: string[],
  format: string,
  password: string | null,
  opId: string,
) => call<OperationOutcome>("compress_folders", { paneId, tabId, fileNames, format, password, opId });
export const extractArchives = (
  paneId: PaneId,
  tabId: string,
  fileNames: string[],
  mode: "here" | "folder",
  destination: string | null,
  opId: string,
) => call<OperationOutcome>("extract_archives", { paneId, tabId, fileNames, mode, destination, opId });

// Desktop integration

export const openItems = (paneId: PaneId, tabId: string, fileNames: string[]) =>
  call("open_items", { paneId, tabId, fileNames });
export const windowsShell = (
  paneId: PaneId,
  tabId: string,
  fileNames: string[],
  action: string,
  destination: string | null = null,
) => call<UiState>("windows_shell", { paneId, tabId, fileNames, action, destination });
export const nativeDrag = (paneId: PaneId, tabId: string, fileNames: string[]) =>
  call<UiState | StateDelta>("native_drag", { paneId, tabId, fileNames });
export const windowsFileInfo = (path: string, iconSize: number) =>
  call("windows_file_info", { path, iconSize });
export const windowsConnectNetwork = (address: string, drive: string | null) =>
  call<string>("windows_connect_network", { address, drive });
export const windowsIntegration = (action: string) => call("windows_integration", { action });
export const macFileViewer = (action: string) => call("mac_file_viewer", { action });
export const openPath = (path: string) => call("open_path", { path });
export const openDownloadPage = () => call("open_download_page");
export const cpuArch = () => call<string>("cpu_arch");
export const directoryShortcut = (path: string) => call<string | null>("directory_shortcut", { path });
export const openWithApps = (paneId: PaneId, tabId: string, fileNames: string[]) =>
  call("open_with_apps", { paneId, tabId, fileNames });
export const openWith = (
  paneId: PaneId,
  tabId: string,
  fileNames: string[],
  appId: string,
  makeDefault: boolean,
  remember = false,
) => call("open_with", { paneId, tabId, fileNames, appId, makeDefault, remember });
export const openTerminal = (paneId: PaneId, tabId: string, fileName: string | null) =>
  call("open_terminal", { paneId, tabId, fileName });
export const readClipboardText = () => call<string>("read_clipboard_text");
export const writeClipboardText = (text: string) => call("write_clipboard_text", { text });

// Sidebar, volumes and devices

export const sidebar = () => call<Sidebar>("sidebar");
export const unmount = (path: string, eject = false) => call<UiState>("unmount", { path, eject });
export const reconnectDevice = (path: string) => call<UiState | StateDelta>("reconnect_device", { path });
export const diskUsage = (paneId: PaneId, tabId: string) => call<DiskUsage>("disk_usage", { paneId, tabId });

// SFTP

export const getSshConfigs = () => call<unknown[]>("get_ssh_configs");
export const testSshConnection = (host: string) => call("test_ssh_connection", { host });
export const disconnectSsh = (host: string) => call("disconnect_ssh", { host });

// Server connections

export const s3Details = (target: string) => call("s3_details", { target });
export const s3Save = (connection: unknown, secretKey: string | null, sessionToken: string | null) =>
  call("s3_save", { connection, secretKey, sessionToken });
export const s3Test = (connection: unknown, secretKey: string | null, sessionToken: string | null) =>
  call("s3_test", { connection, secretKey, sessionToken });
export const s3Forget = (target: string) => call("s3_forget", { target });
export const webdavDetails = (target: string) => call("webdav_details", { target });
export const webdavSave = (endpoint: string, username: string, password: string | null) =>
  call("webdav_save", { endpoint, username, password });
export const webdavTest = (endpoint: string, username: string, password: string | null) =>
  call("webdav_test", { endpoint, username, password });
export const webdavForget = (target: string) => call("webdav_forget", { target });
export const ftpDetails = (target: string) => call("ftp_details", { target });
export const ftpSave = (connection: unknown, password: string | null) => call("ftp_save", { connection, password });
export const ftpTest = (connection: unknown, password: string | null) => call("ftp_test", { connection, password });
export const ftpForget = (target: string) => call("ftp_forget", { target });

// Google Drive

export const googleDriveAvailable = () =>
  call<{ available: boolean; client_file: string | null }>("google_drive_available");
export const googleDriveSignIn = () => call<{ account: string }>("google_drive_sign_in");
export const googleDriveCancelSignIn = () => call("google_drive_cancel_sign_in");
export const googleDriveSignOut = (account: string) => call("google_drive_sign_out", { account });

// Search

export const searchStream = (paneId: PaneId, tabId: string, query: unknown, opId: string, fresh = false) =>
  call("search_stream", { paneId, tabId, query, opId, fresh });
export const buildSearchIndex = (paneId: PaneId, tabId: string, root: string, opId: string) =>
  call<number>("build_search_index", { paneId, tabId, root, opId });

// Library, tags and jumps

export const loadTags = (path: string) => call<Record<string, string[]>>("load_tags", { path });
export const listAllTags = () => call<[string, number][]>("list_all_tags");
export const tagItems = (paneId: PaneId, tabId: string, fileNames: string[], tags: string[]) =>
  call<Record<string, string[]>>("tag_items", { paneId, tabId, fileNames, tags });
export const loadLibrary = () => call("load_library");
export const saveLibraryItem = (
  kind: "query" | "collection",
  name: string,
  paneId: PaneId,
  tabId: string,
  fileNames: string[] = [],
  query: unknown = null,
  remove = false,
) => call("save_library_item", { kind, name, query, paneId, tabId, fileNames, remove });
export const openCollection = (name: string, paneId: PaneId, tabId: string) =>
  call("open_collection", { name, paneId, tabId });
export const jumpQuery = (query: string, near: string) => call("jump_query", { query, near });
export const jumpRemove = (path: string) => call("jump_remove", { path });
export const jumpClear = () => call("jump_clear");

// Workspaces and session

export const initState = () => call<UiState>("init_state");
export const saveSession = (terminals: TerminalSnapshot) => call("save_session", { terminals });
export const takeRestoredTerminals = () => call<TerminalSnapshot>("take_restored_terminals");
export const loadWorkspaces = () => call<WorkspaceOverview>("load_workspaces");
export const createWorkspace = (draft: unknown, captureTabs: boolean) =>
  call<WorkspaceRecord>("create_workspace", { draft, captureTabs });
export const updateWorkspace = (id: string, patch: Args) => call<WorkspaceRecord>("update_workspace", { id, patch });
export const captureWorkspace = (id: string, view: Args) =>
  call<WorkspaceRecord>("capture_workspace", { id, view });
export const deleteWorkspace = (id: string) => call<WorkspaceOverview>("delete_workspace", { id });
export const reorderWorkspaces = (order: string[]) => call<WorkspaceOverview>("reorder_workspaces", { order });
export const setDefaultWorkspace = (id: string | null) =>
  call<WorkspaceOverview>("set_default_workspace", { id });
export const saveWorkspaceView = (patch: Args) => call("save_workspace_view", { patch });
export const openWindow = (path: string) => call("open_window", { path });
export const launchedWithFolder = () => call<boolean>("launched_with_folder");
export const takeOpenedFolders = () => call<OpenedFolder[]>("take_opened_folders");
export const openedByPlovik = () => call<boolean>("opened_by_plovik");
export const openWorkspaceWindow = (id: string) => call("open_workspace_window", { id });
export const switchWorkspace = (id: string | null, reset = false, terminals: TerminalSnapshot = null) =>
  call<{ state: UiState; overview: WorkspaceOverview }>("switch_workspace", { id, reset, terminals });

// Previews and thumbnails

export const previewText = (path: string, opId: string) =>
  call<{ text: string; truncated: boolean; revision: string | null; reason?: string | null }>("preview_text", { path, opId });
export const saveText = (path: string, text: string, revision: string) =>
  call<{ outcome: OperationOutcome; revision: string }>("save_text", { path, text, revision });
export async function previewBytes(path: string, opId: string, page: number | null = null): Promise<ArrayBuffer> {
  const answer = await call("preview_bytes", { path, page, opId });
  if (!(answer instanceof ArrayBuffer)) throw new Error(EXPECTED_BINARY);
  return answer;
}

const loadThumbnail = (path: string, opId: string) => call<string>("thumbnail", { path, opId });
const localThumbnails = new ThumbnailQueue(loadThumbnail, cancelOperation);
const otherThumbnails = new ThumbnailQueue(loadThumbnail, cancelOperation);

/** Resolves to the path of the cached thumbnail file. */
export function thumbnail(path: string, signal: AbortSignal, urgent = false): Promise<string> {
  const queue = path.startsWith("local://") ? localThumbnails : otherThumbnails;
  return queue.request(path, signal, urgent);
}

export function holdThumbnails(): void {
  localThumbnails.hold(150);
  otherThumbnails.hold(150);
}

// Image and PDF reduction

export interface ReductionOptions {
  maxSide: number | null;
  quality: number;
  toJpeg: boolean;
}
export const estimateImages = (paneId: PaneId, tabId: string, fileNames: string[], options: ReductionOptions) =>
  call("estimate_images", { paneId, tabId, fileNames, ...pickReduction(options) });
export const reduceImages = (
  paneId: PaneId,
  tabId: string,
  fileNames: string[],
  options: ReductionOptions,
  opId: string,
) => call("reduce_images", { paneId, tabId, fileNames, ...pickReduction(options), opId });
function pickReduction({ maxSide, quality, toJpeg }: ReductionOptions) {
  return { maxSide, quality, toJpeg };
}
export const reducePdfs = (paneId: PaneId, tabId: string, fileNames: string[], quality: string, opId: string) =>
  call("reduce_pdfs", { paneId, tabId, fileNames, quality, opId });

// Terminal

/** Starts a session; output arrives as bytes, and `onEnd` runs once the shell has ended. */
export function terminalOpen(
  id: number,
  path: string,
  cols: number,
  rows: number,
  onBytes: (bytes: Uint8Array) => void,
  onEnd: () => void,
): Promise<unknown> {
  const onOutput = makeChannel<ArrayBuffer | null>((message) => {
    if (message === null) onEnd();
    else onBytes(new Uint8Array(message));
  });
  return call("terminal_open", { id, path, cols, rows, onOutput });
}
export const terminalWrite = (id: number, data: string) => call("terminal_write", { id, data });
export const terminalResize = (id: number, cols: number, rows: number) =>
  call("terminal_resize", { id, cols, rows });
export const terminalAck = (id: number, bytes: number) => call("terminal_ack", { id, bytes });
export const terminalBusy = (id: number) => call<boolean>("terminal_busy", { id });
export const terminalFolder = (id: number) => call<string | null>("terminal_folder", { id });
export const terminalPaths = (paths: string[]) => call<(boolean | null)[]>("terminal_paths", { paths });
export const terminalClose = (id: number) => call("terminal_close", { id });

// Folder analysis and comparison

export const folderReport = (paneId: PaneId, tabId: string, opId: string) =>
  call("folder_report", { paneId, tabId, opId });
export function folderUsage(path: string, opId: string, onProgress: (progress: unknown) => void): Promise<unknown> {
  return call("folder_usage", { path, opId, onProgress: makeChannel(onProgress) });
}
export const compareFolders = (source: string, destination: string, verify: boolean, opId: string) =>
  call("compare_folders", { source, destination, verify, opId });
export const applyComparison = (id: string, selected: number[], opId: string) =>
  call<OperationOutcome>("apply_comparison", { id, selected, opId });
