// The rows that menus share: a bound file action as a row, a registry action as a row, and what every
// menu builder is given.

import type { BoundAction, FileActions } from "../actions/types";
import type { OpenWithApp, PaneId } from "../bridge/types";
import type { MenuItem, MenuRow } from "../menu/model";

/** Where the Open With rows come from and what choosing one calls. */
export interface OpenWithSource {
  list(paneId: PaneId, tabId: string, fileNames: string[]): Promise<{ apps: OpenWithApp[] }>;
  open(paneId: PaneId, tabId: string, fileNames: string[], appId: string): Promise<unknown>;
  /** The URL of an icon image, or null when the page cannot read local files. */
  iconUrl(path: string): string | null;
}

/** What the menus built from the action registry need besides the bound actions. */
export interface MenuEnv {
  fileActions: FileActions;
  /** The sidebar reports that items in the Recycle Bin can be restored. */
  canRestoreTrash: boolean;
  openWith: OpenWithSource;
}

/** Whether running `id` through the registry would do anything. */
export function hasAction(fileActions: FileActions, id: string): boolean {
  return fileActions.has ? fileActions.has(id) : true;
}

/** A bound file action as a row: absent when not visible, disabled when not enabled. */
export function actionRow(action: BoundAction, shortcut: string, extra: Partial<MenuItem> = {}): MenuRow {
  if (!action.visible) return false;
  return {
    label: action.menuLabel,
    icon: action.icon,
    shortcut: shortcut || undefined,
    disabled: !action.enabled,
    danger: action.danger,
    onClick: () => void action.run(),
    ...extra,
  };
}

/** A row that runs a registry action by id; disabled while no action has that id. */
export function commandRow(fileActions: FileActions, id: string, label: string, extra: Partial<MenuItem> = {}): MenuItem {
  return {
    label,
    shortcut: fileActions.shortcut(id) || undefined,
    disabled: !hasAction(fileActions, id),
    onClick: () => void fileActions.run(id),
    ...extra,
  };
}

export const SEPARATOR: MenuItem = Object.freeze({ type: "separator" });

/** The "Tools" submenu: the comparison and duplicate finders, then the caller's own row. */
export function toolsSubmenu(fileActions: FileActions, extra: MenuItem): MenuItem {
  return {
    type: "submenu",
    label: "Tools",
    items: [
      commandRow(fileActions, "compare", "Compare and Sync Folders…"),
      commandRow(fileActions, "duplicates", "Find Duplicate Files…"),
      extra,
    ],
  };
}
