import { describe, expect, it, vi } from "vitest";
import type { MenuItem, MenuRow, MenuRows } from "../src/menu/model";
import { backgroundMenu, itemMenu, newMenu, searchResultMenu } from "../src/menus/fileMenus";
import { mainMenuRows, type MainMenuInput } from "../src/menus/mainMenu";
import { openWithSubmenu } from "../src/menus/openWith";
import type { OpenWithApp } from "../src/bridge/types";
import type { MenuEnv, OpenWithSource } from "../src/menus/rows";
import { sortRows, viewOptionRows, type ViewMenuInput } from "../src/menus/viewMenus";
import { DEFAULT_PREFS, type Prefs, type PrefsPatch } from "../src/prefs/schema";
import type { ViewEntry } from "../src/listing/order";
import type { WorkspaceOverview } from "../src/bridge/types";
import { actionsOf, contextOf, fakeFileActions, type ContextOptions } from "./actionFixtures";
import { entry, tab } from "./records";

const HOME = "local:///home/u";

function items(rows: MenuRows): MenuItem[] {
  if (!Array.isArray(rows)) throw new Error("pending rows");
  return (rows as readonly MenuRow[]).filter((row): row is MenuItem => !!row);
}

/** The labels of the shown rows, separators and labels left out. */
function labels(rows: MenuRows): string[] {
  return items(rows)
    .filter((row) => row.type !== "separator" && row.type !== "label")
    .map((row) => row.label!);
}

function row(rows: MenuRows, label: string): MenuItem {
  const found = items(rows).find((each) => each.label === label);
  if (!found) throw new Error(`no row ${label}`);
  return found;
}

const NO_APPS: OpenWithSource = {
  list: () => Promise.resolve({ apps: [] }),
  open: () => Promise.resolve(null),
  iconUrl: () => null,
};

function setup(files: ViewEntry[], options: ContextOptions & { canRestoreTrash?: boolean; known?: (id: string) => boolean } = {}, tabState = tab("tab-1", 1, HOME)) {
  const { fileActions, calls } = fakeFileActions(() => tabState, () => files, options);
  const context = contextOf(tabState, files, options);
  const bound = { context, actions: actionsOf(context, options, (id) => calls.push(id)) };
  const env: MenuEnv = { fileActions, canRestoreTrash: options.canRestoreTrash ?? false, openWith: NO_APPS };
  return { env, bound, fileActions, calls };
}

function viewInput(prefs: Partial<Prefs> = {}): ViewMenuInput & { patches: PrefsPatch[] } {
  let current: Prefs = { ...DEFAULT_PREFS, ...prefs };
  const patches: PrefsPatch[] = [];
  return {
    paneId: "left",
    get prefs() {
      return current;
    },
    setPrefs: (change) => {
      const patch = change(current);
      patches.push(patch);
      current = { ...current, ...patch };
    },
    shortcut: (id) => (id === "viewGrid" ? "Ctrl+1" : ""),
    placeCommandBar: (placement) => patches.push({ commandBar: placement }),
    patches,
  };
}

const folder = (name: string, extra: Partial<ViewEntry> = {}) => entry(name, HOME, { is_dir: true, ...extra });

