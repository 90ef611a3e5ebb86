// Helpers over the shared location string.

import { ipc } from "./ipc";

export type LocationKind = "local" | "archive" | "virtual" | "server" | "unknown";

export interface ParsedLocation {
  kind: LocationKind;
  /** The path inside the location (local and server kinds), or the whole string otherwise. */
  path: string;
  /** The server target of a server location. */
  target: string | null;
}

const SCHEME = /^([A-Za-z0-9+.-]+):\/\//;
const VIRTUAL = new Set(["device", "recycle-bin", "computer", "network"]);
const SERVER = new Set(["ssh", "gdrive", "webdav", "s3", "ftp"]);

export function parseLocation(location: string): ParsedLocation {
  if (location.startsWith("local://")) return { kind: "local", path: location.slice(8), target: null };
  const match = SCHEME.exec(location);
  if (!match) return { kind: "local", path: location, target: null };
  const scheme = match[1];
  const rest = location.slice(match[0].length);
  if (scheme === "zip") return { kind: "archive", path: rest, target: null };
  if (VIRTUAL.has(scheme)) return { kind: "virtual", path: location, target: null };
  if (SERVER.has(scheme)) {
    const slash = rest.indexOf("/");
    const segment = slash < 0 ? rest : rest.slice(0, slash);
    if (segment !== "") {
      const target = scheme === "ssh" ? segment : `${scheme}:${segment}`;
      return { kind: "server", path: slash < 0 ? "/" : rest.slice(slash), target };
    }
  }
  return { kind: "unknown", path: location, target: null };
}

export function locationKind(location: string): LocationKind {
  return parseLocation(location).kind;
}

export function serverTarget(location: string): string | null {
  return parseLocation(location).target;
}

/** The location of a server with an empty start folder (an SSH login folder, another server's root); null
 * for a location that is not on a server. */
export function serverHome(location: string): string | null {
  if (parseLocation(location).kind !== "server") return null;
  const scheme = SCHEME.exec(location)![0];
  const rest = location.slice(scheme.length);
  const slash = rest.indexOf("/");
  return scheme + (slash < 0 ? rest : rest.slice(0, slash));
}

/** Two locations on different servers (a local folder and a server folder differ too). */
export function differentServers(a: string, b: string): boolean {
  return serverTarget(a) !== serverTarget(b);
}

export function sameLocation(a: string, b: string): boolean {
  if (a === b) return true;
  return /^local:\/\/[A-Za-z]:/.test(a) && a.toLowerCase() === b.toLowerCase();
}

export interface NameSplit {
  host: string | null;
  name: string;
  parent: string;
}

const DRIVE_ROOT = /^[A-Za-z]:[\\/]*$/;
const SHARE_ROOT = /^\\\\[^\\/]+(\\[^\\/]+\\?)?$/;

export function splitName(location: string): NameSplit {
  const parsed = parseLocation(location);
  const host = parsed.target;
  const text = parsed.kind === "local" || parsed.kind === "server" ? parsed.path : location;
  const windowsStyle = host === null && (/^[A-Za-z]:/.test(text) || text.startsWith("\\\\"));
  if ((windowsStyle && (DRIVE_ROOT.test(text) || SHARE_ROOT.test(text) || text === "\\\\")) || /^\/+$/.test(text)) {
    return { host, name: text, parent: "" };
  }
  const separators = windowsStyle ? /[\\/]+$/ : /\/+$/;
  const trimmed = text.replace(separators, "");
  const last = windowsStyle ? Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\")) : trimmed.lastIndexOf("/");
  if (last < 0) return { host, name: trimmed, parent: "" };
  let parent = trimmed.slice(0, last);
  if (parent === "") parent = trimmed[last];
  if (/^[A-Za-z]:$/.test(parent)) parent += trimmed[last];
  return { host, name: trimmed.slice(last + 1), parent };
}

const SHARE_KEYS = ["server", "share", "user", "domain"] as const;

// A C0 control character or DEL anywhere in `text`.
const hasControl = (text: string) => [...text].some((each) => each.charCodeAt(0) < 0x20 || each === "\u007f");

/**
 * The name of a folder that gvfs's FUSE bridge gives an SMB share, from the folder's own name
 * ("smb-share:server=127.0.0.1,share=share" reads "share on 127.0.0.1"; with a user "share on ann@host", with
 * a domain too "share on WORK\ann@host"): the keys server and share (both required), user and domain, in
 * any order, each once, each value percent-encoded, decoding to at most 255 bytes of UTF-8 without "/", "\",
 * "@" or a control character. Another program writes the name: anything else answers null.
 */
