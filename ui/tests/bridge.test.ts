import { afterEach, describe, expect, it, vi } from "vitest";
import { COMMAND_NAMES } from "../src/bridge/commandNames";
import v8 from "node:v8";
import vm from "node:vm";
import { hasName, ListingRow, plainEntry } from "../src/bridge/compactListing";
import * as commands from "../src/bridge/commands";
import { failureOf, IpcError, invoke } from "../src/bridge/ipc";
import { LISTING_STALLED, ListingCollector, listingSource, listingStep, readListingMessage } from "../src/bridge/listing";
import { archiveUri, dragUris, parseLocation, sameLocation, serverHome, splitName } from "../src/bridge/location";
import { operationId } from "../src/bridge/operationIds";
import { cancellable } from "../src/bridge/operations";
import { interfaceLocale, platformOf } from "../src/bridge/platform";
import { ThumbnailQueue } from "../src/bridge/thumbnails";
import type { ListingReply, ListingUpdate } from "../src/bridge/types";
import { listingBytes, listingMessage } from "./listingBytes";
import { ipc, settle } from "./ipc";
import { entry, tab } from "./records";
import { Order } from "../src/selection/controller";

const camel = (name: string) => name.replace(/_([a-z0-9])/g, (_, letter: string) => letter.toUpperCase());

describe("command functions", () => {
  it("exist for every command name, and the names are unique", () => {
    expect(new Set(COMMAND_NAMES).size).toBe(COMMAND_NAMES.length);
    const exported = commands as unknown as Record<string, unknown>;
    const missing = COMMAND_NAMES.filter((name) => typeof exported[camel(name)] !== "function");
    expect(missing).toEqual([]);
  });

  it("send camelCase keys and defaults, and no object for commands without arguments", async () => {
    ipc.on("move_tab", () => []).on("refresh_all", () => ({})).on("switch_workspace", () => ({}));
    await commands.moveTab("left", "tab-1");
    await commands.refreshAll();
    await commands.switchWorkspace("w1");
    expect(ipc.calls).toEqual([
      { command: "move_tab", args: { paneId: "left", tabId: "tab-1", index: null, held: {} } },
      { command: "refresh_all", args: undefined },
      { command: "switch_workspace", args: { id: "w1", reset: false, terminals: null } },
    ]);
  });
});

describe("failures", () => {
  it.each([
    ["a failure record", { kind: "authentication", service: "ftp", message: "Login refused" }, { kind: "authentication", service: "ftp", message: "Login refused" }],
    ["a plain message with Error:", "Error: disk full", { kind: "other", service: null, message: "disk full" }],
    ["an Error object", new Error("boom"), { kind: "other", service: null, message: "boom" }],
    ["a TypeError keeps its name", new TypeError("bad"), { kind: "other", service: null, message: "TypeError: bad" }],
    ["a record of a kind the interface does not know", { kind: "gone", service: "nfs", message: "Lost" }, { kind: "other", service: null, message: "Lost" }],
    ["a device that does not respond", { kind: "not_responding", service: null, message: "Portable device did not respond." }, { kind: "not_responding", service: null, message: "Portable device did not respond." }],
  ])("%s", (_, error, failure) => {
    expect(failureOf(error)).toEqual(failure);
  });

  it("turns a rejected failure record into an IpcError whose text is only the message", async () => {
    const record = { kind: "authentication", service: "ftp", message: "Login refused" };
    ipc.on("ftp_test", () => {
      throw record;
    });
    const error = (await invoke("ftp_test").catch((caught: unknown) => caught)) as IpcError;
    expect(error).toBeInstanceOf(IpcError);
    expect(error.name).toBe("IpcError");
    expect(String(error)).toBe("Login refused");
    expect(error.failure).toBe(record);
  });

  it("passes a plain string rejection through unchanged", async () => {
    ipc.on("jump_clear", () => {
      throw "Error: no jumps";
    });
    await expect(invoke("jump_clear")).rejects.toBe("Error: no jumps");
  });
});

