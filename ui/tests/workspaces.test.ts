// Workspaces: free and duplicate names, the saved layout's tab removal, reordering, the workspace a window
// moves to, the New Workspace draft, and the switcher's rules (one switch at a time, Undo only for the
// latest switch, detach moving the window off its workspace first).

import { notifications } from "@mantine/notifications";
import { describe, expect, it, vi } from "vitest";
import type { UiState, WorkspaceOverview, WorkspaceRecord } from "../src/bridge/types";
import { DEFAULT_PREFS, type Prefs } from "../src/prefs/schema";
import {
  buildDraft, duplicateDraft, duplicateName, firstFreeColor, freeName, machineText, movedBefore, movedBy, nameHint, overridesLine,
  replacementFor, withoutTab, type SavedPanes,
} from "../src/workspaces/rules";
import { WorkspaceSwitcher, type SwitcherDeps, type WorkspaceNotice } from "../src/workspaces/switcher";
import { showWorkspaceNotice } from "../src/workspaces/notices";

function record(id: string, name: string, extra: Partial<WorkspaceRecord> = {}): WorkspaceRecord {
  return {
    id, name, icon: "home", color: "blue", theme: { palette: "plovik", style: "auto" }, settings: {},
    layout: { panes: null, view: {} }, startup: "resume", ...extra,
  };
}

function overviewOf(names: string[], extra: Partial<WorkspaceOverview> = {}): WorkspaceOverview {
  return {
    workspaces: names.map((name, index) => record(`w${index}`, name)),
    active: null, view: {}, elsewhere: [], machine: "m", machineDefault: null, errors: [], ...extra,
  };
}

const named = (...names: string[]) => names.map((name, index) => record(`w${index}`, name));

describe("the switch notices", () => {
  it("takes the previous switch's notice away when the next one shows", () => {
    const show = vi.spyOn(notifications, "show");
    const hide = vi.spyOn(notifications, "hide");
    const workspace = { icon: "briefcase", color: "blue" } as WorkspaceRecord;
    showWorkspaceNotice({ workspace, text: "Switched to A", durationMs: 4000 });
    showWorkspaceNotice({ workspace, text: "Switched to B", durationMs: 4000 });
    const [first, second] = show.mock.calls.map(([notice]) => notice.id);
    expect(hide.mock.calls.map(([id]) => id)).toEqual([first]);
    expect(second).not.toBe(first);
    show.mockRestore();
    hide.mockRestore();
  });
});

describe("this computer in words", () => {
  it.each([
    ["vm/user", "user on vm"],
    ["build.example/ana/b", "b on build.example/ana"],
    ["odd", "odd"],
  ])("reads %s as %s", (label, text) => expect(machineText(label)).toBe(text));
});

describe("workspace names", () => {
  it.each([
    { names: ["Work"], asked: "Photos", free: "Photos" },
    { names: ["photos"], asked: "Photos", free: "Photos 2" },
    { names: ["Photos", "photos 2", "Photos 3"], asked: " Photos ", free: "Photos 4" },
  ])("makes $asked free among $names", ({ names, asked, free }) => {
    expect(freeName(named(...names), asked)).toBe(free);
  });

  it.each([
    { names: ["Work"], copy: "Work copy" },
    { names: ["Work", "work COPY"], copy: "Work copy 2" },
    { names: ["Work", "Work copy", "Work copy 2"], copy: "Work copy 3" },
  ])("names the duplicate of Work among $names $copy", ({ names, copy }) => {
    expect(duplicateName(named(...names), "Work")).toBe(copy);
  });

  it("hints at a free name when another workspace has the name, ignoring case", () => {
    expect(nameHint(named("photos"), "Photos")).toBe("Another workspace is called “photos”. Try “Photos 2”.");
    expect(nameHint(named("photos"), "Pictures")).toBeNull();
    expect(nameHint(named("photos"), "  ")).toBeNull();
  });

  it("duplicates every part of a workspace under the free name", () => {
    const panes = { left: { tabs: [{ path: "local:///a" }], active: 0 }, right: { tabs: [], active: 0 }, active: "left" };
    const source = record("w0", "Work", {
      icon: "code", color: "teal", theme: { palette: "fjord", style: "dark" }, settings: { showHidden: true },
      layout: { panes, view: { split: true } }, startup: "layout",
    });
    expect(duplicateDraft([source, record("w1", "Work copy")], source)).toEqual({
      name: "Work copy 2", icon: "code", color: "teal", theme: { palette: "fjord", style: "dark" },
      settings: { showHidden: true }, startup: "layout", layout: { panes, view: { split: true } },
    });
  });

  it("counts the overrides in the Settings tab's line", () => {
    expect([0, 1, 3].map(overridesLine)).toEqual([
      "This workspace uses your global preferences. Change a value to set it for this workspace only.",
      "1 setting differs from your global preferences.",
      "3 settings differ from your global preferences.",
    ]);
  });
});