export function shareName(folderName: string): string | null {
  if (!folderName.startsWith("smb-share:") || folderName.length > 1024) return null;
  const values: Partial<Record<(typeof SHARE_KEYS)[number], string>> = {};
  for (const item of folderName.slice("smb-share:".length).split(",")) {
    const equals = item.indexOf("=");
    const key = SHARE_KEYS.find((each) => each === item.slice(0, equals));
    if (equals < 0 || key === undefined || values[key] !== undefined) return null;
    let value: string;
    try {
      value = decodeURIComponent(item.slice(equals + 1));
    } catch {
      return null;
    }
    if (value === "" || new TextEncoder().encode(value).length > 255 || /[/\\@]/.test(value) || hasControl(value)) return null;
    values[key] = value;
  }
  const { server, share, user, domain } = values;
  if (server === undefined || share === undefined) return null;
  const who = user === undefined ? "" : `${domain === undefined ? "" : `${domain}\\`}${user}@`;
  return `${share} on ${who}${server}`;
}

/** A local path on an SMB share of gvfs's FUSE bridge: the share's name, its folder, and the path inside it. */
export interface SharePlace {
  name: string;
  root: string;
  /** The path inside the share, from "/" ("/" for the share's own folder). */
  rest: string;
}

const SHARE_PATH = /^((?:\/[^/]+)*\/gvfs\/(smb-share:[^/]+))(\/.*)?$/;

/** The share a local path (with or without "local://") lies on; null for any other path. */
export function sharePlace(location: string): SharePlace | null {
  const path = location.startsWith("local://") ? location.slice(8) : location;
  const match = SHARE_PATH.exec(path);
  const name = match ? shareName(match[2]) : null;
  if (match === null || name === null) return null;
  const rest = (match[3] ?? "").replace(/\/+$/, "");
  return { name, root: match[1], rest: rest === "" ? "/" : rest };
}

/** A share's folder of gvfs's FUSE bridge in a message, with the "/" that may follow it. */
const SHARE_IN_TEXT = /(?:\/[^/\s"“”]+)*\/gvfs\/(smb-share:[^/\s:;"“”]+)(\/)?/g;

export function displayPath(location: string): string {
  return location.startsWith("local://") ? location.slice(8) : location;
}

/** The names of the saved servers by target ("s3:" + connection id), which messages show in place of ids. */
let serverNames: ReadonlyMap<string, string> = new Map();

/** Replaces the saved servers' names that `displayMessage` writes for their connection ids. */
export function setServerNames(names: ReadonlyMap<string, string>): void {
  serverNames = names;
}

/** The name a saved server was saved with, by its target; null for a server not saved. */
export function savedServerName(target: string): string | null {
  return serverNames.get(target) ?? null;
}

/**
 * The saved name of the server whose root `location` is, for a saved connection (FTP, WebDAV, S3), whose
 * own root title (its host or bucket) other servers on the same host share; null for any other location.
 */
export function savedRootName(location: string): string | null {
  const parsed = parseLocation(location);
  if (parsed.kind !== "server" || parsed.path !== "/" || !/^(ftp|webdav|s3):/.test(parsed.target ?? "")) return null;
  return savedServerName(parsed.target!);
}

/** A saved connection's location ("ftp://" + id + path) or target ("ftp:" + id) as the back end writes it. */
const CONNECTION_ID = /\b(s3|webdav|ftp):(\/\/)?([0-9a-f]{64})(?![0-9a-f])/g;

/** An SSH location as the back end writes it ("ssh://" + host, an optional port, then its path), which the
 * window writes as the host, a colon and the path ("box:/srv", "box:~/src"), as the terminal does. */
const SSH_LOCATION = /ssh:\/\/([^\s/"”;,):]+(?::\d+)?)(?:(\/~(?=\/|$|[\s"”;,):]))|(\/))?/g;

/** A Recycle Bin location as the back end writes it: "recycle-bin:///" and the item's percent-encoded id. */
const TRASH_LOCATION = /recycle-bin:\/\/\/?([A-Za-z0-9%._~-]*)/g;

/** The name of the Recycle Bin item whose encoded id is `encoded` (the last part of its path in the trash). */
function trashedName(encoded: string): string {
  let id: string;
  try {
    id = decodeURIComponent(encoded);
  } catch {
    // An id that is not UTF-8 keeps the bytes it cannot show as they were written.
    id = encoded.replace(/%([0-7][0-9A-Fa-f])/g, (_whole, hex: string) => String.fromCharCode(parseInt(hex, 16)));
  }
  return id.replace(/\/+$/, "").split("/").pop() ?? id;
}

/**
 * A message as the user reads it: each local location ("local:///x") as its path ("/x"), a folder on an SMB
 * share under the share's name ("share on 127.0.0.1 › /docs", `shareName`), each saved
 * connection's location or target under the name it was saved with ("ftp://<id>/pub" as "vsftpd/pub",
 * "ftp:<id>" as "vsftpd"), an SSH location as host and path ("ssh://box/srv" as "box:/srv"), the Recycle
 * Bin and its items, This computer and Network by name, and a system
 * error's words without its number ("File exists (os error 17)" as "File exists"). An id no saved server
 * has stays as it is.
 */
