// What the file view asks of the rest of the program: opening entries and folders, and renaming.

import * as commands from "../bridge/commands";
import { archiveUri } from "../bridge/location";
import { showFailure } from "../bridge/notice";
import type { PaneId, TabState } from "../bridge/types";
import type { ViewEntry } from "../listing/order";
import type { AppStore } from "../store/store";
import type { TabNavigator } from "../tabs/navigator";

export type OpenMode = "default" | "tab";

export const NAME_WITH_SLASH = "A name cannot contain “/”";

/** Changes the tab's folder through the tab navigation, which lands it (ghost crumbs, view reset). */
export function openFolder(navigator: TabNavigator, paneId: PaneId, tab: TabState, path: string): Promise<void> {
  return navigator.navigate(paneId, tab.id, path);
}

/** The parent folder, selecting the folder the view came from. */
export function openParent(navigator: TabNavigator, paneId: PaneId, tab: TabState): Promise<void> {
  return navigator.goUp(paneId, tab.id);
}

/**
 * The location an entry opens as in a tab: a folder's own path, or the archive location of an archive file
 * that the back end can list; null for a file that opens with its program.
 */
export async function folderTarget(entry: ViewEntry): Promise<string | null> {
  if (entry.is_dir) return entry.path;
  const archive = archiveUri(entry);
  if (archive === null) return null;
  try {
    return (await commands.canBrowse(archive)) ? archive : null;
  } catch (error) {
    showFailure(error);
    return null;
  }
}

/**
 * Opens entries: files with their default programs; archives the back end can list, like folders. One
 * folder opens in this tab, several (or any in mode "tab") in new tabs that do not become active.
 */
export async function openEntries(navigator: TabNavigator, paneId: PaneId, tab: TabState, entries: readonly ViewEntry[], mode: OpenMode): Promise<void> {
  const targets = await Promise.all(entries.map(folderTarget));
  const folders = targets.filter((target): target is string => target !== null);
  const files = entries.filter((_, index) => targets[index] === null);
  if (files.length > 0) commands.openItems(paneId, tab.id, files.map((entry) => entry.reference ?? entry.name)).catch(showFailure);
  if (folders.length === 1 && mode === "default") await openFolder(navigator, paneId, tab, folders[0]);
  else await Promise.all(folders.map((folder) => navigator.openNewTab(paneId, folder, false)));
}

/** Commits an in-place rename through the back end and applies its outcome to the tab. */
export async function commitRename(app: AppStore, paneId: PaneId, tab: TabState, entry: ViewEntry, name: string): Promise<boolean> {
  if (name.includes("/")) {
    showFailure(NAME_WITH_SLASH);
    return false;
  }
  try {
    const outcome = await commands.renameItem(paneId, tab.id, entry.reference ?? entry.name, name);
    app.applyOutcome(outcome, tab.id, tab.current_path);
    return true;
  } catch (error) {
    showFailure(error);
    return false;
  }
}
