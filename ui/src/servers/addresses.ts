// Reading the addresses users type or paste (SSH host lines, FTP, S3 and WebDAV URLs, network shares) into
// the fields of a connection form, and the server lists a picker offers. Pure functions over texts.

import {
  KIND_LABELS,
  defaultServerName,
  savedServers,
  serverColor,
  startFolder,
  targetKind,
  type SavedServer,
  type ServerKind,
  type ServersPref,
} from "./known";

export type AddressKind = ServerKind | "smb";

export interface SshAddress {
  host: string;
  user: string;
  /** Digits, or empty when the address names none. */
  port: string;
  startPath: string;
}

export interface FtpForm {
  host: string;
  port: number;
  username: string;
  security: "explicit" | "implicit" | "plain";
  root: string;
}

export interface S3Form {
  bucket: string;
  prefix: string;
  endpoint: string;
  region: string;
}

/** A host of the user's ssh configuration, as `get_ssh_configs` answers it. */
export interface SshConfigHost {
  alias: string;
  host: string;
  user: string;
  port: number;
}

export type PickerGroup = "Recent connections" | "Saved servers" | "SSH config";

export interface PickerEntry {
  target: string;
  kind: ServerKind;
  name: string;
  detail: string;
  group: PickerGroup;
  path: string;
  color: string;
  icon?: string;
}

export const EMPTY_FTP_FORM: Readonly<FtpForm> = Object.freeze({ host: "", port: 21, username: "", security: "explicit", root: "" });
export const EMPTY_S3_FORM: Readonly<S3Form> = Object.freeze({ bucket: "", prefix: "", endpoint: "", region: "us-east-1" });

const S3_DOMAINS = [
  "amazonaws.com",
  "amazonaws.com.cn",
  "r2.cloudflarestorage.com",
  "backblazeb2.com",
  "wasabisys.com",
  "digitaloceanspaces.com",
];
const DRIVE_HOSTS = new Set(["drive.google.com", "docs.google.com"]);
const AMAZON_VIRTUAL_HOST = /^(.+)\.s3(?:[.-]([a-z0-9-]+))?\.amazonaws\.com(?:\.cn)?$/;
const AMAZON_HOST = /^s3(?:[.-]([a-z0-9-]+))?\.amazonaws\.com(?:\.cn)?$/;
const B2_HOST = /^s3\.([a-z0-9-]+)\.backblazeb2\.com$/;
const R2_DOMAIN = "r2.cloudflarestorage.com";
const SCHEME = /^([A-Za-z][A-Za-z0-9+.-]*):\/\//;
const CONTROL = /\p{Cc}/u;

function parseUrl(text: string): URL | null {
  try {
    return new URL(text.trim());
  } catch {
    return null;
  }
}

function decoded(text: string): string | null {
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
}

function underDomain(host: string, domain: string): boolean {
  return host === domain || host.endsWith(`.${domain}`);
}

export function parseSshAddress(text: string): SshAddress {
  const address = text.trim().replace(/^ssh:\/\//i, "");
  const slash = address.indexOf("/");
  const authority = slash < 0 ? address : address.slice(0, slash);
  const startPath = slash < 0 ? "" : address.slice(slash);
  const at = authority.lastIndexOf("@");
  const user = at < 0 ? "" : authority.slice(0, at);
  const hostPort = authority.slice(at + 1);
  const withPort = /^(\[[^\]]*\]|[^:]*):(\d+)$/.exec(hostPort);
  if (withPort) return { host: withPort[1], user, port: withPort[2], startPath };
  return { host: hostPort, user, port: "", startPath };
}

export function parseFtpUrl(text: string): FtpForm {
  const url = parseUrl(text);
  const security = url ? ({ "ftp:": "plain", "ftps:": "implicit", "ftpes:": "explicit" } as const)[url.protocol] : undefined;
  if (!url || !security || url.hostname === "" || url.search !== "" || url.hash !== "") return { ...EMPTY_FTP_FORM };
  const root = decoded(url.pathname);
  const username = decoded(url.username);
  if (root === null || username === null || CONTROL.test(root) || CONTROL.test(username)) return { ...EMPTY_FTP_FORM };
  const port = url.port !== "" ? Number(url.port) : security === "implicit" ? 990 : 21;
  return { host: url.hostname, port, username, security, root };
}