describe("the item menu", () => {
  it("offers one file's rows in order, without folder rows", () => {
    const { env, bound } = setup([entry("a.txt")]);
    expect(labels(itemMenu(env, bound))).toEqual([
      "Open", "Open With", "Quick Preview", "Compress…", "Cut", "Copy", "Duplicate", "Create Shortcut", "Rename…",
      "Tags…", "Copy Path", "Copy Details", "Select Same Type", "Move to Trash", "Delete Permanently", "Properties",
    ]);
    expect(row(itemMenu(env, bound), "Open").shortcut).toBe("Enter");
  });

  it("lists the entries' kind actions after Compress…, disabled as they come", () => {
    const { env, bound } = setup([entry("a.zip")]);
    const run = vi.fn();
    const kindActions = vi.fn(() => [
      { id: "archive.extract-here" as const, label: "Extract Here", disabled: true, run },
      { id: "archive.extract-to" as const, label: "Extract To…", disabled: false, run },
    ]);
    const menu = itemMenu({ ...env, fileActions: { ...env.fileActions, kindActions } }, bound);
    const shown = labels(menu);
    expect(shown.slice(shown.indexOf("Compress…"), shown.indexOf("Compress…") + 3)).toEqual(["Compress…", "Extract Here", "Extract To…"]);
    expect(kindActions).toHaveBeenCalledWith(bound.context);
    expect(row(menu, "Extract Here").disabled).toBe(true);
    row(menu, "Extract To…").onClick!({ newTab: false });
    expect(run).toHaveBeenCalledTimes(1);
  });

  it("offers a folder's own rows, and a selection of five folders only rows for several", () => {
    const one = setup([folder("docs")], { split: true });
    const shown = labels(itemMenu(one.env, one.bound));
    for (const label of ["Open in New Tab", "Open in New Window", "Open in Other Pane", "Open in Terminal", "Open in Terminal Here", "Clean Folder…", "Paste Into Folder", "Copy to Other Pane"]) {
      expect(shown).toContain(label);
    }
    expect(shown).not.toContain("Quick Preview");

    const five = setup(["a", "b", "c", "d", "e"].map((name) => folder(name)), { split: true });
    const several = labels(itemMenu(five.env, five.bound));
    expect(several).toContain("Open in New Tabs");
    expect(several).toContain("Batch Rename…");
    for (const label of ["Open in New Tab", "Open in New Window", "Open in Other Pane", "Open in Terminal Here", "Clean Folder…", "Rename…", "Select Same Type", "Open in Terminal"]) {
      expect(several).not.toContain(label);
    }
  });

  it("runs its own rows for the menu's entries", () => {
    const files = [folder("docs")];
    const { env, bound, fileActions, calls } = setup(files);
    const menu = itemMenu(env, bound);
    row(menu, "Open").onClick!({ newTab: true });
    expect(fileActions.openItems).toHaveBeenLastCalledWith(bound.context, files, "tab");
    row(menu, "Open in Other Pane").onClick!({ newTab: false });
    expect(fileActions.openItems).toHaveBeenLastCalledWith(bound.context, files, "other-pane");
    row(menu, "Open in New Window").onClick!({ newTab: false });
    expect(fileActions.openInNewWindow).toHaveBeenCalledWith(`${HOME}/docs`);
    row(menu, "Open in Terminal Here").onClick!({ newTab: false });
    expect(fileActions.openTerminalHere).toHaveBeenCalledWith("left", `${HOME}/docs`);
    row(row(menu, "Copy Details").items!, "Markdown Links").onClick!({ newTab: false });
    expect(fileActions.copyDetails).toHaveBeenCalledWith(bound.context, "markdown");
    row(menu, "Clean Folder…").onClick!({ newTab: false });
    expect(fileActions.cleanFolder).toHaveBeenCalledWith(`${HOME}/docs`, false);
    row(menu, "Cut").onClick!({ newTab: false });
    expect(calls).toEqual(["cut"]);
  });

  it("opens in place only folders and archives where the tab cannot start applications", () => {
    const closed = tab("tab-1", 1, HOME, [], { capabilities: { ...tab("x", 1).capabilities, open_external: false } });
    const cases: [ViewEntry[], boolean][] = [
      [[entry("a.txt")], true],
      [[folder("docs"), entry("b.zip")], false],
    ];
    for (const [files, disabled] of cases) {
      const { env, bound } = setup(files, {}, closed);
      expect(row(itemMenu(env, bound), "Open").disabled).toBe(disabled);
    }
  });

  it("offers Clear Tags for tagged local entries, disabled without write", () => {
    const tagged = [entry("a.txt", HOME, { tags: ["red"] } as Partial<ViewEntry>)];
    const { env, bound, fileActions } = setup(tagged);
    row(itemMenu(env, bound), "Clear Tags").onClick!({ newTab: false });
    expect(fileActions.clearTags).toHaveBeenCalledWith(bound.context);
    const readOnly = tab("tab-1", 1, HOME, [], { capabilities: { ...tab("x", 1).capabilities, write: false } });
    const other = setup(tagged, {}, readOnly);
    expect(row(itemMenu(other.env, other.bound), "Clear Tags").disabled).toBe(true);
    expect(labels(itemMenu(setup([entry("a.txt")]).env, setup([entry("a.txt")]).bound))).not.toContain("Clear Tags");
  });

  it("in the Recycle Bin offers Restore only when restoring is possible, and no changing rows", () => {
    const trash = tab("tab-1", 1, "recycle-bin:///");
    for (const canRestoreTrash of [true, false]) {
      const { env, bound, fileActions } = setup([entry("a.txt", "recycle-bin://")], { inTrash: true, canRestoreTrash }, trash);
      const menu = itemMenu(env, bound);
      const shown = labels(menu);
      expect(shown.includes("Restore")).toBe(canRestoreTrash);
      expect(shown).toContain("Delete Permanently");
      for (const label of ["Cut", "Copy", "Paste", "Rename…", "New Folder", "Move to Trash", "Compress…", "Duplicate", "Clean Folder…"]) {
        expect(shown).not.toContain(label);
      }
      if (canRestoreTrash) {
        row(menu, "Restore").onClick!({ newTab: false });
        expect(fileActions.restore).toHaveBeenCalledWith(bound.context);
      }
    }
  });

  it("puts the hit's folder first in the search-result menu", () => {
    const hit = entry("a.txt", "local:///home/u/sub", { reference: "0:a.txt" } as Partial<ViewEntry>);
    const { env, bound } = setup([hit]);
    const navigate = vi.fn();
    const menu = searchResultMenu(env, bound, hit, "local:///home/u/sub", navigate);
    expect(labels(menu).slice(0, 2)).toEqual(["Open Containing Folder", "Open"]);
    row(menu, "Open Containing Folder").onClick!({ newTab: false });
    expect(navigate).toHaveBeenCalledWith("local:///home/u/sub", "a.txt");
    const folderHit = folder("sub");
    expect(labels(searchResultMenu(env, setup([folderHit]).bound, folderHit, HOME, navigate))[0]).toBe("Open Folder");
  });
});

