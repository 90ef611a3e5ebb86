// The "View" and "Sort" menus of a pane: its layout, the view preferences of all panes, the sort order,
// and the command bar's placement.

import type { PaneId } from "../bridge/types";
import type { MenuItem, MenuRow } from "../menu/model";
import { paneSort, paneView, type Prefs, type PaneSort, type PrefsPatch, type SortKey, type ViewMode } from "../prefs/schema";
import { COLUMN_TITLES, LIST_COLUMNS, toggleColumn } from "../layout/geometry";
import { commandBarSubmenu, placementRows, type Placement } from "./placement";
import { SEPARATOR } from "./rows";

export interface ViewMenuInput {
  paneId: PaneId;
  prefs: Prefs;
  setPrefs(change: (current: Prefs) => PrefsPatch): void;
  /** The display text of an action's keys ("" without any). */
  shortcut(id: string): string;
  /** Sets the command bar's placement (with its undo notice when it hides the bar). */
  placeCommandBar(placement: Placement): void;
}

export const LAYOUTS: readonly { mode: ViewMode; label: string; action: string }[] = [
  { mode: "grid", label: "Icons", action: "viewGrid" },
  { mode: "list", label: "Details", action: "viewList" },
  { mode: "compact", label: "List", action: "viewCompact" },
  { mode: "columns", label: "Columns", action: "viewColumns" },
];

const SORT_KEYS: readonly { key: SortKey; label: string }[] = [
  { key: "name", label: "Name" },
  { key: "size", label: "Size" },
  { key: "type", label: "Type" },
  { key: "modified", label: "Modification Date" },
];

type Toggle = "showHidden" | "thumbnails" | "statusBar" | "duplicatePaneToolbar";

function toggleRow(input: ViewMenuInput, key: Toggle, label: string, shortcut?: string): MenuItem {
  return {
    label,
    checked: input.prefs[key],
    shortcut: shortcut || undefined,
    onClick: () => input.setPrefs((current) => ({ [key]: !current[key] })),
  };
}

/**
 * The view-options menu. From the View button the placement rows close it; in the background menu's
 * "View" submenu the "Command Bar" submenu takes their place.
 */
export function viewOptionRows(input: ViewMenuInput, from: "bar" | "background"): MenuRow[] {
  const { paneId, prefs } = input;
  const split = prefs.split;
  const mode = paneView(prefs, paneId).viewMode;
  const placement = prefs.commandBar;
  return [
    split && { type: "label", label: "This Pane" },
    ...LAYOUTS.map(
      (layout): MenuItem => ({
        label: layout.label,
        radio: true,
        checked: layout.mode === mode,
        shortcut: input.shortcut(layout.action) || undefined,
        onClick: () =>
          input.setPrefs((current) => ({
            paneViews: { ...current.paneViews, [paneId]: { ...paneView(current, paneId), viewMode: layout.mode } },
          })),
      }),
    ),
    SEPARATOR,
    split && { type: "label", label: "All Panes" },
    mode === "list" && {
      type: "submenu",
      label: "Columns",
      items: LIST_COLUMNS.map((column) => ({
        label: COLUMN_TITLES[column],
        checked: prefs.columns.includes(column),
        onClick: () => input.setPrefs((current) => ({ columns: toggleColumn(current.columns, column) })),
      })),
    },
    toggleRow(input, "showHidden", "Show Hidden Files", input.shortcut("showHidden")),
    toggleRow(input, "thumbnails", "Show Thumbnails"),
    toggleRow(input, "statusBar", "Status Bar"),
    split && toggleRow(input, "duplicatePaneToolbar", "Top Bar in Each Pane"),
    ...(from === "bar"
      ? [
          SEPARATOR,
          { type: "label" as const, label: split ? "Command Bar (All Panes)" : "Command Bar" },
          ...placementRows(placement, input.placeCommandBar),
        ]
      : [commandBarSubmenu(placement, input.placeCommandBar)]),
  ];
}

/** The sort menu: the key (keeping the direction), then the direction and folders first. */
export function sortRows(input: Pick<ViewMenuInput, "paneId" | "prefs" | "setPrefs">): MenuRow[] {
  const { paneId } = input;
  const sort = paneSort(input.prefs, paneId);
  const change = (patch: (held: PaneSort) => Partial<PaneSort>) =>
    input.setPrefs((current) => {
      const held = paneSort(current, paneId);
      return { paneSorts: { ...current.paneSorts, [paneId]: { ...held, ...patch(held) } } };
    });
  return [
    ...SORT_KEYS.map(
      (each): MenuItem => ({ label: each.label, radio: true, checked: sort.sortKey === each.key, onClick: () => change(() => ({ sortKey: each.key })) }),
    ),
    SEPARATOR,
    { label: "Reversed Order", checked: sort.sortDesc, onClick: () => change((held) => ({ sortDesc: !held.sortDesc })) },
    { label: "Folders First", checked: sort.foldersFirst, onClick: () => change((held) => ({ foldersFirst: !held.foldersFirst })) },
  ];
}

/** The background menu's "View" and "Sort" submenus. */
export function viewAndSortSubmenus(input: ViewMenuInput): MenuItem[] {
  return [
    { type: "submenu", label: "View", items: viewOptionRows(input, "background") },
    { type: "submenu", label: "Sort", items: sortRows(input) },
  ];
}