describe("answers of the wrong shape", () => {
  it.each([
    [[], "Expected a JSON object from the backend"],
    [null, "Expected a JSON object from the backend"],
    [{ bindings: [] }, "Expected shortcut arrays from the backend"],
    [{ bindings: { copy: "Mod+c" } }, "Expected shortcut arrays from the backend"],
    [{ vim: { copy: [1] } }, "Expected shortcut arrays from the backend"],
  ])("keymaps %j fail", async (keymaps, message) => {
    ipc.on("save_keymaps", () => keymaps);
    await expect(commands.saveKeymaps({})).rejects.toThrow(message);
  });

  it("preview bytes must be binary", async () => {
    ipc.on("preview_bytes", () => "text");
    await expect(commands.previewBytes("local:///a.pdf", "preview-1")).rejects.toThrow(
      "Expected binary preview data from the backend",
    );
    expect(ipc.calls[0].args).toEqual({ path: "local:///a.pdf", page: null, opId: "preview-1" });
  });
});

describe("location helpers", () => {
  it.each([
    ["local:///home/u", { kind: "local", path: "/home/u", target: null }],
    ["/home/u", { kind: "local", path: "/home/u", target: null }],
    ["zip:///a.zip::/x", { kind: "archive", path: "/a.zip::/x", target: null }],
    ["recycle-bin:///", { kind: "virtual", path: "recycle-bin:///", target: null }],
    ["ssh://nas/srv/docs", { kind: "server", path: "/srv/docs", target: "nas" }],
    ["ftp://abc", { kind: "server", path: "/", target: "ftp:abc" }],
    ["s3:///bucket", { kind: "unknown", path: "s3:///bucket", target: null }],
    ["mailto://x", { kind: "unknown", path: "mailto://x", target: null }],
  ])("parses %s", (location, parsed) => {
    expect(parseLocation(location)).toEqual(parsed);
  });

  it.each([
    ["local:///home/u/docs/", { host: null, name: "docs", parent: "/home/u" }],
    ["local:///etc", { host: null, name: "etc", parent: "/" }],
    ["local:///", { host: null, name: "/", parent: "" }],
    ["local://C:\\Users\\me", { host: null, name: "me", parent: "C:\\Users" }],
    ["local://C:\\Users", { host: null, name: "Users", parent: "C:\\" }],
    ["local://C:\\", { host: null, name: "C:\\", parent: "" }],
    ["local://\\\\server\\share", { host: null, name: "\\\\server\\share", parent: "" }],
    ["ssh://nas/srv/docs", { host: "nas", name: "docs", parent: "/srv" }],
  ])("splits %s", (location, split) => {
    expect(splitName(location)).toEqual(split);
  });

  it.each([
    ["ssh://nas/srv/docs", "ssh://nas"],
    ["ssh://ann@nas:2222", "ssh://ann@nas:2222"],
    ["ftp://abc/x/y", "ftp://abc"],
    ["local:///home/u", null],
    ["zip:///a.zip::/x", null],
  ])("gives the server's start location of %s", (location, home) => {
    expect(serverHome(location)).toBe(home);
  });

  it("compares drive locations without case and others exactly", () => {
    expect(sameLocation("local://C:\\A", "local://c:\\a")).toBe(true);
    expect(sameLocation("local:///home/A", "local:///home/a")).toBe(false);
  });

  it("builds archive and drag locations", () => {
    expect(archiveUri(entry("x.ZIP", "local:///d"))).toBe("zip:///d/x.ZIP::/");
    expect(archiveUri(entry("x.tar", "local:///d"))).toBeNull();
    // Only paths of this computer become URIs; the drive and share forms of other systems are no paths here.
    expect(dragUris(["local:///home/u/a b.txt", "ssh://nas/x", "local://C:\\a\\b", "local://\\\\host\\share\\x"])).toBe(
      "file:///home/u/a%20b.txt",
    );
  });
});

describe("platform and locale", () => {
  it.each([
    ["Linux x86_64", "linux"],
    ["Win32", "windows"],
    ["MacIntel", "macos"],
    ["iPad", "macos"],
    ["", "linux"],
  ])("%s is %s", (text, expected) => {
    expect(platformOf(text)).toBe(expected);
  });

  it("drops the POSIX variant so names collate and numbers group as people expect", () => {
    const chosen = interfaceLocale("en-US-u-va-posix");
    expect(chosen).toBe("en-US");
    const names = ["a10", "File2", "_x", "a2", "A1", "Zeta"];
    const collator = new Intl.Collator(chosen, { numeric: true, sensitivity: "base" });
    expect(names.sort(collator.compare)).toEqual(["_x", "A1", "a2", "a10", "File2", "Zeta"]);
    expect(new Intl.NumberFormat(chosen).format(1234567)).toBe("1,234,567");
  });

  it("makes operation ids of prefix, base-36 time and a counter", () => {
    const first = operationId("connection", 36 ** 3);
    const second = operationId("connection", 36 ** 3);
    expect(first).toMatch(/^connection-1000-\d+$/);
    expect(Number(second.split("-")[2])).toBe(Number(first.split("-")[2]) + 1);
  });

  it("cancels the operation when the signal aborts during the call", async () => {
    const controller = new AbortController();
    ipc.on("cancel_operation", () => null);
    let release: () => void = () => undefined;
    const running = cancellable("usage", controller.signal, (opId) => new Promise<string>((resolve) => (release = () => resolve(opId))));
    controller.abort();
    release();
    const opId = await running;
    expect(ipc.callsOf("cancel_operation").map((call) => call.args)).toEqual([{ opId }]);
    await expect(cancellable("usage", controller.signal, async () => 1)).rejects.toThrow();
  });
});

