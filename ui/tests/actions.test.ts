import { notifications } from "@mantine/notifications";
import { afterEach, describe, expect, it, vi } from "vitest";
import { buildContext, NOT_CONNECTED, type ContextSources } from "../src/actions/context";
import { bindAction, bindActions, FILE_ACTION_IDS, otherPaneReason, type FileRoutines } from "../src/actions/fileActions";
import { makeRoutines } from "../src/actions/routines";
import { tagGroups } from "../src/actions/tags";
import { detailsText, markdownLink, safeText, transferredText, tsvCell } from "../src/actions/texts";
import type { ActionContext } from "../src/actions/types";
import type { Failure, TabState } from "../src/bridge/types";
import { nextFreeName, templateParts } from "../src/actions/naming";
import { Dialogs } from "../src/dialogs/store";
import type { ViewEntry } from "../src/listing/order";
import { Order } from "../src/selection/controller";
import { ViewStore } from "../src/selection/store";
import type { AppStore } from "../src/store/store";
import type { TabNavigator } from "../src/tabs/navigator";
import { navigationActions } from "../src/actions/registry";
import type { TransferRequest } from "../src/transfers/review";
import { installIpc, settle } from "./ipc";
import { entry, pane, tab, uiState } from "./records";

const HOME = "local:///home/u";
const OTHER = "local:///srv";
const readOnly = { write: false, trash: false, restore_trash: false, replace: false, permissions: false, preview: true, shell: false, open_external: true };

function context(fields: Partial<ActionContext> = {}, tabFields: Partial<TabState> = {}): ActionContext {
  const here = tab("tab-1", 1, HOME, [entry("a.txt"), entry("docs", HOME, { is_dir: true })], tabFields);
  if (tabFields.capabilities === undefined) here.capabilities = { ...here.capabilities, terminal: true };
  const files = [entry("a.txt")];
  return {
    paneId: "left",
    tab: here,
    files,
    target: files[0],
    cursor: files[0],
    targetCapabilities: null,
    inTrash: false,
    deviceOverview: false,
    trashName: "Trash",
    clipboardPaths: [],
    split: true,
    destination: tab("tab-2", 1, OTHER),
    destinationInTrash: false,
    ...fields,
  };
}

const failure: Failure = { kind: "other", service: null, message: "gone" };
const hit: ViewEntry = { ...entry("a.txt", "local:///home/u/sub"), reference: "sub/a.txt" };
const volume: ViewEntry = entry("Disk", "computer://", { is_dir: true, path: "local:///media/disk" });

const idle = new Proxy({}, { get: () => () => undefined }) as FileRoutines;
const shown = (c: ActionContext, key: "enabled" | "visible") =>
  FILE_ACTION_IDS.filter((id) => bindActions(c, idle)[id][key]).join(" ");

const CONTEXTS: [string, ActionContext][] = [
  ["a writable local folder", context()],
  ["a read-only location", context({}, { capabilities: readOnly })],
  [
    "the Recycle Bin",
    context({ inTrash: true }, { current_path: "recycle-bin://", capabilities: { ...readOnly, write: true, restore_trash: true, open_external: false } }),
  ],
  [
    "a device overview",
    context({ deviceOverview: true, files: [volume], target: volume, cursor: volume }, { current_path: "computer:///", capabilities: { ...readOnly, open_external: false, preview: false } }),
  ],
  ["search results", context({ files: [hit], target: hit, cursor: hit })],
  [
    "an unavailable server tab",
    context({}, { current_path: "ssh://nas/srv", unavailable: NOT_CONNECTED, capabilities: { ...readOnly, write: true, terminal: true } }),
  ],
  ["one pane", context({ split: false, destination: null })],
];

