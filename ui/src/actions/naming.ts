// The routines that name, rename, move to the Trash, delete and empty with the window's dialogs: new
// folders and documents named in place (a new folder's name with slashes makes nested folders), the commit
// of an in-place rename, and the trash, delete and empty-trash confirmations.

import * as commands from "../bridge/commands";
import { failureOf } from "../bridge/ipc";
import { showFailure } from "../bridge/notice";
import type { FileMeta, OperationOutcome, PaneId, TabState } from "../bridge/types";
import type { ViewEntry } from "../listing/order";
import { entryId, selectPattern } from "../selection/controller";
import type { ViewStore } from "../selection/store";
import type { AppStore } from "../store/store";
import { focusFileList, focusFileListAfter, markFocus } from "../tabs/focus";
import type { TabNavigator } from "../tabs/navigator";
import type { Dialogs } from "../dialogs/store";
import { entriesText } from "./texts";
import { captureTyping, handTypedName } from "./typedAhead";
import type { ActionContext } from "./types";
import { runUndo, showUndoNotice } from "./undo";

export const NAME_WITH_SLASH = "A name cannot contain “/”";
export const UNTITLED_FOLDER = "Untitled Folder";
export const UNTITLED_DOCUMENT = "Untitled Document";

export interface NamingDeps {
  app: AppStore;
  views: ViewStore;
  navigator: TabNavigator;
  dialogs: Dialogs;
  /** The preference `confirmTrash`. */
  confirmTrash(): boolean;
}

/** The base with the extension, else with " 2", " 3", … before the extension: the first name not taken. */
export function nextFreeName(base: string, extension: string, taken: Iterable<string>): string {
  const names = new Set(taken);
  let candidate = `${base}${extension}`;
  for (let number = 2; names.has(candidate); number++) candidate = `${base} ${number}${extension}`;
  return candidate;
}

/** A template's name split at its last dot after the first character: "Report.docx" gives "Report", ".docx". */
export function templateParts(name: string): { base: string; extension: string } {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? { base: name.slice(0, dot), extension: name.slice(dot) } : { base: name, extension: "" };
}

/** Starts renaming an entry in place; it becomes the only selected entry. */
export function startRenaming(views: ViewStore, tabId: string, entry: ViewEntry, newFolder = false): void {
  views.setSelection(tabId, { selected: [entryId(entry)], cursor: entryId(entry) });
  views.setRenaming(tabId, entry.name, newFolder);
}

/** Shows a just-created entry unfiltered and renames it in place. */
function renameCreated(views: ViewStore, tabId: string, name: string, newFolder: boolean): void {
  views.clearFilter(tabId);
  views.setQuick(tabId, null);
  views.setSelection(tabId, { selected: [name], cursor: name });
  views.setRenaming(tabId, name, newFolder);
}

export const NEW_FOLDER_TITLE = "New Folder";

/**
 * Creates a folder in the tab's folder. Where the location renames, it is made as the next free
 * "Untitled Folder" and named in place; a name typed and confirmed before the creation answered is then
 * applied as its rename, and one typed without confirming opens the field with it. Where the location
 * cannot rename, the name is asked for first and the folder is made with it.
 */
export async function newFolder(deps: NamingDeps, paneId: PaneId, tab: TabState): Promise<void> {
  if (!tab.capabilities.write) return;
  const name = nextFreeName(UNTITLED_FOLDER, "", tab.files.map((file) => file.name));
  if (tab.capabilities.rename === false) {
    deps.dialogs.prompt({
      title: NEW_FOLDER_TITLE,
      label: "Folder name",
      initial: name,
      confirmLabel: "Create",
      onSubmit: (typed) => void createNamedFolder(deps, paneId, tab, typed),
    });
    return;
  }
  const typing = captureTyping();
  let outcome;
  try {
    outcome = await commands.createDirectory(paneId, tab.id, name);
  } catch (error) {
    typing.stop();
    showFailure(error);
    return;
  }
  const typed = typing.stop();
  deps.app.applyOutcome(outcome, tab.id, tab.current_path);
  renameCreated(deps.views, tab.id, name, true);
  if (typed.committed) {
    const entry: ViewEntry = { name, path: "", is_dir: true, is_symlink: false, hidden: false, size: 0, modified: null, mode: null, child_count: null };
    await finishRename(deps, { paneId, tab, entry, typed: typed.text.trim() });
  } else if (typed.text !== "") {
    handTypedName(typed.text);
  }
}

/** Makes one folder under the name the user gave, refusing a name with "/" as an in-place rename does. */
async function createNamedFolder(deps: NamingDeps, paneId: PaneId, tab: TabState, typed: string): Promise<void> {
  const mark = markFocus();
  if (typed.includes("/")) {
    showFailure(NAME_WITH_SLASH);
    return;
  }
  try {
    const outcome = await commands.createDirectory(paneId, tab.id, typed);
    deps.app.applyOutcome(outcome, tab.id, tab.current_path);
    deps.views.clearFilter(tab.id);
    deps.views.setQuick(tab.id, null);
    deps.views.setSelection(tab.id, { selected: [typed], cursor: typed });
  } catch (error) {
    showFailure(error);
  }
  focusFileListAfter(paneId, mark);
}

