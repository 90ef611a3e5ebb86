import { describe, expect, it } from "vitest";
import { displayMessage, setServerNames, shareName } from "../src/bridge/location";
import type { Crumb, TabState } from "../src/bridge/types";
import {
  childFolders,
  crumbStart,
  foldState,
  foldStepCount,
  historyRows,
  locationLabel,
  placeName,
  scpAddress,
  shownCrumbs,
  splitLabel,
} from "../src/pathbar/rules";
import { countText } from "../src/shell/layout";
import { entry, tab } from "./records";

function crumbsOf(path: string): Crumb[] {
  const crumbs: Crumb[] = [{ name: "/", path: "local:///" }];
  let built = "local://";
  for (const name of path.split("/").filter(Boolean)) {
    built += `/${name}`;
    crumbs.push({ name, path: built });
  }
  return crumbs;
}

describe("folding the path bar", () => {
  // /, home, u, docs, work, current: the current crumb at index 5, with two ghosts.
  it("drops the ghosts from the far end, folds from the second crumb, squeezes, and folds the parent last", () => {
    const x = 5;
    const g = 2;
    expect(foldStepCount(x, g)).toBe(7);
    const steps = Array.from({ length: 8 }, (_, step) => foldState(x, g, step));
    expect(steps).toEqual([
      { ghosts: 2, folded: 0, squeezed: false },
      { ghosts: 1, folded: 0, squeezed: false },
      { ghosts: 0, folded: 0, squeezed: false },
      { ghosts: 0, folded: 1, squeezed: false },
      { ghosts: 0, folded: 2, squeezed: false },
      { ghosts: 0, folded: 3, squeezed: false },
      { ghosts: 0, folded: 3, squeezed: true },
      { ghosts: 0, folded: 4, squeezed: true },
    ]);
  });

  it.each([
    // x, g, N: a bar at the first crumb or one below it never folds anything; it only squeezes.
    [0, 0, 1],
    [1, 0, 1],
    [1, 3, 4],
    [2, 0, 2],
  ])("a current crumb at %d with %d ghosts takes %d steps", (x, g, n) => {
    expect(foldStepCount(x, g)).toBe(n);
    const last = foldState(x, g, n);
    expect(last.squeezed).toBe(true);
    expect(last.ghosts).toBe(0);
    expect(last.folded).toBe(x >= 2 ? x - 1 : 0);
  });
});

describe("crumb labels", () => {
  it("keeps the last 8 characters of a long name, counting graphemes", () => {
    expect(splitLabel("a".repeat(24))).toBeNull();
    expect(splitLabel("abcdefghijklmnopqrstuvwxyz1234")).toEqual({ head: "abcdefghijklmnopqrstuv", tail: "wxyz1234" });
    const flags = "🇫🇷".repeat(25);
    expect(splitLabel(flags)?.tail).toBe("🇫🇷".repeat(8));
  });

  it("names the root File System, the home folder Home and marks the current folder", () => {
    const crumbs = crumbsOf("/root/docs");
    const shown = shownCrumbs(crumbs, [{ name: "old", path: "local:///root/docs/old" }], 0, {
      location: "local:///root/docs",
      homePath: "local:///root",
      drives: [],
    });
    expect(shown.map((crumb) => [crumb.label, crumb.icon, crumb.ghost])).toEqual([
      ["File System", "root", false],
      ["Home", "home", false],
      ["docs", "folder", false],
      ["old", null, true],
    ]);
  });

  it("starts at the last removable or network volume, and on a server at its home", () => {
    const crumbs = crumbsOf("/media/u/STICK/photos");
    const drives = [{ name: "STICK", path: "local:///media/u/STICK", kind: "removable" }];
    expect(crumbStart(crumbs, null, drives)).toBe(3);
    expect(crumbStart(crumbs, null, [])).toBe(0);
    const shown = shownCrumbs(crumbs, [], 3, { location: "local:///media/u/STICK/photos", homePath: null, drives });
    expect(shown.map((crumb) => [crumb.label, crumb.icon])).toEqual([["STICK", "drive"], ["photos", "folder"]]);

    const server: Crumb[] = [
      { name: "/", path: "ssh://u@h/" },
      { name: "home", path: "ssh://u@h/home" },
      { name: "u", path: "ssh://u@h/home/u" },
      { name: "src", path: "ssh://u@h/home/u/src" },
    ];
    expect(crumbStart(server, "ssh://u@h/home/u", [])).toBe(2);
    expect(crumbStart(server, "ssh://u@h/elsewhere", [])).toBe(0);
    const root = shownCrumbs(server, [], 0, { location: "ssh://u@h/home/u/src", homePath: null, drives: [] })[0];
    expect([root.label, root.tooltip]).toEqual(["/", "File System"]);

    // An SMB share's folder of gvfs's bridge starts them as a network volume does, under the back end's name.
    const onShare = crumbsOf("/run/user/0/gvfs/smb-share:server=nas,share=docs/reports");
    onShare[5] = { ...onShare[5], name: "docs on nas" };
    expect(crumbStart(onShare, null, [])).toBe(5);
    const shareCrumbs = shownCrumbs(onShare, [], 5, { location: onShare[6].path, homePath: null, drives: [] });
    expect(shareCrumbs.map((crumb) => [crumb.label, crumb.icon])).toEqual([["docs on nas", "drive"], ["reports", "folder"]]);
  });
});