export function parseS3Url(text: string): S3Form {
  const url = parseUrl(text);
  if (!url || url.username !== "" || url.password !== "" || url.search !== "" || url.hash !== "") return { ...EMPTY_S3_FORM };
  const path = decoded(url.pathname)?.replace(/^\/+|\/+$/g, "");
  if (path === undefined) return { ...EMPTY_S3_FORM };
  if (url.protocol === "s3:") return { bucket: url.hostname, prefix: path, endpoint: "", region: "us-east-1" };
  if (url.protocol !== "http:" && url.protocol !== "https:") return { ...EMPTY_S3_FORM };
  const host = url.hostname.toLowerCase();
  const virtual = AMAZON_VIRTUAL_HOST.exec(host);
  if (virtual && !AMAZON_HOST.test(host)) {
    return { bucket: virtual[1], prefix: path, endpoint: "", region: virtual[2] ?? "us-east-1" };
  }
  const segments = path === "" ? [] : path.split("/");
  const amazon = AMAZON_HOST.exec(host);
  const b2 = B2_HOST.exec(host);
  const region = amazon ? (amazon[1] ?? "us-east-1") : b2 ? b2[1] : underDomain(host, R2_DOMAIN) ? "auto" : "us-east-1";
  return {
    bucket: segments[0] ?? "",
    prefix: segments.slice(1).join("/"),
    endpoint: amazon ? "" : url.origin,
    region,
  };
}

