// The routines behind the file actions: clipboard marking and paste, copying details and paths as text,
// duplicate, links, sending to the other pane, properties and the selection commands.

import { notifications } from "@mantine/notifications";
import type { CompressRequestOf } from "../archive/useCompress";
import * as commands from "../bridge/commands";
import { displayPath } from "../bridge/location";
import { failureOf } from "../bridge/ipc";
import { showFailure } from "../bridge/notice";
import { operationId } from "../bridge/operationIds";
import type { PaneId, TabState } from "../bridge/types";
import {
  deleteEntries, newDocument, newFolder, renameEntry, selectMatching, trashEntries, type NamingDeps,
} from "./naming";
import type { ViewEntry } from "../listing/order";
import { countText } from "../listing/texts";
import { whereText } from "../preview/inspector/Facts";
import type { QuickViewRequest } from "../preview/QuickView";
import type { ItemProperties } from "../properties/facts";
import type { PropertiesRequest } from "../properties/PropertiesDialog";
import { propertiesRequest } from "../properties/useProperties";
import { entryId, invertSelection, selectAll, selectSameType } from "../selection/controller";
import { allTabs } from "../store/apply";
import { type FocusMark, focusFileListAfter, markFocus } from "../tabs/focus";
import type { ConflictReport, TransferRequest } from "../transfers/review";
import { openEntries } from "./open";
import { writeClipboardText } from "../bridge/clipboard";
import { fileNames } from "./context";
import { isWritable, otherPaneReason, type FileRoutines } from "./fileActions";
import { applyTagGroups, tagGroups } from "./tags";
import type { TagsRequest } from "../tags/TagsDialog";
import type { OpenWithRequest } from "../tags/OpenWithDialog";
import { DETAILS_WHAT, detailsText, entriesText, transferredText } from "./texts";
import type { ActionContext, CopyDetailsFormat } from "./types";

export const CLIPBOARD_NOTICE_MS = 2200;
export const FOLDER_PATH_NOTICE_MS = 1800;
export const TRANSFER_NOTICE_MS = 2500;

export interface RoutineDeps extends NamingDeps {
  /** The transfer review every copy and move starts through. */
  review(request: TransferRequest): Promise<void>;
  /** The paste's name-conflict dialog for a restore onto taken names: Skip, Keep Both, or null when closed. */
  askTakenNames?(names: string[], destination: string): Promise<"skip" | "keep_both" | null>;
  openProperties(request: PropertiesRequest): void;
  /** Opens the quick view on an item of a tab. */
  openQuickView(request: QuickViewRequest): void;
  /** Opens the compress dialog for entries of a tab; absent where the window has none. */
  openCompress?(request: CompressRequestOf): void;
  /** Opens the tags dialog; absent where the window has none. */
  openTags?(request: TagsRequest): void;
  /** Opens the open-with dialog; absent where the window has none. */
  openOpenWith?(request: OpenWithRequest): void;
  /** Opens the batch rename dialog; false when no named entry is listed. */
  openBatchRename(paneId: PaneId, tab: TabState, names: readonly string[]): boolean;
  /** The display text of an action's keys ("" without any). */
  shortcut(id: string): string;
  /** The entries a pane's view shows, in order. */
  visible(paneId: PaneId): readonly ViewEntry[];
}

const notice = (message: string, autoClose: number) => notifications.show({ message, autoClose });
/** The word of F2 on a location that cannot rename (an FTP server: no rename there can be sure not to overwrite). */
export const RENAME_UNAVAILABLE = "Items here cannot be renamed: this location has no rename that never overwrites. Use Copy or Move instead.";
const isLocal = (location: string) => location.startsWith("local://");

export interface Routines extends FileRoutines {
  /** Clipboard marking, answering when the mark and its export are done. */
  markClipboard(context: ActionContext, operation: "copy" | "cut"): Promise<void> | undefined;
  openItems(context: ActionContext, entries: readonly ViewEntry[], mode: "default" | "tab" | "other-pane"): Promise<void>;
  /** The paste routine, answering when the transfer review is done. */
  pasteInto(context: ActionContext): Promise<void>;
  restore(context: ActionContext): Promise<void>;
  clearTags(context: ActionContext): Promise<void>;
  /** Opens the open-with dialog on the context's entries; false where the window has none. */
  openWithOther(context: ActionContext): boolean;
}

/** Where a restore puts the context's one item back, as a person reads it; for several, where they came from. */
async function restoredInto(context: ActionContext): Promise<string> {
  const [first] = context.files;
  if (context.files.length !== 1 || !first) return "the folders they were deleted from";
  const described = (await commands.properties(context.paneId, context.tab.id, [first.name]).catch(() => null)) as ItemProperties | null;
  return whereText(first, context.trashName, described?.location ?? null);
}

