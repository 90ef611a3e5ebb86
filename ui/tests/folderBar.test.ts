import { describe, expect, it } from "vitest";
import { setServerNames } from "../src/bridge/location";
import type { Failure, FailureKind, FailureService } from "../src/bridge/types";
import { failureAdvice } from "../src/views/failureAdvice";
import type { ConnectionAttempt } from "../src/tabs/navigator";
import { emptyKind } from "../src/views/Overlays";
import { folderBar, type ServerLink } from "../src/views/FolderBar";
import { tab } from "./records";

const SERVER = "ssh://box/home/u";
const failure = (kind: string, service: string | null = "ssh", message = "ssh: connect to host box port 22: Connection refused"): Failure =>
  ({ kind: kind as FailureKind, service: service as FailureService | null, message });
const attempt = (fields: Partial<ConnectionAttempt> = {}): ConnectionAttempt => ({ path: SERVER, error: null, opening: true, cancelled: false, ...fields });

describe("failure advice", () => {
  it.each([
    { kind: "refused", service: "ssh", connected: false, title: "box refused the connection", edit: true, home: false },
    { kind: "authentication", service: "ssh", connected: false, title: "Authentication failed for box", edit: true, home: false },
    { kind: "authentication", service: "ftp", connected: false, title: "Check the sign-in for box", edit: true, home: false },
    { kind: "unreachable", service: "drive", connected: false, title: "Couldn’t reach box", edit: false, home: false },
    { kind: "permission", service: "ssh", connected: true, title: "You don’t have access to this folder on box", edit: false, home: true },
    { kind: "other", service: "ssh", connected: true, title: "Couldn’t open this folder on box", edit: false, home: true },
    { kind: "other", service: "ssh", connected: false, title: "Couldn’t connect to box", edit: true, home: false },
  ])("$kind over $service (connected: $connected) reads “$title”", ({ kind, service, connected, title, edit, home }) => {
    expect(failureAdvice(failure(kind, service), "box", connected, "folder")).toMatchObject({ title, edit, home });
  });

  it("names a search's failures for the search", () => {
    expect(failureAdvice(failure("permission"), "box", true, "search").title).toBe("Search can’t read files on box");
    expect(failureAdvice(failure("other"), "box", true, "search")).toMatchObject({ title: "Search failed on box", home: false });
  });
});

describe("the folder bar", () => {
  const unavailable = (path = SERVER) => tab("tab-1", 1, path, [], { unavailable: failure("refused") });

  it.each([
    { what: "a connection being made", shown: tab("tab-1", 1, SERVER, [], { loading: true }), at: attempt(), title: "Connecting to box…", action: "Cancel", empty: "loading" },
    { what: "a refused connection", shown: unavailable(), at: attempt({ error: failure("refused") }), title: "box refused the connection", action: "Reconnect", empty: "notLoaded" },
    { what: "a cancelled attempt", shown: unavailable(), at: attempt({ cancelled: true }), title: "Connection attempt to box cancelled", action: "Reconnect", empty: "notLoaded" },
    { what: "a restored tab never connected", shown: unavailable(), at: undefined, title: "Not connected to box", action: "Connect", empty: "notLoaded" },
    { what: "an attempt for another folder", shown: unavailable(), at: attempt({ path: "ssh://box/etc", error: failure("refused") }), title: "Not connected to box", action: "Connect", empty: "notLoaded" },
    { what: "a local folder that cannot be read", shown: unavailable("local:///root/x"), at: undefined, title: "Can’t open this folder", action: "Try Again", empty: "notLoaded" },
  ])("shows $what, and the empty area never says the folder is empty", ({ shown, at, title, action, empty }) => {
    const bar = folderBar(shown, at);
    expect(bar).toMatchObject({ title, action });
    const server = bar === null ? "fine" : bar.tone === "busy" ? "connecting" : "failed";
    expect(emptyKind({ filterText: "", loading: false, server, quietConnect: false, quickActive: false, location: shown.current_path, files: [] }).kind).toBe(empty);
  });

  it.each([
    { what: "a missing folder", kind: "missing_folder", home: "ssh://box" },
    { what: "a denied folder", kind: "permission", home: "ssh://box" },
    { what: "a refused connection", kind: "refused", home: null },
  ])("offers Open Home, the server's own start folder, for $what only where the advice does", ({ kind, home }) => {
    expect(folderBar(unavailable(), attempt({ error: failure(kind) }))).toMatchObject({ home });
  });

  const link = (fields: Partial<ServerLink>): ServerLink => ({ connected: false, failed: false, lost: false, ...fields });

  it.each([
    { what: "a dropped connection, its folder still shown", shown: tab("tab-1", 1, SERVER), at: undefined, link: link({ lost: true }), title: "Connection to box was lost", message: "Files shown may be out of date.", action: "Reconnect", tone: "warning" },
    { what: "a dropped connection, its folder unavailable", shown: unavailable(), at: undefined, link: link({ lost: true }), title: "Connection to box was lost", message: "Files shown may be out of date.", action: "Reconnect", tone: "warning" },
    { what: "a failed attempt of another tab", shown: unavailable(), at: undefined, link: link({ failed: true, lost: true }), title: "Couldn’t connect to box", message: "Check your connection and SSH settings, then try again.", action: "Reconnect", tone: "warning" },
    { what: "a server never connected", shown: unavailable(), at: undefined, link: link({}), title: "Not connected to box", message: "Saved sessions don’t sign in automatically.", action: "Connect", tone: "quiet" },
    { what: "the tab's own failure on a connected server", shown: tab("tab-1", 1, SERVER, [], { unavailable: failure("missing_folder") }), at: undefined, link: link({ connected: true }), title: "Folder not found on box", message: "The folder may have moved or been removed. Open the server’s home folder to find it, or update the saved starting folder.", action: "Try Again", tone: "warning" },
    { what: "the tab's own failed attempt after a loss", shown: unavailable(), at: attempt({ error: failure("refused") }), link: link({ lost: true }), title: "box refused the connection", message: "Check that the SSH service is running and that the server address and port are correct.", action: "Reconnect", tone: "warning" },
  ])("tells $what from the server's connection", ({ shown, at, link: given, title, message, action, tone }) => {
    expect(folderBar(shown, at, given)).toMatchObject({ title, message, action, tone });
  });

  it("names a saved server by the name it was saved with, never by its connection id", () => {
    const id = "e0e75b88".repeat(8);
    setServerNames(new Map([[`ftp:${id}`, "vsftpd"]]));
    try {
      expect(folderBar(tab("tab-1", 1, `ftp://${id}/pub`), undefined, link({ lost: true }))?.title).toBe("Connection to vsftpd was lost");
    } finally {
      setServerNames(new Map());
    }
  });

  it("shows nothing for a shown folder whose server the server list has not named connected yet", () => {
    expect(folderBar(tab("tab-1", 1, SERVER), undefined, link({}))).toBeNull();
    expect(folderBar(tab("tab-1", 1, SERVER), undefined, link({ failed: true }))).toBeNull();
  });

  it("shows nothing for a folder that is there", () => {
    expect(folderBar(tab("tab-1", 1, SERVER), undefined)).toBeNull();
    expect(folderBar(tab("tab-1", 1, "local:///home/u"), undefined)).toBeNull();
  });
});
