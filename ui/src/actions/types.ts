// What file actions are evaluated against, and what menus and command bars get from them.

import { createContext, useContext, type ReactNode } from "react";
import type { Capabilities, FileMeta, PaneId, TabState } from "../bridge/types";
import type { KindEntry } from "../kinds/run";
import type { ViewEntry } from "../listing/order";
import type { WorkspaceCommands } from "../workspaces/menu";

/** Built for one pane, one tab and one set of entries each time a menu, a command bar or a key needs it. */
export interface ActionContext {
  paneId: PaneId;
  /** A server tab whose connection is not up carries `unavailable` {kind "other", message "Not connected"}. */
  tab: TabState;
  /** The entries the action applies to. */
  files: readonly ViewEntry[];
  /** The single entry a menu was opened on. */
  target: ViewEntry | null;
  cursor: ViewEntry | null;
  /** The capabilities of the target's own path, when known. */
  targetCapabilities: Capabilities | null;
  /** The tab shows the Recycle Bin. */
  inTrash: boolean;
  /** The tab shows "computer:///", "network:///", or a local location that can neither be written nor opened. */
  deviceOverview: boolean;
  /** The name of the trash place: "Trash" while the sidebar names none. */
  trashName: string;
  clipboardPaths: readonly string[];
  split: boolean;
  /** The other pane's active tab (with the same "Not connected" treatment). */
  destination: TabState | null;
  destinationInTrash: boolean;
}

export type FileActionId =
  | "archive" | "tags" | "batchRename" | "rename" | "terminal" | "preview" | "copy" | "cut" | "duplicate"
  | "makeLink" | "copyPaths" | "copyNames" | "copyMarkdown" | "copyFileDetails" | "copyToOtherPane"
  | "moveToOtherPane" | "paste" | "newFolder" | "newDocument" | "properties" | "trash" | "deleteForever"
  | "selectAll" | "invertSelection" | "selectPattern" | "selectSameType";

/** A file action evaluated against one context. */
export interface BoundAction {
  id: FileActionId;
  /** The palette and key-list wording. */
  label: string;
  /** The menu and command-bar wording. */
  menuLabel: string;
  icon?: ReactNode;
  visible: boolean;
  danger: boolean;
  enabled: boolean;
  /** Runs the action when enabled, else its fallback; false leaves a key to the web view. */
  run(): boolean | void | Promise<unknown>;
}

export type BoundActions = Record<FileActionId, BoundAction>;

export type CopyDetailsFormat = "names" | "paths" | "markdown" | "tsv";
export type OpenMode = "default" | "tab" | "other-pane";

/**
 * The window's file actions for menus and command bars: bound actions for any pane and entries, and the
 * routines that menu rows run besides them.
 */
export interface FileActions {
  /**
   * The context and bound actions for a pane's active tab, applied to `files` (the selection when absent).
   * The target is the single entry applied to when `target` is absent; pass null for no target (the keys
   * do: Paste then goes to the tab's folder, not into a selected folder).
   */
  bind(paneId: PaneId, files?: readonly ViewEntry[], target?: ViewEntry | null): { context: ActionContext; actions: BoundActions };
  /** Runs an action of the registry by id; false when unknown or not handled. */
  run(id: string): boolean;
  /** Whether an action of the registry has this id: `run` does nothing for an id without one. */
  has?(id: string): boolean;
  /** The display text of an action's keys ("" without any). */
  shortcut(id: string): string;
  openItems(context: ActionContext, entries: readonly ViewEntry[], mode: OpenMode): void;
  openInNewWindow(path: string): void;
  openTerminalHere(paneId: PaneId, path: string): void;
  copyDetails(context: ActionContext, format: CopyDetailsFormat): void;
  /** Restores the context's entries from the Recycle Bin. */
  restore(context: ActionContext): void;
  clearTags(context: ActionContext): void;
  /** Opens the open-with dialog on the context's entries; absent where the window has none. */
  openWithOther?(context: ActionContext): void;
  /** Asks the desktop's file manager to show the context's entries (the tab's folder without any) in its own
   * window, or its properties window for them. */
  desktopShell?(context: ActionContext, action: "show" | "properties"): void;
  /** Asks, then empties the Recycle Bin. */
  emptyTrash(): void;
  /** The new-document routine, with a template or none. */
  newDocument(context: ActionContext, template: FileMeta | null): void;
  /** The file templates the "New Document" submenu lists. */
  templates(): readonly FileMeta[];
  /** Opens the clean-folder dialog for a location, with the drive picker first when `pick`; absent where the window has none. */
  cleanFolder?(path: string, pick: boolean): void;
  /** The kind actions (extracting, reducing) that apply to the context's entries; none in the Recycle Bin. */
  kindActions?(context: ActionContext): KindEntry[];
  /** The Quick access place operations, when the window has a sidebar. */
  places?: PlaceToggle;
  /** Switching and opening workspaces, and their dialogs, when the window has them. */
  workspaces?: WorkspaceCommands;
}

/** What menus and actions pin and unpin through. */
export interface PlaceToggle {
  isPlace(path: string): boolean;
  pin(folders: { name: string; path: string }[]): void;
  /** Unpins an effective place, else pins the location at the end. */
  toggle(path: string, name: string): void;
}

export const FileActionsContext = createContext<FileActions | null>(null);

/** The window's file actions; null outside the window (a component shown on its own in a test). */
export function useFileActions(): FileActions | null {
  return useContext(FileActionsContext);
}
