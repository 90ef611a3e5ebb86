// What the file view asks of the rest of the program: opening entries and folders, and renaming.

import * as commands from "../bridge/commands";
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
 * Opens entries: files with their default programs; one folder in this tab, and several folders (or any
 * in mode "tab") in new tabs that do not become active.
 */
export function openEntries(navigator: TabNavigator, paneId: PaneId, tab: TabState, entries: readonly ViewEntry[], mode: OpenMode): void {
  const folders = entries.filter((entry) => entry.is_dir);
  const files = entries.filter((entry) => !entry.is_dir);
  if (files.length > 0) commands.openItems(paneId, tab.id, files.map((entry) => entry.reference ?? entry.name)).catch(showFailure);
  if (folders.length === 1 && mode === "default") void openFolder(navigator, paneId, tab, folders[0].path);
  else for (const folder of folders) void navigator.openNewTab(paneId, folder.path, false);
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
