import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import { IpcError } from "../src/bridge/ipc";
import { setServerNames } from "../src/bridge/location";
import type { Crumb, PaneState, TabState, UiState } from "../src/bridge/types";
import { AppStore } from "../src/store/store";
import { TabNavigator, type NavigatorDependencies } from "../src/tabs/navigator";
import { expansion, ghostsAfterLanding, insertionMark, reorderIndex, tabAccessibleName, tabLink, tabTitle, tabTooltip, withRecentLocation } from "../src/tabs/rules";
import { chainOf } from "../src/columns/chain";
import { ipc, settle } from "./ipc";
import { entry, pane, tab, uiState } from "./records";

/** The crumbs of a local POSIX path: "local:///" first, then one per folder. */
function crumbsOf(location: string): Crumb[] {
  const path = location.slice("local://".length);
  const crumbs: Crumb[] = [{ name: "/", path: "local:///" }];
  let built = "local://";
  for (const name of path.split("/").filter(Boolean)) {
    built += `/${name}`;
    crumbs.push({ name, path: built });
  }
  return crumbs;
}

function parentOf(location: string): string {
  const crumbs = crumbsOf(location);
  return crumbs[crumbs.length - 2].path;
}

/** A listed tab at a location, with the given folders in it. */
function listed(id: string, revision: number, location: string, folders: string[] = []): TabState {
  const title = location === "local:///" ? "/" : location.split("/").pop()!;
  return tab(id, revision, location, folders.map((name) => entry(name, location === "local:///" ? "local://" : location, { is_dir: true })), {
    title,
    crumbs: crumbsOf(location),
  });
}

const TREE: Record<string, string[]> = {
  "local:///": ["a", "x"],
  "local:///a": ["b"],
  "local:///a/b": ["c"],
  "local:///a/b/c": [],
  "local:///x": [],
};

let app: AppStore;
let navigator: TabNavigator;
let deps: NavigatorDependencies & { select: Mock<(tabId: string, names: string[]) => void>; notify: Mock<(error: unknown) => void> };
let split = false;
/** Every value the navigator set the split preference to. */
let splitsSet: boolean[] = [];

async function start(state: UiState): Promise<void> {
  ipc
    .on("init_state", () => state)
    .on("sidebar", () => ({ places: [], volumes: [], devices: [], capabilities: {}, can_unmount: false, can_restore_trash: false }))
    .on("templates", () => [])
    .on("load_tags", () => ({}))
    .on("save_session", () => null)
    .on("set_active_pane", () => null);
  app = new AppStore({ notify: vi.fn(), terminalSnapshot: () => null, isSplit: () => split, nextFrame: () => undefined });
  await app.start();
  deps = {
    app,
    notify: vi.fn<(error: unknown) => void>(),
    select: vi.fn<(tabId: string, names: string[]) => void>(),
    isSplit: () => split,
    setSplit: (on) => {
      split = on;
      splitsSet.push(on);
    },
    focusFileList: () => undefined,
  };
  navigator = new TabNavigator(deps);
}

/** change_dir over TREE: ".." goes up, anything else is taken as it is. */
function serveTree(from = 10): void {
  let revision = from;
  ipc.on("change_dir", (args) => {
    const held = app.state!.left_pane.tabs.find((each) => each.id === args!.tabId)!;
    const target = args!.newPath === ".." ? parentOf(held.current_path) : String(args!.newPath);
    revision += 1;
    return { tab: listed(String(args!.tabId), revision, target, TREE[target]), updates: 0, streamed: false };
  });
}

const leftTab = () => app.state!.left_pane.tabs[0];
const ghostNames = () => (navigator.view.getState().ghosts["tab-1"] ?? []).map((crumb) => crumb.name);

beforeEach(() => {
  split = false;
  splitsSet = [];
});
afterEach(() => {
  navigator?.dispose();
  app?.stop();
});