describe("the rules of the file actions", () => {
  it.each([
    [
      "a writable local folder",
      "archive tags batchRename rename preview copy cut duplicate makeLink copyPaths copyNames copyMarkdown copyFileDetails copyToOtherPane moveToOtherPane newFolder newDocument properties trash deleteForever selectAll invertSelection selectPattern selectSameType",
      "archive tags rename preview copy cut duplicate makeLink copyPaths copyNames copyMarkdown copyFileDetails copyToOtherPane moveToOtherPane newFolder newDocument properties trash deleteForever selectAll invertSelection selectPattern selectSameType",
    ],
    [
      "a read-only location",
      "preview copy copyPaths copyNames copyMarkdown copyFileDetails copyToOtherPane properties selectAll invertSelection selectPattern selectSameType",
      "archive tags rename preview copy cut duplicate makeLink copyPaths copyNames copyMarkdown copyFileDetails copyToOtherPane moveToOtherPane newFolder newDocument properties trash deleteForever selectAll invertSelection selectPattern selectSameType",
    ],
    [
      "the Recycle Bin",
      "archive batchRename rename preview makeLink copyPaths copyNames copyMarkdown copyFileDetails properties deleteForever selectAll invertSelection selectPattern selectSameType",
      "preview copyPaths copyNames copyMarkdown copyFileDetails properties deleteForever selectAll invertSelection selectPattern selectSameType",
    ],
    [
      "a device overview",
      "copyPaths copyNames copyMarkdown copyFileDetails paste properties selectAll invertSelection selectPattern selectSameType",
      "archive rename terminal copy cut duplicate makeLink copyPaths copyNames copyMarkdown copyFileDetails copyToOtherPane moveToOtherPane paste newFolder newDocument properties trash deleteForever selectAll invertSelection selectPattern selectSameType",
    ],
    [
      "search results",
      "archive tags batchRename rename preview copy cut makeLink copyPaths copyNames copyMarkdown copyFileDetails copyToOtherPane moveToOtherPane newFolder newDocument properties trash deleteForever selectAll invertSelection selectPattern selectSameType",
      "archive tags rename preview copy cut duplicate makeLink copyPaths copyNames copyMarkdown copyFileDetails copyToOtherPane moveToOtherPane newFolder newDocument properties trash deleteForever selectAll invertSelection selectPattern selectSameType",
    ],
    [
      "an unavailable server tab",
      "copy copyPaths copyNames copyMarkdown copyFileDetails properties selectAll invertSelection selectPattern selectSameType",
      "archive rename preview copy cut duplicate makeLink copyPaths copyNames copyMarkdown copyFileDetails copyToOtherPane moveToOtherPane newFolder newDocument properties trash deleteForever selectAll invertSelection selectPattern selectSameType",
    ],
    [
      "one pane",
      "archive tags batchRename rename preview copy cut duplicate makeLink copyPaths copyNames copyMarkdown copyFileDetails newFolder newDocument properties trash deleteForever selectAll invertSelection selectPattern selectSameType",
      "archive tags rename preview copy cut duplicate makeLink copyPaths copyNames copyMarkdown copyFileDetails newFolder newDocument properties trash deleteForever selectAll invertSelection selectPattern selectSameType",
    ],
  ])("in %s enables and shows these actions for one selected entry", (name, enabled, visible) => {
    const c = CONTEXTS.find(([label]) => label === name)![1];
    expect(shown(c, "enabled")).toBe(enabled);
    expect(shown(c, "visible")).toBe(visible);
  });

  it("with nothing selected offers the folder's own actions", () => {
    const c = context({ files: [], target: null });
    expect(shown(c, "enabled")).toBe(
      "terminal preview copyPaths paste newFolder newDocument properties selectAll invertSelection selectPattern selectSameType",
    );
    expect(shown(c, "visible")).toContain("archive tags terminal preview copy cut duplicate makeLink copyPaths");
    const bound = bindActions(c, idle);
    expect([bound.copyPaths.menuLabel, bound.paste.menuLabel, bound.makeLink.menuLabel]).toEqual(["Copy Folder Path", "Paste", "Create Shortcut"]);
  });

  it("words the menu labels by the context", () => {
    const folder = entry("docs", HOME, { is_dir: true });
    const labels = (c: ActionContext) => {
      const bound = bindActions(c, idle);
      return [bound.selectSameType.menuLabel, bound.paste.menuLabel, bound.trash.menuLabel, bound.makeLink.menuLabel, bound.copyPaths.menuLabel];
    };
    expect(labels(context({ files: [folder], target: folder }))).toEqual(["Select All Folders", "Paste Into Folder", "Move to Trash", "Create Shortcut", "Copy Path"]);
    expect(labels(context({ trashName: "Recycle Bin" }, { current_path: "ssh://nas/srv" }))).toEqual([
      "Select All .txt Files", "Paste Into Folder", "Move to Recycle Bin", "Make Link", "Copy Path",
    ]);
    const plain = entry("Makefile");
    expect(bindActions(context({ files: [plain], target: plain }), idle).selectSameType.menuLabel).toBe("Select Same Type");
  });

  it("pastes into a target folder unless its known capabilities forbid writing", () => {
    const folder = entry("docs", HOME, { is_dir: true });
    expect(bindActions(context({ files: [folder], target: folder, targetCapabilities: readOnly }), idle).paste.enabled).toBe(false);
    expect(bindActions(context({ files: [folder], target: folder }, { capabilities: readOnly }), idle).paste.enabled).toBe(true);
  });

  it("leaves out an action whose dialog the window lacks, and never runs it", () => {
    const compress = vi.fn();
    const routines = { lacks: (id: string) => id === "archive", compress } as unknown as FileRoutines;
    const action = bindAction("archive", context(), routines);
    expect([action.visible, action.enabled]).toEqual([false, false]);
    action.run();
    expect(compress).not.toHaveBeenCalled();
    expect(bindAction("copy", context(), routines).enabled).toBe(true);
  });

  it("runs Delete Permanently from the trash key where moving to the Trash is not possible", () => {
    const routines = { trash: vi.fn(), deleteForever: vi.fn() } as unknown as FileRoutines;
    const recycleBin = context({ inTrash: true }, { current_path: "recycle-bin://", capabilities: { ...readOnly, write: true } });
    bindAction("trash", recycleBin, routines).run();
    const noTrash = context({}, { current_path: "ssh://nas/srv", capabilities: { ...readOnly, write: true } });
    bindAction("trash", noTrash, routines).run();
    bindAction("trash", context({}, { capabilities: readOnly }), routines).run();
    bindAction("trash", context({ files: [] }, { capabilities: { ...readOnly, write: true } }), routines).run();
    expect(routines.deleteForever).toHaveBeenCalledTimes(2);
    expect(routines.trash).not.toHaveBeenCalled();
  });

  it("leaves the copy key to the web view when copying is disabled, and the cut key only with nothing selected", () => {
    const mark = vi.fn();
    const routines = { mark } as unknown as FileRoutines;
    expect(bindAction("copy", context({ files: [] }), routines).run()).toBe(false);
    expect(bindAction("copy", context({ inTrash: true }), routines).run()).toBe(false);
    expect(bindAction("cut", context({ files: [] }), routines).run()).toBe(false);
    expect(bindAction("cut", context({}, { capabilities: readOnly }), routines).run()).toBe(true);
    expect(mark).not.toHaveBeenCalled();
    bindAction("copy", context(), routines).run();
    expect(mark).toHaveBeenCalledWith(expect.objectContaining({ paneId: "left" }), "copy");
  });

  it("renames several entries with the batch rename and one in place", () => {
    const routines = { rename: vi.fn(), batchRename: vi.fn() } as unknown as FileRoutines;
    bindAction("rename", context({ files: [entry("a.txt"), entry("b.txt")], target: null }), routines).run();
    bindAction("rename", context(), routines).run();
    expect([vi.mocked(routines.batchRename).mock.calls.length, vi.mocked(routines.rename).mock.calls.length]).toEqual([1, 1]);
  });

  it("says why on the rename key where the location cannot rename, and nothing where it is read-only", () => {
    const routines = { rename: vi.fn(), batchRename: vi.fn(), refuseRename: vi.fn() } as unknown as FileRoutines;
    const ftp = { ...readOnly, write: true, rename: false };
    const noRename = bindAction("rename", context({}, { current_path: "ftp://abc/srv", capabilities: ftp }), routines);
    expect(noRename.enabled).toBe(false);
    noRename.run();
    bindAction("rename", context({}, { capabilities: readOnly }), routines).run();
    expect(routines.refuseRename).toHaveBeenCalledTimes(1);
    expect(routines.rename).not.toHaveBeenCalled();
  });
});