describe("the desktop's own windows", () => {
  it.each([
    { what: "local entries", files: [entry("a.txt", HOME), folder("docs")], offered: true },
    { what: "the folder itself", files: [], offered: true },
    { what: "entries on a server", files: [entry("a.txt", "ssh://box/home/u")], offered: false },
  ])("are offered for $what only where every item is on this computer", ({ files, offered }) => {
    const made = setup(files);
    const shell = vi.fn();
    const fileActions = { ...made.fileActions, desktopShell: shell };
    const rows = files.length > 0 ? itemMenu({ ...made.env, fileActions }, made.bound) : backgroundMenu({ ...made.env, fileActions, view: viewInput(), quickFilters: null }, made.bound);
    if (!offered) {
      expect(labels(rows)).not.toContain("Desktop");
      return;
    }
    const desktop = items(row(rows, "Desktop").items!);
    expect(desktop.map((each) => each.label)).toEqual(["Show in File Manager", "Properties"]);
    for (const each of desktop) each.onClick!({} as never);
    expect(shell.mock.calls.map(([context, action]) => [context.files.map((each: ViewEntry) => each.name), action])).toEqual([
      [files.map((each) => each.name), "show"],
      [files.map((each) => each.name), "properties"],
    ]);
  });
});

describe("the background and New menus", () => {
  const template = entry("Report.docx", "local:///home/u/Templates");

  function background(options: ContextOptions & { canRestoreTrash?: boolean; known?: (id: string) => boolean } = {}, quickFilters: { open: boolean; toggle(): void } | null = { open: true, toggle: vi.fn() }, tabState?: ReturnType<typeof tab>) {
    const made = setup([], options, tabState);
    made.fileActions.templates = () => [template];
    return { ...made, rows: backgroundMenu({ ...made.env, view: viewInput(), quickFilters }, made.bound) };
  }

  it("lists the folder's rows in order", () => {
    const { rows } = background();
    expect(labels(rows)).toEqual([
      "New Folder", "New Document", "Open in Terminal", "Show Terminal Panel", "Show Info Panel", "Paste", "Select All",
      "Copy Folder Path", "Quick Filters", "Select Items Matching…", "Invert Selection", "View", "Sort", "Reload", "Tools",
      "Properties",
    ]);
    expect(row(rows, "Quick Filters").checked).toBe(true);
    expect(labels(row(rows, "Tools").items!)).toEqual(["Compare and Sync Folders…", "Find Duplicate Files…", "Clean Folder…"]);
  });

  it("builds documents from templates, and leaves out quick filters during a search", () => {
    const { rows, fileActions, bound, calls } = background({}, null);
    expect(labels(rows)).not.toContain("Quick Filters");
    const documents = row(rows, "New Document").items!;
    expect(labels(documents)).toEqual(["Empty Document", "Report.docx"]);
    row(documents, "Report.docx").onClick!({ newTab: false });
    expect(fileActions.newDocument).toHaveBeenCalledWith(bound.context, template);
    row(documents, "Empty Document").onClick!({ newTab: false });
    expect(calls).toEqual(["newDocument"]);
  });

  it("disables rows whose action nothing runs yet", () => {
    const { rows } = background({ known: (id) => id !== "terminalPanel" && id !== "compare" });
    expect(row(rows, "Show Terminal Panel").disabled).toBe(true);
    expect(row(rows, "Show Info Panel").disabled).toBe(false);
    expect(row(row(rows, "Tools").items!, "Compare and Sync Folders…").disabled).toBe(true);
  });

  it("offers emptying the Recycle Bin there, and no new items", () => {
    const { rows, fileActions } = background({ inTrash: true, canRestoreTrash: true }, null, tab("tab-1", 1, "recycle-bin:///"));
    const shown = labels(rows);
    expect(shown).not.toContain("New Folder");
    expect(shown).not.toContain("New Document");
    expect(row(rows, "Empty Trash").danger).toBe(true);
    row(rows, "Empty Trash").onClick!({ newTab: false });
    expect(fileActions.emptyTrash).toHaveBeenCalled();
    expect(labels(background({ inTrash: true }, null, tab("tab-1", 1, "recycle-bin:///")).rows)).not.toContain("Empty Trash");
  });

  it("offers a new folder and the documents from the New button", () => {
    const { env, bound } = setup([]);
    expect(labels(newMenu(env, bound))).toEqual(["New Folder", "New Document"]);
    const readOnly = setup([], {}, tab("tab-1", 1, HOME, [], { capabilities: { ...tab("x", 1).capabilities, write: false } }));
    const rows = newMenu(readOnly.env, readOnly.bound);
    expect(items(rows).map((each) => each.disabled)).toEqual([true, true]);
  });
});

