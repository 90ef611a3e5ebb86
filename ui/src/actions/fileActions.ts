// The file actions: for each id its labels, when it is enabled and shown, and what it runs, all read from
// an action context. Binding evaluates them against one context for menus, command bars and keys.

import { platform } from "../bridge/platform";
import { extensionOf } from "../listing/kinds";
import { actionLabel } from "../keys/defaults";
import type { ActionContext, BoundAction, BoundActions, CopyDetailsFormat, FileActionId } from "./types";

/** What the file actions run; each routine gets the context it was bound with. */
export interface FileRoutines {
  /** Whether this window lacks the dialog an action opens: such an action is left out of menus and bars. */
  lacks?(id: FileActionId): boolean;
  compress(context: ActionContext): boolean | void;
  tags(context: ActionContext): boolean | void;
  batchRename(context: ActionContext): boolean | void;
  rename(context: ActionContext): void;
  /** Says that the location cannot rename its items (F2 where renaming is not offered). */
  refuseRename(context: ActionContext): void;
  terminal(context: ActionContext): void;
  preview(context: ActionContext): boolean | void;
  mark(context: ActionContext, operation: "copy" | "cut"): void;
  duplicate(context: ActionContext): void;
  makeLinks(context: ActionContext): void;
  copyDetails(context: ActionContext, format: CopyDetailsFormat): void;
  copyFolderPath(context: ActionContext): void;
  sendToOtherPane(context: ActionContext, operation: "copy" | "cut"): void;
  paste(context: ActionContext): void;
  newFolder(context: ActionContext): void;
  newDocument(context: ActionContext): void;
  properties(context: ActionContext): void;
  trash(context: ActionContext): void;
  deleteForever(context: ActionContext): void;
  selectAll(context: ActionContext): void;
  invertSelection(context: ActionContext): void;
  selectPattern(context: ActionContext): void;
  selectSameType(context: ActionContext): void;
}

interface FileAction {
  label?: string;
  menuLabel: string | ((context: ActionContext) => string);
  enabled(context: ActionContext): boolean;
  /** Hidden in the Recycle Bin when absent. */
  visible?(context: ActionContext): boolean;
  danger?: boolean;
  run(context: ActionContext, routines: FileRoutines): boolean | void | Promise<unknown>;
  /** What a key does while the action is disabled: false leaves the key to the web view. */
  onUnavailable?(context: ActionContext, routines: FileRoutines): boolean | void;
}

const available = (context: ActionContext) => context.tab.unavailable === null;
export const isWritable = (context: ActionContext) => context.tab.capabilities.write && available(context);
const hasFiles = (context: ActionContext) => context.files.length > 0;
const outsideTrash = (context: ActionContext) => !context.inTrash;
const always = () => true;
const writableWithFiles = (context: ActionContext) => isWritable(context) && hasFiles(context);
const renamable = (context: ActionContext) => writableWithFiles(context) && context.tab.capabilities.rename !== false;
const isLocal = (location: string) => location.startsWith("local://");

/**
 * Why the entries cannot be copied or moved to the other pane, the first reason that applies; null when
 * they can.
 */
export function otherPaneReason(context: ActionContext, operation: "copy" | "cut"): string | null {
  const { tab, destination, trashName } = context;
  if (!context.split || destination === null) return "The other pane is closed";
  if (tab.unavailable !== null) return "This folder is unavailable";
  if (context.inTrash) return `Items in the ${trashName} can only be restored or deleted`;
  if (context.deviceOverview) return "Drives cannot be copied or moved";
  if (context.files.length === 0) return "Nothing is selected";
  if (destination.unavailable !== null) return "The other pane's folder is unavailable";
  if (context.destinationInTrash) return `The other pane is showing the ${trashName}`;
  if (!destination.capabilities.write) return "The other pane's folder is read-only";
  if (destination.current_path === tab.current_path) return "Both panes show this folder";
  if (context.files.some((entry) => entry.path === destination.current_path)) return "The other pane is showing a selected folder";
  if (operation === "cut" && !tab.capabilities.write) return "This location is read-only";
  return null;
}

