// The built-in key bindings: labels, groups, standard chords, the Windows layer and the Vim layer.

export type ActionGroup = "Navigation" | "Tabs and panes" | "Workspaces" | "Selection" | "Files" | "View and tools" | "Other";

interface Row {
  group: ActionGroup;
  label: string;
  chords: string[];
  /** The Windows layer's chords, when it replaces the standard ones. */
  windows?: string[];
}

const digits = [1, 2, 3, 4, 5, 6, 7, 8, 9];

const ROWS: Record<string, Row> = {
  back: { group: "Navigation", label: "Go back", chords: ["Alt+ArrowLeft"], windows: ["Alt+ArrowLeft", "Backspace"] },
  forward: { group: "Navigation", label: "Go forward", chords: ["Alt+ArrowRight"] },
  parent: { group: "Navigation", label: "Parent folder", chords: ["Alt+ArrowUp", "Backspace"], windows: ["Alt+ArrowUp"] },
  openCursor: { group: "Navigation", label: "Open folder under cursor", chords: ["Alt+ArrowDown"] },
  home: { group: "Navigation", label: "Home folder", chords: ["Alt+Home"] },
  location: { group: "Navigation", label: "Edit location", chords: ["Mod+l"], windows: ["Mod+l", "Alt+d", "F4"] },
  search: { group: "Navigation", label: "Search by name", chords: ["Mod+f"], windows: ["Mod+f", "Mod+e", "F3"] },
  searchContents: { group: "Navigation", label: "Search inside files", chords: ["Mod+Shift+f"] },
  jump: { group: "Navigation", label: "Jump to folder", chords: ["Mod+k", "Mod+g"] },
  connectSsh: { group: "Navigation", label: "Connect to server (SSH)", chords: ["Mod+Shift+s"] },
  reload: { group: "Navigation", label: "Reload folder", chords: ["F5", "Mod+r"] },
  newWindow: { group: "Tabs and panes", label: "New window", chords: [], windows: ["Mod+n"] },
  newTab: { group: "Tabs and panes", label: "New tab", chords: ["Mod+t"] },
  closeTab: { group: "Tabs and panes", label: "Close tab", chords: ["Mod+w"] },
  reopenTab: { group: "Tabs and panes", label: "Reopen closed tab", chords: ["Mod+Shift+t"] },
  nextTab: { group: "Tabs and panes", label: "Next tab", chords: ["Mod+Tab", "Mod+PageDown"] },
  previousTab: { group: "Tabs and panes", label: "Previous tab", chords: ["Mod+Shift+Tab", "Mod+PageUp"] },
  moveTabToOtherPane: { group: "Tabs and panes", label: "Move tab to other pane", chords: ["Mod+Shift+m"] },
  ...Object.fromEntries(
    digits.map((n) => [
      `tab${n}`,
      { group: "Tabs and panes", label: `Switch to tab ${n}`, chords: [`Alt+${n}`], windows: [`Mod+${n}`, `Alt+${n}`] },
    ]),
  ),
  split: { group: "Tabs and panes", label: "Toggle split view", chords: ["F3"], windows: ["Mod+F3"] },
  terminalPanel: { group: "Tabs and panes", label: "Toggle terminal panel", chords: ["Mod+j"] },
  newTerminal: { group: "Tabs and panes", label: "New terminal", chords: ["Mod+Shift+j"] },
  nextTerminal: { group: "Tabs and panes", label: "Next terminal", chords: ["Mod+Shift+PageDown"] },
  previousTerminal: { group: "Tabs and panes", label: "Previous terminal", chords: ["Mod+Shift+PageUp"] },
  closeTerminal: { group: "Tabs and panes", label: "Close terminal", chords: [] },
  terminalFollowFolder: { group: "Tabs and panes", label: "Toggle pane following the terminal", chords: [] },
  terminalShowFolder: { group: "Tabs and panes", label: "Show terminal folder in pane", chords: [] },
  terminalChangeFolder: { group: "Tabs and panes", label: "Change terminal to pane folder", chords: [] },
  terminalFind: { group: "Tabs and panes", label: "Find in terminal", chords: [] },
  runInTerminal: { group: "Tabs and panes", label: "Run file in terminal", chords: [] },
  infoPanel: { group: "Tabs and panes", label: "Toggle info panel", chords: ["Mod+i"] },
  terminalPlacement: { group: "Tabs and panes", label: "Toggle terminal placement", chords: [] },
  switchPane: { group: "Tabs and panes", label: "Switch pane", chords: ["Mod+F6"], windows: ["Mod+F6"] },
  focusNext: { group: "Tabs and panes", label: "Focus next area", chords: ["F6"], windows: ["F6"] },
  focusPrevious: { group: "Tabs and panes", label: "Focus previous area", chords: ["Shift+F6"], windows: ["Shift+F6"] },
  sidebar: { group: "Tabs and panes", label: "Toggle sidebar", chords: ["F9"] },
  menu: { group: "Tabs and panes", label: "Open main menu", chords: ["F10"] },
  quit: { group: "Tabs and panes", label: "Quit", chords: ["Mod+q"] },
  workspaces: { group: "Workspaces", label: "Switch workspace", chords: ["Mod+Alt+w"] },
  newWorkspace: { group: "Workspaces", label: "New workspace", chords: [] },
  manageWorkspaces: { group: "Workspaces", label: "Manage workspaces", chords: [] },
  resetWorkspace: { group: "Workspaces", label: "Reset workspace to its saved layout", chords: [] },
  ...Object.fromEntries(
    digits.map((n) => [`workspace${n}`, { group: "Workspaces", label: `Switch to workspace ${n}`, chords: [`Mod+Alt+${n}`] }]),
  ),
  selectAll: { group: "Selection", label: "Select all", chords: ["Mod+a"] },
  invertSelection: { group: "Selection", label: "Invert selection", chords: ["Mod+Shift+i"] },
  selectPattern: { group: "Selection", label: "Select by pattern", chords: ["Mod+s"] },
  selectSameType: { group: "Selection", label: "Select same extension or file type", chords: ["Mod+Shift+a"] },
  toggleItem: { group: "Selection", label: "Toggle item selection", chords: ["Mod+Space"] },
  moveDown: { group: "Selection", label: "Move down", chords: ["ArrowDown"] },
  moveUp: { group: "Selection", label: "Move up", chords: ["ArrowUp"] },
  moveLeft: { group: "Selection", label: "Move left", chords: ["ArrowLeft"] },
  moveRight: { group: "Selection", label: "Move right", chords: ["ArrowRight"] },
  pageDown: { group: "Selection", label: "Page down", chords: ["PageDown"] },
  pageUp: { group: "Selection", label: "Page up", chords: ["PageUp"] },
  firstItem: { group: "Selection", label: "First item", chords: ["Home"] },
  lastItem: { group: "Selection", label: "Last item", chords: ["End"] },
  dismiss: { group: "Selection", label: "Dismiss or clear selection", chords: ["Escape"] },
  open: { group: "Files", label: "Open", chords: ["Enter"] },
  openInTab: { group: "Files", label: "Open in new tab", chords: ["Mod+Enter", "Shift+Enter"] },
  preview: { group: "Files", label: "Quick preview", chords: ["Space"] },
  rename: { group: "Files", label: "Rename", chords: ["F2"] },
  batchRename: { group: "Files", label: "Batch rename selected files", chords: ["Mod+F2"] },
  copy: { group: "Files", label: "Copy selected files", chords: ["Mod+c"], windows: ["Mod+c", "Ctrl+Insert"] },
  cut: { group: "Files", label: "Cut selected files", chords: ["Mod+x"] },
  paste: { group: "Files", label: "Paste files", chords: ["Mod+v"], windows: ["Mod+v", "Shift+Insert"] },
  trash: { group: "Files", label: "Move selected files to Recycle Bin", chords: ["Delete"], windows: ["Delete", "Mod+d"] },
  deleteForever: { group: "Files", label: "Delete selected files permanently", chords: ["Shift+Delete"] },
  duplicate: { group: "Files", label: "Duplicate selected files", chords: ["Mod+Shift+d"] },
  makeLink: { group: "Files", label: "Make links to selected files", chords: ["Mod+m"] },
  copyPaths: { group: "Files", label: "Copy selected paths", chords: ["Mod+Shift+c"] },
  copyNames: { group: "Files", label: "Copy filenames", chords: [] },
  copyMarkdown: { group: "Files", label: "Copy Markdown links", chords: [] },
  copyFileDetails: { group: "Files", label: "Copy file details for a spreadsheet", chords: [] },
  copyToOtherPane: { group: "Files", label: "Copy selection to other pane", chords: [] },
  moveToOtherPane: { group: "Files", label: "Move selection to other pane", chords: [] },
  undo: { group: "Files", label: "Undo last operation", chords: ["Mod+z"] },
  newFolder: { group: "Files", label: "New folder", chords: ["Mod+Shift+n"] },
  newDocument: { group: "Files", label: "New document", chords: ["Mod+Alt+n"] },
  properties: { group: "Files", label: "Properties", chords: ["Alt+Enter"] },
  terminal: { group: "Files", label: "Open terminal", chords: ["F4"], windows: ["Shift+F4"] },
  bookmark: { group: "Files", label: "Add folder to sidebar", chords: ["Mod+d"], windows: ["Mod+Alt+d"] },
  archive: { group: "Files", label: "Compress selected files", chords: [] },
  tags: { group: "Files", label: "Tag selected local files", chords: [] },
  compare: { group: "Files", label: "Compare and sync folders", chords: ["Mod+Alt+c"] },
  duplicates: { group: "Files", label: "Find duplicate files", chords: [] },
  cleanFolder: { group: "Files", label: "Clean folder: find what takes space", chords: [] },
  viewGrid: { group: "View and tools", label: "Icon view", chords: ["Mod+1"], windows: ["Mod+Shift+2"] },
  viewList: { group: "View and tools", label: "Details view", chords: ["Mod+2"], windows: ["Mod+Shift+6"] },
  viewCompact: { group: "View and tools", label: "List view", chords: ["Mod+3"], windows: ["Mod+Shift+5"] },
  viewColumns: { group: "View and tools", label: "Columns view", chords: ["Mod+4"], windows: ["Mod+Shift+7"] },
  zoomIn: { group: "View and tools", label: "Zoom in", chords: ["Mod+Equal", "Mod+Shift+Plus"] },
  zoomOut: { group: "View and tools", label: "Zoom out", chords: ["Mod+Minus"] },
  zoomReset: { group: "View and tools", label: "Reset zoom", chords: ["Mod+0"] },
  uiScaleUp: { group: "View and tools", label: "Enlarge interface", chords: ["Mod+Alt+Equal", "Mod+Alt+Shift+Plus"] },
  uiScaleDown: { group: "View and tools", label: "Shrink interface", chords: ["Mod+Alt+Minus"] },
  uiScaleReset: { group: "View and tools", label: "Reset interface scale", chords: ["Mod+Alt+0"] },
  showHidden: { group: "View and tools", label: "Toggle hidden files", chords: ["Mod+h"] },
  previewPanel: { group: "View and tools", label: "Toggle preview panel", chords: ["Mod+Shift+Space"], windows: ["Alt+p", "Mod+Shift+Space"] },
  previewPlacement: { group: "View and tools", label: "Move preview between sidebar and bottom panel", chords: [] },
  quickFilters: { group: "View and tools", label: "Toggle quick filters", chords: ["Mod+Shift+e"] },
  commandPalette: { group: "View and tools", label: "Command palette", chords: ["Mod+Shift+p"] },
  library: { group: "View and tools", label: "Saved searches and collections", chords: ["Mod+Alt+s"] },
  preferences: { group: "View and tools", label: "Preferences", chords: ["Mod+Comma"] },
  shortcuts: { group: "View and tools", label: "Keyboard shortcuts", chords: ["F1", "Mod+Slash", "Mod+Shift+Question"] },
  checkUpdates: { group: "Other", label: "Check for updates", chords: [] },
};