export async function newDocument(deps: NamingDeps, paneId: PaneId, tab: TabState, template: FileMeta | null): Promise<void> {
  if (!tab.capabilities.write) return;
  const { base, extension } = template ? templateParts(template.name) : { base: UNTITLED_DOCUMENT, extension: "" };
  const name = nextFreeName(base, extension, tab.files.map((file) => file.name));
  try {
    const outcome = await commands.createFile(paneId, tab.id, name, template?.path ?? null);
    deps.app.applyOutcome(outcome, tab.id, tab.current_path);
    renameCreated(deps.views, tab.id, name, false);
  } catch (error) {
    showFailure(error);
  }
}

/** The in-place rename last refused for a taken name, whose field opened again with the typed name. */
let refusedRename: { tabId: string; name: string; typed: string } | null = null;

export interface RenameEnding {
  paneId: PaneId;
  tab: TabState;
  entry: ViewEntry;
  /** The typed name; null when the field was cancelled. */
  typed: string | null;
  /** The entry the rename moves on to (Tab or Shift+Tab), when listed. */
  next?: ViewEntry;
}

/**
 * Ends an in-place rename: a just-created folder named with "/" becomes nested folders; otherwise
 * renaming moves on to the next entry or ends, and a typed name is committed through the back end.
 */
export async function finishRename(deps: Pick<NamingDeps, "app" | "views" | "navigator">, ending: RenameEnding): Promise<void> {
  const { paneId, tab, entry, typed, next } = ending;
  const { app, views, navigator } = deps;
  const held = views.tabView(tab.id);
  const justCreated = held.renamingNewFolder && held.renaming === entry.name && entry.is_dir;
  const mark = markFocus();
  if (typed !== null && justCreated && typed.includes("/")) {
    views.setRenaming(tab.id, null);
    try {
      const answer = await commands.createFolderPath(paneId, tab.id, entry.name, typed);
      app.applyOutcome(answer.outcome, tab.id, tab.current_path);
      if (answer.folder !== null) await navigator.navigate(paneId, tab.id, answer.folder, answer.name);
    } catch (error) {
      showFailure(error);
    }
    focusFileListAfter(paneId, mark);
    return;
  }
  if (typed !== null && !tab.capabilities.write) {
    views.setRenaming(tab.id, null);
    focusFileList(paneId);
    return;
  }
  const movesOn = next !== undefined && next.reference === undefined && tab.files.some((file) => file.name === next.name);
  if (movesOn) startRenaming(views, tab.id, next);
  else views.setRenaming(tab.id, null);
  if (typed === null) {
    if (!movesOn) focusFileList(paneId);
    return;
  }
  if (typed.includes("/")) {
    showFailure(NAME_WITH_SLASH);
    return;
  }
  // The field opened again after a taken name ends with that same name (it lost the focus, or Enter was
  // pressed on it unchanged): the name was refused a moment ago and is not asked for again, so a field that
  // keeps losing the focus can never ask and reopen without end.
  const refusedBefore = refusedRename;
  refusedRename = null;
  if (refusedBefore !== null && refusedBefore.tabId === tab.id && refusedBefore.name === entry.name && refusedBefore.typed === typed) {
    if (!movesOn) focusFileListAfter(paneId, mark);
    return;
  }
  try {
    const outcome = await commands.renameItem(paneId, tab.id, entryId(entry), typed);
    app.applyOutcome(outcome, movesOn ? undefined : tab.id, tab.current_path);
  } catch (error) {
    showFailure(error);
    // A name that is taken opens the field again with what was typed, so the person changes it rather
    // than typing it anew; the field the rename moved on to stays the one open.
    if (!movesOn && entry.reference === undefined && failureOf(error).kind === "already_exists" && tab.files.some((file) => file.name === entry.name)) {
      refusedRename = { tabId: tab.id, name: entry.name, typed };
      handTypedName(typed);
      startRenaming(views, tab.id, entry);
      return;
    }
  }
  if (!movesOn) focusFileListAfter(paneId, mark);
}

/** Renames one entry: a search result through the prompt, any other entry in place. */
export function renameEntry(deps: NamingDeps, paneId: PaneId, tab: TabState, entry: ViewEntry): void {
  if (entry.reference === undefined) {
    startRenaming(deps.views, tab.id, entry);
    return;
  }
  deps.dialogs.prompt({
    title: "Rename",
    label: "New name",
    initial: entry.name,
    confirmLabel: "Rename",
    onSubmit: (text) => {
      if (text !== entry.name) void finishRename(deps, { paneId, tab, entry, typed: text });
    },
  });
}

