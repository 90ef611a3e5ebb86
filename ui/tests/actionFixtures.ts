// Bound file actions for menu and command-bar tests: the registry's visible and enabled rules in small, so
// that a builder's own choices can be told apart from the actions' states.

import { vi } from "vitest";
import type { ActionContext, BoundAction, BoundActions, FileActionId, FileActions } from "../src/actions/types";
import type { FileMeta, TabState } from "../src/bridge/types";
import type { ViewEntry } from "../src/listing/order";

const IDS: FileActionId[] = [
  "archive", "tags", "batchRename", "rename", "terminal", "preview", "copy", "cut", "duplicate", "makeLink", "copyPaths",
  "copyNames", "copyMarkdown", "copyFileDetails", "copyToOtherPane", "moveToOtherPane", "paste", "newFolder", "newDocument",
  "properties", "trash", "deleteForever", "selectAll", "invertSelection", "selectPattern", "selectSameType",
];

/** Actions still shown in the Recycle Bin. */
const IN_TRASH = new Set<FileActionId>([
  "terminal", "preview", "copyPaths", "copyNames", "copyMarkdown", "copyFileDetails", "properties", "deleteForever",
  "selectAll", "invertSelection", "selectPattern", "selectSameType",
]);

export interface ContextOptions {
  target?: ViewEntry | null;
  inTrash?: boolean;
  deviceOverview?: boolean;
  split?: boolean;
  destination?: TabState | null;
  /** Whether the other-pane test allows sending there: null allows, a text blocks. */
  otherPane?: string | null;
}

export function contextOf(tab: TabState, files: readonly ViewEntry[], options: ContextOptions = {}): ActionContext {
  return {
    paneId: "left",
    tab,
    files,
    target: options.target !== undefined ? options.target : files.length === 1 ? files[0] : null,
    cursor: files[0] ?? null,
    targetCapabilities: null,
    inTrash: options.inTrash ?? false,
    deviceOverview: options.deviceOverview ?? false,
    trashName: "Trash",
    clipboardPaths: [],
    split: options.split ?? false,
    destination: options.destination ?? null,
    destinationInTrash: false,
  };
}

export function actionsOf(context: ActionContext, options: ContextOptions = {}, run: (id: string) => void = () => undefined): BoundActions {
  const { tab, files, target, inTrash, deviceOverview, split } = context;
  const writable = tab.capabilities.write && tab.unavailable === null;
  const selected = files.length > 0;
  const local = tab.current_path.startsWith("local://");
  const otherPane = options.otherPane === undefined ? (selected ? null : "Nothing is selected") : options.otherPane;
  const rule: Record<FileActionId, [label: string, visible: boolean, enabled: boolean]> = {
    archive: ["Compress…", true, writable && selected],
    tags: ["Tags…", local, writable && selected && local],
    batchRename: ["Batch Rename…", files.length > 1, writable && selected],
    rename: ["Rename…", files.length === 1, writable && selected],
    terminal: ["Open in Terminal", !selected || target?.is_dir === true, tab.capabilities.shell && tab.unavailable === null],
    preview: ["Quick Preview", !selected || (target !== null && !target.is_dir), tab.capabilities.preview],
    copy: ["Copy", true, selected && !deviceOverview && !inTrash],
    cut: ["Cut", true, writable && selected],
    duplicate: ["Duplicate", true, writable && selected],
    makeLink: [local ? "Create Shortcut" : "Make Link", true, writable && selected],
    copyPaths: [selected ? "Copy Path" : "Copy Folder Path", true, true],
    copyNames: ["Copy Filenames", true, selected],
    copyMarkdown: ["Copy Markdown Links", true, selected],
    copyFileDetails: ["Copy File Details", true, selected],
    copyToOtherPane: ["Copy to Other Pane", split, otherPane === null],
    moveToOtherPane: ["Move to Other Pane", split, otherPane === null && writable],
    paste: [target ? "Paste Into Folder" : "Paste", !selected || target?.is_dir === true, tab.unavailable === null && (target ? target.is_dir : writable)],
    newFolder: ["New Folder", true, writable],
    newDocument: ["New Document", true, writable],
    properties: ["Properties", true, true],
    trash: [`Move to ${context.trashName}`, true, selected && tab.capabilities.trash && tab.unavailable === null && !inTrash],
    deleteForever: ["Delete Permanently", true, writable && selected],
    selectAll: ["Select All", true, true],
    invertSelection: ["Invert Selection", true, true],
    selectPattern: ["Select Items Matching…", true, true],
    selectSameType: ["Select Same Type", files.length === 1, true],
  };
  const entries = IDS.map((id): [FileActionId, BoundAction] => {
    const [menuLabel, visible, enabled] = rule[id];
    return [
      id,
      {
        id,
        label: id,
        menuLabel,
        visible: visible && (!inTrash || IN_TRASH.has(id)),
        danger: id === "trash" || id === "deleteForever",
        enabled: enabled && (!inTrash || IN_TRASH.has(id)),
        run: () => run(id),
      },
    ];
  });
  return Object.fromEntries(entries) as BoundActions;
}

export const CHORDS: Record<string, string> = {
  paste: "Ctrl+V", copy: "Ctrl+C", cut: "Ctrl+X", trash: "Del", deleteForever: "Shift+Del", newFolder: "Ctrl+Shift+N",
  newDocument: "Ctrl+Alt+N", rename: "F2", batchRename: "Ctrl+F2", open: "Enter", openInTab: "Ctrl+Enter / Shift+Enter",
  quit: "Ctrl+Q", undo: "Ctrl+Z", viewGrid: "Ctrl+1", viewList: "Ctrl+2", viewCompact: "Ctrl+3", viewColumns: "Ctrl+4",
};

/** File actions whose `bind` answers the fixture's actions for the given tab and entries. */
export function fakeFileActions(
  tabOf: () => TabState,
  selection: () => readonly ViewEntry[] = () => [],
  options: ContextOptions & { known?: (id: string) => boolean } = {},
) {
  const calls: string[] = [];
  const fileActions = {
    bind: vi.fn((paneId, files, target) => {
      const chosen = files ?? selection();
      const context = { ...contextOf(tabOf(), chosen, { ...options, target }), paneId };
      return { context, actions: actionsOf(context, options, (id) => calls.push(id)) };
    }),
    run: vi.fn((id: string) => {
      calls.push(id);
      return options.known ? options.known(id) : true;
    }),
    has: (id: string) => (options.known ? options.known(id) : true),
    shortcut: (id: string) => CHORDS[id] ?? "",
    openItems: vi.fn(),
    openInNewWindow: vi.fn(),
    openTerminalHere: vi.fn(),
    copyDetails: vi.fn(),
    restore: vi.fn(),
    clearTags: vi.fn(),
    emptyTrash: vi.fn(),
    newDocument: vi.fn(),
    templates: (): readonly FileMeta[] => [],
    cleanFolder: vi.fn(),
  } satisfies FileActions;
  return { fileActions, calls };
}