describe("the Open With submenu", () => {
  const apps: OpenWithApp[] = Array.from({ length: 15 }, (_, index) => ({
    id: `app${index}.desktop`,
    name: `App ${index}`,
    icon: index === 0 ? "/cache/app0.png" : null,
    recommended: index !== 1,
    default: index === 2,
  }));

  it("lists at most twelve recommended applications in order, the default marked, and opens with the chosen one", async () => {
    const source: OpenWithSource = { list: vi.fn(async () => ({ apps })), open: vi.fn(async () => null), iconUrl: (path) => `asset:${path}` };
    const context = contextOf(tab("tab-1", 1, HOME), [entry("a.txt")]);
    const submenu = openWithSubmenu(source, context);
    expect(source.list).toHaveBeenCalledWith("left", "tab-1", ["a.txt"]);
    const rows = items(await submenu.items!);
    expect(rows.map((each) => each.label)).toEqual(["App 0", ...apps.slice(2, 13).map((app) => app.name)]);
    expect(rows.filter((each) => each.shortcut === "Default").map((each) => each.label)).toEqual(["App 2"]);
    rows[1].onClick!({ newTab: false });
    expect(source.open).toHaveBeenCalledWith("left", "tab-1", ["a.txt"], "app2.desktop");

    // Where the window has the open-with dialog, "Other Application…" ends the list and opens it.
    const other = vi.fn();
    const withOther = items(await openWithSubmenu(source, context, other).items!);
    expect(withOther.slice(-2).map((each) => each.type ?? each.label)).toEqual(["separator", "Other Application…"]);
    withOther.at(-1)!.onClick!({ newTab: false });
    expect(other).toHaveBeenCalledWith(context);
  });

  it("is disabled and empty where the tab cannot open applications, and rejects when the list fails", async () => {
    const closed = tab("tab-1", 1, HOME, [], { capabilities: { ...tab("x", 1).capabilities, open_external: false } });
    const source: OpenWithSource = { ...NO_APPS, list: vi.fn(() => Promise.reject(new Error("no apps"))) };
    const shut = openWithSubmenu(source, contextOf(closed, [entry("a.txt")]));
    expect(shut).toMatchObject({ disabled: true, items: [] });
    expect(source.list).not.toHaveBeenCalled();
    const failing = openWithSubmenu(source, contextOf(tab("tab-1", 1), [entry("a.txt")]));
    await expect(failing.items).rejects.toThrow("no apps");
  });
});