/** The standard layer's order; it decides which action wins when two share a chord. */
export const STANDARD_ORDER: readonly string[] = [
  "newWindow", "newTab", "closeTab", "location", "search", "searchContents", "jump", "copy", "copyPaths", "copyNames",
  "copyMarkdown", "copyFileDetails", "duplicate", "makeLink", "copyToOtherPane", "moveToOtherPane", "cut", "paste",
  "selectAll", "invertSelection", "selectPattern", "selectSameType", "quickFilters", "connectSsh", "undo",
  "showHidden", "bookmark", "newFolder", "newDocument", "reload", "viewGrid", "viewList", "viewCompact",
  "viewColumns", "zoomIn", "zoomOut", "zoomReset", "uiScaleUp", "uiScaleDown", "uiScaleReset", "quit",
  "preferences", "checkUpdates", "shortcuts", "nextTab", "previousTab", "back", "forward", "parent", "openCursor",
  "home", "properties", "tab1", "tab2", "tab3", "tab4", "tab5", "tab6", "tab7", "tab8", "tab9", "rename", "split",
  "terminal", "terminalPanel", "infoPanel", "terminalPlacement", "newTerminal", "nextTerminal", "previousTerminal",
  "closeTerminal", "terminalFollowFolder", "terminalShowFolder", "runInTerminal", "terminalFind",
  "terminalChangeFolder", "switchPane", "focusNext", "focusPrevious", "sidebar", "menu", "trash", "deleteForever",
  "dismiss", "preview", "moveDown", "moveUp", "moveLeft", "moveRight", "pageDown", "pageUp", "firstItem",
  "lastItem", "open", "openInTab", "toggleItem", "commandPalette", "reopenTab", "moveTabToOtherPane", "library",
  "workspaces", "newWorkspace", "manageWorkspaces", "resetWorkspace", "workspace1", "workspace2", "workspace3",
  "workspace4", "workspace5", "workspace6", "workspace7", "workspace8", "workspace9", "batchRename", "compare",
  "duplicates", "cleanFolder", "previewPanel", "previewPlacement", "archive", "tags",
];

