import { afterEach, describe, expect, it, vi } from "vitest";
import type { Capabilities, Sidebar, TabState, UiState } from "../src/bridge/types";
import { DragAndDrop, DROP_REASON_TEXTS, NATIVE_DROP_WAIT_MS, type DragDeps } from "../src/dnd/controller";
import {
  canDrop, dropEffect, edgeStep, makeDragRecord, NOWHERE, pinPosition, plainText, uriList, type DraggedEntry, type DragRecord,
} from "../src/dnd/rules";
import type { TransferRequest } from "../src/transfers/review";
import { entry, pane, tab, uiState } from "./records";

const HOME = "local:///home/u";
const OTHER = "local:///srv";
const NO_KEYS = { copy: false, move: false };

function dragged(name: string, folder = HOME, extra: Partial<DraggedEntry> = {}): DraggedEntry {
  return { id: name, name, path: `${folder}/${name}`, is_dir: false, ...extra };
}

function record(entries: DraggedEntry[], mayMove = true): DragRecord {
  return makeDragRecord({ paneId: "left", tabId: "l1", folder: HOME, mayMove, entries });
}

describe("drop effect", () => {
  it.each([
    ["Ctrl copies, even on one volume", HOME, OTHER, { copy: true, move: false }, true, "copy"],
    ["Shift moves, even across volumes", HOME, OTHER, { copy: false, move: true }, false, "move"],
    ["another server copies", HOME, "ssh://nas/data", NO_KEYS, true, "copy"],
    ["a server folder to this computer copies", "ssh://nas/data", OTHER, NO_KEYS, true, "copy"],
    ["a read-only source copies, even with Shift", null, OTHER, { copy: false, move: true }, true, "copy"],
    ["an outside drop (no source folder) copies", null, OTHER, NO_KEYS, true, "copy"],
    ["one volume moves", HOME, OTHER, NO_KEYS, true, "move"],
    ["another volume copies", HOME, OTHER, NO_KEYS, false, "copy"],
    ["copy shows until the volume answer comes", HOME, OTHER, NO_KEYS, undefined, "copy"],
  ] as const)("%s", (_, source, destination, modifiers, sameVolume, expected) => {
    expect(dropEffect(source, destination, modifiers, sameVolume)).toBe(expected);
  });
});

describe("canDrop", () => {
  const writable = { capabilities: null, reachable: true };
  const readOnly = { capabilities: { write: false } as Capabilities, reachable: true };
  const one = record([dragged("a.txt"), dragged("docs", HOME, { is_dir: true })]);
  // Search hits live in their own folders.
  const hits = record([
    dragged("x.txt", `${HOME}/one`, { id: "ref:1", reference: "ref:1" }),
    dragged("y.txt", OTHER, { id: "ref:2", reference: "ref:2" }),
  ]);
  it.each([
    ["no drag", null, OTHER, writable, false],
    ["another folder", one, OTHER, writable, true],
    ["the folder the entries live in", one, HOME, writable, false],
    ["a dragged folder itself", one, `${HOME}/docs`, writable, false],
    ["a folder inside the dragged one's parent", one, `${HOME}/other`, writable, true],
    ["a read-only folder", one, OTHER, readOnly, false],
    ["a server that is not connected", one, "ssh://nas/data", { capabilities: null, reachable: false }, false],
    ["a folder of one hit, with a hit from elsewhere", hits, OTHER, writable, true],
    ["a name that differs only in case is another folder", one, "local:///HOME/U", writable, true],
  ] as const)("%s", (_, held, destination, place, expected) => {
    expect(canDrop(held, destination, place)).toBe(expected);
  });
});

describe("drag data for other programs", () => {
  it("lists local entries as percent-encoded file URIs with CR LF between them", () => {
    const paths = [
      "local:///tmp/a b%.txt",
      "local:///tmp/back\\slash",
      "local:///tmp/naïve #1?.txt",
      "ssh://nas/x",
      "local:///tmp/bad\uFFFD.txt",
    ];
    expect(uriList(paths)).toBe("file:///tmp/a%20b%25.txt\r\nfile:///tmp/back%5Cslash\r\nfile:///tmp/na%C3%AFve%20%231%3F.txt");
    expect(uriList(["ssh://nas/x"])).toBe("");
  });

  it("gives the display paths as text, one a line", () => {
    expect(plainText(["local:///tmp/a b%.txt", "ssh://nas/x"])).toBe("/tmp/a b%.txt\nssh://nas/x");
  });
});

