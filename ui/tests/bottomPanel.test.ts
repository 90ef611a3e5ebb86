import type { IBuffer, ILink } from "@xterm/xterm";
import { describe, expect, it, vi } from "vitest";
import {
  addTerminal,
  closeTerminal,
  defaultView,
  emptyPanel,
  emptyPanelState,
  hidePreviews,
  panelOf,
  renameTerminal,
  restore,
  retain,
  terminalSlotOf,
  terminalSnapshot,
  type PanelState,
  type SlotContext,
} from "../src/bottompanel/state";
import {
  changeFolderCommand,
  dropNotice,
  dropText,
  posixQuote,
  runFileCommand,
  terminalDisplay,
  terminalTerms,
} from "../src/bottompanel/shellText";
import { FolderTracker, parseOsc7, parseOsc9 } from "../src/terminal/folderReports";
import { InputQueue } from "../src/terminal/inputQueue";
import { keepTyping } from "../src/bottompanel/typedAhead";
import { findCountText } from "../src/terminal/FindBar";
import { terminalMenuRows } from "../src/bottompanel/terminalMenu";
import { clampListWidth } from "../src/bottompanel/ListResizer";
import { mixOklab, parseColour, terminalPalette } from "../src/terminal/colours";
import { pathLinkProvider } from "../src/terminal/linkProvider";
import { pathCandidates, resolvedCandidates, resolvePath } from "../src/terminal/pathLinks";

function withTerminals(count: number, tabId = "t1"): PanelState {
  let state = emptyPanelState;
  for (let index = 0; index < count; index++) state = addTerminal(state, tabId, "local:///home/u").state;
  return state;
}

describe("panel state", () => {
  it("closing the active second of three makes the new second active", () => {
    const state = withTerminals(3);
    const second = panelOf(state, "t1").terminals[1].id;
    const selected = { ...state, tabs: { t1: { ...panelOf(state, "t1"), activeTerminalId: second } } };
    const closed = closeTerminal(selected, "t1", second);
    expect(panelOf(closed.state, "t1").activeTerminalId).toBe("t1:terminal:3");
    expect(closed.paneFocus).toBe(false);
  });

  it("closing the last terminal hides the terminal view and gives the focus back to the pane", () => {
    const closed = closeTerminal(withTerminals(1), "t1", "t1:terminal:1");
    expect(panelOf(closed.state, "t1").shown).toBeNull();
    expect(closed.paneFocus).toBe(true);
  });

  it.each([
    ["no last view, a shell", { ...emptyPanel }, true, "terminal"],
    ["no last view, no shell", { ...emptyPanel }, false, "info"],
    ["last terminal, no shell and no terminals", { ...emptyPanel, last: "terminal" as const }, false, "info"],
    ["last preview while the preview is in the sidebar", { ...emptyPanel, last: "preview" as const }, true, "info"],
  ])("default view: %s", (_name, panel, canShell, view) => {
    expect(defaultView(panel, canShell, false)).toBe(view);
  });

  it("renaming to the same name or to spaces leaves the terminal unnamed", () => {
    const state = withTerminals(1);
    for (const name of ["Terminal 1", "   "]) expect(panelOf(renameTerminal(state, "t1", "t1:terminal:1", name), "t1").terminals[0].named).toBe(false);
    expect(panelOf(renameTerminal(state, "t1", "t1:terminal:1", " Build "), "t1").terminals[0]).toMatchObject({ name: "Build", named: true });
  });

  const context = (placement: "pane" | "full", split: boolean, activePane: "left" | "right"): SlotContext => ({
    placement,
    split,
    activePane,
    activeTabs: { left: "t1", right: "t2" },
  });
  it.each([
    ["full, active pane's tab", context("full", true, "left"), "t1", "full"],
    ["full, other pane's tab", context("full", true, "right"), "t1", null],
    ["pane, active pane's tab", context("pane", false, "left"), "t1", "left"],
    ["pane, split, the other pane's tab", context("pane", true, "right"), "t1", "left"],
    ["pane, not split, the other pane's tab", context("pane", false, "right"), "t1", null],
  ])("slot: %s", (_name, slotContext, tabId, slot) => {
    const state = withTerminals(1, tabId);
    expect(terminalSlotOf(state, tabId, `${tabId}:terminal:1`, slotContext)).toBe(slot);
  });

  it("a snapshot restores to the same terminals, and a restore leaves tabs with terminals alone", () => {
    const state = withTerminals(2);
    const snapshot = terminalSnapshot(state, { folder: (id) => (id === "t1:terminal:2" ? "local:///tmp" : null) });
    expect(snapshot.t1).toEqual({
      terminals: [
        { name: "Terminal 1", named: false, folder: "local:///home/u" },
        { name: "Terminal 2", named: false, folder: "local:///tmp" },
      ],
      active: 1,
      shown: true,
      next_number: 2,
    });
    const restored = restore(emptyPanelState, snapshot);
    expect(panelOf(restored, "t1")).toMatchObject({ activeTerminalId: "t1:terminal:2", terminalNumber: 2, shown: "terminal" });
    expect(panelOf(restored, "t1").terminals.every((terminal) => terminal.restored)).toBe(true);
    expect(restore(state, snapshot)).toBe(state);
    expect(panelOf(retain(restored, ["t2"]), "t1").terminals).toEqual([]);
  });

  it("hides the preview view of every tab once the preview leaves the panel, and nothing else", () => {
    const state: PanelState = {
      ...emptyPanelState,
      tabs: {
        a: { ...emptyPanel, shown: "preview", last: "preview" },
        b: { ...emptyPanel, shown: "info", last: "info" },
        c: { ...emptyPanel, shown: "preview", last: "preview" },
      },
    };
    const moved = hidePreviews(state);
    expect(Object.fromEntries(Object.entries(moved.tabs).map(([id, panel]) => [id, [panel.shown, panel.last]]))).toEqual({
      a: [null, "preview"], b: ["info", "info"], c: [null, "preview"],
    });
    expect(hidePreviews(moved)).toBe(moved);
  });
});

