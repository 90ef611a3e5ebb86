// The command bar's items for one pane: what they are, when they are disabled and why, and which of them
// fit a narrow pane.

import { otherPaneReason } from "../actions/fileActions";
import type { ActionContext, BoundAction, BoundActions, FileActionId } from "../actions/types";
import { displayPath, locationKind } from "../bridge/location";
import { withKeys } from "../keys/chords";
import { locationLabel } from "../pathbar/rules";

export type BarGroup = "create" | "edit" | "context" | "listing";
export type BarIcon =
  | "new" | "paste" | "cut" | "copy" | "rename" | "trash" | "deleteForever" | "restore" | "typeAction" | "preview"
  | "copyToOtherPane" | "moveToOtherPane";

export interface BarItem {
  id: string;
  /** The accessible name. */
  label: string;
  icon: BarIcon;
  disabled: boolean;
  danger: boolean;
  group: BarGroup;
  priority: 1 | 2 | 3;
  tooltip: string;
  /** The owner of the menu the item opens. */
  menuOwner?: string;
  /** Runs the item; an item that opens a menu opens it at the pressed button. */
  run(button: HTMLElement): void;
}

/** An action for the kind of the selected entries (extracting an archive, reducing pictures). */
export interface KindAction {
  label: string;
  /** The tab lacks a capability the action needs. */
  disabled: boolean;
  run(): void;
}

export interface BarOptions {
  /** The display text of an action's keys ("" without any). */
  shortcut(id: string): string;
  /** The file actions bound with no selection. */
  folderActions: BoundActions;
  /** The tab shows a search. */
  searching: boolean;
  newMenuOwner: string;
  openNewMenu(button: HTMLElement): void;
  /** How the other pane's folder is named in the other-pane tooltips. */
  destinationLabel: string;
  kindAction?: KindAction | null;
  /** Restores the selection from the Recycle Bin; null when restoring is not possible. */
  restore: (() => void) | null;
}

export const READ_ONLY = "this location is read-only";

/** Why folder-level items are disabled, or null. */
export function folderReason(context: ActionContext, searching: boolean): string | null {
  if (context.deviceOverview) return "open a drive or folder first";
  if (searching) return "close the search first";
  if (context.tab.unavailable) return "this folder is unavailable";
  if (context.tab.capabilities.write) return null;
  return READ_ONLY;
}

/** Why selection items are disabled. */
export function selectionReason(context: ActionContext): string {
  if (context.deviceOverview) return "drives cannot be changed here";
  if (context.files.length > 0) return context.tab.unavailable ? "this folder is unavailable" : READ_ONLY;
  return "select an item first";
}

/** The other pane's folder as the other-pane tooltips name it. */
export function destinationLabel(context: ActionContext): string {
  const tab = context.destination;
  if (!tab) return "";
  const path = tab.current_path;
  if (context.destinationInTrash || path.startsWith("computer:///") || path.startsWith("network:///")) return tab.title;
  if (locationKind(path) === "server") return locationLabel(path);
  return displayPath(path);
}

function withoutEllipsis(text: string): string {
  return text.endsWith("…") ? text.slice(0, -1) : text;
}