describe("the saved layout", () => {
  const tabs = (...paths: string[]) => paths.map((path) => ({ path }));
  const panes = (left: string[], leftActive: number, right: string[] = []): SavedPanes => ({
    left: { tabs: tabs(...left), active: leftActive },
    right: { tabs: tabs(...right), active: 0 },
    active: "left",
  });

  it.each([
    { why: "a tab before the active one moves the active index down", left: ["a", "b", "c"], active: 2, remove: 0, tabs: ["b", "c"], after: 1 },
    { why: "a tab after the active one keeps it", left: ["a", "b", "c"], active: 0, remove: 2, tabs: ["a", "b"], after: 0 },
    { why: "the active last tab gives way to the new last", left: ["a", "b", "c"], active: 2, remove: 2, tabs: ["a", "b"], after: 1 },
    { why: "the active middle tab keeps its index", left: ["a", "b", "c"], active: 1, remove: 1, tabs: ["a", "c"], after: 1 },
  ])("$why", ({ left, active, remove, tabs: kept, after }) => {
    const next = withoutTab(panes(left, active, ["r"]), "left", remove)!;
    expect([next.left.tabs.map((tab) => tab.path), next.left.active]).toEqual([kept, after]);
    expect(next.right.tabs).toEqual(tabs("r"));
  });

  it("clears the panes when the only tab of the last non-empty pane goes", () => {
    expect(withoutTab(panes(["a"], 0), "left", 0)).toBeNull();
    expect(withoutTab(panes(["a"], 0, ["r"]), "left", 0)!.left).toEqual({ tabs: [], active: 0 });
  });
});

describe("workspace order", () => {
  const order = ["a", "b", "c"];
  it("moves one place up or down, never beyond the ends", () => {
    expect(movedBy(order, "b", -1)).toEqual(["b", "a", "c"]);
    expect(movedBy(order, "b", 1)).toEqual(["a", "c", "b"]);
    expect(movedBy(order, "a", -1)).toBeNull();
    expect(movedBy(order, "c", 1)).toBeNull();
  });

  it("puts a dropped workspace before the one it is dropped on; a drop on itself moves nothing", () => {
    expect(movedBefore(order, "c", "a")).toEqual(["c", "a", "b"]);
    expect(movedBefore(order, "a", "c")).toEqual(["b", "a", "c"]);
    expect(movedBefore(order, "b", "b")).toBeNull();
    expect(movedBefore(order, "a", "b")).toBeNull();
  });
});

describe("the workspace a window moves to", () => {
  it.each([
    { why: "the machine default", extra: { machineDefault: "w2" }, leaving: "w0", to: "w2" },
    { why: "the first other one without a default", extra: {}, leaving: "w0", to: "w1" },
    { why: "the first other one when the default is open elsewhere", extra: { machineDefault: "w1", elsewhere: ["w1"] }, leaving: "w0", to: "w2" },
    { why: "none when every other one is open elsewhere", extra: { elsewhere: ["w1", "w2"] }, leaving: "w0", to: null },
  ])("is $why", ({ extra, leaving, to }) => {
    expect(replacementFor(overviewOf(["A", "B", "C"], extra), leaving)).toBe(to);
  });
});

