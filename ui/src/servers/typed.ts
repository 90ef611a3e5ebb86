// A server's address typed into the location field ("ftp://user@host:2121/pub", "webdav://host/dav/docs")
// matched to the saved connection it names, so that the address of a saved server opens that server. The back
// end reads the address (read_server_address) and knows saved connections only by their ids; their addresses
// are read from each saved record's details.

import type { SavedServer } from "./known";

export interface FtpDetails {
  host: string;
  port: number;
  username: string;
  security: "explicit" | "implicit" | "plain";
  root: string;
}

export interface WebDavDetails {
  endpoint: string;
  username: string;
}

/** A typed server address as the back end reads it (read_server_address). */
export interface TypedServerAddress {
  kind: "ftp" | "webdav";
  /** The protocols the address allows: "ftp:" may be plain or explicit TLS, "webdav:" either of http and https. */
  protocols: readonly string[];
  host: string;
  /** FTP: the typed port or the scheme's default; WebDAV: the typed port or null. */
  port: number | null;
  username: string;
  /** The decoded path, "/" at least. */
  path: string;
}

function decoded(text: string): string | null {
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
}

/** The back end's reading of a typed text, checked whole; null for anything that is not an address. */
export function typedServerAddress(answer: unknown): TypedServerAddress | null {
  if (typeof answer !== "object" || answer === null) return null;
  const read = answer as Record<string, unknown>;
  const texts = (value: unknown): value is string[] =>
    Array.isArray(value) && value.every((item) => typeof item === "string");
  if (read.kind !== "ftp" && read.kind !== "webdav") return null;
  if (!texts(read.protocols) || typeof read.host !== "string" || typeof read.username !== "string") return null;
  if (typeof read.path !== "string" || !read.path.startsWith("/")) return null;
  const port = read.port;
  if (port !== null && !(typeof port === "number" && Number.isInteger(port) && port >= 0)) return null;
  return { kind: read.kind, protocols: read.protocols, host: read.host, port, username: read.username, path: read.path };
}

/** The part of `path` below the folder `root` ("/" for the folder itself); null when it is not below it. */
function below(path: string, root: string): string | null {
  const folder = root.replace(/\/+$/, "");
  if (folder === "") return path;
  if (path === folder || path === `${folder}/`) return "/";
  return path.startsWith(`${folder}/`) ? path.slice(folder.length) : null;
}

/** The location on a saved FTP server the address names, or null when the server is another. */
export function ftpLocationFor(address: TypedServerAddress, target: string, details: FtpDetails): string | null {
  if (address.kind !== "ftp" || !address.protocols.includes(details.security)) return null;
  if (details.host.toLowerCase() !== address.host || details.port !== address.port) return null;
  if (address.username !== "" && address.username !== details.username) return null;
  // A path inside the connection's root is named from there; any other path is read inside the root.
  const path = below(address.path, details.root) ?? address.path;
  return `ftp://${target.slice("ftp:".length)}${path}`;
}

/** The location on a saved WebDAV server the address names, or null when the address is outside it. */
export function webdavLocationFor(address: TypedServerAddress, target: string, details: WebDavDetails): string | null {
  if (address.kind !== "webdav") return null;
  let endpoint: URL;
  try {
    endpoint = new URL(details.endpoint);
  } catch {
    return null;
  }
  if (!address.protocols.includes(endpoint.protocol) || endpoint.hostname.toLowerCase() !== address.host) return null;
  const defaultPort = endpoint.protocol === "https:" ? 443 : 80;
  if ((address.port ?? defaultPort) !== (endpoint.port === "" ? defaultPort : Number(endpoint.port))) return null;
  if (address.username !== "" && address.username !== details.username) return null;
  const collection = decoded(endpoint.pathname);
  const path = collection === null ? null : below(address.path, collection);
  return path === null ? null : `webdav://${target.slice("webdav:".length)}${path}`;
}

/**
 * The location of the saved server a typed address names: the text as the back end reads it (`read`), then
 * the first saved server of the address's kind whose details match, asked one after the other; null when the
 * text is no server address or no saved server matches (the back end then answers the text itself). A server
 * whose details cannot be read is passed over.
 */
export async function savedServerLocation(
  text: string,
  saved: readonly SavedServer[],
  details: {
    read: (text: string) => Promise<unknown>;
    ftp: (target: string) => Promise<unknown>;
    webdav: (target: string) => Promise<unknown>;
  },
): Promise<string | null> {
  // Only a saved FTP or WebDAV server can be named by an address: without one, nothing is read.
  if (!saved.some((server) => server.kind === "ftp" || server.kind === "webdav")) return null;
  const address = typedServerAddress(await details.read(text));
  if (!address) return null;
  for (const server of saved) {
    if (server.kind !== address.kind) continue;
    const answer = await details[address.kind](server.target).catch(() => null);
    if (typeof answer !== "object" || answer === null) continue;
    const location = address.kind === "ftp"
      ? ftpLocationFor(address, server.target, answer as FtpDetails)
      : webdavLocationFor(address, server.target, answer as WebDavDetails);
    if (location !== null) return location;
  }
  return null;
}