describe("listing stream", () => {
  it("tells a compact row's name without making it, as its name does, and finds rows by name alike", () => {
    const names = ["", "a", "ab", "b", "résumé", "resume", "日本語.md", "😀x", "bad\ufffdname"];
    const rows = listingMessage({ revision: 1, entries: names.map((name) => entry(name, "local:///d")), complete: true, error: null }).entries.rows();
    const asked = [...names, "ré", "sumé", "😀", "x", "A"];
    for (const row of rows) expect(asked.filter((name) => hasName(row, name))).toEqual([row.name]);
    const plain = names.map((name) => entry(name, "local:///d"));
    for (const name of asked) expect(Order.of(rows).position(name)).toBe(Order.of(plain).position(name));
  });

  function listing(reply: ListingReply | (() => Promise<ListingReply>)) {
    ipc.on("change_dir", () => (typeof reply === "function" ? reply() : reply));
  }
  const send = (message: ListingUpdate) => ipc.channels[ipc.channels.length - 1].onmessage(listingBytes(message));

  it("ignores a first message without a tab and messages that are not newer", async () => {
    let answer: (reply: ListingReply) => void = () => undefined;
    listing(() => new Promise((resolve) => (answer = resolve)));
    const running = commands.changeDir("left", "tab-1", "local:///d");
    await settle();
    send({ revision: 1, entries: [entry("lost", "local:///d")], complete: false, error: null });
    send({ tab: tab("tab-1", 5, "local:///d"), revision: 5, entries: [entry("a", "local:///d")], complete: false, error: null });
    send({ revision: 5, entries: [entry("stale", "local:///d")], complete: false, error: null });
    send({ revision: 6, entries: [entry("b", "local:///d"), { ...entry("a", "local:///d"), size: 9 }], rows: [1, 0], complete: true, error: null });
    answer({ tab: tab("tab-1", 6, "local:///d"), updates: 4, streamed: true });
    const finished = await running;
    expect(finished.files.map((file) => [file.name, file.size])).toEqual([["a", 9], ["b", 1]]);
    expect(ipc.calls[0].args).toMatchObject({ paneId: "left", tabId: "tab-1", newPath: "local:///d" });
  });

  it("reads a listing into rows of its own, keeping none of the bytes it came in once it has ended", async () => {
    listing({ tab: tab("tab-1", 2, "local:///d"), updates: 2, streamed: true });
    const running = commands.changeDir("left", "tab-1", "local:///d");
    await settle();
    const updates: ListingUpdate[] = [
      { tab: tab("tab-1", 1, "local:///d"), revision: 1, entries: [entry("a", "local:///d"), entry("b", "local:///e")], complete: false, error: null },
      { revision: 2, entries: [{ ...entry("a", "local:///d"), size: 9 }, { ...entry("c", "local:///d"), incomplete_upload: true }], rows: [0, 2], complete: true, error: null },
    ];
    const sent = updates.map(listingBytes);
    for (const bytes of sent) ipc.channels[ipc.channels.length - 1].onmessage(bytes);
    const finished = await running;
    const rows = finished.files.map(plainEntry);
    expect(rows.map((row) => [row.path, row.size])).toEqual([["local:///d/a", 9], ["local:///e/b", 1], ["local:///d/c", 1]]);
    // The mark of a file an upload left part-way is the row's own, beside its name.
    expect(rows.map((row) => [row.name, row.incomplete_upload ?? false])).toEqual([["a", false], ["b", false], ["c", true]]);
    // The bytes handed on are made anew: the page holds none of those that came.
    const source = listingSource(finished.files)!;
    const again = [0, 1].map((index) => source.bytes(index));
    expect(again.some((bytes) => sent.includes(bytes))).toBe(false);
    const reader = new ListingCollector();
    for (const bytes of again) reader.take(readListingMessage(bytes));
    expect(reader.snapshot()!.files.map(plainEntry)).toEqual(rows);
    // The rows never read the bytes that came: those may go elsewhere whole.
    structuredClone(sent, { transfer: sent });
    expect(finished.files.map(plainEntry)).toEqual(rows);
  });

  it("lets an early snapshot's array keep only its own rows' batches once the listing is gone, and still hand them on", async () => {
    v8.setFlagsFromString("--expose-gc");
    const collect = vm.runInNewContext("gc") as () => void;
    // A view's props may keep the array of the listing's first snapshot after the folder was left.
    const visit = () => {
      const collector = new ListingCollector();
      const rows = (from: number) => Array.from({ length: 50 }, (_, index) => entry(`r${from + index}`, "local:///d"));
      collector.take(listingMessage({ tab: tab("tab-1", 1, "local:///d"), revision: 1, entries: rows(0), complete: false, error: null }));
      const early = collector.snapshot()!.files;
      for (let message = 1; message < 20; message++) {
        collector.take(listingMessage({ revision: 1 + message, entries: rows(50 * message), complete: message === 19, error: null }));
      }
      const last = collector.snapshot()!.files;
      expect(last).toHaveLength(1000);
      const laterBatch = (last[last.length - 1] as ListingRow).batch;
      collector.dropReceived();
      return { early, later: new WeakRef(laterBatch), collector: new WeakRef(collector) };
    };
    const { early, later, collector } = visit();
    // A WeakRef's target is kept until the current job ends; a held one keeps failing the bounded wait.
    for (let tries = 0; tries < 50 && (later.deref() || collector.deref()); tries += 1) {
      await new Promise((resolve) => setTimeout(resolve, 10));
      collect();
    }
    expect([later.deref(), collector.deref()]).toEqual([undefined, undefined]);
    const source = listingSource(early)!;
    expect(source.messages).toBe(1);
    const reader = new ListingCollector();
    reader.take(readListingMessage(source.bytes(0)));
    expect(reader.snapshot()!.files.map(plainEntry)).toEqual(early.map(plainEntry));
  });

  it("hands rows over in slices of whole messages, each slice a newer revision that says how it grew", () => {
    const collector = new ListingCollector();
    const rows = (from: number) => [entry(`r${from}`, "local:///d"), entry(`r${from + 1}`, "local:///d")];
    collector.take(listingMessage({ tab: tab("tab-1", 4, "local:///d"), revision: 4, entries: rows(0), complete: false, error: null }));
    collector.take(listingMessage({ revision: 5, entries: rows(2), complete: false, error: null }));
    collector.take(listingMessage({ revision: 6, entries: [{ ...rows(0)[1], size: 7 }, ...rows(4)], rows: [1, 4, 5], complete: true, error: null }));
    const first = collector.snapshot(3)!;
    expect([first.revision, first.files.length, first.loading]).toEqual([4, 2, true]);
    const firstRows = [...first.files];
    const second = collector.snapshot(3)!;
    expect([second.revision, second.files.length]).toEqual([5, 4]);
    expect(listingStep(second.files)).toEqual({ base: first.files, replaced: [] });
    const secondRows = [...second.files];
    const last = collector.snapshot(3)!;
    expect([last.revision, last.files.length, last.loading, collector.waiting]).toEqual([6, 6, false, 0]);
    expect(last.files[1].size).toBe(7);
    expect(listingStep(last.files)).toEqual({ base: second.files, replaced: [1] });
    expect(collector.snapshot()!.files).toBe(last.files);
    // Each slice's array stays as it was handed over: later rows and replaced rows go into a new one.
    expect(first.files).toEqual(firstRows);
    expect(second.files).toEqual(secondRows);
    expect(second.files[1].size).not.toBe(7);
  });

  it("hands the first rows over as they arrive, and later rows after the next frame or pause", async () => {
    vi.useFakeTimers();
    listing({ tab: tab("tab-1", 3, "local:///d"), updates: 3, streamed: true });
    const snapshots: string[][] = [];
    const running = commands.changeDir("left", "tab-1", "local:///d", (snapshot) => snapshots.push(snapshot.files.map((file) => file.name)));
    await vi.advanceTimersByTimeAsync(0);
    send({ tab: tab("tab-1", 1, "local:///d"), revision: 1, entries: [entry("a", "local:///d")], complete: false, error: null });
    expect(snapshots).toEqual([["a"]]);
    send({ revision: 2, entries: [entry("b", "local:///d")], complete: false, error: null });
    send({ revision: 3, entries: [entry("c", "local:///d")], complete: true, error: null });
    expect(snapshots).toEqual([["a"]]);
    await vi.advanceTimersByTimeAsync(100);
    expect(snapshots).toEqual([["a"], ["a", "b", "c"]]);
    expect((await running).files.map((file) => file.name)).toEqual(["a", "b", "c"]);
  });

  it("waits for announced updates, and fails after 30 quiet seconds keeping what arrived", async () => {
    vi.useFakeTimers();
    listing({ tab: tab("tab-1", 3, "local:///d"), updates: 3, streamed: true });
    const snapshots: ReturnType<typeof tab>[] = [];
    const late = commands.changeDir("left", "tab-1", "local:///d", (snapshot) => snapshots.push(snapshot));
    await vi.advanceTimersByTimeAsync(0);
    send({ tab: tab("tab-1", 1, "local:///d"), revision: 1, entries: [entry("a", "local:///d")], complete: false, error: null });
    send({ revision: 2, entries: [entry("b", "local:///d")], complete: false, error: null });
    await vi.advanceTimersByTimeAsync(25_000);
    send({ revision: 3, entries: [entry("c", "local:///d")], complete: true, error: null });
    // The finished tab comes once the last rows have reached the view, a frame later at most.
    await vi.advanceTimersByTimeAsync(200);
    expect((await late).files.map((file) => file.name)).toEqual(["a", "b", "c"]);
    expect(snapshots[snapshots.length - 1].files.map((file) => file.name)).toEqual(["a", "b", "c"]);

    const stalled = commands.changeDir("left", "tab-1", "local:///d", (snapshot) => snapshots.push(snapshot));
    const failure = stalled.catch((error) => error);
    await vi.advanceTimersByTimeAsync(0);
    send({ tab: tab("tab-1", 1, "local:///d"), revision: 1, entries: [entry("a", "local:///d")], complete: false, error: null });
    send({ revision: 2, entries: [entry("b", "local:///d")], complete: false, error: null });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(String(await failure)).toContain(LISTING_STALLED);
    const last = snapshots[snapshots.length - 1];
    expect(last.files.map((file) => file.name)).toEqual(["a", "b"]);
    expect(last.loading).toBe(false);
    expect(last.unavailable?.message).toBe(LISTING_STALLED);
  });
});