describe("shell text", () => {
  it.each([
    ["/home/u/src", "/home/u/src"],
    ["/home/u/My Docs", "'/home/u/My Docs'"],
    ["/tmp/it's", "'/tmp/it'\\''s'"],
    ["~/My Docs", "~/'My Docs'"],
    ["~", "~"],
  ])("quotes %s", (path, quoted) => {
    expect(posixQuote(path)).toBe(quoted);
  });

  it.each(["/tmp/a\u0015touch pwned\r", "/tmp/\u001b[201~x", "~/\u007f", "/tmp/\u009b"])("refuses a control character in %j", (path) => {
    expect(posixQuote(path)).toBeNull();
    expect(changeFolderCommand(path)).toBeNull();
    const dropped = dropText("local:///home/u", [`local://${path}`]);
    expect(dropped.text).toBe("");
    expect(dropNotice("local:///home/u", dropped)).toEqual({
      title: "Nothing to insert",
      message: "Names with control characters cannot be inserted into a terminal.",
    });
  });

  it("types cd -- with the quoted folder and a carriage return", () => {
    expect(changeFolderCommand("/tmp/a b")).toBe("cd -- '/tmp/a b'\r");
  });

  it.each([
    ["local:///home/u", "local:///home/u/run me.sh", "'/home/u/run me.sh'\r"],
    ["ssh://h/~", "ssh://h/~/bin/job", "~/bin/job\r"],
    ["ssh://h/~", "local:///home/u/job", null],
    ["local:///home/u", "local:///home/u/x\u0015touch pwned\r", null],
  ])("runs a file of %s: %s", (start, file, command) => {
    expect(runFileCommand(start, file)).toBe(command);
  });

  it.each([
    ["local:///home/u", "local:///tmp/x", "/tmp/x"],
    ["local:///home/u", "ssh://h/tmp", null],
    ["ssh://h/~", "ssh://h/~", "~"],
    ["ssh://h/~", "ssh://h", "~"],
    ["ssh://h/~", "ssh://h/~/src", "~/src"],
    ["ssh://h/~", "ssh://h/etc", "/etc"],
    ["ssh://h/~", "ssh://other/etc", null],
    ["ssh://h/~", "local:///etc", null],
  ])("the terms of %s for %s", (start, folder, terms) => {
    expect(terminalTerms(start, folder)).toBe(terms);
  });

  it("shows local folders bare and SSH folders as host:path", () => {
    expect(terminalDisplay("local:///home/u/src")).toBe("/home/u/src");
    expect(terminalDisplay("ssh://h/~/src")).toBe("h:~/src");
  });

  it("counts items a drop leaves out", () => {
    const dropped = dropText("ssh://h/~", ["ssh://h/~/a b", "local:///etc"]);
    expect(dropped.text).toBe("~/'a b' ");
    expect(dropNotice("ssh://h/~", dropped)).toEqual({ title: "1 item left out", message: "Only files on h have paths in this terminal." });
  });
});

