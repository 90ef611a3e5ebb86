import { describe, expect, it } from "vitest";
import type { Failure } from "../src/bridge/types";
import { formAdvice } from "../src/connect/parts";
import { failureAdvice } from "../src/views/failureAdvice";
import {
  b2Endpoint,
  checkFtp,
  checkS3,
  FTP_INVALID,
  ftpPortAfter,
  isPastedSshAddress,
  networkAddress,
  NETWORK_TEXTS,
  r2Endpoint,
  S3_TEXTS,
  s3ProviderOf,
  sshProblems,
  sshTarget,
  sshValues,
  webdavAddress,
  WEBDAV_TEXTS,
  type FtpFields,
  type S3Fields,
} from "../src/servers/forms";
import { startPage } from "../src/servers/start";

const FTP: FtpFields = { host: "ftp.example.com", port: "21", username: "anonymous", password: "", security: "explicit", root: "" };

describe("FTP form", () => {
  it.each([
    ["a plain host", {}, true],
    ["a host with a space", { host: "ftp example" }, false],
    ["a host with a slash", { host: "ftp.example.com/x" }, false],
    ["a host with a user", { host: "me@ftp.example.com" }, false],
    ["no host", { host: "  " }, false],
    ["port 0", { port: "0" }, false],
    ["port 65536", { port: "65536" }, false],
    ["port with letters", { port: "21a" }, false],
    ["port 65535", { port: "65535" }, true],
    ["no username", { username: "" }, false],
    ["a control character in the password", { password: "pa\nss" }, false],
    ["a relative server folder", { root: "pub" }, false],
    ["an absolute server folder", { root: "/pub/files" }, true],
    ["a backslash in the server folder", { root: "/pub\\files" }, false],
  ])("%s", (_name, change, valid) => {
    const checked = checkFtp({ ...FTP, ...change });
    expect(checked.ok).toBe(valid);
    if (!checked.ok) expect(checked.message).toBe(FTP_INVALID);
  });

  it.each([
    ["21", "explicit", "implicit", "990"],
    ["2121", "explicit", "implicit", "2121"],
    ["990", "implicit", "plain", "21"],
    ["21", "explicit", "plain", "21"],
  ] as const)("port %s going from %s to %s becomes %s", (port, from, to, expected) => {
    expect(ftpPortAfter(port, from, to)).toBe(expected);
  });
});

describe("WebDAV address", () => {
  it.each([
    ["webdav", "https://dav.example.com/files/", "", { ok: true, value: "https://dav.example.com/files/" }],
    ["webdav", "davs://dav.example.com/x", "", { ok: true, value: "https://dav.example.com/x" }],
    ["webdav", "WebDAV://dav.example.com/x", "", { ok: true, value: "http://dav.example.com/x" }],
    ["nextcloud", "https://cloud.example.com", "anna", { ok: true, value: "https://cloud.example.com/remote.php/dav/files/anna/" }],
    ["nextcloud", "https://cloud.example.com/nc/", "a b", { ok: true, value: "https://cloud.example.com/nc/remote.php/dav/files/a%20b/" }],
    ["nextcloud", "https://cloud.example.com/remote.php/dav/files/anna/docs", "anna", { ok: true, value: "https://cloud.example.com/remote.php/dav/files/anna/docs" }],
    ["nextcloud", "https://cloud.example.com/remote.php", "anna", { ok: false, message: WEBDAV_TEXTS.remote }],
    ["nextcloud", "https://cloud.example.com/remote.php/", "anna", { ok: false, message: WEBDAV_TEXTS.remote }],
    ["owncloud", "https://cloud.example.com/oc", "", { ok: true, value: "https://cloud.example.com/oc/remote.php/webdav/" }],
    ["nextcloud", "https://cloud.example.com", "", { ok: false, message: WEBDAV_TEXTS.nextcloudUser }],
    ["nextcloud", "https://cloud.example.com", "..", { ok: false, message: WEBDAV_TEXTS.nextcloudUser }],
    ["webdav", "https://dav.example.com", "a:b", { ok: false, message: WEBDAV_TEXTS.controls }],
    ["webdav", "not an address", "", { ok: false, message: WEBDAV_TEXTS.notUrl }],
    ["webdav", "https://me:pw@dav.example.com/", "", { ok: false, message: WEBDAV_TEXTS.parts }],
    ["webdav", "https://dav.example.com/?x=1", "", { ok: false, message: WEBDAV_TEXTS.parts }],
    ["webdav", "ftp://dav.example.com/", "", { ok: false, message: WEBDAV_TEXTS.parts }],
  ] as const)("%s %s with user %j", (provider, address, username, expected) => {
    expect(webdavAddress(provider, address, username)).toEqual(expected);
  });
});