describe("pin position over Quick access", () => {
  const row = (accepts: boolean) => ({ path: "local:///p", top: 100, height: 28, accepts });
  it.each([
    ["beside the rows: at the end", null, 50, "end"],
    ["an accepting row's top band", row(true), 103, { path: "local:///p", edge: "before" }],
    ["an accepting row's middle: an ordinary drop", row(true), 114, null],
    ["an accepting row's bottom band", row(true), 125, { path: "local:///p", edge: "after" }],
    ["a refusing row's upper half", row(false), 112, { path: "local:///p", edge: "before" }],
    ["a refusing row's lower half", row(false), 116, { path: "local:///p", edge: "after" }],
  ] as const)("%s", (_, over, y, expected) => {
    expect(pinPosition(over, y)).toEqual(expected);
  });
});

describe("edge scrolling", () => {
  it.each([
    ["at the top edge", 0, -22],
    ["halfway into the top zone", 20, -11],
    ["just inside the top zone", 39, -1],
    ["outside the zones", 200, 0],
    ["at the bottom edge", 400, 22],
    ["halfway into the bottom zone", 380, 11],
  ])("%s", (_, position, expected) => {
    expect(edgeStep(position, 0, 400)).toBe(expected);
  });

  it("narrows the zone to a quarter of a small element", () => {
    expect(edgeStep(25, 0, 100)).toBe(0);
    expect(edgeStep(12.5, 0, 100)).toBe(-11);
  });
});

