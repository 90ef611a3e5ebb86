import { describe, expect, it } from "vitest";
import { failureAdvice } from "../src/views/failureAdvice";

const SERVICES = ["ssh", "s3", "webdav", "ftp", "drive", null] as const;

describe("the advice for every failure", () => {
  // kind, service, title, Edit, Home; the message's first words tell the rows of one kind apart.
  it.each([
    ["authentication", "ftp", "Check the sign-in for box", true, false, "Choose Edit Server to update the password."],
    ["authentication", "s3", "Check the credentials for box", true, false, "Choose Edit Server to update the secret access key"],
    ["authentication", "webdav", "Check the sign-in for box", true, false, "Choose Edit Server to enter your username"],
    ["authentication", "drive", "Sign in to box again", true, false, "Google no longer accepts"],
    ["authentication", "ssh", "Authentication failed for box", true, false, "Check the username and SSH key."],
    ["authentication", null, "Authentication failed for box", true, false, "Check the username and SSH key."],
    ["password_store", "ftp", "box is unavailable", true, false, "Unlock your system password store, then reconnect."],
    ["password_store", "drive", "box is unavailable", false, false, "Plovik keeps the Google sign-in"],
    ["password_store", "webdav", "box is unavailable", true, false, "Unlock your system password store or start"],
    ["not_configured", "drive", "box is unavailable", false, false, "This build of Plovik was made without Google Drive access."],
    ["client_missing", "ssh", "OpenSSH is unavailable", false, false, "Install the OpenSSH client"],
    ["tls", "ftp", "Check the secure connection for box", true, false, "Check the server’s certificate, TLS mode and port."],
    ["unreachable", "ftp", "Couldn’t reach box", true, false, "Check the host, port, network and server’s passive data ports"],
    ["unreachable", "s3", "Couldn’t reach box", true, false, "Check the network, endpoint and HTTPS certificate"],
    ["unreachable", "webdav", "Couldn’t reach box", true, false, "Check your network, the WebDAV address"],
    ["unreachable", "drive", "Couldn’t reach box", false, false, "Check your internet connection"],
    ["unreachable", "ssh", "Couldn’t reach box", true, false, "Check your network or VPN"],
    ["ambiguous_access", "ftp", "Check folder access on box", false, true, "Check the folder path and your account’s permissions."],
    ["permission", "s3", "Access denied to box", true, false, "Check your credentials and bucket policy."],
    ["permission", "ssh", "You don’t have access to this folder on box", false, true, "Choose a folder your account can read"],
    ["missing_folder", "ssh", "Folder not found on box", true, true, "The folder may have moved or been removed."],
    ["address", "ftp", "Check the FTP connection for box", true, false, "Check the connection details and server response below."],
    ["address", "s3", "Check the S3 connection for box", true, false, "Check the bucket, endpoint and region."],
    ["address", "webdav", "Check the WebDAV connection for box", true, false, "Use the full WebDAV collection address"],
    ["address", "ssh", "Couldn’t find box", true, false, "Check the hostname or SSH alias."],
    ["host_key", "ssh", "Verify the identity of box", false, false, "The server’s SSH identity changed"],
    ["refused", "ssh", "box refused the connection", true, false, "Check that the SSH service is running"],
    ["sftp", "ssh", "File browsing is unavailable on box", false, false, "SSH file browsing requires the SFTP subsystem."],
  ] as const)("%s over %s: “%s”", (kind, service, title, edit, home, message) => {
    const advice = failureAdvice({ kind, service, message: "raw" }, "box", false, "folder");
    expect(advice).toMatchObject({ title, edit, home });
    expect(advice.message.startsWith(message)).toBe(true);
  });

  it("gives a row of a kind with one service to every service", () => {
    for (const service of SERVICES) {
      expect(failureAdvice({ kind: "missing_folder", service, message: "" }, "box", true, "folder").title).toBe("Folder not found on box");
      expect(failureAdvice({ kind: "host_key", service, message: "" }, "box", true, "folder").edit).toBe(false);
    }
  });

  it.each([
    { kind: "not_responding", connected: true, context: "folder", title: "Couldn’t open this folder on box", edit: false, home: true },
    { kind: "not_responding", connected: true, context: "search", title: "Search failed on box", edit: false, home: false },
    { kind: "not_responding", connected: false, context: "folder", title: "Couldn’t connect to box", edit: true, home: false },
    { kind: "other", connected: false, context: "search", title: "Couldn’t connect to box", edit: true, home: false },
  ] as const)("lets $kind fall to the last rows (connected: $connected, $context)", ({ kind, connected, context, title, edit, home }) => {
    expect(failureAdvice({ kind, service: "ssh", message: "" }, "box", connected, context)).toMatchObject({ title, edit, home });
  });

  it("names a search that cannot read files", () => {
    expect(failureAdvice({ kind: "permission", service: "webdav", message: "" }, "box", true, "search").title).toBe("Search can’t read files on box");
  });
});