const S3: S3Fields = {
  provider: "amazon", accountId: "", bucket: "my-bucket", region: "us-east-1", endpoint: "", prefix: "",
  accessKey: "AKIDEXAMPLE", secret: "secret", temporary: false, token: "",
};

describe("S3 form", () => {
  it.each([
    ["a plain bucket", {}, null],
    ["a bucket with two dots in a row", { bucket: "a..b" }, S3_TEXTS.invalid],
    ["a bucket of two characters", { bucket: "ab" }, S3_TEXTS.invalid],
    ["a bucket of three characters", { bucket: "abc" }, null],
    ["a bucket in capitals", { bucket: "My-Bucket" }, S3_TEXTS.invalid],
    ["a bucket ending with a dash", { bucket: "bucket-" }, S3_TEXTS.invalid],
    ["no secret", { secret: "" }, S3_TEXTS.invalid],
    ["an access key with a slash", { accessKey: "AK/ID" }, S3_TEXTS.invalid],
    ["temporary credentials without a token", { temporary: true }, S3_TEXTS.invalid],
    ["temporary credentials with a token", { temporary: true, token: "t" }, null],
    ["an R2 account ID of 31 digits", { provider: "r2", accountId: "1".repeat(31) }, S3_TEXTS.account],
    ["an R2 account ID of 32 digits", { provider: "r2", accountId: "A".repeat(32) }, null],
    ["a B2 region without a dash", { provider: "b2", region: "uswest004" }, S3_TEXTS.region],
    ["a MinIO server without an endpoint", { provider: "minio" }, S3_TEXTS.endpointMissing],
    ["an endpoint with credentials", { provider: "custom", endpoint: "https://k:s@s3.example.com" }, S3_TEXTS.endpoint],
    ["an endpoint with a query", { provider: "custom", endpoint: "https://s3.example.com/?a" }, S3_TEXTS.endpoint],
    ["a plain HTTP endpoint", { provider: "minio", endpoint: "http://127.0.0.1:9000" }, null],
  ] as const)("%s", (_name, change, message) => {
    const checked = checkS3({ ...S3, ...change }, true, false);
    expect(checked.ok ? null : checked.message).toBe(message);
  });

  it("builds the R2 and B2 endpoints and reads the provider back", () => {
    const id = "0123456789ABCDEF0123456789abcdef";
    expect(r2Endpoint(id)).toBe("https://0123456789abcdef0123456789abcdef.r2.cloudflarestorage.com");
    expect(b2Endpoint("us-west-004")).toBe("https://s3.us-west-004.backblazeb2.com");
    expect(b2Endpoint("US-west")).toBeNull();
    const r2 = checkS3({ ...S3, provider: "r2", accountId: id, region: "" }, true, false);
    expect(r2).toMatchObject({ ok: true, value: { endpoint: r2Endpoint(id), region: "auto" } });
    expect(s3ProviderOf(r2Endpoint(id)!)).toEqual({ provider: "r2", accountId: id.toLowerCase() });
    expect(s3ProviderOf("https://s3.us-west-004.backblazeb2.com").provider).toBe("b2");
    expect(s3ProviderOf("").provider).toBe("amazon");
    expect(s3ProviderOf("http://127.0.0.1:9000").provider).toBe("custom");
  });

  it("keeps a saved secret and token when the fields are left blank", () => {
    expect(checkS3({ ...S3, secret: "", temporary: true }, false, true).ok).toBe(true);
    expect(checkS3({ ...S3, secret: "", temporary: true }, false, false).ok).toBe(false);
  });
});

