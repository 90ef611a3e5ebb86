import { describe, expect, it, vi } from "vitest";
import {
  addressKind,
  alreadySavedAs,
  findServer,
  isNewSshHost,
  parseFtpUrl,
  parseS3Url,
  parseSshAddress,
  pickerEntries,
  upsertSaved,
  validSshHost,
  validSshStartPath,
} from "../src/servers/addresses";
import { defaultServerName, serverColor, startFolder, type SavedServer } from "../src/servers/known";
import { savedServerLocation } from "../src/servers/typed";

describe("server addresses", () => {
  it.each([
    ["alice@files.example.org:2222/srv/data", { user: "alice", host: "files.example.org", port: "2222", startPath: "/srv/data" }],
    ["SSH://bob@host", { user: "bob", host: "host", port: "", startPath: "" }],
    ["[2001:db8::1]:2200", { user: "", host: "[2001:db8::1]", port: "2200", startPath: "" }],
    ["2001:db8::1", { user: "", host: "2001:db8::1", port: "", startPath: "" }],
    ["me@corp@jump:22", { user: "me@corp", host: "jump", port: "22", startPath: "" }],
  ])("reads the SSH address %s", (text, fields) => {
    expect(parseSshAddress(text)).toEqual(fields);
  });

  it.each([
    ["ftps://files.example.org/pub", { host: "files.example.org", port: 990, username: "", security: "implicit", root: "/pub" }],
    ["ftp://anna@ftp.example.org", { host: "ftp.example.org", port: 21, username: "anna", security: "plain", root: "/" }],
    ["ftp://ftp.example.org:21/", { host: "ftp.example.org", port: 21, username: "", security: "plain", root: "/" }],
    ["ftpes://x%20y:secret@Host.Example:2121/a%20b", { host: "Host.Example", port: 2121, username: "x y", security: "explicit", root: "/a b" }],
    ["ftp://ftp.example.org/a?x=1", { host: "", port: 21, username: "", security: "explicit", root: "" }],
    ["ftp://ftp.example.org/a%0Ab", { host: "", port: 21, username: "", security: "explicit", root: "" }],
    ["http://ftp.example.org/", { host: "", port: 21, username: "", security: "explicit", root: "" }],
  ])("reads the FTP URL %s and never the password", (text, form) => {
    expect(parseFtpUrl(text)).toEqual(form);
  });

  it.each([
    ["s3://photos/2024/june/", { bucket: "photos", prefix: "2024/june", endpoint: "", region: "us-east-1" }],
    ["https://photos.s3.eu-west-1.amazonaws.com/trip/", { bucket: "photos", prefix: "trip", endpoint: "", region: "eu-west-1" }],
    ["https://photos.s3.amazonaws.com/", { bucket: "photos", prefix: "", endpoint: "", region: "us-east-1" }],
    ["https://s3.us-west-2.amazonaws.com/photos/a/b", { bucket: "photos", prefix: "a/b", endpoint: "", region: "us-west-2" }],
    [
      "https://s3.us-west-004.backblazeb2.com/backups/db",
      { bucket: "backups", prefix: "db", endpoint: "https://s3.us-west-004.backblazeb2.com", region: "us-west-004" },
    ],
    [
      "https://acct.r2.cloudflarestorage.com/media",
      { bucket: "media", prefix: "", endpoint: "https://acct.r2.cloudflarestorage.com", region: "auto" },
    ],
    ["http://127.0.0.1:9000/bucket/x", { bucket: "bucket", prefix: "x", endpoint: "http://127.0.0.1:9000", region: "us-east-1" }],
    ["https://key:secret@s3.amazonaws.com/b", { bucket: "", prefix: "", endpoint: "", region: "us-east-1" }],
    ["ftp://host/b", { bucket: "", prefix: "", endpoint: "", region: "us-east-1" }],
  ])("reads the S3 URL %s", (text, form) => {
    expect(parseS3Url(text)).toEqual(form);
  });

  it.each([
    ["\\\\nas\\share", "smb"],
    ["//nas/share", "smb"],
    ["///root", null],
    ["ftpes://host", "ftp"],
    ["davs://cloud.example.org/remote.php", "webdav"],
    ["WebDAV://cloud", "webdav"],
    ["https://cloud.example.org/dav", "webdav"],
    ["https://user@DRIVE.google.com:443/drive/my-drive", "gdrive"],
    ["https://bucket.s3.amazonaws.com/", "s3"],
    ["https://nyc3.digitaloceanspaces.com/x", "s3"],
    ["https://notamazonaws.com/", "webdav"],
    ["gopher://host", null],
    ["host.example.org", null],
  ])("takes %s for a %s address", (text, kind) => {
    expect(addressKind(text)).toBe(kind);
  });

  it.each([
    ["host", true],
    ["user@host:22", true],
    ["-oProxyCommand=x", false],
    [" host", false],
    ["ho st", false],
    ["host/path", false],
    ["ho\u0007st", false],
    ["", false],
  ])("judges %j as an SSH host: %s", (text, valid) => {
    expect(validSshHost(text)).toBe(valid);
  });

  it.each([
    ["", true],
    ["~", true],
    ["~/src", true],
    ["/srv", true],
    ["srv", false],
    ["/a\nb", false],
  ])("judges %j as a start path: %s", (text, valid) => {
    expect(validSshStartPath(text)).toBe(valid);
  });

  it("knows a saved name or target in any case, and addresses of other kinds, as no new SSH host", () => {
    const saved: SavedServer[] = [{ kind: "ssh", target: "build.example.org", name: "Build Box" }];
    expect(isNewSshHost("build box", saved)).toBe(false);
    expect(isNewSshHost(" BUILD.example.org ", saved)).toBe(false);
    expect(isNewSshHost("ftp://host", saved)).toBe(false);
    expect(isNewSshHost("//nas/share", saved)).toBe(false);
    expect(isNewSshHost("ssh://other@build2/srv", saved)).toBe(true);
    expect(isNewSshHost("-evil", saved)).toBe(false);
  });

  it("finds a server by target or name, else offers the first", () => {
    const entries = [
      { target: "a.example", name: "Alpha" },
      { target: "b.example", name: "Beta" },
    ];
    expect(findServer("BETA", entries)).toBe(entries[1]);
    expect(findServer("b.example", entries)).toBe(entries[1]);
    expect(findServer("zz", entries)).toBe(entries[0]);
    expect(findServer("  ", entries)).toBeNull();
  });
});

