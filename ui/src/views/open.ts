// What the file view asks of the rest of the program: opening entries and folders, and renaming.

import * as commands from "../bridge/commands";
import { PARENT } from "../bridge/location";
import { showFailure } from "../bridge/notice";
import type { PaneId, TabState } from "../bridge/types";
import type { ViewEntry } from "../listing/order";
import type { AppStore } from "../store/store";

export type OpenMode = "default" | "tab";

export const NAME_WITH_SLASH = "A name cannot contain “/”";

export function openFolder(app: AppStore, paneId: PaneId, tab: TabState, path: string): Promise<void> {
  return commands.changeDir(paneId, tab.id, path, (snapshot) => app.mergeTab(snapshot)).then(
    (finished) => app.mergeTab(finished),
    showFailure,
  );
}

export function openParent(app: AppStore, paneId: PaneId, tab: TabState): Promise<void> {
  return openFolder(app, paneId, tab, PARENT);
}

/** Opens entries: folders in this tab (the first) or in new tabs; files with their default programs. */
export function openEntries(app: AppStore, paneId: PaneId, tab: TabState, entries: readonly ViewEntry[], mode: OpenMode): void {
  const folders = entries.filter((entry) => entry.is_dir);
  const files = entries.filter((entry) => !entry.is_dir);
  if (files.length > 0) commands.openItems(paneId, tab.id, files.map((entry) => entry.reference ?? entry.name)).catch(showFailure);
  if (folders.length === 0) return;
  if (mode === "tab") {
    for (const folder of folders) commands.newTab(paneId, folder.path).then((pane) => app.replacePane(pane), showFailure);
  } else {
    void openFolder(app, paneId, tab, folders[0].path);
  }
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