describe("folder reports", () => {
  it.each([
    ["file://host/home/u", { host: "host", path: "/home/u" }],
    ["file:///home/My%20Docs", { host: "", path: "/home/My Docs" }],
    ["file://localhost/tmp", { host: "", path: "/tmp" }],
    ["file://127.0.0.1/tmp", { host: "", path: "/tmp" }],
    ["kitty-shell-cwd://h/a%20b", { host: "h", path: "/a%20b" }],
    ["file:///tmp/a%0Ab", null],
    ["file://h", null],
    ["http://h/tmp", null],
  ])("OSC 7 %s", (text, report) => {
    expect(parseOsc7(text)).toEqual(report);
  });

  it("OSC 9 reads a path, quoted or not", () => {
    expect(parseOsc9('9;"/home/u"')).toEqual({ host: "", path: "/home/u" });
    expect(parseOsc9("4;1")).toBeNull();
  });

  it("takes a local report as local:// and ignores a second host", () => {
    const tracker = new FolderTracker("local:///home");
    expect(tracker.accept("local:///home", { host: "a", path: "/home/u" })).toBe("local:///home/u");
    expect(tracker.accept("local:///home", { host: "b", path: "/etc" })).toBeNull();
    expect(tracker.accept("local:///home", { host: "", path: "/etc" })).toBe("local:///etc");
  });

  it("maps an SSH report onto the terminal's own host", () => {
    const tracker = new FolderTracker("ssh://h/~");
    expect(tracker.accept("ssh://h/~", { host: "other", path: "/srv" })).toBe("ssh://h/srv");
  });
});