describe("the other-pane test", () => {
  it("gives the first reason that applies, in order", () => {
    // Each step adds one more condition; the one added last must win over all added before.
    const steps: [string, (c: ActionContext) => ActionContext][] = [
      ["The other pane is closed", (c) => ({ ...c, split: false })],
      ["This folder is unavailable", (c) => ({ ...c, tab: { ...c.tab, unavailable: failure } })],
      ["Items in the Trash can only be restored or deleted", (c) => ({ ...c, inTrash: true })],
      ["Drives cannot be copied or moved", (c) => ({ ...c, deviceOverview: true })],
      ["Nothing is selected", (c) => ({ ...c, files: [] })],
      ["The other pane's folder is unavailable", (c) => ({ ...c, destination: { ...c.destination!, unavailable: failure } })],
      ["The other pane is showing the Trash", (c) => ({ ...c, destinationInTrash: true })],
      ["The other pane's folder is read-only", (c) => ({ ...c, destination: { ...c.destination!, capabilities: readOnly } })],
      ["Both panes show this folder", (c) => ({ ...c, destination: { ...c.destination!, current_path: HOME } })],
      ["The other pane is showing a selected folder", (c) => ({ ...c, files: [entry("srv", "local://", { is_dir: true })] })],
      ["This location is read-only", (c) => ({ ...c, tab: { ...c.tab, capabilities: readOnly } })],
    ];
    let c = context();
    expect(otherPaneReason(c, "cut")).toBeNull();
    const seen: string[] = [];
    for (const [reason, add] of [...steps].reverse()) {
      c = add(c);
      seen.push(otherPaneReason(c, "cut")!);
      expect(seen[seen.length - 1]).toBe(reason);
    }
    expect(otherPaneReason(context({}, { capabilities: readOnly }), "copy")).toBeNull();
    expect(otherPaneReason(context({ destination: null }), "copy")).toBe("The other pane is closed");
  });
});

