import { describe, expect, it } from "vitest";
import { formatDuration, loadPreview, ObjectUrls, RELEASED, viewerFor } from "../src/preview/load";
import { whereText } from "../src/preview/inspector/Facts";
import { IpcError } from "../src/bridge/ipc";
import { RequestSlot, type RequestState } from "../src/preview/requestSlot";
import { countMatches, editable, lineTokens, mixedLineBreaks, notEditableReason, sameText, shownLines } from "../src/preview/text";
import { ipc, settle } from "./ipc";

const item = (name: string, is_dir = false, path = `local:///home/u/${name}`) => ({ name, path, is_dir, size: 10, modified: 5 });

describe("viewer choice and loader", () => {
  it.each([
    ["notes.md", "text"],
    ["main.rs", "text"],
    ["deck.pptx", "presentation"],
    ["deck.ppt", "presentation"],
    ["book.epub", "book"],
    ["letter.docx", "document"],
    ["sheet.xlsx", "spreadsheet"],
    ["photo.png", "image"],
    ["paper.pdf", "pdf"],
    ["film.mkv", "video"],
    ["song.mp3", "audio"],
    ["disk.iso", "none"],
  ])("%s gets the %s viewer", (name, viewer) => {
    expect(viewerFor(item(name))).toBe(viewer);
  });

  it("gives a Recycle Bin item no viewer, and says where it is by the folder it came from, never by an internal address", () => {
    const trashed = { ...item("notes.md"), path: "recycle-bin:///%2Fhome%2Fu%2F.local%2Fshare%2FTrash%2Ffiles%2Fnotes.md" };
    expect(viewerFor(trashed)).toBe("none");
    expect(whereText(trashed, "Recycle Bin", "local:///home/u/docs")).toBe("/home/u/docs");
    expect(whereText(trashed, "Recycle Bin", "local:///")).toBe("/");
    // Until the origin is known, or when the back end can only name the bin, the bin's name stands.
    expect(whereText(trashed, "Recycle Bin")).toBe("Recycle Bin");
    expect(whereText(trashed, "Recycle Bin", "recycle-bin:///")).toBe("Recycle Bin");
    expect(whereText({ name: "notes.md", path: "local:///home/u/notes.md" }, "Recycle Bin")).toBe("/home/u");
    expect(whereText({ name: "etc", path: "local:///etc" }, "Recycle Bin")).toBe("/");
  });

  it("gives a folder no viewer and never reaches the back end for it", async () => {
    const folder = item("photo.png", true);
    expect(viewerFor(folder)).toBe("none");
    expect(await loadPreview(folder, "none", 1, new AbortController().signal, new ObjectUrls())).toEqual({ type: "none" });
    expect(ipc.calls).toEqual([]);
  });

  it("shows a local picture from its file URL and fetches a remote one, typed when it is SVG", async () => {
    const local = await loadPreview(item("photo.png"), "image", 1, new AbortController().signal, new ObjectUrls());
    expect(local).toEqual({ type: "media", kind: "image", url: "plovik-asset://localhost/home/u/photo.png?v=5-10" });
    expect(ipc.callsOf("preview_bytes")).toEqual([]);
    ipc.on("preview_bytes", () => new Uint8Array([60, 115, 118, 103]).buffer);
    const urls = new ObjectUrls();
    const remote = await loadPreview(item("logo.svg", false, "ssh://host/logo.svg"), "image", 1, new AbortController().signal, urls);
    expect(remote.type === "media" && remote.url.startsWith("blob:")).toBe(true);
    expect(ipc.callsOf("preview_bytes")[0].args).toMatchObject({ path: "ssh://host/logo.svg", page: null });
    urls.release();
    expect(() => urls.add(new Blob([]))).toThrow(RELEASED);
  });

  it("asks for a PDF page by number", async () => {
    ipc.on("preview_bytes", () => new ArrayBuffer(4));
    await loadPreview(item("paper.pdf"), "pdf", 3, new AbortController().signal, new ObjectUrls());
    expect(ipc.callsOf("preview_bytes")[0].args).toMatchObject({ page: 3 });
  });
});

