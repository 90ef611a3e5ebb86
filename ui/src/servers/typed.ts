// A server's address typed into the location field ("ftp://user@host:2121/pub", "webdav://host/dav/docs")
// read as the saved connection it names, so that the address of a saved server opens that server. The back
// end knows saved connections only by their ids; their addresses are read from each saved record's details.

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

/** What a typed server address asks for; null when the text is no such address (a location is taken as it is). */
export interface TypedServerAddress {
  kind: "ftp" | "webdav";
  /** The protocols the address allows: "ftp:" may be plain or explicit TLS, "webdav:" either of http and https. */
  protocols: readonly string[];
  host: string;
  port: number | null;
  username: string;
  /** The decoded path, "/" at least. */
  path: string;
}

const CONNECTION_LOCATION = /^(ftp|webdav|s3):\/\/[0-9a-f]{64}(\/|$)/;
const CONTROL = /\p{Cc}/u;

const FTP_SCHEMES: Readonly<Record<string, { security: readonly FtpDetails["security"][]; port: number }>> = {
  "ftp:": { security: ["plain", "explicit"], port: 21 },
  "ftpes:": { security: ["explicit"], port: 21 },
  "ftps:": { security: ["implicit"], port: 990 },
};
const WEBDAV_SCHEMES: Readonly<Record<string, readonly string[]>> = {
  "webdav:": ["http:", "https:"],
  "dav:": ["http:", "https:"],
  "webdavs:": ["https:"],
  "davs:": ["https:"],
};

function decoded(text: string): string | null {
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
}

export function typedServerAddress(text: string): TypedServerAddress | null {
  const trimmed = text.trim();
  if (CONNECTION_LOCATION.test(trimmed)) return null;
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return null;
  }
  const ftp = FTP_SCHEMES[url.protocol];
  const webdav = WEBDAV_SCHEMES[url.protocol];
  if ((!ftp && !webdav) || url.hostname === "" || url.search !== "" || url.hash !== "") return null;
  const path = decoded(url.pathname || "/");
  const username = decoded(url.username);
  if (path === null || username === null || CONTROL.test(path) || CONTROL.test(username)) return null;
  return {
    kind: ftp ? "ftp" : "webdav",
    protocols: ftp ? ftp.security : webdav,
    host: url.hostname.toLowerCase(),
    port: url.port === "" ? (ftp ? ftp.port : null) : Number(url.port),
    username,
    path: path.startsWith("/") ? path : `/${path}`,
  };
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
 * The location of the saved server a typed address names: the first saved server of the address's kind whose
 * details match, asked one after the other; null when the text is no server address or no saved server
 * matches (the back end then answers the text itself). A server whose details cannot be read is passed over.
 */
export async function savedServerLocation(
  text: string,
  saved: readonly SavedServer[],
  details: { ftp: (target: string) => Promise<unknown>; webdav: (target: string) => Promise<unknown> },
): Promise<string | null> {
  const address = typedServerAddress(text);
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