describe("SSH form", () => {
  it.each([
    ["ssh://anna@build.example.com:2222/srv/www", { host: "build.example.com", user: "anna", port: "2222", startPath: "/srv/www" }, "anna@build.example.com:2222"],
    ["anna@[::1]:2200", { host: "[::1]", user: "anna", port: "2200", startPath: "" }, "anna@[::1]:2200"],
    ["prod", { host: "prod", user: "", port: "", startPath: "" }, "prod"],
  ])("reads %s", (text, values, target) => {
    const read = sshValues({ host: text, user: "", port: "", startPath: "" });
    expect(read).toEqual(values);
    expect(sshTarget(read)).toBe(target);
  });

  it.each([
    ["ssh://anna@host", true],
    ["anna@host", true],
    ["host:2222", true],
    ["[fe80::1]:22", true],
    ["host", false],
    ["fe80::1", false],
    ["https://host", false],
  ])("a paste of %s fills the fields: %s", (text, spread) => {
    expect(isPastedSshAddress(text)).toBe(spread);
  });

  it.each([
    [{ host: "build" }, {}],
    [{ host: "" }, { host: "Enter a host or SSH alias without spaces." }],
    [{ host: "my host" }, { host: "Enter a host or SSH alias without spaces." }],
    [{ host: "https://host" }, { host: "Enter a host or SSH alias without spaces." }],
    [{ host: "build", user: "a@b" }, { host: "Enter a host or SSH alias without spaces." }],
    [{ host: "build", port: "70000" }, { port: "Use a port from 1 to 65535." }],
    [{ host: "build", startPath: "srv" }, { startPath: "Use an absolute path, ~, or ~/folder." }],
    [{ host: "build", startPath: "~/srv" }, {}],
  ])("checks %j", (change, problems) => {
    expect(sshProblems({ user: "", port: "", startPath: "", ...change })).toEqual(problems);
  });
});

describe("start page", () => {
  const servers = { saved: [{ kind: "ssh", target: "anna@build", name: "Build box" }], recent: [] };

  it("offers Connect directly for a new host and not for a saved name in any case", () => {
    const fresh = startPage("deploy@web1", servers, [], "start");
    expect(fresh.direct).toEqual({ label: "Connect directly to deploy@web1", line: "SSH / SFTP", location: "ssh://deploy@web1/~" });
    expect(startPage("build BOX", servers, [], "start").direct).toBeNull();
    expect(startPage("build box", servers, [], "start").preferred?.target).toBe("anna@build");
    expect(startPage("https://dav.example.com", servers, [], "start").direct).toBeNull();
  });

  it("names the ssh configuration's host of a typed alias", () => {
    const page = startPage("web", { saved: [], recent: [] }, [{ alias: "web", host: "10.0.0.5", user: "deploy", port: 2200 }], "start");
    expect(page.direct?.line).toBe("SSH / SFTP · SSH config host · deploy@10.0.0.5:2200");
  });

  it("says why nothing is listed", () => {
    expect(startPage("", { saved: [], recent: [] }, [], "start").emptyText).toBe("No servers yet.");
    expect(startPage("zzz zzz", servers, [], "start").emptyText).toBe("No saved or recent server matches.");
  });
});

describe("network folder address", () => {
  it.each([
    ["smb://srv/share/sub", { ok: true, value: "\\\\srv\\share\\sub" }],
    ["smb://srv/my%20share/", { ok: true, value: "\\\\srv\\my share\\" }],
    ["//srv/share", { ok: true, value: "\\\\srv\\share" }],
    ["\\\\srv\\share", { ok: true, value: "\\\\srv\\share" }],
    ["\\\\srv", { ok: false, message: NETWORK_TEXTS.invalid }],
    ["\\\\srv\\", { ok: false, message: NETWORK_TEXTS.invalid }],
    ["\\\\srv\\share\\..\\x", { ok: false, message: NETWORK_TEXTS.invalid }],
    ["\\\\srv\\sha*re", { ok: false, message: NETWORK_TEXTS.invalid }],
    ["smb://srv:445/share", { ok: false, message: NETWORK_TEXTS.smbParts }],
    ["smb://me@srv/share", { ok: false, message: NETWORK_TEXTS.smbParts }],
    ["smb://srv/a%2Fb", { ok: false, message: NETWORK_TEXTS.separator }],
    ["srv/share", { ok: false, message: NETWORK_TEXTS.invalid }],
  ])("%s", (text, expected) => {
    expect(networkAddress(text)).toEqual(expected);
  });
});

describe("a failure's advice inside the server's own form", () => {
  const advice = (kind: string, service: string) =>
    formAdvice(failureAdvice({ kind, service, message: "denied" } as Failure, "vsftpd", false, "folder").message);
  it.each([
    ["ftp", "Update the password. Check the username and the server’s TLS mode."],
    ["s3", "Update the secret access key or session token. Check the access key ID, bucket region and your system clock."],
    ["webdav", "Enter your username and password again. For Nextcloud or ownCloud, use an app password. Unlock your system password store if needed."],
    ["drive", "Google no longer accepts the saved sign-in: it expired, or access was removed from the Google account. Choose Sign In Again."],
  ])("never sends the user to Edit Server from it: %s", (service, shown) => {
    expect(advice("authentication", service)).toBe(shown);
  });
});