describe("request slot", () => {
  const recorder = () => {
    const states: RequestState<string>[] = [];
    return { states, slot: new RequestSlot<string>((state) => states.push(state)) };
  };

  it("lets only the newest run publish", async () => {
    const { states, slot } = recorder();
    let finishFirst: (value: string) => void = () => undefined;
    const first = slot.run(() => new Promise<string>((resolve) => (finishFirst = resolve)));
    const second = slot.run(async () => "second");
    finishFirst("first");
    await Promise.all([first, second]);
    expect(states.filter((state) => state.status === "success")).toEqual([{ status: "success", data: "second" }]);
  });

  it("publishes an abort as cancelled and cancels the back-end operation", async () => {
    ipc.on("preview_text", () => new Promise(() => undefined)).on("cancel_operation", () => null);
    const { states, slot } = recorder();
    const run = slot.run((signal) =>
      loadPreview(item("notes.md"), "text", 1, signal, new ObjectUrls()).then(() => "done"),
    );
    await settle();
    const opId = ipc.callsOf("preview_text")[0].args?.opId;
    slot.cancel();
    await settle();
    expect(ipc.callsOf("cancel_operation")[0].args).toEqual({ opId });
    void run;
    const rejecting = recorder();
    await rejecting.slot.run(async (signal) => {
      rejecting.slot.cancel();
      throw signal.reason;
    });
    expect(rejecting.states.at(-1)).toEqual({ status: "cancelled" });
    expect(states[0]).toEqual({ status: "pending" });
  });

  it.each([
    ["the back end's answer to the cancel", () => new IpcError({ kind: "other", service: null, message: "cancelled" })],
    ["a fetch's abort", () => new DOMException("The operation was aborted.", "AbortError")],
    ["a failure of another text", () => new Error("Preview limit reached")],
  ])("ends an aborted run as cancelled when its task throws %s", async (_, thrown) => {
    const { states, slot } = recorder();
    await slot.run(async () => {
      slot.cancel();
      throw thrown();
    });
    expect(states.at(-1)).toEqual({ status: "cancelled" });
  });

  it("publishes other failures as errors with their text", async () => {
    const { states, slot } = recorder();
    await slot.run(async () => {
      throw new Error("Preview limit reached");
    });
    expect(states.at(-1)).toMatchObject({ status: "error", error: "Preview limit reached" });
  });
});

describe("duration format", () => {
  it.each([
    [Number.NaN, "—"],
    [Infinity, "—"],
    [0, "0:00"],
    [59.6, "1:00"],
    [605, "10:05"],
    [3_725, "1:02:05"],
  ])("%s seconds read %s", (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });
});

describe("text view rules", () => {
  it("shows 10,000 of 12,000 lines while the find count covers all", () => {
    const text = Array.from({ length: 12_000 }, (_, index) => `line ${index} Needle`).join("\n");
    expect(shownLines(text)).toHaveLength(10_000);
    expect(countMatches(text, "needle")).toBe(12_000);
  });

  it("counts a change of CR LF to LF as no edit", () => {
    expect(sameText("a\r\nb\r\n", "a\nb\n")).toBe(true);
    expect(sameText("a\r\nb", "a\nc")).toBe(false);
  });

  it.each([
    ["LF only", "a\nb\n", false],
    ["CR LF only", "a\r\nb\r\n", false],
    ["CR LF mixed with LF", "a\r\nb\nc", true],
    ["a lone CR", "a\rb", true],
    ["a CR at the end", "a\r", true],
  ])("offers Edit unless the line breaks are mixed: %s", (_, text, mixed) => {
    expect(mixedLineBreaks(text)).toBe(mixed);
    expect(editable({ text, truncated: false, revision: "r1" })).toBe(!mixed);
  });

  it("offers no Edit for a cut text or one without a revision", () => {
    expect(editable({ text: "a", truncated: true, revision: "r1" })).toBe(false);
    expect(editable({ text: "a", truncated: false, revision: null })).toBe(false);
    expect(notEditableReason({ text: "a", truncated: false, revision: "r1" })).toBeNull();
    expect(notEditableReason({ text: "a", truncated: false, revision: null, reason: "Not UTF-8." })).toBe("Not UTF-8.");
    expect(notEditableReason({ text: "a\r\nb\n", truncated: false, revision: "r1" })).toBe("This file mixes its line breaks, so it cannot be edited here.");
  });

  it("colours code tokens and highlights find matches instead", () => {
    expect(lineTokens('const x = "a\\"b" // note', true, "").map((token) => token.kind)).toEqual([
      "keyword", "plain", "string", "plain", "comment",
    ]);
    expect(lineTokens("Find fIND", true, "find").filter((token) => token.kind === "match")).toHaveLength(2);
  });
});