describe("drag controller", () => {
  afterEach(() => vi.useRealTimers());

  function setup(
    options: {
      sameVolume?: (source: string, destination: string) => Promise<boolean>;
      nativeDrag?: (paneId: string, tabId: string, names: string[]) => Promise<UiState>;
      write?: boolean;
      sidebar?: Sidebar;
      now?: () => number;
      resolve?: (location: string) => string;
    } = {},
  ) {
    const reviews: TransferRequest[] = [];
    const calls: unknown[][] = [];
    const notices: unknown[] = [];
    const announced: string[] = [];
    const terminals: [string, readonly string[]][] = [];
    const pins: unknown[][] = [];
    const source: TabState = tab("l1", 1, HOME, [entry("a.txt"), entry("docs", HOME, { is_dir: true })], {
      capabilities: { ...tab("x", 1).capabilities, write: options.write ?? true },
    });
    const state = uiState(1, pane("left", 1, [source]), pane("right", 1, [tab("r1", 1, OTHER), tab("r2", 1, "recycle-bin://")]));
    const sameVolume = vi.fn(options.sameVolume ?? (() => Promise.resolve(true)));
    const nativeDrag = vi.fn(options.nativeDrag ?? (() => Promise.resolve(state)));
    const applied: unknown[] = [];
    const deps: DragDeps = {
      commands: {
        sameVolume,
        nativeDrag,
        transferConflicts: (...args: unknown[]) => {
          calls.push(["transferConflicts", ...args]);
          return Promise.resolve({ destination: OTHER, conflicts: [], stream_loss: [] });
        },
        transferItems: (...args: unknown[]) => {
          calls.push(["transferItems", ...args]);
          return Promise.resolve({ names: args[2] });
        },
        externalConflicts: (...args: unknown[]) => {
          calls.push(["externalConflicts", ...args]);
          return Promise.resolve({ destination: OTHER, conflicts: [], stream_loss: [] });
        },
        resolveLocation: (_base: string, input: string) => Promise.resolve(options.resolve ? options.resolve(input) : input),
        externalTransfer: (...args: unknown[]) => {
          calls.push(["externalTransfer", ...args]);
          return Promise.resolve({ names: (args[0] as string[]).map((path) => path.slice(path.lastIndexOf("/") + 1)) });
        },
      } as unknown as DragDeps["commands"],
      state: () => state,
      sidebar: () => options.sidebar ?? null,
      connected: () => false,
      review: async (request) => {
        reviews.push(request);
        await request.preflight();
        request.onComplete?.(await request.execute("error", "op-1"));
      },
      applyState: (update) => void applied.push(update),
      pin: (...args) => void pins.push(args),
      pinnable: (location) => location !== "recycle-bin://",
      dropOnTerminal: (id, locations) => void terminals.push([id, locations]),
      dialogOpen: () => false,
      notify: (error) => void notices.push(error),
      announce: (text) => void announced.push(text),
      now: options.now,
    };
    const dnd = new DragAndDrop(deps);
    const start = (names: string[], modifiers = NO_KEYS) =>
      dnd.startDrag("left", source, names.map((name) => dragged(name, HOME, { is_dir: name === "docs" })), modifiers);
    return { dnd, reviews, calls, notices, announced, terminals, pins, sameVolume, nativeDrag, applied, state, start, source };
  }

  it("asks whether a destination is on the source's volume once per drag, showing copy until it answers", async () => {
    let answer!: (same: boolean) => void;
    const { dnd, sameVolume, start } = setup({ sameVolume: () => new Promise((resolve) => (answer = resolve)) });
    start(["a.txt"]);
    const changed = vi.fn();
    dnd.onEffectChange = changed;
    expect(dnd.effectFor(OTHER, NO_KEYS)).toBe("copy");
    expect(dnd.effectFor(OTHER, NO_KEYS)).toBe("copy");
    expect(sameVolume).toHaveBeenCalledTimes(1);
    expect(sameVolume).toHaveBeenCalledWith(HOME, OTHER);
    answer(true);
    await vi.waitFor(() => expect(changed).toHaveBeenCalled());
    expect(dnd.effectFor(OTHER, NO_KEYS)).toBe("move");
    expect(sameVolume).toHaveBeenCalledTimes(1);
  });

  it("keeps one volume question in flight per pane, asks the latest place next and nothing twice", async () => {
    const answers = new Map<string, (same: boolean) => void>();
    const { dnd, sameVolume, start, reviews } = setup({
      sameVolume: (_, destination) => new Promise((resolve) => answers.set(destination, resolve)),
    });
    start(["a.txt"]);
    const changed = vi.fn();
    dnd.onEffectChange = changed;
    // The pointer crosses three folders of the right pane and one of the left while the first question runs.
    for (const destination of [OTHER, `${OTHER}/b`, `${OTHER}/c`]) expect(dnd.effectFor(destination, NO_KEYS, "right")).toBe("copy");
    dnd.effectFor(`${HOME}/docs`, NO_KEYS, "left");
    expect(sameVolume.mock.calls).toEqual([[HOME, OTHER], [HOME, `${HOME}/docs`]]);
    answers.get(OTHER)!(true);
    // The place the pointer came to last is asked next; the one it only passed is not.
    await vi.waitFor(() => expect(sameVolume).toHaveBeenCalledTimes(3));
    expect(sameVolume.mock.calls[2]).toEqual([HOME, `${OTHER}/c`]);
    expect(changed).toHaveBeenCalledTimes(1);
    expect(dnd.effectFor(OTHER, NO_KEYS, "right")).toBe("move");
    // Back over the place being asked: the one passed on the way is not asked after it.
    dnd.effectFor(`${OTHER}/d`, NO_KEYS, "right");
    dnd.effectFor(`${OTHER}/c`, NO_KEYS, "right");
    answers.get(`${OTHER}/c`)!(true);
    await vi.waitFor(() => expect(dnd.effectFor(`${OTHER}/c`, NO_KEYS, "right")).toBe("move"));
    // Answers stay for the drag: going back over a place asks nothing, and the drop there takes the answer.
    dnd.effectFor(OTHER, NO_KEYS, "right");
    await dnd.dropOn(OTHER, NO_KEYS);
    expect(sameVolume).toHaveBeenCalledTimes(3);
    expect(reviews).toHaveLength(1);
  });

  it.each([
    ["a drop there that comes after the answer drops as inside", "drop"],
    ["the pointer leaving the page again ends it", "leave"],
    ["nothing coming ends it after its wait", "wait"],
    ["drag-overs still coming keep it waiting for the drop", "late drop"],
  ] as const)("a system drag that answers over a place of the page waits for its drop: %s", async (_, then) => {
    vi.useFakeTimers();
    const { dnd, start, reviews, nativeDrag } = setup();
    start(["a.txt"]);
    dnd.noteOver({ pin: null, destination: OTHER, terminal: null, effect: "move" });
    await dnd.dragOut();
    expect(nativeDrag).toHaveBeenCalledTimes(1);
    expect(dnd.dragging()).toBe(true);
    if (then === "drop") await dnd.dropOn(OTHER, NO_KEYS);
    if (then === "leave") await dnd.dragOut();
    if (then === "wait") {
      vi.advanceTimersByTime(NATIVE_DROP_WAIT_MS - 1);
      expect(dnd.dragging()).toBe(true);
      vi.advanceTimersByTime(1);
    }
    if (then === "late drop") {
      // The page's events of the drag lag behind the system drag's answer: each one counts the wait again.
      for (let over = 0; over < 3; over++) {
        vi.advanceTimersByTime(NATIVE_DROP_WAIT_MS - 1);
        dnd.noteOver({ pin: null, destination: OTHER, terminal: null, effect: "move" });
      }
      expect(dnd.dragging()).toBe(true);
      await dnd.dropOn(OTHER, NO_KEYS);
    }
    expect(dnd.dragging()).toBe(false);
    expect(reviews).toHaveLength(then === "drop" || then === "late drop" ? 1 : 0);
    expect(nativeDrag).toHaveBeenCalledTimes(1);
  });

  it("a system drag that ends outside the page ends at once", async () => {
    const { dnd, start } = setup();
    start(["a.txt"]);
    dnd.noteOver(NOWHERE);
    await dnd.dragOut();
    expect(dnd.dragging()).toBe(false);
  });

  it("drops a volume answer that arrives after its drag ended", async () => {
    let answer!: (same: boolean) => void;
    const { dnd, sameVolume, start } = setup({ sameVolume: () => new Promise((resolve) => (answer = resolve)) });
    start(["a.txt"]);
    dnd.effectFor(OTHER, NO_KEYS);
    dnd.endDrag();
    start(["a.txt"]);
    answer(true);
    await Promise.resolve();
    expect(dnd.effectFor(OTHER, NO_KEYS)).toBe("copy");
    expect(sameVolume).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["one volume moves", NO_KEYS, true, true, "cut"],
    ["another volume copies", NO_KEYS, false, true, "copy"],
    ["Ctrl copies on one volume", { copy: true, move: false }, true, true, "copy"],
    ["Shift moves across volumes", { copy: false, move: true }, false, true, "cut"],
    ["a read-only source copies, even with Shift", { copy: false, move: true }, true, false, "copy"],
  ] as const)("an internal drop: %s, and says so once done", async (_, modifiers, sameVolume, write, operation) => {
    const { dnd, calls, reviews, announced, start } = setup({ sameVolume: () => Promise.resolve(sameVolume), write });
    start(["a.txt", "docs"]);
    await dnd.dropOn(OTHER, modifiers);
    expect(reviews.map((request) => [request.prefix, request.destination, request.selection])).toEqual([
      ["drop", OTHER, { tabId: "r1", path: OTHER }],
    ]);
    expect(calls).toEqual([
      ["transferConflicts", "left", "l1", ["a.txt", "docs"], OTHER, operation],
      ["transferItems", "left", "l1", ["a.txt", "docs"], OTHER, operation, "error", "op-1"],
    ]);
    expect(announced).toEqual([`${operation === "copy" ? "Copied" : "Moved"} 2 items to “srv”`]);
  });

  it("an internal drop on a link to a folder writes into the folder the link leads to", async () => {
    const link = `${OTHER}/shortcut`;
    const { dnd, calls, start } = setup({ resolve: (location) => (location === link ? OTHER : location) });
    start(["a.txt"]);
    await dnd.dropOn(link, { copy: true, move: false });
    expect(calls).toEqual([
      ["transferConflicts", "left", "l1", ["a.txt"], OTHER, "copy"],
      ["transferItems", "left", "l1", ["a.txt"], OTHER, "copy", "error", "op-1"],
    ]);
  });

  it.each([
    ["every hit's folder on the destination's volume moves", [true, true], "cut"],
    ["one hit's folder on another volume copies them all", [true, false], "copy"],
  ] as const)("search hits of several folders: %s, each from its own folder", async (_, volumes, operation) => {
    const answers = new Map([[`${HOME}/one`, volumes[0]], [`${HOME}/two`, volumes[1]]]);
    const { dnd, calls, sameVolume, source } = setup({ sameVolume: (folder) => Promise.resolve(answers.get(folder)!) });
    const hit = (name: string, folder: string, reference: string) => dragged(name, folder, { id: reference, reference });
    dnd.startDrag("left", source, [hit("x.txt", `${HOME}/one`, "ref:1"), hit("y.txt", `${HOME}/two`, "ref:2"), hit("z.txt", OTHER, "ref:3")], NO_KEYS);
    await dnd.dropOn(OTHER, NO_KEYS);
    // The hit already in the destination stays out; each other hit's folder is asked about once.
    expect(sameVolume.mock.calls).toEqual([[`${HOME}/one`, OTHER], [`${HOME}/two`, OTHER]]);
    expect(calls).toEqual([
      ["transferConflicts", "left", "l1", ["ref:1", "ref:2"], OTHER, operation],
      ["transferItems", "left", "l1", ["ref:1", "ref:2"], OTHER, operation, "error", "op-1"],
    ]);
  });

  it("does nothing for a drop on the entries' own folder or on a dragged folder, and a drop takes the drag once", async () => {
    const { dnd, reviews, start } = setup();
    start(["a.txt", "docs"]);
    await dnd.dropOn(HOME, NO_KEYS);
    start(["a.txt", "docs"]);
    await dnd.dropOn(`${HOME}/docs`, NO_KEYS);
    await dnd.dropOn(OTHER, NO_KEYS);
    expect(reviews).toEqual([]);
  });

  it("goes on outside the window as the system drag, which holds the drag until it answers", async () => {
    let answer!: (state: UiState) => void;
    const { dnd, nativeDrag, applied, reviews, state, start } = setup({ nativeDrag: () => new Promise((resolve) => (answer = resolve)) });
    start(["a.txt", "docs"]);
    const out = dnd.dragOut();
    expect(nativeDrag.mock.calls).toEqual([["left", "l1", ["a.txt", "docs"]]]);
    // The page's own drag ends when the system drag takes its place; the record lives on, and the drag
    // coming back into the window drops as an internal drag.
    dnd.endDrag();
    void dnd.dragOut();
    expect(dnd.dragging()).toBe(true);
    expect(nativeDrag).toHaveBeenCalledTimes(1);
    await dnd.dropOn(OTHER, NO_KEYS);
    expect(reviews.map((request) => request.prefix)).toEqual(["drop"]);
    answer(state);
    await out;
    expect(applied).toEqual([state]);
    expect(dnd.dragging()).toBe(false);
  });

  it.each([
    ["a failed system drag is reported and ends the drag", [dragged("a.txt")], 1],
    ["entries not on this computer stay in the page's drag", [dragged("a.txt", "ssh://nas/data")], 0],
  ] as const)("dragging out: %s", async (_, entries, calls) => {
    const { dnd, nativeDrag, notices, applied, source } = setup({ nativeDrag: () => Promise.reject(new Error("the window is not open")) });
    dnd.startDrag("left", source, entries, NO_KEYS);
    await dnd.dragOut();
    expect(nativeDrag).toHaveBeenCalledTimes(calls);
    expect(notices.map(String)).toEqual(calls ? ["Error: the window is not open"] : []);
    expect(applied).toEqual([]);
    dnd.endDrag();
    expect(dnd.dragging()).toBe(false);
  });

  it("forgets an ended drag's record a second later unless a drop takes it", async () => {
    vi.useFakeTimers();
    const { dnd, reviews, start } = setup();
    start(["a.txt"]);
    dnd.endDrag();
    vi.advanceTimersByTime(1001);
    await dnd.dropOn(OTHER, NO_KEYS);
    expect(reviews).toEqual([]);
  });

  it("copies files dropped from another program, never asks about volumes, and says what it copied", async () => {
    const { dnd, calls, reviews, announced, sameVolume } = setup();
    await dnd.fileDrop({ paths: ["/tmp/x y.txt"], position: { x: 5, y: 6 } }, (x, y) => (x === 5 && y === 6 ? { folder: OTHER } : null));
    expect(reviews.map((request) => request.prefix)).toEqual(["native-drop"]);
    expect(calls).toEqual([
      ["externalConflicts", ["/tmp/x y.txt"], OTHER],
      ["externalTransfer", ["/tmp/x y.txt"], OTHER, "error", "op-1"],
    ]);
    expect(sameVolume).not.toHaveBeenCalled();
    expect(announced).toEqual(["Copied 1 item to “srv”"]);
  });

  it("hands dropped files to a terminal under the drop point, and drops none on a read-only folder", async () => {
    const sidebar = { capabilities: { [OTHER]: { write: false } } } as unknown as Sidebar;
    const { dnd, reviews, terminals } = setup({ sidebar });
    await dnd.fileDrop({ paths: ["/tmp/a"], position: { x: 1, y: 1 } }, () => ({ terminal: "t1:terminal:1" }));
    await dnd.fileDrop({ paths: ["/tmp/a"], position: { x: 1, y: 1 } }, () => ({ folder: OTHER }));
    expect(terminals).toEqual([["t1:terminal:1", ["local:///tmp/a"]]]);
    expect(reviews).toEqual([]);
  });

  it("inserts one drop on a terminal once: its file-drop event within 1,500 ms is ignored", async () => {
    let time = 10_000;
    const { dnd, terminals, start } = setup({ now: () => time });
    start(["a.txt"]);
    dnd.dropOnTerminal("t1:terminal:1");
    time += 1500;
    await dnd.fileDrop({ paths: [`${HOME.slice("local://".length)}/a.txt`], position: { x: 1, y: 1 } }, () => ({ terminal: "t1:terminal:1" }));
    expect(terminals).toEqual([["t1:terminal:1", [`${HOME}/a.txt`]]]);
    time += 1;
    await dnd.fileDrop({ paths: ["/tmp/b"], position: { x: 1, y: 1 } }, () => ({ terminal: "t1:terminal:1" }));
    expect(terminals.at(-1)).toEqual(["t1:terminal:1", ["local:///tmp/b"]]);
  });

  it.each(Object.entries(DROP_REASON_TEXTS))("says why a drop gave no path: %s", async (reason, text) => {
    const { dnd, notices, reviews } = setup();
    await dnd.fileDrop({ paths: [], position: { x: 0, y: 0 }, reason: reason as "no local file" }, () => ({ folder: OTHER }));
    expect(notices.map((error) => (error as Error).message)).toEqual([text]);
    expect(reviews).toEqual([]);
  });

  it("pins only dragged folders, and types dragged paths into a terminal", () => {
    const { dnd, pins, terminals, start } = setup();
    start(["a.txt", "docs"]);
    dnd.pinDropped("end");
    start(["a.txt"]);
    dnd.pinDropped("end");
    start(["a.txt"]);
    dnd.dropOnTerminal("t1:terminal:2");
    expect(pins).toEqual([[[{ name: "docs", path: `${HOME}/docs` }], "end"]]);
    expect(terminals).toEqual([["t1:terminal:2", [`${HOME}/a.txt`]]]);
  });

  it("pins a dragged tab's location under its title, and offers no pin for a tab that cannot be pinned", () => {
    const { dnd, pins, start } = setup();
    dnd.noteTabDrag({ pane: "right", tabId: "r1" });
    expect(dnd.view.getState().pinOffer).toBe(true);
    dnd.pinTab({ path: HOME, edge: "before" });
    dnd.noteTabDrag({ pane: "right", tabId: "r2" });
    expect(dnd.view.getState().pinOffer).toBe(false);
    dnd.pinTab("end");
    dnd.noteTabDrag(null);
    dnd.pinTab("end");
    expect(pins).toEqual([[[{ name: "srv", path: OTHER }], { path: HOME, edge: "before" }]]);
    // A drag of entries offers a pin only when it carries a folder.
    start(["a.txt"]);
    expect(dnd.view.getState().pinOffer).toBe(false);
    dnd.endDrag();
    start(["docs"]);
    expect(dnd.view.getState().pinOffer).toBe(true);
  });

  it("refuses a drag from an unavailable tab", () => {
    const { dnd } = setup();
    const unavailable = tab("l1", 1, HOME, [], { unavailable: { kind: "io", message: "gone" } as unknown as TabState["unavailable"] });
    expect(dnd.startDrag("left", unavailable, [dragged("a.txt")], NO_KEYS)).toBeNull();
    expect(dnd.dragging()).toBe(false);
  });
});