describe("the action context", () => {
  const sources = (state: ReturnType<typeof uiState>, connected = true): ContextSources => ({
    state,
    sidebar: null,
    split: true,
    connected: () => connected,
    view: (shownTab) => ({
      entries: shownTab.files,
      order: Order.of(shownTab.files),
      selected: shownTab.files.slice(0, 1).map((file) => file.name),
      cursor: null,
    }),
  });

  it("marks an unconnected server tab Not connected, the Recycle Bin by its crumbs and This computer as a device overview", () => {
    const server = tab("s", 1, "ssh://nas/srv", [entry("a.txt", "ssh://nas/srv")]);
    const bin = tab("b", 1, "recycle-bin:///home", [], { crumbs: [{ name: "Trash", path: "recycle-bin://" }, { name: "home", path: "recycle-bin:///home" }] });
    const built = buildContext(sources(uiState(1, pane("left", 1, [server]), pane("right", 1, [bin])), false), "left")!;
    expect(built.tab.unavailable).toEqual(NOT_CONNECTED);
    expect(built.files.map((file) => file.name)).toEqual(["a.txt"]);
    expect(built.target?.name).toBe("a.txt");
    expect([built.inTrash, built.destinationInTrash, built.trashName]).toEqual([false, true, "Trash"]);
    const computer = tab("c", 1, "computer:///", [], { capabilities: readOnly });
    const overview = buildContext(sources(uiState(1, pane("left", 1, [computer]), pane("right", 1, [bin]))), "left")!;
    expect(overview.deviceOverview).toBe(true);
    expect(buildContext(sources(uiState(1, pane("left", 1, [tab("l", 1)]), pane("right", 1, []))), "left")!.destination).toBeNull();
  });

  it("knows a listed folder's capabilities from its tab, but not a volume's in a device overview", () => {
    const folder = entry("docs", HOME, { is_dir: true });
    const here = tab("h", 1, HOME, [folder]);
    const built = buildContext(sources(uiState(1, pane("left", 1, [here]), pane("right", 1, []))), "left", [folder])!;
    expect(built.targetCapabilities).toEqual(here.capabilities);
    const disk = entry("Disk", "computer://", { is_dir: true, path: "local:///media/disk" });
    const computer = tab("c", 1, "computer:///", [disk], { capabilities: readOnly });
    expect(buildContext(sources(uiState(1, pane("left", 1, [computer]), pane("right", 1, []))), "left", [disk])!.targetCapabilities).toBeNull();
  });
});

describe("the notice of a finished copy or move", () => {
  const places = [{ name: "Home", path: "local:///home/u" }];
  it.each([
    ["a place of the sidebar by its name", "local:///home/u", "Copied 2 items to Home"],
    ["another folder by its own name", "local:///home/u/dst/", "Copied 2 items to “dst”"],
    ["the top of the disk by its place", "local:///", "Copied 2 items to This computer"],
  ])("names %s, never its whole path", (_what, destination, text) => {
    expect(transferredText("copy", 2, destination, places)).toBe(text);
  });
});