describe("ghost breadcrumbs", () => {
  it("grow going up from /a/b/c, shrink going back down, and clear elsewhere", async () => {
    await start(uiState(1, pane("left", 1, [listed("tab-1", 1, "local:///a/b/c")]), pane("right", 1, [listed("tab-2", 1, "local:///")])));
    serveTree();

    await navigator.goUp("left", "tab-1");
    expect(leftTab().current_path).toBe("local:///a/b");
    expect(deps.select).toHaveBeenLastCalledWith("tab-1", ["c"]);
    expect(ghostNames()).toEqual(["c"]);

    await navigator.goUp("left", "tab-1");
    expect(ghostNames()).toEqual(["b", "c"]);

    await navigator.navigate("left", "tab-1", "local:///a/b");
    expect(ghostNames()).toEqual(["c"]);

    await navigator.navigate("left", "tab-1", "local:///x");
    expect(ghostNames()).toEqual([]);
  });

  it("joins old crumbs and ghosts and keeps what lies below the new location", () => {
    const crumbs = crumbsOf("local:///a");
    const ghosts = crumbsOf("local:///a/b/c").slice(2);
    expect(ghostsAfterLanding(crumbs, ghosts, "local:///").map((crumb) => crumb.name)).toEqual(["a", "b", "c"]);
    expect(ghostsAfterLanding(crumbs, ghosts, "local:///a/b/c")).toEqual([]);
    expect(ghostsAfterLanding(crumbs, ghosts, "local:///elsewhere")).toEqual([]);
  });
});

describe("the column root", () => {
  it("is the folder a tab lands on from a sidebar place, and the chain of columns starts there", async () => {
    await start(uiState(1, pane("left", 1, [listed("tab-1", 1, "local:///x")]), pane("right", 1, [listed("tab-2", 1, "local:///")])));
    serveTree();
    const root = () => navigator.view.getState().columnRoots["tab-1"] ?? null;

    // A folder reached by other means records no root: the chain starts at the first crumb.
    await navigator.navigate("left", "tab-1", "local:///a/b");
    expect(root()).toBeNull();

    await navigator.openPlace("left", leftTab(), "local:///a", false);
    expect(root()).toBe("local:///a");
    await navigator.navigate("left", "tab-1", "local:///a/b/c");
    expect(chainOf(leftTab().crumbs, root()).map((crumb) => crumb.name)).toEqual(["a", "b", "c"]);

    // Outside the place the chain starts at the first crumb again.
    await navigator.navigate("left", "tab-1", "local:///x");
    expect(chainOf(leftTab().crumbs, root()).map((crumb) => crumb.name)).toEqual(["/", "x"]);

    navigator.forgetTab("tab-1");
    expect(root()).toBeNull();
  });
});