/** The host of an http(s) address without user, port and case. */
function webHost(rest: string): string {
  const authority = rest.split(/[/?#]/, 1)[0];
  const hostPort = authority.slice(authority.lastIndexOf("@") + 1);
  const host = hostPort.startsWith("[") ? hostPort.slice(0, hostPort.indexOf("]") + 1) : hostPort.split(":", 1)[0];
  return host.toLowerCase();
}

export function addressKind(text: string): AddressKind | null {
  if (/^(\\\\|\/\/)[^\\/]/.test(text)) return "smb";
  const match = SCHEME.exec(text);
  if (!match) return null;
  const scheme = match[1].toLowerCase();
  if (scheme === "ftp" || scheme === "ftps" || scheme === "ftpes") return "ftp";
  if (scheme === "smb" || scheme === "gdrive" || scheme === "s3") return scheme;
  if (["dav", "davs", "webdav", "webdavs"].includes(scheme)) return "webdav";
  if (scheme !== "http" && scheme !== "https") return null;
  const host = webHost(text.slice(match[0].length));
  if (DRIVE_HOSTS.has(host)) return "gdrive";
  if (S3_DOMAINS.some((domain) => underDomain(host, domain))) return "s3";
  return "webdav";
}

export function validSshHost(text: string): boolean {
  return text !== "" && !/^[\s-]/.test(text) && !/[\s/]/.test(text) && !CONTROL.test(text);
}

export function validSshStartPath(text: string): boolean {
  if (CONTROL.test(text)) return false;
  return text === "" || text === "~" || text.startsWith("/") || text.startsWith("~/");
}

export function isNewSshHost(text: string, saved: readonly SavedServer[]): boolean {
  if (addressKind(text) === "smb") return false;
  const scheme = SCHEME.exec(text);
  if (scheme && scheme[1].toLowerCase() !== "ssh") return false;
  const whole = text.trim();
  const address = whole.replace(/^ssh:\/\//i, "");
  const host = address.split("/", 1)[0];
  if (!validSshHost(host)) return false;
  const typed = whole.toLowerCase();
  return !saved.some((server) => server.target.trim().toLowerCase() === typed || server.name.trim().toLowerCase() === typed);
}

export function findServer<Entry extends { target: string; name: string }>(text: string, entries: readonly Entry[]): Entry | null {
  const typed = text.trim().toLowerCase();
  if (typed === "") return null;
  return entries.find((entry) => entry.target.toLowerCase() === typed || entry.name.toLowerCase() === typed) ?? entries[0] ?? null;
}

function sshDetail(target: string, hosts: readonly SshConfigHost[]): string {
  const host = hosts.find((candidate) => candidate.alias === target);
  if (!host) return target;
  return `${host.user}@${host.host}${host.port !== 22 ? `:${host.port}` : ""}`;
}

function entryFor(
  target: string,
  group: PickerGroup,
  saved: readonly SavedServer[],
  servers: ServersPref,
  hosts: readonly SshConfigHost[],
  reopen: "last" | "start",
): PickerEntry {
  const record = saved.find((server) => server.target === target);
  const kind = record?.kind ?? targetKind(target);
  const detail =
    kind === "ftp" || kind === "webdav" ? "Saved connection"
    : kind === "s3" ? "Saved bucket"
    : kind === "gdrive" ? target.slice("gdrive:".length)
    : sshDetail(target, hosts);
  const recent = reopen === "last" ? servers.recent.find((entry) => entry.target === target) : undefined;
  return {
    target,
    kind,
    name: record?.name ?? defaultServerName(target),
    detail: `${KIND_LABELS[kind]} · ${detail}`,
    group,
    path: recent?.path ?? startFolder(target, record?.startPath),
    color: record?.color ?? serverColor(record ? record.name : target),
    icon: record?.icon,
  };
}

/** The picker's servers: the first five recent ones, then the saved ones, then the ssh configuration's
 * hosts, each target once in the first group that names it. */
export function pickerEntries(servers: ServersPref, hosts: readonly SshConfigHost[], reopen: "last" | "start"): PickerEntry[] {
  const saved = savedServers(servers);
  const listed = new Set<string>();
  const entries: PickerEntry[] = [];
  const add = (target: string, group: PickerGroup) => {
    if (listed.has(target)) return;
    listed.add(target);
    entries.push(entryFor(target, group, saved, servers, hosts, reopen));
  };
  for (const recent of servers.recent.slice(0, 5)) add(recent.target, "Recent connections");
  for (const server of saved) add(server.target, "Saved servers");
  for (const host of hosts) add(host.alias, "SSH config");
  return entries;
}

export function sshConfigEntries(servers: ServersPref, hosts: readonly SshConfigHost[], reopen: "last" | "start"): PickerEntry[] {
  const saved = savedServers(servers);
  return hosts.map((host) => entryFor(host.alias, "SSH config", saved, servers, hosts, reopen));
}

/**
 * The saved server that a record of another form would overwrite: one of an S3, WebDAV or FTP connection
 * whose details the back end answered with the target another saved server already has (the same bucket or
 * server, typed anew). Null when the record is that server's own edit, or nothing else holds its target.
 */
export function alreadySavedAs(servers: ServersPref, record: SavedServer, previousTarget?: string): SavedServer | null {
  if (!["s3", "webdav", "ftp"].includes(record.kind) || record.target === previousTarget) return null;
  return savedServers(servers).find((server) => server.target === record.target) ?? null;
}

/** The preference with `record` saved in place of `previousTarget` (its own target when absent), or at the
 * end when that was not saved. */
export function upsertSaved(servers: ServersPref, record: SavedServer, previousTarget: string = record.target): ServersPref {
  const targetOf = (entry: unknown) => (typeof entry === "object" && entry !== null ? (entry as { target?: unknown }).target : undefined);
  const kept: unknown[] = [];
  let at = -1;
  for (const entry of servers.saved) {
    const target = targetOf(entry);
    if (target === previousTarget && at < 0) at = kept.length;
    if (target === record.target || target === previousTarget) continue;
    kept.push(entry);
  }
  kept.splice(at < 0 ? kept.length : at, 0, record);
  return { ...servers, saved: kept };
}
