// Names, colours, kinds and folders of servers, shared by the sidebar, the tab strip, the path bar and the
// server picker. Pure functions over targets and saved records.

export type ServerKind = "ssh" | "gdrive" | "webdav" | "s3" | "ftp";

/** A server the user saved, as the "servers" preference keeps it. */
export interface SavedServer {
  kind: ServerKind;
  target: string;
  name: string;
  startPath?: string;
  color?: string;
  icon?: string;
}

export interface RecentServer {
  target: string;
  path: string;
}

export interface ServersPref {
  saved: unknown[];
  recent: RecentServer[];
}

export const KIND_LABELS: Readonly<Record<ServerKind, string>> = {
  ssh: "SSH",
  gdrive: "Google Drive",
  webdav: "WebDAV",
  s3: "S3",
  ftp: "FTP / FTPS",
};

/** The kind of a server target: by its prefix, SSH when it has none. */
export function targetKind(target: string): ServerKind {
  if (target.startsWith("ftp:")) return "ftp";
  if (target.startsWith("s3:")) return "s3";
  if (target.startsWith("webdav:")) return "webdav";
  if (target.startsWith("gdrive:")) return "gdrive";
  return "ssh";
}

/** The account or connection id after the kind's prefix; the host itself for SSH. */
function targetKey(target: string): string {
  const kind = targetKind(target);
  return kind === "ssh" ? target : target.slice(kind.length + 1);
}

export function driveTarget(account: string): string {
  return `gdrive:${account}`;
}

export function defaultServerName(target: string): string {
  const kind = targetKind(target);
  if (kind === "ssh" || kind === "gdrive") return targetKey(target);
  return KIND_LABELS[kind];
}

const ORANGE_WORDS = new Set(["staging", "stage", "stg", "uat", "preprod", "qa"]);
const RED_WORDS = new Set(["prod", "production", "live", "prd"]);
const GREEN_WORDS = new Set(["dev", "develop", "development", "test", "testing", "sandbox", "local"]);
const HASH_COLORS = ["blue", "violet", "cyan", "green", "pink", "indigo", "grape", "teal"] as const;

/** The colour a server's name suggests: the words of its environment, else a stable hash of the name. */
export function serverColor(name: string): string {
  const words = name.toLowerCase().split(/[^a-z0-9]+/);
  if (words.some((word) => ORANGE_WORDS.has(word))) return "orange";
  if (words.some((word) => RED_WORDS.has(word))) return "red";
  if (words.some((word) => GREEN_WORDS.has(word))) return "green";
  let hash = 7;
  for (const character of name) hash = (Math.imul(hash, 31) + character.charCodeAt(0)) >>> 0;
  return HASH_COLORS[hash % HASH_COLORS.length];
}

/** The tile's letter: the first letter or digit of the name in upper case, "?" without one. */
export function tileLetter(name: string): string {
  const match = /[\p{L}\p{N}]/u.exec(name);
  return match ? match[0].toUpperCase() : "?";
}

/** The server's root location: "ssh://<host>", "gdrive://<account>", "ftp://<id>" and so on. */
export function serverRoot(target: string): string {
  return `${targetKind(target)}://${targetKey(target)}`;
}

/** The folder a server opens at: its root joined with the start path, or the kind's own start without one. */
export function startFolder(target: string, startPath: string | undefined): string {
  const root = serverRoot(target);
  const path = (startPath ?? "").replace(/^\/+/, "");
  if (path !== "") return `${root}/${path}`;
  const kind = targetKind(target);
  if (kind === "ssh") return `${root}/~`;
  if (kind === "gdrive") return `${root}/My Drive`;
  return root;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The well-formed saved records of the preference; anything else in it is ignored. */
export function savedServers(servers: ServersPref): SavedServer[] {
  const saved: SavedServer[] = [];
  for (const record of servers.saved) {
    if (!isRecord(record) || typeof record.target !== "string" || record.target === "") continue;
    const text = (key: string) => (typeof record[key] === "string" ? (record[key] as string) : undefined);
    saved.push({
      target: record.target,
      kind: (["ssh", "gdrive", "webdav", "s3", "ftp"] as const).find((kind) => kind === record.kind) ?? targetKind(record.target),
      name: text("name") || defaultServerName(record.target),
      startPath: text("startPath"),
      color: text("color") || undefined,
      icon: text("icon") || undefined,
    });
  }
  return saved;
}

/** The saved servers' names by target, for the messages that name a server by its connection id. */
export function savedServerNames(servers: ServersPref): Map<string, string> {
  return new Map(savedServers(servers).map((server) => [server.target, server.name]));
}