describe("the New Workspace draft", () => {
  const prefs = { ...structuredClone(DEFAULT_PREFS), palette: "fjord", theme: "dark", split: true } as Prefs;

  it("takes the first unused colour other than gray, else blue", () => {
    expect(firstFreeColor([record("a", "A", { color: "blue" }), record("b", "B", { color: "violet" })])).toBe("indigo");
    const all = ["blue", "indigo", "violet", "grape", "pink", "red", "orange", "yellow", "lime", "green", "teal", "cyan"];
    expect(firstFreeColor(all.map((color, index) => record(`w${index}`, color, { color })))).toBe("blue");
  });

  it("builds the draft from this window, blank or a copy", () => {
    const active = record("w0", "Work", { theme: { palette: "moss", style: "light" }, settings: { showHidden: true }, startup: "layout" });
    const overview = { ...overviewOf([]), workspaces: [active], active: "w0", view: { split: false } };
    const base = { name: " New ", icon: "star", color: "red", source: null, globalPrefs: prefs, prefs };
    expect(buildDraft({ ...base, from: "window", overview })).toEqual({
      name: "New", icon: "star", color: "red", theme: { palette: "moss", style: "light" }, settings: { showHidden: true },
      startup: "layout", layout: { panes: null, view: { split: false } },
    });
    const none = buildDraft({ ...base, from: "window", overview: overviewOf([]) });
    expect([none.theme, none.settings, none.startup, none.layout.view.split]).toEqual([{ palette: "fjord", style: "dark" }, {}, "resume", true]);
    expect(buildDraft({ ...base, from: "blank", overview })).toMatchObject({
      theme: { palette: "fjord", style: "dark" }, settings: {}, startup: "resume", layout: { panes: null, view: {} },
    });
    expect(buildDraft({ ...base, from: "copy", source: active, overview })).toMatchObject({
      theme: active.theme, settings: active.settings, startup: "layout", layout: active.layout,
    });
  });
});

