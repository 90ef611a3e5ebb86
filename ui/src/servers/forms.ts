// The checks of the connection forms and the network folder dialog: what a form's fields must hold before
// anything reaches the back end, the addresses built from them, and the texts that say what is wrong.
// Pure functions over the fields as typed.

import { parseSshAddress, validSshHost, validSshStartPath, type SshAddress } from "./addresses";

const CONTROL = /\p{Cc}/u;

/** A form's check: its value, or the message that says what to fix. */
export type Checked<T> = { ok: true; value: T } | { ok: false; message: string };

const fail = <T>(message: string): Checked<T> => ({ ok: false, message });
const pass = <T>(value: T): Checked<T> => ({ ok: true, value });

function parseUrl(text: string): URL | null {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

/** A port typed as text: only digits, 1 to 65535. */
export function validPort(text: string): boolean {
  return /^\d+$/.test(text) && Number(text) >= 1 && Number(text) <= 65535;
}

// FTP -----------------------------------------------------------------------------------------------------

export type FtpSecurity = "explicit" | "implicit" | "plain";

export interface FtpFields {
  host: string;
  port: string;
  username: string;
  password: string;
  security: FtpSecurity;
  root: string;
}

export const FTP_INVALID =
  "FTP: enter a host, port from 1 to 65535, username and optional absolute server folder. Credentials cannot contain control characters.";

export function ftpDefaultPort(security: FtpSecurity): number {
  return security === "implicit" ? 990 : 21;
}

/** The port after the security changes: the new mode's default while the port still holds the old one's. */
export function ftpPortAfter(port: string, from: FtpSecurity, to: FtpSecurity): string {
  return port.trim() === String(ftpDefaultPort(from)) ? String(ftpDefaultPort(to)) : port;
}

export function checkFtp(fields: FtpFields): Checked<{ host: string; port: number; username: string; security: FtpSecurity; root: string }> {
  const host = fields.host.trim();
  const port = fields.port.trim();
  const root = fields.root.trim();
  const hostOk = host !== "" && !/[\s/@?#\\]/.test(host) && !CONTROL.test(host);
  const rootOk = root === "" || (root.startsWith("/") && !root.includes("\\") && !CONTROL.test(root));
  const credentialsOk = fields.username !== "" && !CONTROL.test(fields.username) && !CONTROL.test(fields.password);
  if (!hostOk || !validPort(port) || !credentialsOk || !rootOk) return fail(FTP_INVALID);
  return pass({ host, port: Number(port), username: fields.username, security: fields.security, root });
}

// WebDAV --------------------------------------------------------------------------------------------------

export type WebDavProvider = "webdav" | "nextcloud" | "owncloud";

export const WEBDAV_TEXTS = {
  controls: "Enter a valid WebDAV address and username. Usernames cannot contain a colon.",
  notUrl: "Enter a valid HTTP(S) WebDAV or server address.",
  parts: "Enter an HTTP(S) address without embedded credentials, a query or a fragment.",
  remote: "Enter your server’s installation address or its full WebDAV folder address.",
  nextcloudUser: "Enter your Nextcloud username to build its WebDAV address.",
} as const;

/** The address with the dav schemes written as the HTTP schemes they stand for. */
function httpScheme(address: string): string {
  return address.trim().replace(/^(?:davs|webdavs):\/\//i, "https://").replace(/^(?:dav|webdav):\/\//i, "http://");
}

/** The WebDAV folder address of a provider's server address and username. */
export function webdavAddress(provider: WebDavProvider, address: string, username: string): Checked<string> {
  const written = httpScheme(address);
  if (CONTROL.test(written) || CONTROL.test(username) || username.includes(":")) return fail(WEBDAV_TEXTS.controls);
  const url = parseUrl(written);
  if (!url) return fail(WEBDAV_TEXTS.notUrl);
  if ((url.protocol !== "http:" && url.protocol !== "https:") || url.hostname === "" || url.username !== "" || url.password !== "" ||
      url.search !== "" || url.hash !== "" || written.includes("?") || written.includes("#")) {
    return fail(WEBDAV_TEXTS.parts);
  }
  const path = url.pathname;
  if (provider === "webdav" || /\/remote\.php\/(?:webdav|dav\/files\/[^/]+)(?:\/|$)/i.test(path)) return pass(written);
  if (/\/remote\.php(?:\/|$)/i.test(path)) return fail(WEBDAV_TEXTS.remote);
  const base = `${url.origin}${path.replace(/\/+$/, "")}`;
  if (provider === "owncloud") return pass(`${base}/remote.php/webdav/`);
  const user = username.trim();
  if (user === "" || /[/\\]/.test(user) || user === "." || user === "..") return fail(WEBDAV_TEXTS.nextcloudUser);
  return pass(`${base}/remote.php/dav/files/${encodeURIComponent(user)}/`);
}

/** Whether an address travels unencrypted. */
export function plainHttp(address: string): boolean {
  return /^(?:http|dav|webdav):\/\//i.test(address.trim());
}

/** The host of a WebDAV address, the dav schemes read as https; empty when there is none. */
export function webdavHost(address: string): string {
  const url = parseUrl(address.trim().replace(/^(?:davs?|webdavs?):\/\//i, "https://"));
  return url?.hostname ?? "";
}

// S3 ------------------------------------------------------------------------------------------------------

export type S3Provider = "amazon" | "r2" | "b2" | "minio" | "custom";

export const S3_TEXTS = {
  account: "Enter the 32-character account ID from your Cloudflare R2 dashboard.",
  region: "Enter the region from your Backblaze bucket endpoint, for example us-west-004.",
  endpointMissing: "Enter your provider’s S3 API endpoint without the bucket name.",
  invalid: "S3: enter a bucket name, region, access key ID and secret access key. Temporary credentials also need a session token.",
  endpoint: "S3: enter an HTTP(S) endpoint without embedded credentials, a query or a fragment.",
} as const;

const R2_ENDPOINT = /^https:\/\/([0-9a-f]{32})\.r2\.cloudflarestorage\.com\/?$/i;
const B2_ENDPOINT = /^https?:\/\/s3\.([a-z0-9]+(?:-[a-z0-9]+)+)\.backblazeb2\.com\/?$/i;

/** The R2 endpoint of an account ID: 32 hexadecimal digits, in lower case under Cloudflare's domain. */
export function r2Endpoint(accountId: string): string | null {
  const id = accountId.trim();
  return /^[0-9a-fA-F]{32}$/.test(id) ? `https://${id.toLowerCase()}.r2.cloudflarestorage.com` : null;
}

/** The B2 endpoint of a region: lower-case letters and digits in at least two runs joined by "-". */
export function b2Endpoint(region: string): string | null {
  const name = region.trim();
  return /^[a-z0-9]+(?:-[a-z0-9]+)+$/.test(name) ? `https://s3.${name}.backblazeb2.com` : null;
}

/** The provider an endpoint belongs to, and the R2 account ID it carries. */
export function s3ProviderOf(endpoint: string): { provider: S3Provider; accountId: string } {
  const text = endpoint.trim();
  if (text === "") return { provider: "amazon", accountId: "" };
  const r2 = R2_ENDPOINT.exec(text);
  if (r2) return { provider: "r2", accountId: r2[1] };
  if (B2_ENDPOINT.test(text)) return { provider: "b2", accountId: "" };
  return { provider: "custom", accountId: "" };
}

export interface S3Fields {
  provider: S3Provider;
  accountId: string;
  bucket: string;
  region: string;
  endpoint: string;
  prefix: string;
  accessKey: string;
  secret: string;
  temporary: boolean;
  token: string;
}

export interface S3Connection {
  endpoint: string;
  bucket: string;
  region: string;
  prefix: string;
  access_key: string;
}

/** The S3 form's check. `fresh`: a new form or one recovering from a failed read; `storedToken`: the saved
 * connection has a session token. */
export function checkS3(fields: S3Fields, fresh: boolean, storedToken: boolean): Checked<S3Connection> {
  let endpoint = fields.endpoint.trim();
  let region = fields.region.trim();
  if (fresh) {
    if (fields.provider === "r2") {
      const built = r2Endpoint(fields.accountId);
      if (built === null) return fail(S3_TEXTS.account);
      endpoint = built;
      region = "auto";
    } else if (fields.provider === "b2") {
      const built = b2Endpoint(region);
      if (built === null) return fail(S3_TEXTS.region);
      endpoint = built;
    } else if ((fields.provider === "minio" || fields.provider === "custom") && endpoint === "") {
      return fail(S3_TEXTS.endpointMissing);
    }
  }
  const bucket = fields.bucket.trim();
  const accessKey = fields.accessKey.trim();
  const bucketOk = /^[a-z0-9][a-z0-9.-]{1,61}[a-z0-9]$/.test(bucket) && !bucket.includes("..");
  const regionOk = /^[A-Za-z0-9-]+$/.test(region);
  const keyOk = accessKey !== "" && !/[\s/]/.test(accessKey) && !CONTROL.test(accessKey);
  const secretOk = !fresh || fields.secret.trim() !== "";
  const tokenOk = !fields.temporary || !(fresh || !storedToken) || fields.token.trim() !== "";
  if (!bucketOk || !regionOk || !keyOk || !secretOk || !tokenOk) return fail(S3_TEXTS.invalid);
  if (endpoint !== "") {
    const url = parseUrl(endpoint);
    if (!url || (url.protocol !== "http:" && url.protocol !== "https:") || url.hostname === "" || url.username !== "" ||
        url.password !== "" || url.search !== "" || url.hash !== "" || endpoint.includes("?") || endpoint.includes("#")) {
      return fail(S3_TEXTS.endpoint);
    }
  }
  return pass({ endpoint, bucket, region, prefix: fields.prefix, access_key: accessKey });
}

// SSH -----------------------------------------------------------------------------------------------------

export interface SshFields {
  host: string;
  user: string;
  port: string;
  startPath: string;
}

export const SSH_TEXTS = {
  host: "Enter a host or SSH alias without spaces.",
  port: "Use a port from 1 to 65535.",
  startPath: "Use an absolute path, ~, or ~/folder.",
} as const;

/** The fields trimmed, each falling back to what the host field itself says. */
export function sshValues(fields: SshFields): SshAddress {
  const parsed = parseSshAddress(fields.host);
  return {
    host: parsed.host,
    user: fields.user.trim() || parsed.user,
    port: fields.port.trim() || parsed.port,
    startPath: fields.startPath.trim() || parsed.startPath,
  };
}

/** [user "@"] host [":" port]. */
export function sshTarget(values: SshAddress): string {
  return `${values.user ? `${values.user}@` : ""}${values.host}${values.port ? `:${values.port}` : ""}`;
}

/** What is wrong with each field, by field; an empty record when the form is valid. */
export function sshProblems(fields: SshFields): Partial<Record<"host" | "port" | "startPath", string>> {
  const values = sshValues(fields);
  const typed = fields.host.trim();
  const problems: Partial<Record<"host" | "port" | "startPath", string>> = {};
  const schemeOk = !typed.includes("://") || /^ssh:\/\//i.test(typed);
  if (values.host === "" || !validSshHost(sshTarget(values)) || fields.user.includes("@") || !schemeOk) problems.host = SSH_TEXTS.host;
  if (values.port !== "" && !validPort(values.port)) problems.port = SSH_TEXTS.port;
  if (!validSshStartPath(values.startPath)) problems.startPath = SSH_TEXTS.startPath;
  return problems;
}

/** Whether a text pasted into the host field is a whole address to spread over the fields. */
export function isPastedSshAddress(text: string): boolean {
  const trimmed = text.trim();
  return /^ssh:\/\//i.test(trimmed) || trimmed.includes("@") || /^(?:\[[^\]]*\]|[^:\s/]+):\d+(?:\/.*)?$/.test(trimmed);
}

// Network folders -----------------------------------------------------------------------------------------

export const NETWORK_TEXTS = {
  smbParts: "Enter an SMB address without credentials, a port, a query or a fragment.",
  separator: "An SMB folder name cannot contain an encoded separator.",
  invalid: "Enter a network folder such as \\\\server\\share or smb://server/share.",
} as const;

/** A network folder address as a UNC path: "\\server\share\folder". */
export function networkAddress(text: string): Checked<string> {
  const trimmed = text.trim();
  let unc: string;
  if (/^smb:\/\//i.test(trimmed)) {
    const url = parseUrl(trimmed);
    if (!url || url.hostname === "" || url.port !== "" || url.username !== "" || url.password !== "" || url.search !== "" ||
        url.hash !== "" || trimmed.includes("?") || trimmed.includes("#")) {
      return fail(NETWORK_TEXTS.smbParts);
    }
    const segments: string[] = [];
    for (const segment of url.pathname.split("/").slice(1)) {
      let decoded: string;
      try {
        decoded = decodeURIComponent(segment);
      } catch {
        return fail(NETWORK_TEXTS.invalid);
      }
      if (/[/\\]/.test(decoded)) return fail(NETWORK_TEXTS.separator);
      segments.push(decoded);
    }
    unc = `\\\\${url.hostname}${segments.length > 0 ? `\\${segments.join("\\")}` : ""}`;
  } else {
    unc = trimmed.replaceAll("/", "\\");
  }
  if (!unc.startsWith("\\\\")) return fail(NETWORK_TEXTS.invalid);
  const parts = unc.slice(2).split("\\");
  const partOk = (part: string, index: number) =>
    (part !== "" || index === parts.length - 1) && part !== "." && part !== ".." && !CONTROL.test(part) && !/[<>:|?*"]/.test(part);
  if (parts.length < 2 || !parts.every(partOk) || parts[1] === "") return fail(NETWORK_TEXTS.invalid);
  return pass(unc);
}