function sameTypeLabel(context: ActionContext): string {
  const target = context.target;
  if (target?.is_dir) return "Select All Folders";
  const extension = target ? extensionOf(target.name) : "";
  return extension !== "" ? `Select All .${extension} Files` : "Select Same Type";
}

const pasteEnabled = (context: ActionContext) => {
  if (context.inTrash || !available(context)) return false;
  const target = context.target;
  if (target) return target.is_dir && context.targetCapabilities?.write !== false;
  return isWritable(context);
};

export const FILE_ACTION_TABLE: Readonly<Record<FileActionId, FileAction>> = {
  archive: {
    menuLabel: "Compress…",
    enabled: writableWithFiles,
    run: (context, routines) => routines.compress(context),
  },
  tags: {
    menuLabel: "Tags…",
    enabled: (context) =>
      writableWithFiles(context) && isLocal(context.tab.current_path) && context.files.every((entry) => isLocal(entry.path)),
    visible: (context) => isLocal(context.tab.current_path) && !context.inTrash,
    run: (context, routines) => routines.tags(context),
  },
  batchRename: {
    menuLabel: "Batch Rename…",
    enabled: renamable,
    visible: (context) => context.files.length > 1 && !context.inTrash,
    run: (context, routines) => routines.batchRename(context),
  },
  rename: {
    menuLabel: "Rename…",
    enabled: renamable,
    visible: (context) => context.files.length === 1 && !context.inTrash,
    run: (context, routines) => (context.files.length > 1 ? routines.batchRename(context) : routines.rename(context)),
    onUnavailable: (context, routines) => {
      if (writableWithFiles(context) && context.tab.capabilities.rename === false) routines.refuseRename(context);
    },
  },
  terminal: {
    menuLabel: "Open in Terminal",
    enabled: (context) =>
      context.tab.capabilities.terminal === true && available(context) && (context.target === null || context.target.is_dir),
    visible: (context) => context.files.length === 0 || context.target?.is_dir === true,
    run: (context, routines) => routines.terminal(context),
  },
  preview: {
    menuLabel: "Quick Preview",
    enabled: (context) => context.tab.capabilities.preview && available(context) && (context.target ?? context.cursor) !== null,
    visible: (context) => context.files.length === 0 || (context.target !== null && !context.target.is_dir),
    run: (context, routines) => routines.preview(context),
  },
  copy: {
    menuLabel: "Copy",
    enabled: (context) => hasFiles(context) && !context.deviceOverview && !context.inTrash,
    run: (context, routines) => routines.mark(context, "copy"),
    onUnavailable: () => false,
  },
  cut: {
    menuLabel: "Cut",
    enabled: (context) => writableWithFiles(context) && !context.inTrash,
    run: (context, routines) => routines.mark(context, "cut"),
    onUnavailable: (context) => hasFiles(context),
  },
  duplicate: {
    menuLabel: "Duplicate",
    enabled: (context) =>
      writableWithFiles(context) && !context.inTrash && context.files.every((entry) => entry.reference === undefined),
    run: (context, routines) => routines.duplicate(context),
  },
  makeLink: {
    menuLabel: (context) => (isLocal(context.tab.current_path) ? "Create Shortcut" : "Make Link"),
    enabled: writableWithFiles,
    run: (context, routines) => routines.makeLinks(context),
  },
  copyPaths: {
    menuLabel: (context) => (hasFiles(context) ? "Copy Path" : "Copy Folder Path"),
    enabled: always,
    visible: always,
    run: (context, routines) => (hasFiles(context) ? routines.copyDetails(context, "paths") : routines.copyFolderPath(context)),
  },
  copyNames: {
    menuLabel: "Copy Filenames",
    enabled: hasFiles,
    visible: always,
    run: (context, routines) => routines.copyDetails(context, "names"),
  },
  copyMarkdown: {
    menuLabel: "Copy Markdown Links",
    enabled: hasFiles,
    visible: always,
    run: (context, routines) => routines.copyDetails(context, "markdown"),
  },
  copyFileDetails: {
    menuLabel: "Copy File Details",
    enabled: hasFiles,
    visible: always,
    run: (context, routines) => routines.copyDetails(context, "tsv"),
  },
  copyToOtherPane: {
    menuLabel: "Copy to Other Pane",
    enabled: (context) => otherPaneReason(context, "copy") === null,
    visible: (context) => context.split && !context.inTrash,
    run: (context, routines) => routines.sendToOtherPane(context, "copy"),
  },
  moveToOtherPane: {
    menuLabel: "Move to Other Pane",
    enabled: (context) => otherPaneReason(context, "cut") === null,
    visible: (context) => context.split && !context.inTrash,
    run: (context, routines) => routines.sendToOtherPane(context, "cut"),
  },
  paste: {
    menuLabel: (context) => (context.target ? "Paste Into Folder" : "Paste"),
    enabled: pasteEnabled,
    visible: (context) => !context.inTrash && (context.files.length === 0 || context.target?.is_dir === true),
    run: (context, routines) => routines.paste(context),
  },
  newFolder: {
    menuLabel: "New Folder",
    enabled: (context) => !context.inTrash && isWritable(context),
    run: (context, routines) => routines.newFolder(context),
  },
  newDocument: {
    menuLabel: "New Document",
    enabled: (context) => !context.inTrash && isWritable(context),
    run: (context, routines) => routines.newDocument(context),
  },
  properties: {
    menuLabel: "Properties",
    enabled: always,
    visible: always,
    run: (context, routines) => routines.properties(context),
  },
  trash: {
    menuLabel: (context) => `Move to ${context.trashName}`,
    danger: true,
    enabled: (context) => hasFiles(context) && context.tab.capabilities.trash && available(context) && !context.inTrash,
    run: (context, routines) => routines.trash(context),
    onUnavailable: (context, routines) => {
      if (isWritable(context) && hasFiles(context) && (context.inTrash || !context.tab.capabilities.trash)) {
        routines.deleteForever(context);
      }
    },
  },
  deleteForever: {
    menuLabel: "Delete Permanently",
    danger: true,
    enabled: writableWithFiles,
    visible: always,
    run: (context, routines) => routines.deleteForever(context),
  },
  selectAll: {
    menuLabel: "Select All",
    enabled: always,
    visible: always,
    run: (context, routines) => routines.selectAll(context),
  },
  invertSelection: {
    menuLabel: "Invert Selection",
    enabled: always,
    visible: always,
    run: (context, routines) => routines.invertSelection(context),
  },
  selectPattern: {
    menuLabel: "Select Items Matching…",
    enabled: always,
    visible: always,
    run: (context, routines) => routines.selectPattern(context),
  },
  selectSameType: {
    menuLabel: sameTypeLabel,
    enabled: (context) => context.cursor !== null || hasFiles(context),
    visible: (context) => context.files.length === 1,
    run: (context, routines) => routines.selectSameType(context),
  },
};

export const FILE_ACTION_IDS = Object.keys(FILE_ACTION_TABLE) as FileActionId[];

/** One file action evaluated against a context. */
export function bindAction(id: FileActionId, context: ActionContext, routines: FileRoutines): BoundAction {
  const action = FILE_ACTION_TABLE[id];
  const enabled = !routines.lacks?.(id) && action.enabled(context);
  return {
    id,
    label: actionLabel(id, platform === "windows"),
    menuLabel: typeof action.menuLabel === "function" ? action.menuLabel(context) : action.menuLabel,
    visible: !routines.lacks?.(id) && (action.visible ?? outsideTrash)(context),
    danger: action.danger === true,
    enabled,
    run: () => {
      if (enabled) return action.run(context, routines);
      return action.onUnavailable ? action.onUnavailable(context, routines) : undefined;
    },
  };
}

export function bindActions(context: ActionContext, routines: FileRoutines): BoundActions {
  return Object.fromEntries(FILE_ACTION_IDS.map((id) => [id, bindAction(id, context, routines)])) as BoundActions;
}