describe("the workspace switcher", () => {
  const state = { revision: 9 } as unknown as UiState;

  function harness(first: WorkspaceOverview) {
    let shown: WorkspaceOverview | null = first;
    const notices: WorkspaceNotice[] = [];
    const deps = {
      overview: () => shown,
      terminalsMayEnd: vi.fn(async () => true),
      terminals: () => null,
      flushPrefs: vi.fn(async () => undefined),
      switchWorkspace: vi.fn(async (id: string | null) => ({ state, overview: { ...shown!, active: id } })),
      openWorkspaceWindow: vi.fn(async () => null),
      apply: vi.fn((_state: UiState, overview: WorkspaceOverview) => {
        shown = overview;
      }),
      applyOverview: vi.fn((overview: WorkspaceOverview) => {
        shown = overview;
      }),
      notice: (notice: WorkspaceNotice) => notices.push(notice),
      onError: vi.fn(),
    } satisfies SwitcherDeps;
    return { switcher: new WorkspaceSwitcher(deps), deps, notices, shown: () => shown, set: (next: WorkspaceOverview) => (shown = next) };
  }

  it("switches with a notice whose Undo goes back quietly", async () => {
    const { switcher, deps, notices, shown } = harness(overviewOf(["Alpha", "Beta"], { active: "w0" }));
    expect(await switcher.switchTo("w1")).toBe(true);
    expect(shown()?.active).toBe("w1");
    expect(notices.map((notice) => [notice.text, notice.durationMs, notice.undo !== undefined])).toEqual([["Switched to Beta", 5000, true]]);
    expect(await notices[0].undo!()).toBe(true);
    expect(shown()?.active).toBe("w0");
    expect(notices).toHaveLength(1);
    expect(deps.switchWorkspace.mock.calls.map((call) => call.slice(0, 2))).toEqual([["w1", false], ["w0", false]]);
  });

  it("does nothing for Undo once another switch happened", async () => {
    const { switcher, notices, shown } = harness(overviewOf(["Alpha", "Beta", "Gamma"], { active: "w0" }));
    await switcher.switchTo("w1");
    await switcher.switchTo("w2");
    expect(await notices[0].undo!()).toBe(false);
    expect(shown()?.active).toBe("w2");
  });

  it("answers at once for the active workspace, and reopens its layout without Undo when asked", async () => {
    const { switcher, deps, notices } = harness(overviewOf(["Alpha"], { active: "w0" }));
    expect(await switcher.switchTo("w0")).toBe(true);
    expect(deps.switchWorkspace).not.toHaveBeenCalled();
    expect(await switcher.switchTo("w0", { reset: true })).toBe(true);
    expect(deps.switchWorkspace).toHaveBeenCalledWith("w0", true, null);
    expect(notices.map((notice) => [notice.text, notice.undo])).toEqual([["Reopened the saved layout of Alpha", undefined]]);
  });

  it("ignores a second request while one runs, and any before the overview is loaded", async () => {
    const { switcher, deps } = harness(overviewOf(["Alpha", "Beta", "Gamma"], { active: "w0" }));
    let release: (agreed: boolean) => void = () => undefined;
    deps.terminalsMayEnd.mockImplementationOnce(() => new Promise<boolean>((resolve) => (release = resolve)));
    const first = switcher.switchTo("w1");
    expect(await switcher.switchTo("w2")).toBe(false);
    release(true);
    expect(await first).toBe(true);
    expect(deps.switchWorkspace).toHaveBeenCalledTimes(1);
    const empty = harness(overviewOf([]));
    empty.set(null as unknown as WorkspaceOverview);
    expect(await empty.switcher.switchTo("w0")).toBe(false);
  });

  it("stops on a refused terminal check, a workspace changed meanwhile, and a failure", async () => {
    const refused = harness(overviewOf(["Alpha", "Beta"], { active: "w0" }));
    refused.deps.terminalsMayEnd.mockResolvedValueOnce(false);
    expect(await refused.switcher.switchTo("w1")).toBe(false);
    expect(refused.deps.flushPrefs).not.toHaveBeenCalled();

    const moved = harness(overviewOf(["Alpha", "Beta"], { active: "w0" }));
    moved.deps.flushPrefs.mockImplementationOnce(async () => void moved.set({ ...moved.shown()!, active: "w1" }));
    expect(await moved.switcher.switchTo("w1", { quiet: true })).toBe(false);
    expect(moved.deps.switchWorkspace).not.toHaveBeenCalled();

    const failing = harness(overviewOf(["Alpha", "Beta"], { active: "w0" }));
    failing.deps.switchWorkspace.mockRejectedValueOnce(new Error("locked"));
    expect(await failing.switcher.switchTo("w1")).toBe(false);
    expect(failing.deps.onError).toHaveBeenCalled();
    expect(failing.shown()?.active).toBe("w0");
    expect(await failing.switcher.switchTo("w1")).toBe(true);
  });

  it("detaches the active workspace after moving the window to the machine default", async () => {
    const { switcher, deps, notices, shown } = harness(overviewOf(["Alpha", "Beta", "Gamma"], { active: "w0", machineDefault: "w2" }));
    expect(await switcher.detach("w0")).toBe(true);
    expect(deps.switchWorkspace).toHaveBeenCalledWith("w2", false, null);
    expect(deps.openWorkspaceWindow).toHaveBeenCalledWith("w0");
    expect([shown()?.active, shown()?.elsewhere]).toEqual(["w2", ["w0"]]);
    expect(notices.map((notice) => [notice.text, notice.durationMs])).toEqual([["Opened Alpha in a new window", 4000]]);
  });

  it("opens no window when moving off the workspace does not happen", async () => {
    const { switcher, deps } = harness(overviewOf(["Alpha", "Beta"], { active: "w0" }));
    deps.terminalsMayEnd.mockResolvedValueOnce(false);
    expect(await switcher.detach("w0")).toBe(false);
    expect(deps.openWorkspaceWindow).not.toHaveBeenCalled();
  });
});