describe("thumbnail queue", () => {
  afterEach(() => vi.useRealTimers());

  it("shares one command per path; aborting both before the settle delay sends none", async () => {
    vi.useFakeTimers();
    const loads: string[] = [];
    const queue = new ThumbnailQueue(async (path) => {
      loads.push(path);
      return `/cache/${path}.png`;
    }, async () => undefined);
    const first = new AbortController();
    const second = new AbortController();
    const a = queue.request("local:///p", first.signal);
    const b = queue.request("local:///p", second.signal);
    first.abort();
    await expect(a).rejects.toThrow("Thumbnail request cancelled");
    await vi.advanceTimersByTimeAsync(150);
    await expect(b).resolves.toBe("/cache/local:///p.png");
    expect(loads).toEqual(["local:///p"]);

    const third = new AbortController();
    const fourth = new AbortController();
    const c = queue.request("local:///q", third.signal).catch(() => "aborted");
    const d = queue.request("local:///q", fourth.signal).catch(() => "aborted");
    third.abort();
    fourth.abort();
    await vi.advanceTimersByTimeAsync(200);
    expect(await Promise.all([c, d])).toEqual(["aborted", "aborted"]);
    expect(loads).toEqual(["local:///p"]);
  });

  it("runs at most two loads, urgent ones first", async () => {
    const started: string[] = [];
    const finish: (() => void)[] = [];
    const queue = new ThumbnailQueue(
      (path) =>
        new Promise((resolve) => {
          started.push(path);
          finish.push(() => resolve(path));
        }),
      async () => undefined,
    );
    const signal = new AbortController().signal;
    const all = ["1", "2", "3"].map((path) => queue.request(path, signal, true));
    const urgent = queue.request("u", signal, true);
    await settle();
    expect(started).toEqual(["1", "2"]);
    finish[0]();
    await settle(10);
    expect(started).toEqual(["1", "2", "3"]);
    finish.forEach((done) => done());
    await settle(10);
    finish.forEach((done) => done());
    await Promise.all([...all, urgent]);
  });
});