describe("known servers", () => {
  it.each([
    ["prod-db", "red"],
    ["qa", "orange"],
    ["web.staging.example", "orange"],
    ["Dev Box", "green"],
    ["production_2", "red"],
    ["preproduction", "indigo"],
  ])("colours %s %s", (name, color) => {
    expect(serverColor(name)).toBe(color);
  });

  it("colours other names by a hash over their characters", () => {
    const palette = ["blue", "violet", "cyan", "green", "pink", "indigo", "grape", "teal"];
    const hash = (name: string) => [...name].reduce((h, c) => (Math.imul(h, 31) + c.charCodeAt(0)) >>> 0, 7);
    for (const name of ["files.example.org", "Ärger", "a😀b", "x"]) expect(serverColor(name)).toBe(palette[hash(name) % 8]);
    // Fixed points so that a change of the hash is seen: 7*31+120 = 337, 337 % 8 = 1.
    expect(serverColor("x")).toBe("violet");
  });

  it.each([
    ["host.example", undefined, "ssh://host.example/~", "host.example"],
    ["host.example", "/srv/www", "ssh://host.example/srv/www", "host.example"],
    ["gdrive:me@example.org", "", "gdrive://me@example.org/My Drive", "me@example.org"],
    ["ftp:abc", "", "ftp://abc", "FTP / FTPS"],
    ["s3:abc", "logs", "s3://abc/logs", "S3"],
    ["webdav:abc", undefined, "webdav://abc", "WebDAV"],
  ])("opens %s (start %s) at %s with the name %s", (target, start, folder, name) => {
    expect(startFolder(target, start)).toBe(folder);
    expect(defaultServerName(target)).toBe(name);
  });
});

describe("picker entries and saved servers", () => {
  const hosts = [
    { alias: "web", host: "web.example.org", user: "deploy", port: 2222 },
    { alias: "db", host: "db.example.org", user: "admin", port: 22 },
  ];

  it("lists recent, saved and configured servers once each, the first group winning", () => {
    const servers = {
      saved: [
        { kind: "ftp", target: "ftp:1", name: "Mirror", startPath: "", color: "lime" },
        { kind: "ssh", target: "db", name: "prod-db" },
      ],
      recent: [{ target: "db", path: "ssh://db/var/lib" }],
    };
    const entries = pickerEntries(servers, hosts, "last");
    expect(entries.map((entry) => [entry.target, entry.group])).toEqual([
      ["db", "Recent connections"],
      ["ftp:1", "Saved servers"],
      ["web", "SSH config"],
    ]);
    expect(entries[0]).toMatchObject({ name: "prod-db", detail: "SSH · admin@db.example.org", path: "ssh://db/var/lib", color: "red" });
    expect(entries[1]).toMatchObject({ name: "Mirror", detail: "FTP / FTPS · Saved connection", path: "ftp://1", color: "lime" });
    expect(entries[2]).toMatchObject({ name: "web", detail: "SSH · deploy@web.example.org:2222", path: "ssh://web/~" });
    expect(pickerEntries(servers, hosts, "start")[0].path).toBe("ssh://db/~");
  });

  it("saves a record in place of its previous target, or at the end", () => {
    const servers = {
      saved: [
        { kind: "ssh", target: "a", name: "A" },
        { kind: "ssh", target: "b", name: "B" },
        { kind: "ssh", target: "c", name: "C" },
      ],
      recent: [],
    };
    const renamed = upsertSaved(servers, { kind: "ssh", target: "b2", name: "B" }, "b");
    expect(renamed.saved.map((entry) => (entry as SavedServer).target)).toEqual(["a", "b2", "c"]);
    const moved = upsertSaved(servers, { kind: "ssh", target: "a", name: "A" }, "c");
    expect(moved.saved.map((entry) => (entry as SavedServer).target)).toEqual(["b", "a"]);
    const added = upsertSaved(servers, { kind: "s3", target: "s3:9", name: "S3" });
    expect(added.saved.map((entry) => (entry as SavedServer).target)).toEqual(["a", "b", "c", "s3:9"]);
  });
});

