// The menus of a pane's entries and folder: the item menu, the background menu, the search-result menu
// and the "New" menu, built from the file actions bound to the pane's tab and entries.

import { VIRTUAL_PLACES } from "../actions/context";
import type { ActionContext, BoundActions, CopyDetailsFormat, FileActionId, FileActions } from "../actions/types";
import { archiveUri } from "../bridge/location";
import { platform } from "../bridge/platform";
import { kindIcon } from "../kinds/KindButtons";
import type { PaneId } from "../bridge/types";
import type { ViewEntry } from "../listing/order";
import type { MenuItem, MenuRow } from "../menu/model";
import { openWithSubmenu } from "./openWith";
import { pinFoldersRow, placeToggleRow } from "./places";
import { actionRow, commandRow, hasAction, SEPARATOR, toolsSubmenu, type MenuEnv } from "./rows";
import { viewAndSortSubmenus, type ViewMenuInput } from "./viewMenus";

/** The context and bound actions of one pane, tab and set of entries. */
export interface Bound {
  context: ActionContext;
  actions: BoundActions;
}

/** What the background menu shows of the pane besides its actions. */
export interface BackgroundEnv extends MenuEnv {
  view: ViewMenuInput;
  /** The quick-filter bar: null while the tab shows a search. */
  quickFilters: { open: boolean; toggle(): void } | null;
  /** The bottom panels: whether each is shown, and whether the tab has terminals. */
  panels?: { terminal: boolean; info: boolean; terminals: boolean };
  /** Opens the network folder dialog, where the window has it. */
  connectNetwork?: () => void;
}

const COPY_DETAILS: readonly { format: CopyDetailsFormat; label: string }[] = [
  { format: "names", label: "File Names" },
  { format: "paths", label: "Full Paths" },
  { format: "markdown", label: "Markdown Links" },
  { format: "tsv", label: "File Details (TSV)" },
];

function rowsOf(fileActions: FileActions, actions: BoundActions) {
  return (id: FileActionId, extra?: Partial<MenuItem>) => actionRow(actions[id], fileActions.shortcut(id), extra);
}

/** The single entry the menu is for: only when exactly one entry applies. */
function targetOf(context: ActionContext): ViewEntry | null {
  return context.files.length === 1 ? (context.target ?? context.files[0]) : null;
}

/** "Open in Terminal Here" for a folder: a new tab there, whose terminal panel opens on it. */
export function openInTerminalHereRow(fileActions: FileActions, paneId: PaneId, path: string, enabled: boolean): MenuItem {
  return { label: "Open in Terminal Here", disabled: !enabled, onClick: () => fileActions.openTerminalHere(paneId, path) };
}

/** The kind actions of the entries (extracting, reducing), each disabled where the location lacks what it needs. */
function kindRows(fileActions: FileActions, context: ActionContext): MenuItem[] {
  return (fileActions.kindActions?.(context) ?? []).map((entry) => ({
    label: entry.label,
    icon: kindIcon(entry.id),
    disabled: entry.disabled,
    onClick: entry.run,
  }));
}

/** The item menu: for the selection when the clicked entry is part of it, else for that entry alone. */
export function itemMenu(env: MenuEnv, { context, actions }: Bound): MenuRow[] {
  const { fileActions } = env;
  const row = rowsOf(fileActions, actions);
  const files = context.files;
  const target = targetOf(context);
  const capabilities = context.tab.capabilities;
  const allFolders = files.length > 0 && files.every((entry) => entry.is_dir);
  const targetFolder = target !== null && target.is_dir;
  const opensInPlace = files.every((entry) => entry.is_dir || archiveUri(entry) !== null);
  const tagged = context.tab.current_path.startsWith("local://") && files.some((entry) => (entry.tags?.length ?? 0) > 0);
  return [
    {
      label: "Open",
      shortcut: fileActions.shortcut("open") || undefined,
      disabled: !capabilities.open_external && !opensInPlace,
      onClick: (choice) => fileActions.openItems(context, files, choice.newTab ? "tab" : "default"),
    },
    allFolders && {
      label: files.length === 1 ? "Open in New Tab" : "Open in New Tabs",
      shortcut: fileActions.shortcut("openInTab") || undefined,
      onClick: () => fileActions.openItems(context, files, "tab"),
    },
    targetFolder && { label: "Open in New Window", onClick: () => fileActions.openInNewWindow(target.path) },
    targetFolder && { label: "Open in Other Pane", onClick: () => fileActions.openItems(context, [target], "other-pane") },
    openWithSubmenu(env.openWith, context, env.fileActions.openWithOther),
    row("terminal"),
    targetFolder && openInTerminalHereRow(fileActions, context.paneId, target.path, capabilities.shell),
    row("preview"),
    SEPARATOR,
    row("archive"),
    ...kindRows(fileActions, context),
    targetFolder && !context.inTrash && {
      label: "Clean Folder…",
      disabled: !fileActions.cleanFolder,
      onClick: () => fileActions.cleanFolder?.(target.path, false),
    },
    SEPARATOR,
    context.inTrash && env.canRestoreTrash && { label: "Restore", onClick: () => fileActions.restore(context) },
    row("cut"),
    row("copy"),
    row("duplicate"),
    row("copyToOtherPane"),
    row("moveToOtherPane"),
    row("paste"),
    SEPARATOR,
    row("makeLink"),
    row("rename"),
    row("tags"),
    tagged && { label: "Clear Tags", disabled: !capabilities.write, onClick: () => fileActions.clearTags(context) },
    row("batchRename"),
    row("copyPaths"),
    {
      type: "submenu",
      label: "Copy Details",
      disabled: files.length === 0,
      items: COPY_DETAILS.map((each) => ({ label: each.label, onClick: () => fileActions.copyDetails(context, each.format) })),
    },
    row("selectSameType"),
    SEPARATOR,
    row("trash"),
    row("deleteForever"),
    SEPARATOR,
    allFolders && !context.inTrash && fileActions.places &&
      pinFoldersRow(fileActions.places, files.map((entry) => ({ name: entry.name, path: entry.path })), fileActions.shortcut("bookmark")),
    row("properties"),
    desktopRows(fileActions, context),
  ];
}