describe("place names and labels", () => {
  it.each([
    ["local:///home/u", "This computer › /home/u"],
    ["local:////srv/share", "This computer › //srv/share"],
    ["network:///", "Network › network:///"],
    ["computer:///", "This computer › computer:///"],
    ["zip:///tmp/a.zip::/x", "Archive › /tmp/a.zip::/x"],
    ["ssh://u@h/srv", "u@h › /srv"],
  ])("%s reads %s", (location, label) => {
    expect(locationLabel(location)).toBe(label);
  });

  it("names a folder on an SMB share of gvfs's bridge by share and server, in labels and in messages", () => {
    const share = "/run/user/1000/gvfs/smb-share:server=127.0.0.1,share=share";
    expect(locationLabel(`local://${share}`)).toBe("share on 127.0.0.1 › /");
    expect(locationLabel(`local://${share}/mixed/a.txt`)).toBe("share on 127.0.0.1 › /mixed/a.txt");
    expect(placeName(`local://${share}/mixed`)).toBe("share on 127.0.0.1");
    expect(displayMessage(`cannot copy local:///home/u/mixed to ${share}/mixed: Operation not supported (os error 95)`)).toBe(
      "cannot copy /home/u/mixed to share on 127.0.0.1 › /mixed: Operation not supported",
    );
    expect(displayMessage(`${share}: no trash folder can be used on its volume`)).toBe("share on 127.0.0.1: no trash folder can be used on its volume");
    // A name that does not follow the bridge's grammar stays the path it is.
    const odd = "/run/user/1000/gvfs/smb-share:server=nas,port=445";
    expect(locationLabel(`local://${odd}`)).toBe(`This computer › ${odd}`);
    expect(displayMessage(`cannot read ${odd}/x: Permission denied`)).toBe(`cannot read ${odd}/x: Permission denied`);
  });

  it.each([
    ["smb-share:server=127.0.0.1,share=share", "share on 127.0.0.1"],
    ["smb-share:share=Team%20Files,server=nas.local", "Team Files on nas.local"],
    ["smb-share:domain=WORK,server=nas,share=docs,user=ann", "docs on WORK\\ann@nas"],
    ["smb-share:domain=WORK,server=nas,share=docs", "docs on nas"],
    ["smb-share:server=nas", null],
    ["smb-share:server=nas,share=docs,share=other", null],
    ["smb-share:server=nas,share=docs,port=445", null],
    ["smb-share:server=nas,share=", null],
    ["smb-share:server=nas,share=docs,", null],
    ["smb-share:server=nas,share=a%2Fb", null],
    ["smb-share:server=nas,share=a%0Ab", null],
    ["smb-share:server=nas,share=a%7Fb", null],
    ["smb-share:server=nas,share=%FF", null],
    ["smb-share:server=nas,share=50%", null],
    ["smb-share:server=evil@nas,share=docs", null],
    [`smb-share:server=nas,share=${"x".repeat(256)}`, null],
  ])("the share folder %s reads %s", (folder, name) => {
    expect(shareName(folder)).toBe(name);
  });

  it("uses the saved server name", () => {
    expect(placeName("ssh://u@h/srv", "Build box")).toBe("Build box");
  });

  it("names a saved connection by its saved name, never its id", () => {
    const id = "54684d76".repeat(8);
    setServerNames(new Map([[`ftp:${id}`, "vsftpd"]]));
    try {
      expect(locationLabel(`ftp://${id}/pub`)).toBe("vsftpd › /pub");
    } finally {
      setServerNames(new Map());
    }
  });
});

describe("history menus", () => {
  it("list the 15 nearest of 20 back entries, nearest first", () => {
    const back = Array.from({ length: 20 }, (_, index) => `local:///v${index}`);
    const rows = historyRows(tab("tab-1", 1, "local:///now", [], { back, forward: ["local:///f1", "local:///f0"] }) as TabState, false);
    expect(rows).toHaveLength(15);
    expect(rows[0]).toEqual({ label: "local:///v19", steps: 1 });
    expect(rows[14]).toEqual({ label: "local:///v5", steps: 15 });
    expect(historyRows(tab("tab-1", 1, "local:///now", [], { forward: ["local:///f1", "local:///f0"] }), true)).toEqual([
      { label: "local:///f0", steps: 1 },
      { label: "local:///f1", steps: 2 },
    ]);
  });
});

describe("children menu", () => {
  it("leaves hidden folders out unless shown or next on the path, sorted by name", () => {
    const folders = [entry("b", "local:///r", { is_dir: true }), entry(".cache", "local:///r", { is_dir: true }), entry(".git", "local:///r", { is_dir: true }), entry("A", "local:///r", { is_dir: true })];
    const compare = new Intl.Collator("en", { numeric: true }).compare;
    expect(childFolders(folders, false, "local:///r/.git", compare).map((folder) => folder.name)).toEqual([".git", "A", "b"]);
    expect(childFolders(folders, true, null, compare).map((folder) => folder.name)).toEqual([".cache", ".git", "A", "b"]);
  });
});

describe("scp addresses", () => {
  it.each([
    ["ssh://u@host/~/docs", "u@host:~/docs"],
    ["ssh://u@host/srv/x", "u@host:/srv/x"],
    ["ssh://u@host:2222/~/docs", "scp://u@host:2222/docs"],
    ["ssh://u@host:2222/srv/x", "scp://u@host:2222/srv/x"],
    ["ssh://u@[::1]:22/srv", "scp://u@[::1]:22/srv"],
  ])("%s gives %s", (location, address) => {
    expect(scpAddress(location)).toBe(address);
  });

  it("gives nothing for other locations", () => {
    expect(scpAddress("local:///x")).toBeNull();
  });
});

describe("count text", () => {
  it("adds s unless told the plural", () => {
    const plain = (value: number) => String(value);
    expect([countText(1, "tab", plain), countText(2, "tab", plain), countText(2, "match", plain, "matches")]).toEqual([
      "1 tab",
      "2 tabs",
      "2 matches",
    ]);
  });
});