describe("terminal input and find", () => {
  it("sends one write at a time and joins what arrives meanwhile", async () => {
    const sent: string[] = [];
    const pending: (() => void)[] = [];
    const queue = new InputQueue((data) => {
      sent.push(data);
      return new Promise<void>((resolve) => pending.push(resolve));
    });
    queue.push("a");
    queue.push("b");
    queue.push("c");
    expect(sent).toEqual(["a"]);
    pending.shift()!();
    await Promise.resolve();
    await Promise.resolve();
    expect(sent).toEqual(["a", "bc"]);
  });

  it("keeps input while held and sends what came first before it on release", async () => {
    const sent: string[] = [];
    const queue = new InputQueue(async (data) => {
      sent.push(data);
    });
    queue.hold();
    queue.push("ls");
    queue.push("\r");
    expect(sent).toEqual([]);
    queue.release("cd /x\r");
    expect(sent).toEqual(["cd /x\rls\r"]);
  });

  describe("keys typed before the terminal has the focus", () => {
    /** A file view that takes keys, a terminal's textarea, and what reached each. */
    function page() {
      document.body.innerHTML = '<div id="view" tabindex="0"></div><div class="terminal-view" data-terminal-id="t1"><textarea></textarea></div>';
      const view = document.getElementById("view")!;
      const textarea = document.querySelector("textarea")!;
      const reachedView: string[] = [];
      view.addEventListener("keydown", (event) => reachedView.push(event.key));
      view.focus();
      const handed: string[] = [];
      const stop = keepTyping(
        (node) => node instanceof Element && node.closest(".terminal-view")?.getAttribute("data-terminal-id") === "t1",
        (text) => handed.push(text),
      );
      const press = (key: string, options: KeyboardEventInit = {}) =>
        view.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...options }));
      return { view, textarea, reachedView, handed, stop, press };
    }

    it("types them into the terminal when it takes the focus, and none reaches the file view", () => {
      const { textarea, reachedView, handed, press } = page();
      for (const key of ["l", "s", " ", "x", "Backspace", "é", "Tab", "Enter"]) press(key, { shiftKey: key === "é" });
      expect(reachedView).toEqual([]);
      textarea.focus();
      expect(handed).toEqual(["ls x\x7fé\t\r"]);
      // Once the terminal has the focus, nothing is kept any more.
      press("a");
      expect(reachedView).toEqual(["a"]);
    });

    it.each<[string, (view: ReturnType<typeof page>) => void]>([
      ["a key with Ctrl", ({ press }) => press("j", { ctrlKey: true })],
      ["Escape", ({ press }) => press("Escape")],
      ["an arrow", ({ press }) => press("ArrowDown")],
      ["a press of the pointer", ({ view }) => view.dispatchEvent(new Event("pointerdown", { bubbles: true }))],
      ["the focus going elsewhere", () => (document.body.appendChild(document.createElement("input")) as HTMLInputElement).focus()],
      ["the panel ending the keeping", ({ stop }) => stop()],
    ])("drops them at %s and leaves later keys to the window", (_, turnAway) => {
      const view = page();
      view.press("l");
      turnAway(view);
      view.press("s");
      view.textarea.focus();
      expect(view.handed).toEqual([]);
      expect(view.reachedView).not.toContain("l");
      expect(view.reachedView.at(-1)).toBe("s");
    });
  });

  it.each([
    ["", null, false, ""],
    ["x", { resultIndex: -1, resultCount: 0 }, false, "No results"],
    ["x", { resultIndex: 1, resultCount: 5 }, true, "No results"],
    ["x", { resultIndex: -1, resultCount: 5 }, false, "5+ matches"],
    ["x", { resultIndex: 1, resultCount: 5 }, false, "2 of 5"],
  ])("find count for %j", (text, results, failed, count) => {
    expect(findCountText(text, results, failed)).toBe(count);
  });
});

describe("path links", () => {
  const paths = (text: string) => pathCandidates(text).map((candidate) => ({ text: text.slice(candidate.start, candidate.end), paths: candidate.paths, strong: candidate.strong }));

  it.each([
    ["README", [{ text: "README", paths: ["README"], strong: false }]],
    ['cat "README.md"', [{ text: "cat", paths: ["cat"], strong: false }, { text: "README.md", paths: ["README.md"], strong: true }]],
    ["ls ./src", [{ text: "ls", paths: ["ls"], strong: false }, { text: "./src", paths: ["./src"], strong: true }]],
    ["src/main.c:12:5: error", [{ text: "src/main.c", paths: ["src/main.c"], strong: true }, { text: "error", paths: ["error"], strong: false }]],
    ["--- a/x.txt", [{ text: "a/x.txt", paths: ["a/x.txt", "x.txt"], strong: true }]],
    ["out=build/app.", [{ text: "build/app", paths: ["build/app"], strong: true }]],
    ["see https://example.org/a.txt", [{ text: "see", paths: ["see"], strong: false }]],
    ["cd ..", [{ text: "cd", paths: ["cd"], strong: false }, { text: "..", paths: [".."], strong: false }]],
    ["'My Docs/a b.txt'!", [{ text: "My Docs/a b.txt", paths: ["My Docs/a b.txt"], strong: true }]],
    ["a\\b.txt", [{ text: "a\\b.txt", paths: ["a\\b.txt"], strong: false }]],
  ])("candidates of %j", (text, expected) => {
    expect(paths(text)).toEqual(expected);
  });

  it.each([
    ["README.md", "local:///home/u/src", "local:///home/u/src/README.md"],
    ["./src/../lib", "local:///home/u", "local:///home/u/lib"],
    ["/etc/hosts", "local:///home/u", "local:///etc/hosts"],
    ["../../../..", "local:///home/u", "local:///"],
    ["/../tmp", "local:///home/u", "local:///tmp"],
    ["~", "local:///tmp", "local:///home/u"],
    ["~/notes.txt", "local:///tmp", "local:///home/u/notes.txt"],
    ["~root/x", "local:///tmp", null],
    ["a\\b.txt", "local:///tmp", "local:///tmp/a\\b.txt"],
    ["x", "recycle-bin://", null],
    ["./src", "ssh://h/~", "ssh://h/~/src"],
    ["../x", "ssh://h/~", null],
    ["~/a/../b", "ssh://h/srv", "ssh://h/~/b"],
    ["../../etc", "ssh://h/srv/www", "ssh://h/etc"],
    ["/../etc", "ssh://h/~", "ssh://h/etc"],
    ["a.txt", "ssh://h", "ssh://h/~/a.txt"],
  ])("resolves %j in %s", (path, folder, location) => {
    expect(resolvePath(path, folder, "local:///home/u")).toBe(location);
  });

  it("resolves ~ to nothing while the home folder is unknown", () => {
    expect(resolvePath("~/a.txt", "local:///tmp", null)).toBeNull();
  });

  it("offers SSH terminals only strong candidates, and local ones every word", () => {
    const offered = (folder: string) => resolvedCandidates('README "README.md" ./src', folder, null).map(({ locations }) => locations);
    expect(offered("ssh://h/~")).toEqual([["ssh://h/~/README.md"], ["ssh://h/~/src"]]);
    expect(offered("local:///p")).toEqual([["local:///p/README"], ["local:///p/README.md"], ["local:///p/src"]]);
  });
});