export function makeRoutines(deps: RoutineDeps): Routines {
  const { app, views } = deps;
  // The export of the last clipboard mark while it runs: a paste waits for it.
  let pendingExport: Promise<unknown> | null = null;

  const currentTab = (tabId: string) => (app.state ? allTabs(app.state).find((tab) => tab.id === tabId) : undefined);
  // A command gives the focus back to the active list as it answers, unless the user has moved it meanwhile.
  const focusActiveAfter = (mark: FocusMark) => focusFileListAfter(app.state?.active_pane, mark);
  const selectionOf = (context: ActionContext) => views.tabView(context.tab.id).selection;

  const markAndExport = async (context: ActionContext, operation: "copy" | "cut") => {
    const { paneId, tab, files } = context;
    const names = fileNames(files);
    try {
      app.applySnapshot(await commands.markClipboard(paneId, tab.id, operation, names));
    } catch (error) {
      showFailure(error);
      return;
    }
    if (names.length === 0) return;
    const keys = deps.shortcut("paste") || "the Paste action";
    notice(`${entriesText(files)} ${operation === "cut" ? "cut" : "copied"} — paste with ${keys}`, CLIPBOARD_NOTICE_MS);
    if (isLocal(tab.current_path)) await commands.exportNativeClipboard(paneId, tab.id, names, operation).catch(showFailure);
  };

  /** Marks the entries for a paste; a paste waits until the mark and its export to the desktop are done. */
  const mark = (context: ActionContext, operation: "copy" | "cut") => {
    if (context.files.length > 0 && context.deviceOverview) return;
    if (operation === "cut" && !isWritable(context)) return;
    const running = markAndExport(context, operation);
    pendingExport = running;
    void running.finally(() => {
      if (pendingExport === running) pendingExport = null;
    });
    return running;
  };

  const copyDetails = (context: ActionContext, format: CopyDetailsFormat) => {
    if (context.files.length === 0) return;
    // Written before anything is awaited: the web view takes clipboard text only during the key or click.
    const written = writeClipboardText(detailsText(context.files, format));
    const count = context.files.length;
    written.then(() => notice(`Copied ${DETAILS_WHAT[format]} for ${countText(count, "item")}`, CLIPBOARD_NOTICE_MS), showFailure);
  };

  const copyFolderPath = (context: ActionContext) => {
    writeClipboardText(displayPath(context.tab.current_path)).then(() => notice("Copied folder path", FOLDER_PATH_NOTICE_MS), showFailure);
  };

  const duplicate = async (context: ActionContext) => {
    const { paneId, tab, files } = context;
    const mark = markFocus();
    try {
      const outcome = await commands.duplicateItems(paneId, tab.id, fileNames(files), operationId("duplicate"));
      app.applyOutcome(outcome, tab.id, tab.current_path);
      if (outcome.names.length > 0) notice(`Duplicated ${countText(outcome.names.length, "item")}`, CLIPBOARD_NOTICE_MS);
      if (currentTab(tab.id)?.current_path === tab.current_path) focusActiveAfter(mark);
    } catch (error) {
      showFailure(error);
    }
  };

  const makeLinks = async (context: ActionContext) => {
    const { paneId, tab, files } = context;
    try {
      app.applyOutcome(await commands.makeLinks(paneId, tab.id, fileNames(files)), tab.id, tab.current_path);
    } catch (error) {
      showFailure(error);
    }
  };

  const sendToOtherPane = (context: ActionContext, operation: "copy" | "cut") => {
    if (otherPaneReason(context, operation) !== null || context.destination === null) return;
    const { paneId, tab, files } = context;
    const destination = context.destination;
    const names = fileNames(files);
    const destPath = destination.current_path;
    let mark: FocusMark = null;
    return deps.review({
      destination: destPath,
      prefix: "pane-transfer",
      preflight: () => commands.transferConflicts(paneId, tab.id, names, destPath, operation) as Promise<ConflictReport>,
      execute: (policy, opId) => {
        mark = markFocus();
        return commands.transferItems(paneId, tab.id, names, destPath, operation, policy, opId);
      },
      selection: { tabId: destination.id, path: destPath },
      onComplete: (outcome) => {
        const now = currentTab(tab.id);
        if (operation === "cut" && now?.current_path === tab.current_path && files.every((entry) => entry.reference === undefined)) {
          const listed = new Set(now.files.map((file) => file.name));
          const stayed = names.filter((name) => listed.has(name));
          views.setSelection(tab.id, { selected: stayed, cursor: stayed[0] ?? null });
        }
        if (outcome.names.length > 0) notice(transferredText(operation, outcome.names.length, destPath, app.store.getState().sidebar?.places), TRANSFER_NOTICE_MS);
        focusActiveAfter(mark);
      },
    });
  };

  const paste = async (context: ActionContext) => {
    const { paneId, tab, target } = context;
    if (tab.unavailable !== null) return;
    if (target ? context.targetCapabilities?.write === false : !tab.capabilities.write) return;
    if (pendingExport) await pendingExport;
    try {
      const reply = await commands.importNativeClipboard();
      if (reply) {
        app.applySnapshot(reply);
        if (reply.clipboard === null) return;
      }
    } catch (error) {
      showFailure(error);
      return;
    }
    const into = target ? entryId(target) : null;
    let mark: FocusMark = null;
    await deps.review({
      destination: target ? target.path : tab.current_path,
      prefix: "paste",
      preflight: () => commands.pasteConflicts(paneId, tab.id, into) as Promise<ConflictReport>,
      execute: (policy, opId) => {
        mark = markFocus();
        return commands.pasteClipboard(paneId, tab.id, into, policy, opId);
      },
      selection: into === null ? { tabId: tab.id, path: tab.current_path } : undefined,
      onComplete: () => focusActiveAfter(mark),
    });
  };

  const select = (context: ActionContext, change: (entries: readonly ViewEntry[]) => ReturnType<typeof selectAll> | null) => {
    const next = change(deps.visible(context.paneId));
    if (next) views.setSelection(context.tab.id, next);
  };

  const tagsOf = (entry: ViewEntry) => entry.tags ?? app.store.getState().tagLabels[entry.path] ?? [];

  return {
    lacks: (id) => (id === "archive" && !deps.openCompress) || (id === "tags" && !deps.openTags),
    compress: (context) => {
      if (!deps.openCompress) return false;
      deps.openCompress({ paneId: context.paneId, tabId: context.tab.id, files: context.files });
    },
    tags: (context) => {
      if (!deps.openTags) return false;
      const { paneId, tab } = context;
      const entries = context.files.map((entry) => ({ fileName: entryId(entry), tags: tagsOf(entry) }));
      deps.openTags({
        names: context.files.map((entry) => entry.name),
        current: entries.map((entry) => entry.tags),
        onSubmit: (applied, partial) =>
          void applyTagGroups(app, paneId, tab.id, tagGroups(entries, applied, partial)).catch(showFailure),
      });
    },
    batchRename: (context) => deps.openBatchRename(context.paneId, context.tab, fileNames(context.files)),
    rename: (context) => renameEntry(deps, context.paneId, context.tab, context.files[0]),
    refuseRename: () => notice(RENAME_UNAVAILABLE, 5000),
    terminal: (context) => {
      const name = context.target ? entryId(context.target) : null;
      const keys = deps.shortcut("terminalPanel");
      const hint = `The built-in terminal needs no terminal program${keys ? `: ${keys} opens it` : ""}.`;
      commands.openTerminal(context.paneId, context.tab.id, name).catch((error) => showFailure(error, hint));
    },
    preview: (context) => {
      const item = context.target ?? context.cursor;
      if (!item) return false;
      deps.openQuickView({ paneId: context.paneId, tabId: context.tab.id, path: item.path });
    },
    mark: (context, operation) => void mark(context, operation),
    markClipboard: mark,
    duplicate: (context) => void duplicate(context),
    makeLinks: (context) => void makeLinks(context),
    copyDetails,
    copyFolderPath,
    sendToOtherPane: (context, operation) => void sendToOtherPane(context, operation),
    paste: (context) => void paste(context),
    pasteInto: paste,
    newFolder: (context) => void newFolder(deps, context.paneId, context.tab),
    newDocument: (context) => void newDocument(deps, context.paneId, context.tab, null),
    properties: (context) =>
      deps.openProperties(propertiesRequest(context.paneId, context.tab, fileNames(context.files), app.store.getState().sidebar, context.trashName)),
    trash: (context) => void trashEntries(deps, context),
    deleteForever: (context) => void deleteEntries(deps, context),
    selectAll: (context) => select(context, (entries) => selectAll(entries, selectionOf(context))),
    invertSelection: (context) => select(context, (entries) => invertSelection(entries, selectionOf(context))),
    selectPattern: (context) => selectMatching(deps, context.paneId, context.tab.id, () => deps.visible(context.paneId)),
    selectSameType: (context) =>
      select(context, (entries) => selectSameType(entries, selectionOf(context), context.target ? entryId(context.target) : undefined)),
    openItems: (context, entries, mode) => openEntries(deps.navigator, context.paneId, context.tab, entries, mode),
    restore: async (context) => {
      const names = fileNames(context.files);
      try {
        const outcome = await commands.restoreItems(context.paneId, context.tab.id, names);
        app.applyOutcome(outcome, context.tab.id, context.tab.current_path);
      } catch (error) {
        // A taken name refused the restore before anything moved: the person chooses, as for a paste.
        if (failureOf(error).kind !== "already_exists" || !deps.askTakenNames) return showFailure(error);
        const choice = await deps.askTakenNames(context.files.map((entry) => entry.name), await restoredInto(context));
        if (!choice) return;
        try {
          const outcome = await commands.restoreItems(context.paneId, context.tab.id, names, choice);
          app.applyOutcome(outcome, context.tab.id, context.tab.current_path);
        } catch (again) {
          showFailure(again);
        }
      }
    },
    openWithOther: (context) => {
      if (!deps.openOpenWith) return false;
      deps.openOpenWith({
        paneId: context.paneId,
        tabId: context.tab.id,
        names: fileNames(context.files),
        shownNames: context.files.map((entry) => entry.name),
      });
      return true;
    },
    clearTags: async (context) => {
      const entries = context.files.map((entry) => ({ fileName: entryId(entry), tags: tagsOf(entry) }));
      await applyTagGroups(app, context.paneId, context.tab.id, tagGroups(entries, [], [])).catch(showFailure);
    },
  };
}