export function displayMessage(message: string): string {
  return message
    .replace(/ ?\(os error -?\d+\)/g, "")
    .replace(/local:\/\/(?=\/)/g, "")
    .replace(SHARE_IN_TEXT, (whole, folder: string, slash: string | undefined) => {
      const name = shareName(folder);
      return name === null ? whole : slash === undefined ? name : `${name} › /`;
    })
    .replace(TRASH_LOCATION, (_whole, encoded: string) => (encoded === "" ? "the Recycle Bin" : `“${trashedName(encoded)}” in the Recycle Bin`))
    .replace(/computer:\/\/\/?(?![^\s:;,)”"])/g, "This computer")
    .replace(/network:\/\/\/?(?![^\s:;,)”"])/g, "Network")
    .replace(CONNECTION_ID, (whole, kind: string, _slashes: string | undefined, id: string) => serverNames.get(`${kind}:${id}`) ?? whole)
    .replace(SSH_LOCATION, (_whole, host: string, home: string | undefined, slash: string | undefined) =>
      `${host}${home !== undefined ? ":~" : slash !== undefined ? ":/" : ""}`,
    );
}

/** A message split for showing: the person's sentence, and the system's own words when it carries them. */
export interface MessageParts {
  sentence: string;
  /** The system's or the server's words, shown on request; null when the message has none apart. */
  details: string | null;
}

/** The first letter upper-cased, so a message that starts as a clause reads as a sentence. */
function capitalised(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

/** Where a trailing, balanced "(…)" begins in `text`; -1 when the text does not end with one. */
function trailingGroupStart(text: string): number {
  if (!text.endsWith(")")) return -1;
  let depth = 0;
  for (let index = text.length - 1; index >= 0; index--) {
    if (text[index] === ")") depth++;
    else if (text[index] === "(" && --depth === 0) return index;
  }
  return -1;
}

/**
 * The one rule for every message of the back end the window shows: `displayMessage`'s reading, then the
 * system's words put apart from the sentence. A sentence followed by the system's words in parentheses
 * ("No terminal program is installed … (cannot start a terminal: No such file or directory)") keeps the
 * sentence; a lower-case chain of causes ("cannot resolve /x: No such file or directory") keeps its first
 * clause, capitalised, with the rest as the details. A short parenthesis (a status code, "(2)") stays.
 */
export function messageParts(message: string): MessageParts {
  const text = displayMessage(message).trim();
  const group = trailingGroupStart(text);
  if (group > 0 && text[group - 1] === " ") {
    const inner = text.slice(group + 1, -1).trim();
    if (/\p{L}/u.test(inner) && /[\s:]/.test(inner)) return { sentence: text.slice(0, group).trimEnd(), details: inner };
  }
  const chain = /^(\p{Ll}[^\n]*?): (\S[\s\S]*)$/u.exec(text);
  if (chain) return { sentence: capitalised(chain[1]), details: chain[2] };
  return { sentence: text, details: null };
}

interface EntryLike {
  name: string;
  path: string;
  is_dir: boolean;
}

/** The location a .zip file opens as in a tab ("zip://" + its path + "::/"); null for anything else. */
export function archiveUri(entry: EntryLike): string | null {
  if (entry.is_dir || !entry.path.startsWith("local://") || !/\.zip$/i.test(entry.name)) return null;
  return `zip://${entry.path.slice(8)}::/`;
}

/** The names of every archive kind the archive location reads: ZIP, TAR (plain or compressed), 7z and CAB. */
const PREVIEW_ARCHIVES = /\.(zip|tar|tgz|tbz|tbz2|txz|tzst|gz|bz2|xz|zst|lz|lzma|7z|cab)$/i;

/** The archive location a preview lists for any archive kind; null for anything else. */
export function previewArchiveUri(entry: EntryLike): string | null {
  if (entry.is_dir || !entry.path.startsWith("local://") || !PREVIEW_ARCHIVES.test(entry.name)) return null;
  return `zip://${entry.path.slice(8)}::/`;
}

/** The URL under which the web view reads a plain local file (the window decides which server serves it). */
export function fileUrl(path: string): string {
  return ipc().fileUrl(path);
}

/** `fileUrl` of a "local://" location; null for every other kind. */
export function entryUrl(location: string): string | null {
  return ipc().entryUrl(location);
}

/** "file://" and the absolute path with each segment percent-encoded. */
function fileUri(path: string): string {
  return `file://${path.split("/").map((segment) => encodeURIComponent(segment)).join("/")}`;
}

/**
 * The "file:" URI list of the local entries, joined by CR LF, for dragging out. A path shown with U+FFFD
 * stands for a name that is not valid UTF-8: its URI would name another file, so it stays out of the list.
 */
export function dragUris(locations: string[]): string {
  return locations
    .filter((location) => locationKind(location) === "local" && !location.includes("\uFFFD"))
    .map((location) => displayPath(location))
    .filter((path) => path.startsWith("/"))
    .map(fileUri)
    .join("\r\n");
}

/** The path that change_dir takes to go to the parent folder. */
export const PARENT = "..";