describe("terminal menu", () => {
  const rows = (index: number, active: boolean, changeBlocked: string | null) =>
    terminalMenuRows(
      { index, count: 3, active, changeBlocked, canAdd: true, shortcut: (action) => `key:${action}` },
      { rename() {}, move() {}, showFolder() {}, changeFolder() {}, add() {}, close() {} },
    ).flatMap((row) => (row && row.type !== "separator" ? [{ label: row.label, disabled: row.disabled ?? false, shortcut: row.shortcut }] : []));

  it("offers changing a local terminal's folder, with the folder shortcuts on the active terminal only", () => {
    expect(rows(1, true, null)).toEqual([
      { label: "Rename…", disabled: false, shortcut: "F2" },
      { label: "Move up", disabled: false, shortcut: undefined },
      { label: "Move down", disabled: false, shortcut: undefined },
      { label: "Show folder in pane", disabled: false, shortcut: "key:terminalShowFolder" },
      { label: "Change to pane folder", disabled: false, shortcut: "key:terminalChangeFolder" },
      { label: "New terminal", disabled: false, shortcut: undefined },
      { label: "Close terminal", disabled: false, shortcut: "Delete" },
    ]);
    const other = rows(0, false, "The terminal's shell has ended");
    expect(other.find((row) => row.label === "Move up")?.disabled).toBe(true);
    expect(other.find((row) => row.label === "Change to pane folder")).toEqual({ label: "Change to pane folder", disabled: true, shortcut: undefined });
    expect(rows(2, false, null).find((row) => row.label === "Move down")?.disabled).toBe(true);
  });
});

describe("terminal colours", () => {
  it.each([
    ["#24292f", [0x24, 0x29, 0x2f, 1]],
    ["#abc", [0xaa, 0xbb, 0xcc, 1]],
    ["rgb(1, 2, 3)", [1, 2, 3, 1]],
    ["rgba(1, 2, 3, 0.5)", [1, 2, 3, 0.5]],
    ["rgb(1 2 3 / 50%)", [1, 2, 3, 0.5]],
    ["color(srgb 1 0 0)", null],
  ])("reads %s", (text, rgba) => {
    expect(parseColour(text)).toEqual(rgba);
  });

  it("mixes in Oklab: whole shares give either colour, a grey mix stays grey", () => {
    expect(mixOklab([255, 0, 0, 1], [0, 0, 255, 1], 1)).toBe("#ff0000");
    expect(mixOklab([255, 0, 0, 1], [0, 0, 255, 1], 0)).toBe("#0000ff");
    const grey = mixOklab([0, 0, 0, 1], [255, 255, 255, 1], 0.5);
    expect(grey.slice(1, 3)).toBe(grey.slice(3, 5));
    expect(grey.slice(3, 5)).toBe(grey.slice(5, 7));
  });

  it("draws chromatic colours 12 % towards the accent and greys 35 % towards the text", () => {
    const table = { red: "#b3261e", black: "#24292f", "bright-white": "#8c959f" };
    const accent: [number, number, number, number] = [11, 98, 196, 1];
    const text: [number, number, number, number] = [0, 0, 0, 1];
    expect(terminalPalette(table, accent, text)).toEqual({
      red: mixOklab([0xb3, 0x26, 0x1e, 1], accent, 0.88),
      black: mixOklab([0x24, 0x29, 0x2f, 1], text, 0.65),
      brightWhite: mixOklab([0x8c, 0x95, 0x9f, 1], text, 0.65),
    });
    expect(terminalPalette(table, null, null)).toEqual({ red: "#b3261e", black: "#24292f", brightWhite: "#8c959f" });
  });
});

