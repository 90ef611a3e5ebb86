import { notifications } from "@mantine/notifications";
import { describe, expect, it, vi } from "vitest";
import { archiveUri } from "../src/bridge/location";
import type { PaneId, TabState } from "../src/bridge/types";
import type { TabNavigator } from "../src/tabs/navigator";
import { COPY_BEFORE_OPENING, openEntries } from "../src/actions/open";
import { installIpc } from "./ipc";
import { entry, tab } from "./records";

/** The tab navigation as far as opening uses it, recording where it was sent. */
function recordingNavigator() {
  const moves: string[] = [];
  const navigator = {
    navigate: async (_pane: PaneId, _tab: string, path: string) => void moves.push(`here ${path}`),
    openNewTab: async (_pane: PaneId, path: string, activate: boolean) => void moves.push(`tab ${path} ${activate}`),
    openLocation: async (_pane: PaneId, path: string, mode: string) => void moves.push(`${mode} ${path}`),
  } as unknown as TabNavigator;
  return { navigator, moves };
}

const here: TabState = tab("tab-1", 1, "local:///d");
const file = (name: string, extra = {}) => entry(name, "local:///d", extra);

describe("opening entries", () => {
  it.each([
    ["backup.zip", "zip:///d/backup.zip::/"],
    ["Photos.ZIP", "zip:///d/Photos.ZIP::/"],
    ["src.tar.zst", null],
    ["set.7z", null],
    ["setup.cab", null],
    ["notes.txt", null],
    ["zip", null],
  ])("gives %s the archive location %s", (name, location) => {
    expect(archiveUri(file(name))).toBe(location);
  });

  it("gives folders and archives on other locations no archive location", () => {
    expect(archiveUri(file("a.zip", { is_dir: true }))).toBeNull();
    expect(archiveUri(entry("a.zip", "ssh://nas/srv"))).toBeNull();
  });

  it("opens an archive the back end can list as a folder in this tab", async () => {
    const ipc = installIpc().on("can_browse", () => true).on("open_items", () => null);
    const { navigator, moves } = recordingNavigator();
    await openEntries(navigator, "left", here, [file("backup.zip")], "default");
    expect(ipc.callsOf("can_browse").map((call) => call.args)).toEqual([{ path: "zip:///d/backup.zip::/" }]);
    expect(moves).toEqual(["here zip:///d/backup.zip::/"]);
    expect(ipc.callsOf("open_items")).toEqual([]);
  });

  it("opens an archive it cannot list, and other files, with their programs", async () => {
    const ipc = installIpc().on("can_browse", () => false).on("open_items", () => null);
    const { navigator, moves } = recordingNavigator();
    await openEntries(navigator, "left", here, [file("broken.zip"), file("notes.txt")], "default");
    expect(ipc.callsOf("can_browse")).toHaveLength(1);
    expect(ipc.callsOf("open_items").map((call) => call.args)).toEqual([
      { paneId: "left", tabId: "tab-1", fileNames: ["broken.zip", "notes.txt"] },
    ]);
    expect(moves).toEqual([]);
  });

  it("opens several folder targets in new tabs that stay in the background", async () => {
    installIpc().on("can_browse", () => true).on("open_items", () => null);
    const { navigator, moves } = recordingNavigator();
    await openEntries(navigator, "left", here, [file("docs", { is_dir: true }), file("a.zip")], "default");
    expect(moves).toEqual(["tab local:///d/docs false", "tab zip:///d/a.zip::/ false"]);
  });

  it("follows a local link file to its folder, and opens one folder in the other pane when asked", async () => {
    const ipc = installIpc().on("directory_shortcut", () => "local:///srv/media");
    const { navigator, moves } = recordingNavigator();
    await openEntries(navigator, "left", here, [file("media.desktop")], "default");
    expect(ipc.callsOf("directory_shortcut").map((call) => call.args)).toEqual([{ path: "local:///d/media.desktop" }]);
    await openEntries(navigator, "left", here, [file("docs", { is_dir: true })], "other-pane");
    expect(moves).toEqual(["here local:///srv/media", "other-pane local:///d/docs"]);
  });

  it("refuses to open files where the location cannot open them, before any call, and still opens folders", async () => {
    const ipc = installIpc();
    const show = vi.spyOn(notifications, "show");
    const { navigator, moves } = recordingNavigator();
    const server = tab("tab-9", 1, "ssh://nas/srv", [], { capabilities: { ...here.capabilities, open_external: false } });
    const pending = openEntries(navigator, "left", server, [entry("notes.txt", "ssh://nas/srv"), entry("docs", "ssh://nas/srv", { is_dir: true })], "default");
    expect(show).toHaveBeenCalledTimes(1);
    expect(ipc.calls).toEqual([]);
    await pending;
    expect(ipc.callsOf("open_items")).toEqual([]);
    expect(moves).toEqual(["here ssh://nas/srv/docs"]);
    expect(JSON.stringify(show.mock.calls[0][0].message)).toContain(COPY_BEFORE_OPENING);
    show.mockRestore();
  });
});