describe("the View and Sort menus", () => {
  it("shows the layouts and preferences, with the bar's placement from the View button", () => {
    const input = viewInput({ split: true, paneViews: { left: { viewMode: "list", zoom: 2 } }, commandBar: "bottom" });
    const rows = viewOptionRows(input, "bar");
    expect(items(rows).filter((each) => each.type === "label").map((each) => each.label)).toEqual(["This Pane", "All Panes", "Command Bar (All Panes)"]);
    expect(labels(rows)).toEqual([
      "Icons", "Details", "List", "Columns", "Columns", "Show Hidden Files", "Show Thumbnails", "Status Bar", "Top Bar in Each Pane",
      "Top", "Bottom", "Hidden",
    ]);
    expect(items(rows).filter((each) => each.checked === true).map((each) => each.label)).toEqual(["Details", "Show Thumbnails", "Status Bar", "Bottom"]);
    row(rows, "Icons").onClick!({ newTab: false });
    expect(input.prefs.paneViews.left).toEqual({ viewMode: "grid", zoom: 2 });
    row(rows, "Hidden").onClick!({ newTab: false });
    expect(input.patches.at(-1)).toEqual({ commandBar: "hidden" });
  });

  it("puts the Command Bar submenu in the background menu's View submenu, single pane", () => {
    const rows = viewOptionRows(viewInput(), "background");
    expect(items(rows).filter((each) => each.type === "label")).toEqual([]);
    expect(labels(rows)).toEqual(["Icons", "Details", "List", "Columns", "Show Hidden Files", "Show Thumbnails", "Status Bar", "Command Bar"]);
    expect(row(rows, "Command Bar").hint).toBe("Top");
  });

  it("changes the key keeping the direction, and turns the direction and folders first", () => {
    const input = viewInput({ paneSorts: { left: { sortKey: "name", sortDesc: true, foldersFirst: true } } });
    expect(labels(sortRows(input))).toEqual(["Name", "Size", "Type", "Modification Date", "Reversed Order", "Folders First"]);
    row(sortRows(input), "Size").onClick!({ newTab: false });
    expect(input.prefs.paneSorts.left).toEqual({ sortKey: "size", sortDesc: true, foldersFirst: true });
    row(sortRows(input), "Reversed Order").onClick!({ newTab: false });
    row(sortRows(input), "Folders First").onClick!({ newTab: false });
    expect(input.prefs.paneSorts.left).toEqual({ sortKey: "size", sortDesc: false, foldersFirst: false });
    expect(row(sortRows(input), "Size").checked).toBe(true);
  });
});