describe("terminal list width", () => {
  it.each([
    [180, 1000, 180],
    [90, 1000, 120],
    [700, 1000, 480],
    [400, 600, 360],
    [300, 300, 120],
  ])("a width of %i in a panel of %i is %i", (width, panelWidth, clamped) => {
    expect(clampListWidth(width, panelWidth)).toBe(clamped);
  });
});

describe("link provider", () => {
  /** A buffer of rows, each continuing the one before when it is marked wrapped. */
  function buffer(rows: { text: string; wrapped?: boolean }[], cols: number) {
    return {
      getLine: (y: number) =>
        rows[y] && {
          isWrapped: rows[y].wrapped === true,
          getCell: (x: number) => (x < cols ? { getChars: () => rows[y].text[x] ?? "", getWidth: () => 1 } : undefined),
        },
    } as unknown as IBuffer;
  }

  function provider(rows: { text: string; wrapped?: boolean }[], check: (locations: string[]) => Promise<(boolean | null)[]>) {
    const opened: [string, boolean][] = [];
    const clock = { time: 0 };
    const links = pathLinkProvider({
      buffer: () => buffer(rows, 10),
      cols: () => 10,
      folder: () => "local:///p",
      home: () => null,
      check,
      open: (location, isFolder) => void opened.push([location, isFolder]),
      hover: () => undefined,
    }, () => clock.time);
    const on = (line: number) => new Promise<ILink[] | undefined>((resolve) => links.provideLinks(line, resolve));
    return { on, opened, clock };
  }

  it("links a path wrapped over two rows from either row, asks again for a line only after 3 s, and opens on Ctrl+click only", async () => {
    const check = vi.fn((locations: string[]) => Promise.resolve(locations.map((location) => (location.endsWith("src") ? true : location.endsWith(".txt") ? false : null))));
    const { on, opened, clock } = provider([{ text: "cat docs/n" }, { text: "ote.txt   ", wrapped: true }, { text: "src" }], check);
    const first = await on(1);
    expect(first?.map((link) => [link.text, link.range])).toEqual([["docs/note.txt", { start: { x: 5, y: 1 }, end: { x: 7, y: 2 } }]]);
    expect(check).toHaveBeenCalledWith(["local:///p/cat", "local:///p/docs/note.txt"]);
    clock.time += 3000;
    await on(1);
    expect(check).toHaveBeenCalledTimes(1);
    clock.time += 1;
    await on(1);
    expect(check).toHaveBeenCalledTimes(2);
    expect((await on(2))?.map((link) => link.text)).toEqual(["docs/note.txt"]);
    first![0].activate(new MouseEvent("click"), first![0].text);
    first![0].activate(new MouseEvent("click", { ctrlKey: true }), first![0].text);
    const folder = await on(3);
    folder![0].activate(new MouseEvent("click", { ctrlKey: true }), "src");
    expect(opened).toEqual([["local:///p/docs/note.txt", false], ["local:///p/src", true]]);
  });

  it("gives no links when the back end cannot answer", async () => {
    const { on } = provider([{ text: "a.txt" }], () => Promise.reject(new Error("gone")));
    expect(await on(1)).toBeUndefined();
  });
});