/** The Vim layer, in its order, with the Windows layer's chords where they differ. */
const VIM_ROWS: readonly [string, string[], string[]?][] = [
  ["parent", ["h", "ArrowLeft", "Alt+ArrowUp", "Backspace"], ["h", "ArrowLeft", "Alt+ArrowUp"]],
  ["openCursor", ["l", "ArrowRight", "Alt+ArrowDown"]],
  ["switchPane", ["Tab", "Mod+F6"], ["Tab", "Mod+F6"]],
  ["newTab", ["t", "Mod+t"]],
  ["closeTab", ["w", "Mod+w"]],
  ["trash", ["d", "Delete"], ["d", "Delete", "Mod+d"]],
  ["deleteForever", ["Shift+d", "Shift+Delete"]],
  ["newFolder", ["Shift+a", "Mod+Shift+n"]],
  ["rename", ["r", "F2"]],
  ["copy", ["y", "Mod+c"], ["y", "Mod+c", "Ctrl+Insert"]],
  ["cut", ["x", "Mod+x"]],
  ["paste", ["p", "Mod+v"], ["p", "Mod+v", "Shift+Insert"]],
  ["undo", ["u", "Mod+z"]],
  ["jump", ["Space", "z", "Mod+k", "Mod+g"]],
  ["connectSsh", ["s", "Shift+s", "Mod+Shift+s"]],
  ["search", ["Slash", "Mod+f"], ["Slash", "Mod+f", "Mod+e", "F3"]],
  ["preview", ["v"]],
  ["moveDown", ["j", "ArrowDown"]],
  ["moveUp", ["k", "ArrowUp"]],
  ["moveLeft", []],
  ["moveRight", []],
  ["firstItem", ["g", "Home"]],
  ["lastItem", ["Shift+g", "End"]],
];