describe("opening the location a tab already shows", () => {
  const SERVER = "ssh://box/srv";
  const stale = () => tab("tab-1", 1, SERVER, [entry("removed.txt", SERVER)], { title: "srv" });

  it.each([
    ["a click on its sidebar place", () => navigator.openPlace("left", leftTab(), SERVER, false)],
    ["the same location typed again", () => navigator.reopen("left", leftTab())],
  ])("connects a server tab again and lists the folder anew: %s", async (_how, open) => {
    await start(uiState(1, pane("left", 1, [stale()]), pane("right", 1, [listed("tab-2", 1, "local:///")])));
    ipc.on("connect_remote_location", (args) => ({
      tab: tab(String(args!.tabId), 5, String(args!.path), [entry("fresh.txt", SERVER)], { title: "srv" }),
      updates: 0,
      streamed: false,
    }));
    await open();
    await settle();
    expect(ipc.callsOf("connect_remote_location").map((call) => [call.args!.tabId, call.args!.path])).toEqual([["tab-1", SERVER]]);
    expect(leftTab().files.map((file) => file.name)).toEqual(["fresh.txt"]);
    expect(deps.notify).not.toHaveBeenCalled();
  });

  it("leaves a tab on this computer as it is", async () => {
    await start(uiState(1, pane("left", 1, [listed("tab-1", 1, "local:///a", ["b"])]), pane("right", 1, [listed("tab-2", 1, "local:///")])));
    serveTree();
    await navigator.openPlace("left", leftTab(), "local:///a", false);
    await navigator.reopen("left", leftTab());
    expect(ipc.callsOf("change_dir")).toEqual([]);
    expect(ipc.callsOf("connect_remote_location")).toEqual([]);
  });
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

describe("request tokens", () => {
  it("drops the answer and the failure of a navigation overtaken by a newer one", async () => {
    await start(uiState(1, pane("left", 1, [listed("tab-1", 1, "local:///")]), pane("right", 1, [listed("tab-2", 1, "local:///")])));
    const slow = deferred<unknown>();
    ipc.on("change_dir", (args) =>
      args!.newPath === "local:///a" ? slow.promise : { tab: listed("tab-1", 5, "local:///x"), updates: 0, streamed: false },
    );
    const first = navigator.navigate("left", "tab-1", "local:///a");
    await navigator.navigate("left", "tab-1", "local:///x");
    slow.resolve({ tab: listed("tab-1", 9, "local:///a"), updates: 0, streamed: false });
    await first;
    expect(leftTab().current_path).toBe("local:///x");

    const failing = deferred<unknown>();
    ipc.on("change_dir", (args) =>
      args!.newPath === "local:///a" ? failing.promise : { tab: listed("tab-1", 12, "local:///"), updates: 0, streamed: false },
    );
    const second = navigator.navigate("left", "tab-1", "local:///a");
    await navigator.navigate("left", "tab-1", "local:///");
    failing.reject({ kind: "other", service: null, message: "late failure" });
    await second;
    expect(deps.notify).not.toHaveBeenCalled();
  });

  it("leaves the last chosen tab active when the earlier selection answers last", async () => {
    const tabs = [listed("tab-a", 1, "local:///"), listed("tab-b", 1, "local:///a"), listed("tab-c", 1, "local:///x")];
    await start(uiState(1, pane("left", 1, tabs), pane("right", 1, [listed("tab-2", 1, "local:///")])));
    const answers = new Map<string, ReturnType<typeof deferred<unknown>>>();
    ipc.on("set_active_tab", (args) => {
      const answer = deferred<unknown>();
      answers.set(String(args!.tabId), answer);
      return answer.promise;
    });
    navigator.selectTab("left", "tab-b");
    navigator.selectTab("left", "tab-c");
    expect(app.state!.left_pane.active_tab_id).toBe("tab-c");
    answers.get("tab-c")!.resolve({ id: "left", revision: 3, active_tab_id: "tab-c" });
    await settle();
    answers.get("tab-b")!.resolve({ id: "left", revision: 4, active_tab_id: "tab-b" });
    await settle();
    expect(app.state!.left_pane.active_tab_id).toBe("tab-c");
  });
});

describe("history", () => {
  it("sends one go_history per step and stops when a newer navigation starts", async () => {
    await start(uiState(1, pane("left", 1, [listed("tab-1", 1, "local:///a/b/c", [])]), pane("right", 1, [listed("tab-2", 1, "local:///")])));
    const visits = ["local:///a/b", "local:///a", "local:///"];
    let call = 0;
    ipc.on("go_history", () => {
      const target = visits[call];
      call += 1;
      return { tab: listed("tab-1", 10 + call, target, TREE[target]), updates: 0, streamed: false };
    });
    await navigator.goHistory("left", "tab-1", false, 3);
    expect(ipc.callsOf("go_history").map((each) => each.args!.forward)).toEqual([false, false, false]);
    expect(leftTab().current_path).toBe("local:///");
    // Three levels up: the old crumb at the new depth is "a".
    expect(deps.select).toHaveBeenLastCalledWith("tab-1", ["a"]);

    const held = deferred<unknown>();
    ipc.on("go_history", () => held.promise);
    serveTree(100);
    const jump = navigator.goHistory("left", "tab-1", true, 3);
    await navigator.navigate("left", "tab-1", "local:///x");
    held.resolve({ tab: listed("tab-1", 50, "local:///a"), updates: 0, streamed: false });
    await jump;
    expect(ipc.callsOf("go_history")).toHaveLength(4);
    expect(leftTab().current_path).toBe("local:///x");
  });
});

describe("opening and closing tabs", () => {
  it("sends the back end's refusal of a 41st tab to the failure notice", async () => {
    await start(uiState(1, pane("left", 1, [listed("tab-1", 1, "local:///")]), pane("right", 1, [listed("tab-2", 1, "local:///")])));
    ipc.on("new_tab", () => {
      throw { kind: "other", service: null, message: "A pane can contain at most 40 tabs" };
    });
    await navigator.openNewTab("left", "local:///");
    expect(deps.notify).toHaveBeenCalledTimes(1);
    const error = deps.notify.mock.calls[0][0];
    expect(error).toBeInstanceOf(IpcError);
    expect(String(error)).toBe("A pane can contain at most 40 tabs");
  });

  it("opens a background tab without making it active, and selects names once listed", async () => {
    await start(uiState(1, pane("left", 1, [listed("tab-1", 1, "local:///")]), pane("right", 1, [listed("tab-2", 1, "local:///")])));
    const fresh = { ...listed("tab-3", 1, "local:///a"), needs_listing: true, files: [] };
    ipc.on("new_tab", () => pane("left", 2, [listed("tab-1", 1, "local:///"), fresh], "tab-3")).on("set_active_tab", () => ({ id: "left", revision: 3, active_tab_id: "tab-1" }));
    await navigator.openNewTab("left", "local:///a", false, ["b"]);
    expect(app.state!.left_pane.active_tab_id).toBe("tab-1");
    expect(ipc.callsOf("set_active_tab")[0].args).toEqual({ paneId: "left", tabId: "tab-1" });
    expect(deps.select).not.toHaveBeenCalled();
    app.mergeTab(listed("tab-3", 2, "local:///a", ["b"]));
    expect(deps.select).toHaveBeenCalledWith("tab-3", ["b"]);
  });

  it("turns the split off when the right pane's only tab closes, leaving the left pane active", async () => {
    split = true;
    await start(uiState(1, pane("left", 1, [listed("tab-1", 1, "local:///")]), pane("right", 1, [listed("tab-2", 1, "local:///a")]), { active_pane: "right" }));
    ipc.on("close_tab", () => pane("right", 2, [listed("tab-9", 1, "local:///")], "tab-9"));
    await navigator.closeTab("right", "tab-2");
    expect(split).toBe(false);
    expect(app.state!.active_pane).toBe("left");
    expect(app.state!.right_pane.tabs.map((each) => each.id)).toEqual(["tab-9"]);
  });

  // A window already split keeps its preference as it is: setting it again draws every part that reads the
  // preferences and writes them.
  it.each([
    ["one pane shown", false, [true]],
    ["both panes shown", true, []],
  ])("shows both panes of a move with the receiving pane active (%s)", async (_name, splitBefore, splitsExpected) => {
    split = splitBefore;
    const left = [listed("tab-1", 1, "local:///"), listed("tab-3", 1, "local:///a")];
    await start(uiState(1, pane("left", 1, left, "tab-3"), pane("right", 1, [listed("tab-2", 1, "local:///x")])));
    ipc.on("move_tab", () => [
      pane("left", 2, [left[0]], "tab-1"),
      pane("right", 2, [listed("tab-2", 1, "local:///x"), left[1]], "tab-3"),
    ] satisfies PaneState[]);
    await navigator.moveTab("left", "tab-3");
    expect(split).toBe(true);
    expect(splitsSet).toEqual(splitsExpected);
    expect(app.state!.active_pane).toBe("right");
    expect(app.state!.right_pane.active_tab_id).toBe("tab-3");
    expect(app.state!.left_pane.tabs.map((each) => each.id)).toEqual(["tab-1"]);
  });

  // The back end answers the tabs the page holds without their files; the moved one comes with the new revision.
  it("keeps the records of the tabs a move leaves as they were, and the moved tab's parts", async () => {
    const left = [listed("tab-1", 1, "local:///"), listed("tab-3", 1, "local:///a")];
    const right = [listed("tab-2", 1, "local:///x")];
    await start(uiState(1, pane("left", 1, left, "tab-3"), pane("right", 1, right)));
    const held = (record: TabState, revision = record.revision) => ({ ...record, revision, files: null });
    ipc.on("move_tab", () => [pane("left", 2, [held(left[0])] as never, "tab-1"), pane("right", 2, [held(right[0]), held(left[1], 2)] as never, "tab-3")]);
    await navigator.moveTab("left", "tab-3");
    const state = app.state!;
    expect(state.left_pane.tabs[0]).toBe(left[0]);
    expect(state.right_pane.tabs[0]).toBe(right[0]);
    const moved = state.right_pane.tabs[1];
    expect(moved.revision).toBe(2);
    // The folder tree keeps its folders while the crumbs stay, the view its order while the files do.
    for (const part of ["files", "crumbs", "capabilities", "back", "forward"] as const) expect(moved[part]).toBe(left[1][part]);
  });
});

describe("dragging a tab", () => {
  // Five tabs whose middles lie at 50, 150, 250, 350 and 450 pixels.
  const middles = [50, 150, 250, 350, 450];
  it.each([
    ["onto its own slot", 160, 2, null],
    ["one slot to the right of its place", 260, 2, null],
    ["before the first tab", 10, 2, 0],
    ["two slots to the right", 360, 2, 4],
    ["after the last tab", 900, 2, 5],
    ["from the other pane's strip, onto a slot", 160, null, 2],
  ])("%s", (_name, pointer, dragged, mark) => {
    expect(insertionMark(middles, pointer, dragged)).toBe(mark);
  });

  it("asks for one less when the mark lies after the old place", () => {
    expect([reorderIndex(4, 2), reorderIndex(5, 2), reorderIndex(0, 2)]).toEqual([3, 4, 0]);
  });
});

describe("tab texts", () => {
  it("titles the home place Home and describes remote tabs", () => {
    const sidebar = { places: [{ kind: "home", name: "u", path: "local:///root" }], volumes: [], devices: [], capabilities: {}, can_unmount: false, can_restore_trash: false };
    expect(tabTitle(listed("tab-1", 1, "local:///root"), sidebar)).toBe("Home");
    const remote = tab("tab-2", 1, "ssh://u@host/srv", [], { title: "srv", unavailable: { kind: "other", service: null, message: "Not connected" } });
    const link = tabLink(remote, false);
    expect(tabTooltip("srv", remote, link)).toEqual(["srv · u@host", "u@host:/srv", "Not connected · Click tab to reconnect"]);
    expect(tabAccessibleName("srv", link)).toBe("srv, on u@host (SSH), disconnected");
    expect(tabAccessibleName("srv", tabLink(remote, true))).toBe("srv, on u@host (SSH), connecting");
  });

  it("names a folder on an SMB share by the share's name in its tab's tooltip", () => {
    const onShare = tab("tab-4", 1, "local:///run/user/0/gvfs/smb-share:server=127.0.0.1,share=share/docs", [], { title: "docs" });
    expect(tabTooltip("docs", onShare, tabLink(onShare, false))).toEqual(["docs", "share on 127.0.0.1 › /docs"]);
    expect(tabAccessibleName("docs", tabLink(onShare, false))).toBe("docs");
  });

  it("names a saved server and its kind in a tab's tooltip and accessible name, never its connection id", () => {
    const id = "54684d76".repeat(8);
    setServerNames(new Map([[`ftp:${id}`, "vsftpd"], [`webdav:${id}`, "apache"]]));
    try {
      for (const [scheme, name, kind] of [["ftp", "vsftpd", "FTP"], ["webdav", "apache", "WebDAV"]]) {
        const remote = tab("tab-3", 1, `${scheme}://${id}/pub`, [], { title: "pub" });
        const link = tabLink(remote, false);
        expect(tabTooltip("pub", remote, link)).toEqual([`pub · ${name}`, `${name}/pub`, `Connected over ${kind}`]);
        expect(tabAccessibleName("pub", link)).toBe(`pub, on ${name} (${kind})`);
      }
    } finally {
      setServerNames(new Map());
    }
  });

  it("titles a saved connection's root by the server's saved name and its folders by their names", () => {
    const id = "e".repeat(64);
    setServerNames(new Map([[`ftp:${id}`, "Build FTP"]]));
    try {
      expect(tabTitle(listed("tab-1", 1, `ftp://${id}/`), null)).toBe("Build FTP");
      expect(tabTitle(tab("tab-2", 1, `ftp://${id}/pub`, [], { title: "pub" }), null)).toBe("pub");
      expect(tabTitle(tab("tab-3", 1, `webdav://${"f".repeat(64)}/`, [], { title: "127.0.0.1" }), null)).toBe("127.0.0.1");
    } finally {
      setServerNames(new Map());
    }
  });
});

describe("recent server locations", () => {
  it("puts the location first, keeps one entry per server and at most 20", () => {
    const recent = Array.from({ length: 20 }, (_, index) => ({ target: `u@h${index}`, path: `ssh://u@h${index}/` }));
    const after = withRecentLocation(recent, "ssh://u@h5/srv");
    expect(after[0]).toEqual({ target: "u@h5", path: "ssh://u@h5/srv" });
    expect(after.filter((each) => each.target === "u@h5")).toHaveLength(1);
    expect(after).toHaveLength(20);
    expect(withRecentLocation(recent, "ssh://u@new/")[19]).toEqual({ target: "u@h18", path: "ssh://u@h18/" });
    expect(withRecentLocation(after, "ssh://u@h5/srv")).toBe(after);
    expect(withRecentLocation(after, "local:///home")).toBe(after);
  });
});

describe("expanding a cut title", () => {
  const strip = { left: 100, width: 600 };
  it.each([
    ["grows left by the hidden width", 30, { left: 400, width: 140 }, { left: 30, right: 0 }],
    ["grows at most 56 px", 90, { left: 400, width: 140 }, { left: 56, right: 0 }],
    ["grows right where the strip's left edge stops it", 40, { left: 110, width: 140 }, { left: 10, right: 30 }],
    ["stays within the strip's width", 90, { left: 100, width: 580 }, { left: 0, right: 20 }],
  ])("%s", (_name, hidden, tab, grown) => {
    expect(expansion(hidden, tab, strip)).toEqual(grown);
  });

  it("does nothing when the title is whole", () => {
    expect(expansion(0, { left: 400, width: 140 }, strip)).toBeNull();
  });
});