/** True when a trash of `count` items moved none because none of them has a usable trash on its volume. */
export function noTrashForAny(outcome: OperationOutcome, count: number): boolean {
  const kinds = outcome.error_kinds ?? [];
  return count > 0 && outcome.errors.length === count && kinds.length === count && kinds.every((kind) => kind === "unsupported");
}

/**
 * Moves the context's entries to the Trash, asking first when `confirmTrash` is on. Where their volume has
 * no usable trash, the question offers to delete them for good instead.
 */
export async function trashEntries(deps: NamingDeps, context: ActionContext): Promise<void> {
  const { paneId, tab, files, trashName } = context;
  if (files.length === 0 || !tab.capabilities.trash || context.inTrash) return;
  const entries = entriesText(files);
  if (deps.confirmTrash()) {
    const confirmed = await deps.dialogs.ask({
      title: `Move to ${trashName}?`,
      message: `Move ${entries} to the ${trashName}?`,
      confirmLabel: `Move to ${trashName}`,
      danger: false,
    });
    if (!confirmed) return;
  }
  const mark = markFocus();
  try {
    const outcome = await commands.trashItems(paneId, tab.id, files.map(entryId));
    if (noTrashForAny(outcome, files.length)) {
      // Nothing was moved: the volume has no trash folder that can be used. The same question offers the
      // permanent delete, so the user is not left with a failure and no way on.
      deps.app.applyOutcome({ ...outcome, errors: [], error_kinds: [] }, tab.id, tab.current_path);
      const forGood = await deps.dialogs.ask({
        title: "Delete permanently?",
        message: `This volume has no ${trashName}. ${entriesText(files, "selected item")} will be deleted immediately. This cannot be undone.`,
        confirmLabel: "Delete for good",
        danger: true,
      });
      if (forGood) deps.app.applyOutcome(await commands.deleteItems(paneId, tab.id, files.map(entryId)), tab.id, tab.current_path);
      focusFileListAfter(paneId, mark);
      return;
    }
    deps.app.applyOutcome(outcome, tab.id, tab.current_path);
    deps.views.setSelection(tab.id, { selected: [], cursor: deps.views.tabView(tab.id).selection.cursor });
    if (outcome.errors.length === 0) {
      const undoable = tab.capabilities.restore_trash && (deps.app.state?.undo_label ?? null) !== null;
      showUndoNotice(`${entries} moved to the ${trashName}`, undoable ? () => void runUndo(deps.app) : null);
    }
  } catch (error) {
    showFailure(error);
  }
  focusFileListAfter(paneId, mark);
}

/** Deletes the context's entries for good after the confirmation. */
export async function deleteEntries(deps: NamingDeps, context: ActionContext): Promise<void> {
  const { paneId, tab, files } = context;
  if (files.length === 0 || !tab.capabilities.write) return;
  const confirmed = await deps.dialogs.ask({
    title: "Delete permanently?",
    message: `${entriesText(files, "selected item")} will be deleted immediately. This cannot be undone.`,
    confirmLabel: "Delete",
    danger: true,
  });
  if (!confirmed) return;
  const mark = markFocus();
  try {
    const outcome = await commands.deleteItems(paneId, tab.id, files.map(entryId));
    deps.app.applyOutcome(outcome, tab.id, tab.current_path);
  } catch (error) {
    showFailure(error);
  }
  focusFileListAfter(paneId, mark);
}

/** Empties the Recycle Bin after the confirmation. */
export async function emptyTrash(deps: Pick<NamingDeps, "app" | "dialogs">, trashName: string): Promise<void> {
  const confirmed = await deps.dialogs.ask({
    title: `Empty the ${trashName}?`,
    message: `All items in the ${trashName} will be permanently deleted.`,
    confirmLabel: `Empty ${trashName}`,
    danger: true,
  });
  if (!confirmed) return;
  try {
    deps.app.applySnapshot(await commands.emptyTrash());
  } catch (error) {
    showFailure(error);
  }
}

/** Asks for a pattern and selects the visible entries whose whole names match it. */
export function selectMatching(deps: Pick<NamingDeps, "views" | "dialogs">, paneId: PaneId, tabId: string, visible: () => readonly ViewEntry[]): void {
  deps.dialogs.prompt({
    title: "Select Items Matching",
    label: "Pattern, e.g. *.jpg or IMG_????.png",
    initial: "*",
    confirmLabel: "Select",
    onSubmit: (pattern) => {
      deps.views.setSelection(tabId, selectPattern(visible(), pattern));
      focusFileList(paneId);
    },
  });
}

/** Asks for a name and saves the tab's search under it. */
export function saveSearch(
  deps: Pick<NamingDeps, "dialogs">,
  paneId: PaneId,
  tabId: string,
  searchText: string,
  query: unknown,
): void {
  deps.dialogs.prompt({
    title: "Save search",
    label: "Search name",
    initial: searchText,
    confirmLabel: "Save",
    onSubmit: (name) => {
      commands.saveLibraryItem("query", name, paneId, tabId, [], query, false).catch(showFailure);
    },
  });
}