export type Layer = ReadonlyMap<string, readonly string[]>;

export const DEFAULT_STANDARD: Layer = new Map(STANDARD_ORDER.map((action) => [action, ROWS[action].chords]));
export const DEFAULT_VIM: Layer = new Map(VIM_ROWS.map(([action, chords]) => [action, chords]));
export const WINDOWS_STANDARD: Layer = new Map(
  STANDARD_ORDER.filter((action) => ROWS[action].windows).map((action) => [action, ROWS[action].windows!]),
);
export const WINDOWS_VIM: Layer = new Map(
  VIM_ROWS.filter(([, , windows]) => windows).map(([action, , windows]) => [action, windows!]),
);

const LABELS_OFF_WINDOWS: Record<string, string> = {
  trash: "Move selected files to trash",
  viewList: "List view",
  viewCompact: "Compact view",
};

export function actionLabel(action: string, onWindows: boolean): string {
  if (!onWindows && action in LABELS_OFF_WINDOWS) return LABELS_OFF_WINDOWS[action];
  return ROWS[action]?.label ?? action;
}

export function actionGroup(action: string): ActionGroup {
  return ROWS[action]?.group ?? "Other";
}

export const MOVEMENT_ACTIONS: ReadonlySet<string> = new Set([
  "moveDown", "moveUp", "moveLeft", "moveRight", "pageDown", "pageUp", "firstItem", "lastItem",
]);

export const FILE_ACTIONS: ReadonlySet<string> = new Set([
  "copy", "cut", "paste", "copyPaths", "copyNames", "copyMarkdown", "copyFileDetails", "duplicate", "makeLink",
  "copyToOtherPane", "moveToOtherPane", "trash", "deleteForever", "rename", "batchRename", "archive", "tags",
  "properties", "preview", "openCursor", "open", "openInTab", "selectAll", "invertSelection", "selectPattern",
  "selectSameType", "toggleItem", "undo", "newFolder", "newDocument", "moveDown", "moveUp", "moveLeft",
  "moveRight", "pageDown", "pageUp", "firstItem", "lastItem", "dismiss",
]);

const GLOBAL_MODIFIER = [
  "location", "search", "searchContents", "focusNext", "focusPrevious", "commandPalette", "newWindow", "newTab",
  "closeTab", "reopenTab", "nextTab", "previousTab", "switchPane",
];

export function globalModifierActions(onWindows: boolean): ReadonlySet<string> {
  return new Set(onWindows ? [...GLOBAL_MODIFIER, "back", "forward", "parent"] : GLOBAL_MODIFIER);
}

export const TERMINAL_ACTIONS: ReadonlySet<string> = new Set([
  "terminalPanel", "infoPanel", "terminalPlacement", "nextTab", "previousTab", "newTerminal", "nextTerminal",
  "previousTerminal", "closeTerminal", "terminalFollowFolder", "terminalShowFolder", "terminalChangeFolder",
  "terminalFind", "focusNext", "focusPrevious", "switchPane",
]);
