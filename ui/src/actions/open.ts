// Opening entries and folders: folders (and archives and folder links that lead to one) in tabs, files
// with their programs.

import * as commands from "../bridge/commands";
import { archiveUri } from "../bridge/location";
import { showFailure } from "../bridge/notice";
import type { PaneId, TabState } from "../bridge/types";
import type { ViewEntry } from "../listing/order";
import type { TabNavigator } from "../tabs/navigator";

export type OpenMode = "default" | "tab" | "other-pane";

export const COPY_BEFORE_OPENING = "Copy this file to this computer before opening it in an application.";

/** Changes the tab's folder through the tab navigation, which lands it (ghost crumbs, view reset). */
export function openFolder(navigator: TabNavigator, paneId: PaneId, tab: TabState, path: string): Promise<void> {
  return navigator.navigate(paneId, tab.id, path);
}

/** The parent folder, selecting the folder the view came from. */
export function openParent(navigator: TabNavigator, paneId: PaneId, tab: TabState): Promise<void> {
  return navigator.goUp(paneId, tab.id);
}

const isLocal = (location: string) => location.startsWith("local://");
const isLinkFile = (entry: ViewEntry) => !entry.is_dir && isLocal(entry.path) && /\.desktop$/i.test(entry.name);

/** Whether an entry may lead to a folder: a folder, a listable archive, or a local link file. */
function mayLeadToFolder(entry: ViewEntry): boolean {
  return entry.is_dir || archiveUri(entry) !== null || isLinkFile(entry);
}

/**
 * The location an entry opens as in a tab: a folder's own path, the folder a local link file points at,
 * or the archive location of an archive the back end can list; null for a file that opens with its program.
 */
export async function folderTarget(entry: ViewEntry): Promise<string | null> {
  if (entry.is_dir) return entry.path;
  try {
    if (isLinkFile(entry)) return await commands.directoryShortcut(entry.path);
    const archive = archiveUri(entry);
    if (archive === null) return null;
    return (await commands.canBrowse(archive)) ? archive : null;
  } catch (error) {
    showFailure(error);
    return null;
  }
}

/**
 * Opens entries: files with their programs (refused where the location cannot open them, before any call);
 * one folder target in this tab ("default") or the other pane ("other-pane"), several (or any in mode
 * "tab") in new tabs of the pane that do not become active.
 */
export async function openEntries(navigator: TabNavigator, paneId: PaneId, tab: TabState, entries: readonly ViewEntry[], mode: OpenMode): Promise<void> {
  const canOpen = tab.capabilities.open_external;
  if (!canOpen && entries.some((entry) => !mayLeadToFolder(entry))) showFailure(COPY_BEFORE_OPENING);
  const targets = await Promise.all(entries.map((entry) => (mayLeadToFolder(entry) ? folderTarget(entry) : null)));
  const folders = targets.filter((target): target is string => target !== null);
  const files = entries.filter((_, index) => targets[index] === null);
  if (files.length > 0 && canOpen) {
    commands.openItems(paneId, tab.id, files.map((entry) => entry.reference ?? entry.name)).catch(showFailure);
  } else if (files.length > 0 && files.every(mayLeadToFolder)) {
    showFailure(COPY_BEFORE_OPENING);
  }
  if (folders.length === 1 && mode === "default") await openFolder(navigator, paneId, tab, folders[0]);
  else if (folders.length === 1 && mode === "other-pane") await navigator.openLocation(paneId, folders[0], "other-pane");
  else await Promise.all(folders.map((folder) => navigator.openNewTab(paneId, folder, false)));
}