describe("the main menu", () => {
  const overview = (names: string[]): WorkspaceOverview => ({
    workspaces: names.map((name, index) => ({
      id: `w${index}`, name, icon: "home", color: "blue", theme: { palette: "plovik", style: "auto" }, settings: {},
      layout: { panes: null, view: {} }, startup: "resume",
    })),
    active: names.length > 0 ? "w0" : null,
    view: {},
    elsewhere: names.length > 1 ? ["w1"] : [],
    machine: "m",
    machineDefault: null,
    errors: [],
  });

  function menu(extra: Partial<MainMenuInput> = {}, known: (id: string) => boolean = () => true) {
    const { fileActions: actions, calls } = fakeFileActions(() => tab("tab-1", 1), () => [], { known });
    const workspaces = { switchTo: vi.fn(async () => true), detach: vi.fn(async () => true), openNew: vi.fn(), openManager: vi.fn() };
    const fileActions = { ...actions, workspaces };
    const input: MainMenuInput = {
      fileActions,
      switcherShowsName: false,
      setSwitcherShowsName: vi.fn(),
      undoLabel: null,
      location: HOME,
      workspaces: overview([]),
      palettes: [
        { id: "plovik", name: "Plovik", scale: Array(10).fill("#123456") },
        { id: "fjord", name: "Fjord", scale: Array(10).fill("#654321") },
      ],
      palette: "fjord",
      setPalette: vi.fn(),
      commandBar: "top",
      placeCommandBar: vi.fn(),
      openOperations: vi.fn(),
      quit: vi.fn(),
      ...extra,
    };
    return { rows: mainMenuRows(input), input, fileActions, calls, workspaces };
  }

  it("lists the window's rows, with Undo only when there is something to undo", () => {
    expect(labels(menu().rows)).toEqual([
      "New Tab", "New Window", "Reopen Closed Tab", "Command Palette…", "Jump to Folder…", "Connect over SSH…", "Saved Searches…",
      "Operations…", "Tools", "Create Workspace…", "Theme", "Preferences", "Keyboard Shortcuts", "About Plovik", "Quit",
    ]);
    const { rows, calls } = menu({ undoLabel: "Rename" });
    expect(labels(rows)[3]).toBe("Undo Rename");
    expect(row(rows, "Undo Rename").shortcut).toBe("Ctrl+Z");
    row(rows, "Undo Rename").onClick!({ newTab: false });
    expect(calls).toEqual(["undo"]);
  });

  it("runs its rows: new window at the tab's folder, operations, the clean-up with the drive picker, quit, the palette", () => {
    const { rows, input, fileActions } = menu();
    row(rows, "New Window").onClick!({ newTab: false });
    expect(fileActions.openInNewWindow).toHaveBeenCalledWith(HOME);
    row(rows, "Operations…").onClick!({ newTab: false });
    row(row(rows, "Tools").items!, "Clean Folder or Drive…").onClick!({ newTab: false });
    expect(fileActions.cleanFolder).toHaveBeenCalledWith(HOME, true);
    row(rows, "Quit").onClick!({ newTab: false });
    expect(input.openOperations).toHaveBeenCalled();
    expect(input.quit).toHaveBeenCalled();
    const theme = row(rows, "Theme");
    expect(theme.hint).toBe("Fjord");
    expect(items(theme.items!).map((each) => [each.label, each.checked])).toEqual([["Plovik", false], ["Fjord", true]]);
    row(theme.items!, "Plovik").onClick!({ newTab: false });
    expect(input.setPalette).toHaveBeenCalledWith("plovik");
  });

  it("disables the rows whose dialogs nothing opens yet", () => {
    const { rows } = menu({}, (id) => id === "newTab");
    expect(row(rows, "New Tab").disabled).toBe(false);
    for (const label of ["Command Palette…", "Jump to Folder…", "Connect over SSH…", "Saved Searches…", "Preferences", "Keyboard Shortcuts", "About Plovik"]) {
      expect(row(rows, label).disabled).toBe(true);
    }
  });

  it("shows the Command Bar submenu only while the bar is hidden, and the workspaces once loaded", () => {
    const hidden = menu({ commandBar: "hidden" }).rows;
    expect(row(hidden, "Command Bar").hint).toBe("Hidden");
    expect(labels(menu({ workspaces: null }).rows)).not.toContain("Create Workspace…");
    const { rows } = menu({ workspaces: overview(["Photos", "Code"]) });
    const workspace = row(rows, "Workspace");
    expect(workspace.hint).toBe("Photos");
    expect(items(workspace.items!).map((each) => [each.label, each.checked, each.disabled, each.shortcut])).toEqual([
      ["Photos", true, false, undefined],
      ["Code", false, true, "In another window"],
      [undefined, undefined, undefined, undefined],
      ["New Workspace…", undefined, undefined, undefined],
      ["Reopen Saved Layout", undefined, undefined, undefined],
      ["Manage Workspaces…", undefined, undefined, undefined],
      [undefined, undefined, undefined, undefined],
      ["Show Name in Title Bar", false, undefined, undefined],
    ]);
  });

  it("switches, detaches and opens the dialogs from the Workspace submenu", () => {
    const { rows, workspaces, input } = menu({ workspaces: overview(["Photos", "Code", "Music"]) });
    const submenu = row(rows, "Workspace").items!;
    row(submenu, "Music").onClick!({ newTab: false });
    row(submenu, "Music").onClick!({ newTab: true });
    row(submenu, "Music").aside!.onClick();
    expect(row(submenu, "Code").aside!.disabled).toBe(true);
    row(submenu, "Reopen Saved Layout").onClick!({ newTab: false });
    row(submenu, "New Workspace…").onClick!({ newTab: false });
    row(submenu, "Manage Workspaces…").onClick!({ newTab: false });
    row(submenu, "Show Name in Title Bar").onClick!({ newTab: false });
    expect(workspaces.switchTo.mock.calls).toEqual([["w2"], ["w0", { reset: true }]]);
    expect(workspaces.detach.mock.calls).toEqual([["w2"], ["w2"]]);
    expect([workspaces.openNew.mock.calls.length, workspaces.openManager.mock.calls.length]).toEqual([1, 1]);
    expect(input.setSwitcherShowsName).toHaveBeenCalledWith(true);
  });
});
