// What a failure to reach or read a server folder means for the user: a title and an advice text chosen
// by the failure's kind and service from one fixed table, and the buttons that fit it.

import type { Failure } from "../bridge/types";

export interface Advice {
  title: string;
  message: string;
  /** "Edit Server…" fits this failure. */
  edit: boolean;
  /** "Open Home" fits this failure. */
  home: boolean;
}

export type AdviceContext = "folder" | "search";

type Row = { kind: string; service: string | null; title: (name: string, context: AdviceContext) => string; message: string; edit: boolean; home: boolean };

const row = (kind: string, service: string | null, title: string | ((name: string, context: AdviceContext) => string), message: string, edit: boolean, home: boolean): Row => ({
  kind,
  service,
  title: typeof title === "string" ? (name) => title.replace("<name>", name) : title,
  message,
  edit,
  home,
});

// A row with service null matches any service not named by an earlier row of its kind.
const TABLE: Row[] = [
  row("authentication", "ftp", "Check the sign-in for <name>", "Choose Edit Server to update the password. Check the username and the server’s TLS mode.", true, false),
  row("authentication", "s3", "Check the credentials for <name>", "Choose Edit Server to update the secret access key or session token. Check the access key ID, bucket region and your system clock.", true, false),
  row("authentication", "webdav", "Check the sign-in for <name>", "Choose Edit Server to enter your username and password again. For Nextcloud or ownCloud, use an app password. Unlock your system password store if needed.", true, false),
  row("authentication", "drive", "Sign in to <name> again", "Google no longer accepts the saved sign-in: it expired, or access was removed from the Google account. Choose Edit Server, then Sign In Again.", true, false),
  row("authentication", null, "Authentication failed for <name>", "Check the username and SSH key. Unlock or load the key into ssh-agent and confirm that the server accepts it. File browsing uses keys and cannot prompt for a password or passphrase.", true, false),
  row("password_store", "ftp", "<name> is unavailable", "Unlock your system password store, then reconnect.", true, false),
  row("password_store", "drive", "<name> is unavailable", "Plovik keeps the Google sign-in in your system’s password store, which did not answer. Unlock it or make sure a keyring service is running, then reconnect.", false, false),
  row("password_store", null, "<name> is unavailable", "Unlock your system password store or start its keyring service, then reconnect.", true, false),
  row("not_configured", null, "<name> is unavailable", "This build of Plovik was made without Google Drive access. Use an official release.", false, false),
  row("client_missing", null, "OpenSSH is unavailable", "Install the OpenSSH client and make sure the ssh command is available on PATH, then try again.", false, false),
  row("tls", null, "Check the secure connection for <name>", "Check the server’s certificate, TLS mode and port. Explicit TLS usually uses port 21; implicit TLS usually uses port 990.", true, false),
  row("unreachable", "ftp", "Couldn’t reach <name>", "Check the host, port, network and server’s passive data ports, then reconnect.", true, false),
  row("unreachable", "s3", "Couldn’t reach <name>", "Check the network, endpoint and HTTPS certificate, then reconnect.", true, false),
  row("unreachable", "webdav", "Couldn’t reach <name>", "Check your network, the WebDAV address and the server’s HTTPS certificate, then reconnect.", true, false),
  row("unreachable", "drive", "Couldn’t reach <name>", "Check your internet connection, then reconnect. Your folder and navigation history are still here.", false, false),
  row("unreachable", null, "Couldn’t reach <name>", "Check your network or VPN and that the server is available, then reconnect. Your folder and navigation history are still here.", true, false),
  row("ambiguous_access", null, "Check folder access on <name>", "Check the folder path and your account’s permissions. The server did not distinguish a missing path from denied access.", false, true),
  row("permission", "s3", "Access denied to <name>", "Check your credentials and bucket policy. Listing needs ListBucket; reading needs GetObject, and uploads or deletion need their respective permissions.", true, false),
  row(
    "permission",
    null,
    (name, context) => (context === "search" ? `Search can’t read files on ${name}` : `You don’t have access to this folder on ${name}`),
    "Choose a folder your account can read, or ask the server administrator for access. Reconnecting with the same account won’t change its permissions.",
    false,
    true,
  ),
  row("missing_folder", null, "Folder not found on <name>", "The folder may have moved or been removed. Open the server’s home folder to find it, or update the saved starting folder.", true, true),
  row("address", "ftp", "Check the FTP connection for <name>", "Check the connection details and server response below. File transfers use passive binary mode.", true, false),
  row("address", "s3", "Check the S3 connection for <name>", "Check the bucket, endpoint and region. Open the server response below for details.", true, false),
  row("address", "webdav", "Check the WebDAV connection for <name>", "Use the full WebDAV collection address supplied by your server. Check the server response below.", true, false),
  row("address", null, "Couldn’t find <name>", "Check the hostname or SSH alias. If this is a private server, connect to its network or VPN first.", true, false),
  row("host_key", null, "Verify the identity of <name>", "The server’s SSH identity changed or could not be verified. Confirm its fingerprint with the server administrator before updating known_hosts.", false, false),
  row("refused", null, "<name> refused the connection", "Check that the SSH service is running and that the server address and port are correct.", true, false),
  row("sftp", null, "File browsing is unavailable on <name>", "SSH file browsing requires the SFTP subsystem. Ask the server administrator to check that it is enabled.", false, false),
];

/** The advice for a failure on the server named `name`, connected or not, for a folder or a search. */
export function failureAdvice(failure: Failure, name: string, connected: boolean, context: AdviceContext): Advice {
  const found =
    TABLE.find((each) => each.kind === failure.kind && each.service !== null && each.service === failure.service) ??
    TABLE.find((each) => each.kind === failure.kind && each.service === null);
  if (found) return { title: found.title(name, context), message: found.message, edit: found.edit, home: found.home };
  if (connected) {
    return {
      title: context === "search" ? `Search failed on ${name}` : `Couldn’t open this folder on ${name}`,
      message: "Check the folder path and your account’s access. Open Details below to read the server’s response.",
      edit: false,
      home: context === "folder",
    };
  }
  return {
    title: `Couldn’t connect to ${name}`,
    message: "Check the server address and SSH configuration, then try again. Open Details below to read the connection error.",
    edit: true,
    home: false,
  };
}