describe("typed addresses of saved servers", () => {
  const FTP_ID = "a".repeat(64);
  const DAV_ID = "b".repeat(64);
  const saved: SavedServer[] = [
    { kind: "ftp", target: `ftp:${FTP_ID}`, name: "vsftpd" },
    { kind: "webdav", target: `webdav:${DAV_ID}`, name: "dav" },
  ];
  const ftp = { host: "127.0.0.1", port: 2121, username: "user", security: "explicit", root: "/" };
  const webdav = { endpoint: "http://127.0.0.1:8080/dav/", username: "dav-user" };
  const FTP = { kind: "ftp", protocols: ["plain", "explicit"], host: "127.0.0.1", port: 2121, username: "", path: "/" };
  const DAV = { kind: "webdav", protocols: ["http:", "https:"], host: "127.0.0.1", port: 8080, username: "", path: "/dav/" };
  /** The details commands, with the back end's reading of the typed text given by the case. */
  const reading = (address: unknown) => ({ read: async () => address, ftp: async () => ftp, webdav: async () => webdav });

  it.each([
    [{ ...FTP, username: "user" }, `ftp://${FTP_ID}/`],
    [{ ...FTP, path: "/pub/x y" }, `ftp://${FTP_ID}/pub/x y`],
    [{ ...FTP, protocols: ["explicit"] }, `ftp://${FTP_ID}/`],
    [DAV, `webdav://${DAV_ID}/`],
    [{ ...DAV, path: "/dav" }, `webdav://${DAV_ID}/`],
    [{ ...DAV, username: "dav-user", path: "/dav/docs/aä" }, `webdav://${DAV_ID}/docs/aä`],
  ])("opens %o as the saved server", async (address, location) => {
    expect(await savedServerLocation("typed", saved, reading(address))).toBe(location);
  });

  it.each([
    { ...FTP, username: "other" }, // another user
    { ...FTP, port: 21 }, // another port
    { ...FTP, protocols: ["implicit"] }, // implicit TLS is another server
    { ...DAV, path: "/other/" }, // outside the collection
    { ...DAV, protocols: ["https:"] }, // https where the server is http
    { ...DAV, host: "127.0.0.2" },
    null, // no server address: the back end answers the text itself
    { ...FTP, port: "2121" }, // a reading of the wrong shape
    { ...FTP, path: "pub" },
    { ...DAV, kind: "s3" },
  ])("leaves %o to the back end", async (address) => {
    expect(await savedServerLocation("typed", saved, reading(address))).toBeNull();
  });

  it("reads nothing when no FTP or WebDAV server is saved", async () => {
    const read = vi.fn(async () => FTP);
    const ssh: SavedServer[] = [{ kind: "ssh", target: "u@box", name: "Box" }];
    expect(await savedServerLocation("ftp://127.0.0.1:2121/", ssh, { ...reading(FTP), read })).toBeNull();
    expect(read).not.toHaveBeenCalled();
  });

  it("passes over a saved server whose details cannot be read", async () => {
    const other = { kind: "ftp" as const, target: `ftp:${"c".repeat(64)}`, name: "gone" };
    const details = {
      ...reading(FTP),
      ftp: async (target: string) => (target === other.target ? Promise.reject(new Error("locked")) : ftp),
    };
    expect(await savedServerLocation("ftp://127.0.0.1:2121/", [other, ...saved], details)).toBe(`ftp://${FTP_ID}/`);
  });
});

describe("a connection saved again", () => {
  const id = "9".repeat(64);
  const servers = { saved: [{ kind: "s3", target: `s3:${id}`, name: "Photos" }, { kind: "ssh", target: "u@box", name: "Box" }], recent: [] };

  it("names the saved server a new form's record would overwrite", () => {
    const record: SavedServer = { kind: "s3", target: `s3:${id}`, name: "Holiday" };
    expect(alreadySavedAs(servers, record)?.name).toBe("Photos");
    // Editing the server itself, or another target, overwrites nothing.
    expect(alreadySavedAs(servers, record, `s3:${id}`)).toBeNull();
    expect(alreadySavedAs(servers, { ...record, target: `s3:${"8".repeat(64)}` })).toBeNull();
    // An edit whose details became those of the other server would overwrite it.
    expect(alreadySavedAs(servers, record, `s3:${"7".repeat(64)}`)?.name).toBe("Photos");
  });
});