export function buildItems(actions: BoundActions, context: ActionContext, options: BarOptions): BarItem[] {
  const items: BarItem[] = [];
  const selected = context.files.length > 0;
  const selectionItem = (action: BoundAction, priority: 1 | 2 | 3, label = withoutEllipsis(action.menuLabel), extraDisabled = false) => {
    const enabled = action.enabled && !context.deviceOverview && !extraDisabled;
    const text = withKeys(withoutEllipsis(action.menuLabel), options.shortcut(action.id));
    items.push({
      id: action.id,
      label,
      icon: action.id === "batchRename" ? "rename" : (action.id as BarIcon),
      disabled: !enabled,
      danger: action.danger,
      group: "edit",
      priority,
      tooltip: enabled ? text : `${text}: ${selectionReason(context)}`,
      run: () => void action.run(),
    });
  };

  if (context.inTrash) {
    if (options.restore) {
      const restore = options.restore;
      items.push({
        id: "restore",
        label: "Restore",
        icon: "restore",
        disabled: !selected,
        danger: false,
        group: "edit",
        priority: 1,
        tooltip: selected ? "Restore to the original folder" : "Restore: select an item first",
        run: () => restore(),
      });
    }
    selectionItem(actions.deleteForever, 1, "Delete Permanently");
    return items;
  }

  const reason = folderReason(context, options.searching);
  const keys = (id: string) => options.shortcut(id);
  const bracket = (id: string) => (keys(id) ? ` (${keys(id)})` : "");
  const newText = `New folder${bracket("newFolder")} or document${bracket("newDocument")}`;
  const newEnabled = reason === null && options.folderActions.newFolder.enabled;
  items.push({
    id: "new",
    label: "New",
    icon: "new",
    disabled: !newEnabled,
    danger: false,
    group: "create",
    priority: 1,
    tooltip: newEnabled ? newText : `${newText}: ${reason ?? READ_ONLY}`,
    menuOwner: options.newMenuOwner,
    run: (button) => options.openNewMenu(button),
  });
  const pasteEnabled = reason === null && options.folderActions.paste.enabled;
  items.push({
    id: "paste",
    label: "Paste",
    icon: "paste",
    disabled: !pasteEnabled,
    danger: false,
    group: "create",
    priority: 1,
    tooltip: pasteEnabled
      ? withKeys("Paste into this folder", keys("paste"))
      : `${withKeys("Paste", keys("paste"))}: ${reason ?? READ_ONLY}`,
    run: () => void options.folderActions.paste.run(),
  });

  if (actions.cut.visible) selectionItem(actions.cut, 2);
  if (actions.copy.visible) selectionItem(actions.copy, 1);
  const renameAction = context.files.length > 1 ? actions.batchRename : actions.rename;
  selectionItem(renameAction, 2, "Rename", !selected);
  const removal: FileActionId = context.tab.capabilities.trash ? "trash" : "deleteForever";
  if (actions[removal].visible) selectionItem(actions[removal], 1);

  if (!selected || context.deviceOverview) return items;

  const kind = options.kindAction;
  if (kind) {
    items.push({
      id: "typeAction",
      label: kind.label,
      icon: "typeAction",
      disabled: kind.disabled,
      danger: false,
      group: "context",
      priority: 2,
      tooltip: kind.disabled ? `${kind.label}: not available here` : kind.label,
      run: () => kind.run(),
    });
  }
  const contextItem = (action: BoundAction, priority: 2 | 3, label: string, tooltip: string) =>
    items.push({
      id: action.id,
      label,
      icon: action.id as BarIcon,
      disabled: !action.enabled,
      danger: false,
      group: "context",
      priority,
      tooltip,
      run: () => void action.run(),
    });
  if (actions.preview.visible) {
    contextItem(actions.preview, 3, actions.preview.menuLabel, withKeys(actions.preview.menuLabel, keys("preview")));
  }
  const side = context.paneId === "left" ? "right" : "left";
  const Side = side === "right" ? "Right" : "Left";
  const otherPane = (action: BoundAction, verb: "Copy" | "Move", priority: 2 | 3) => {
    if (!action.visible) return;
    const reason = otherPaneReason(context, verb === "Copy" ? "copy" : "cut");
    const tooltip = action.enabled
      ? withKeys(`${verb} to ${options.destinationLabel}`, keys(action.id))
      : withKeys(`${verb} to the ${side} pane`, keys(action.id)) + (reason ? `: ${reason}` : "");
    contextItem(action, priority, `${verb} to ${Side}`, tooltip);
  };
  otherPane(actions.copyToOtherPane, "Copy", 2);
  otherPane(actions.moveToOtherPane, "Move", 3);
  return items;
}

/** How much of the bar a pane of this width shows. */
export function barDensity(width: number): { maxPriority: 1 | 2 | 3; compact: boolean } {
  if (width <= 410) return { maxPriority: 1, compact: true };
  if (width <= 480) return { maxPriority: 2, compact: false };
  return { maxPriority: 3, compact: false };
}

/** The listing buttons' tooltips. */
export function listingTooltips(searchResults: boolean, shortcut: (id: string) => string): { sort: string; view: string } {
  if (searchResults) {
    return { sort: "Sort: not available for search results", view: "View options: not available for search results" };
  }
  const layouts: [string, string][] = [["grid", "viewGrid"], ["list", "viewList"], ["compact", "viewCompact"], ["columns", "viewColumns"]];
  return { sort: "Sort", view: `View options: ${layouts.map(([name, id]) => withKeys(name, shortcut(id))).join(", ")}` };
}

export const LISTING_PRIORITY = { sort: 2, view: 1 } as const satisfies Record<string, 1 | 2 | 3>;