describe("copy details", () => {
  it.each([
    ["a\tb.txt", '"a\\tb.txt"', '"""a\\tb.txt"""'],
    ["a\u2028b", '"a\\u2028b"', '"""a\\u2028b"""'],
    ["x\u0085y", '"x\\u0085y"', '"""x\\u0085y"""'],
    ["=SUM(A1).txt", "=SUM(A1).txt", "'=SUM(A1).txt"],
    [" +1", " +1", "' +1"],
    ["@x", "@x", "'@x"],
    ["-", "-", "'-"],
    ['say "hi"', 'say "hi"', '"say ""hi"""'],
    ["plain.txt", "plain.txt", "plain.txt"],
  ])("writes %j as the safe text %s and the cell %s", (value, safe, cell) => {
    expect(safeText(value)).toBe(safe);
    expect(tsvCell(value)).toBe(cell);
  });

  it.each([
    ["a (1).txt", "/home/u/My Files/a (1).txt", "[a \\(1\\).txt](file:///home/u/My%20Files/a%20%281%29.txt)"],
    ["a (1).txt", "C:\\My Files\\a (1).txt", "[a \\(1\\).txt](file:///C:/My%20Files/a%20%281%29.txt)"],
    ["x", "\\\\host\\share\\x", "[x](file://host/share/x)"],
    ["r&d_[1]*.md", "/q?#/r&d_[1]*.md", "[r&amp;d\\_\\[1\\]\\*.md](file:///q%3F%23/r%26d_%5B1%5D*.md)"],
    ["b", "ssh://me@nas:22/srv/b", "[b](ssh://me@nas:22/srv/b)"],
  ])("links %s at %s as %s", (name, path, link) => {
    expect(markdownLink(name, path)).toBe(link);
  });

  it("writes one line per entry without a final line feed, and the spreadsheet rows under their header", () => {
    const files = [
      entry("=SUM(A1).txt", HOME, { size: 1204, modified: Date.UTC(2024, 0, 2, 3, 4, 5, 6) }),
      entry("docs", HOME, { is_dir: true, size: 4096 }),
    ];
    expect(detailsText(files, "names")).toBe("=SUM(A1).txt\ndocs");
    expect(detailsText(files, "paths")).toBe("/home/u/=SUM(A1).txt\n/home/u/docs");
    expect(detailsText(files, "tsv").split("\n")).toEqual([
      "Name\tType\tSize (bytes)\tModified\tPath",
      "'=SUM(A1).txt\tPlain text\t1204\t2024-01-02T03:04:05.006Z\t/home/u/=SUM(A1).txt",
      "docs\tFolder\t\t\t/home/u/docs",
    ]);
  });
});

describe("next free names", () => {
  it("numbers from 2 beside a taken name, compares exactly, and keeps a template's extension", () => {
    const names = ["Untitled Folder", "a.txt"];
    const second = nextFreeName("Untitled Folder", "", names);
    expect(second).toBe("Untitled Folder 2");
    expect(nextFreeName("Untitled Folder", "", [...names, second])).toBe("Untitled Folder 3");
    expect(nextFreeName("Untitled Folder", "", ["untitled folder"])).toBe("Untitled Folder");
    const report = templateParts("Report.docx");
    expect([nextFreeName(report.base, report.extension, []), nextFreeName(report.base, report.extension, ["Report.docx"])]).toEqual([
      "Report.docx", "Report 2.docx",
    ]);
    const ignore = templateParts(".gitignore");
    expect([nextFreeName(ignore.base, ignore.extension, []), nextFreeName(ignore.base, ignore.extension, [".gitignore"])]).toEqual([
      ".gitignore", ".gitignore 2",
    ]);
    expect(templateParts("archive.tar.gz")).toEqual({ base: "archive.tar", extension: ".gz" });
  });
});