/**
 * The desktop's own windows for the entries (the tab's folder without any), where the desktop has them: on
 * Linux, when every entry is on this computer. Windows has its own submenu.
 */
export function desktopRows(fileActions: FileActions, context: ActionContext): MenuItem | false {
  const shell = fileActions.desktopShell;
  if (!shell || platform !== "linux" || !context.tab.current_path.startsWith("local://")) return false;
  if (context.inTrash || context.files.some((entry) => !entry.path.startsWith("local://"))) return false;
  return {
    type: "submenu",
    label: "Desktop",
    items: [
      { label: "Show in File Manager", onClick: () => shell(context, "show") },
      { label: "Properties", onClick: () => shell(context, "properties") },
    ],
  };
}

/** The "New Document" submenu: an empty document, then one row per file template. */
export function newDocumentSubmenu(fileActions: FileActions, { context, actions }: Bound): MenuItem {
  const action = actions.newDocument;
  const templates = fileActions.templates();
  return {
    type: "submenu",
    label: action.menuLabel,
    disabled: !action.enabled,
    items: [
      { label: "Empty Document", shortcut: fileActions.shortcut("newDocument") || undefined, onClick: () => void action.run() },
      templates.length > 0 && SEPARATOR,
      ...templates.map((template) => ({ label: template.name, onClick: () => fileActions.newDocument(context, template) })),
    ],
  };
}

/** The command bar's "New" menu. */
export function newMenu(env: MenuEnv, bound: Bound): MenuRow[] {
  return [rowsOf(env.fileActions, bound.actions)("newFolder"), newDocumentSubmenu(env.fileActions, bound)];
}

/** The background menu of a folder: the context has no entries. */
export function backgroundMenu(env: BackgroundEnv, bound: Bound): MenuRow[] {
  const { fileActions } = env;
  const { context } = bound;
  const row = rowsOf(fileActions, bound.actions);
  const panels = env.panels ?? { terminal: false, info: false, terminals: false };
  const quick = env.quickFilters;
  return [
    row("newFolder"),
    env.connectNetwork && { label: "Connect Network Folder…", onClick: env.connectNetwork },
    !context.inTrash && newDocumentSubmenu(fileActions, bound),
    row("terminal"),
    commandRow(fileActions, "terminalPanel", panels.terminal ? "Hide Terminal Panel" : "Show Terminal Panel", {
      disabled: !hasAction(fileActions, "terminalPanel") || (!panels.terminals && !context.tab.capabilities.shell),
    }),
    commandRow(fileActions, "infoPanel", panels.info ? "Hide Info Panel" : "Show Info Panel"),
    SEPARATOR,
    row("paste"),
    row("selectAll"),
    row("copyPaths"),
    quick && {
      label: "Quick Filters",
      checked: quick.open,
      shortcut: fileActions.shortcut("quickFilters") || undefined,
      onClick: () => quick.toggle(),
    },
    row("selectPattern"),
    row("invertSelection"),
    SEPARATOR,
    ...viewAndSortSubmenus(env.view),
    { label: "Reload", shortcut: fileActions.shortcut("reload") || undefined, onClick: () => void fileActions.run("reload") },
    SEPARATOR,
    toolsSubmenu(fileActions, commandRow(fileActions, "cleanFolder", "Clean Folder…")),
    SEPARATOR,
    context.inTrash && env.canRestoreTrash && { label: `Empty ${context.trashName}`, danger: true, onClick: () => fileActions.emptyTrash() },
    !context.inTrash && !VIRTUAL_PLACES.includes(context.tab.current_path) && fileActions.places &&
      placeToggleRow(fileActions.places, context.tab.current_path, context.tab.title, fileActions.shortcut("bookmark")),
    row("properties"),
    desktopRows(fileActions, context),
  ];
}

/**
 * The menu of a search hit: its folder (or the folder it lies in, with the hit selected), then the item
 * menu for the hit.
 */
export function searchResultMenu(
  env: MenuEnv,
  bound: Bound,
  hit: ViewEntry,
  hitFolder: string,
  navigate: (path: string, select: string | null) => void,
): MenuRow[] {
  return [
    hit.is_dir
      ? { label: "Open Folder", onClick: () => navigate(hit.path, null) }
      : { label: "Open Containing Folder", onClick: () => navigate(hitFolder, hit.name) },
    SEPARATOR,
    ...itemMenu(env, bound),
  ];
}