describe("tagging", () => {
  it("gives each entry the sorted added and kept tags and groups entries whose lists agree", () => {
    const groups = tagGroups(
      [
        { fileName: "a", tags: ["red", "old"] },
        { fileName: "b", tags: ["blue"] },
        { fileName: "c", tags: ["old", "red"] },
        { fileName: "d", tags: [] },
      ],
      ["work"],
      ["red"],
    );
    expect(groups).toEqual([
      { tags: ["red", "work"], fileNames: ["a", "c"] },
      { tags: ["work"], fileNames: ["b", "d"] },
    ]);
    expect(tagGroups([{ fileName: "a", tags: ["x"] }], [], [])).toEqual([{ tags: [], fileNames: ["a"] }]);
  });
});

describe("the clipboard routines", () => {
  function routinesWith(
    more: { askTakenNames?: (names: string[], destination: string) => Promise<"skip" | "keep_both" | null>; dialogs?: Dialogs } = {},
  ) {
    const app = {
      state: null,
      store: { getState: () => ({ sidebar: null, tagLabels: {}, templates: [] }) },
      applySnapshot: vi.fn(),
      applyOutcome: vi.fn(),
    } as unknown as AppStore;
    const review = vi.fn(async (request: TransferRequest) => {
      await request.preflight();
    });
    const routines = makeRoutines({
      app,
      views: new ViewStore(),
      navigator: {} as TabNavigator,
      dialogs: new Dialogs(),
      confirmTrash: () => false,
      review,
      openProperties: vi.fn(),
      openBatchRename: vi.fn(),
      openQuickView: vi.fn(),
      shortcut: (id) => (id === "paste" ? "Ctrl+V" : ""),
      visible: () => [],
      ...more,
    });
    return { app, routines, review };
  }

  afterEach(() => vi.restoreAllMocks());

  it("writes copied details in the handler itself and falls back to the program's clipboard when the web view refuses", async () => {
    const writeText = vi.fn(() => Promise.reject(new DOMException("refused", "NotAllowedError")));
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });
    const ipc = installIpc().on("write_clipboard_text", () => null);
    const show = vi.spyOn(notifications, "show");
    const { routines } = routinesWith();
    const file = entry("=SUM(A1).txt");
    routines.copyDetails(context({ files: [file], target: file }), "tsv");
    expect(writeText).toHaveBeenCalledTimes(1);
    await settle();
    const text = String(ipc.callsOf("write_clipboard_text")[0].args!.text);
    expect(text.split("\n")[1].split("\t")[0]).toBe("'=SUM(A1).txt");
    expect(show.mock.calls.map(([shown]) => shown.message)).toContain("Copied file details for 1 item");
  });

  it("marks, exports local entries to the desktop, and a paste waits for the export before it imports", async () => {
    let finishExport: (value: null) => void = () => undefined;
    const ipc = installIpc()
      .on("mark_clipboard", () => ({ revision: 9, clipboard: { operation: "copy", paths: [`${HOME}/a.txt`] }, undo_label: null }))
      .on("export_native_clipboard", () => new Promise((resolve) => (finishExport = resolve)))
      .on("import_native_clipboard", () => null)
      .on("paste_conflicts", () => ({ destination: HOME, conflicts: [], stream_loss: [] }));
    const show = vi.spyOn(notifications, "show");
    const { routines, review } = routinesWith();
    const marking = routines.markClipboard(context(), "copy");
    await settle();
    expect(ipc.callsOf("mark_clipboard")[0].args).toEqual({ paneId: "left", tabId: "tab-1", operation: "copy", fileNames: ["a.txt"] });
    expect(ipc.callsOf("export_native_clipboard")[0].args).toEqual({ paneId: "left", tabId: "tab-1", fileNames: ["a.txt"], operation: "copy" });
    expect(show.mock.calls.map(([shown]) => shown.message)).toContain("“a.txt” copied — paste with Ctrl+V");
    const pasting = routines.pasteInto(context({ files: [], target: null }));
    await settle();
    expect(ipc.callsOf("import_native_clipboard")).toHaveLength(0);
    finishExport(null);
    await marking;
    await pasting;
    expect(ipc.callsOf("import_native_clipboard")).toHaveLength(1);
    expect(review.mock.calls[0][0]).toMatchObject({ destination: HOME, prefix: "paste", selection: { tabId: "tab-1", path: HOME } });
    expect(ipc.callsOf("paste_conflicts")[0].args).toEqual({ paneId: "left", tabId: "tab-1", into: null });
  });

  it("offers a paste's Skip and Keep Both when a restore's name is taken, and restores again with the choice", async () => {
    const taken: Failure = { kind: "already_exists", service: null, message: "cannot restore: /home/u/a.txt: taken" };
    const outcome = { names: [], errors: [], state: null };
    const cases: [string, "skip" | "keep_both" | null, Failure][] = [
      ["keeps both", "keep_both", taken],
      ["skips", "skip", taken],
      ["is closed", null, taken],
      ["another refusal", "skip", failure],
    ];
    for (const [why, choice, refusal] of cases) {
      const ipc = installIpc()
        .on("restore_items", (args) => {
          if (args?.conflict === undefined) throw refusal;
          return outcome;
        })
        .on("properties", () => ({ location: "local:///home/u" }));
      const askTakenNames = vi.fn(async () => choice);
      const { app, routines } = routinesWith({ askTakenNames });
      await routines.restore(context({ inTrash: true }, { current_path: "recycle-bin://" }));
      const asked = refusal === taken;
      expect(askTakenNames.mock.calls, why).toEqual(asked ? [[["a.txt"], "/home/u"]] : []);
      const retried = asked && choice !== null;
      expect(ipc.callsOf("restore_items").map((call) => call.args?.conflict), why).toEqual(
        retried ? [undefined, choice] : [undefined],
      );
      expect(vi.mocked(app.applyOutcome).mock.calls.length, why).toBe(retried ? 1 : 0);
    }
  });

  it("answers a trash that found no trash on the volume with the choice to delete for good in the same question", async () => {
    const noTrash = { names: [], errors: ["/run/gvfs/share/a.txt: no trash folder can be used on its volume"], state: null };
    const cases: [string, object, boolean | null][] = [
      ["deletes for good when chosen", { ...noTrash, error_kinds: ["unsupported"] }, true],
      ["deletes nothing when cancelled", { ...noTrash, error_kinds: ["unsupported"] }, false],
      ["asks nothing for another failure", { ...noTrash, error_kinds: ["permission_denied"] }, null],
    ];
    for (const [why, answer, choice] of cases) {
      const ipc = installIpc()
        .on("trash_items", () => answer)
        .on("delete_items", () => ({ names: [], errors: [], state: null }));
      const dialogs = new Dialogs();
      const { app, routines } = routinesWith({ dialogs });
      routines.trash(context());
      await settle(20);
      const asked = dialogs.store.getState().confirm?.request ?? null;
      expect(asked === null, why).toBe(choice === null);
      if (asked !== null) {
        expect(asked).toMatchObject({ confirmLabel: "Delete for good", danger: true });
        expect(asked.message).toMatch(/no Trash/);
        if (choice) asked.onConfirm();
        else asked.onCancel?.();
        await settle(20);
      }
      expect(ipc.callsOf("delete_items").map((call) => call.args?.fileNames), why).toEqual(choice ? [["a.txt"]] : []);
      // The refusal that led to the question is no failure shown: only the other failure reaches the page.
      const shownErrors = vi.mocked(app.applyOutcome).mock.calls.map(([outcome]) => outcome.errors.length);
      expect(shownErrors[0], why).toBe(choice === null ? 1 : 0);
    }
  });

  it("pastes nothing when the desktop clipboard holds nothing to paste, and marks nothing in a device overview", async () => {
    const ipc = installIpc().on("import_native_clipboard", () => ({ revision: 10, clipboard: null, undo_label: null }));
    const { app, routines, review } = routinesWith();
    await routines.pasteInto(context({ files: [], target: null }));
    expect(app.applySnapshot).toHaveBeenCalledWith({ revision: 10, clipboard: null, undo_label: null });
    expect(review).not.toHaveBeenCalled();
    expect(routines.markClipboard(context({ deviceOverview: true }), "copy")).toBeUndefined();
    expect(ipc.callsOf("mark_clipboard")).toHaveLength(0);
  });
});

describe("the reload action", () => {
  it("lists every tab again, then reloads the sidebar", async () => {
    const order: string[] = [];
    const app = {
      state: null,
      refreshAll: vi.fn(async () => void order.push("tabs")),
      loadSidebar: vi.fn(() => void order.push("sidebar")),
    } as unknown as AppStore;
    const registry = navigationActions({ app, navigator: {} as TabNavigator });
    await registry.reload.run();
    expect(order).toEqual(["tabs", "sidebar"]);
  });
});
