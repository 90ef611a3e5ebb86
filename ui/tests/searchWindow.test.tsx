import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { ipc } from "./ipc";
import { entry } from "./records";
import { startWindow } from "./window";

afterEach(cleanup);

const FILES = [entry("report.pdf"), entry("notes.md"), entry("photo.png")];

async function openSearch(settings: Record<string, unknown>) {
  const list = await startWindow(FILES, { viewMode: "list", ...settings });
  list.focus();
  await act(async () => fireEvent.keyDown(list, { key: "f", ctrlKey: true }));
  return screen.findByRole("textbox", { name: "Search" });
}

describe("a tab's search in the window", () => {
  it("narrows the folder for a names search of this folder, without the back end, and Escape ends it", async () => {
    const field = await openSearch({ searchSubfolders: false });
    await act(async () => fireEvent.change(field, { target: { value: "pdf" } }));
    const list = screen.getByRole("listbox", { name: "Files" });
    await waitFor(() => expect(within(list).getAllByRole("option").map((option) => option.getAttribute("aria-label"))).toEqual(["report.pdf"]));
    expect(screen.getByText("1 match")).toBeTruthy();
    expect(ipc.callsOf("search_stream")).toHaveLength(0);
    await act(async () => fireEvent.keyDown(field, { key: "Escape" }));
    expect(screen.queryByRole("textbox", { name: "Search" })).toBeNull();
    expect(within(list).getAllByRole("option")).toHaveLength(3);
  });

  it("opens a contents search with Ctrl+Shift+F and runs it for the text typed", async () => {
    ipc.on("search_stream", () => new Promise(() => undefined)).on("cancel_operation", () => null).on("stop_search", () => null);
    const list = await startWindow(FILES, { viewMode: "list" });
    list.focus();
    await act(async () => fireEvent.keyDown(list, { key: "F", code: "KeyF", ctrlKey: true, shiftKey: true }));
    const field = await screen.findByRole("textbox", { name: "Search" });
    expect(field.getAttribute("placeholder")).toBe("Find text inside files in u…");
    await act(async () => fireEvent.change(field, { target: { value: "needle" } }));
    await waitFor(() => expect(ipc.callsOf("search_stream")).toHaveLength(1));
    expect((ipc.callsOf("search_stream")[0].args as { query: unknown }).query).toMatchObject({ content: "needle", text: "" });
  });

  it("runs a search below the folder in the back end and shows its hits and how it ended", async () => {
    let answer: (value: unknown) => void = () => undefined;
    ipc.on("search_stream", () => new Promise((resolve) => (answer = resolve))).on("cancel_operation", () => null).on("stop_search", () => null);
    const field = await openSearch({});
    await act(async () => fireEvent.change(field, { target: { value: "notes" } }));
    await waitFor(() => expect(ipc.callsOf("search_stream")).toHaveLength(1));
    const args = ipc.callsOf("search_stream")[0].args as { opId: string; query: { text: string; recursive: boolean } };
    expect(args.query).toMatchObject({ text: "notes", recursive: true });
    const hit = (name: string, parent: string) => ({ file: entry(name, parent), parent, reference: `@search/${args.opId}/${name}`, lines: [], more: 0, score: 1 });
    await act(async () => {
      ipc.emit("search-results", { op_id: "an-older-run", tab_id: "tab-1", hits: [hit("stale.txt", "local:///home/u")], status: "running" });
      ipc.emit("search-results", {
        op_id: args.opId, tab_id: "tab-1", status: "running", scanned: 9, unreadable: 0, content_skipped: 0, warnings: [], on_host: false,
        walk_done: false, searched: 0, to_search: 0, hits: [hit("notes.md", "local:///home/u"), hit("old-notes.md", "local:///home/u/archive")],
      });
      answer({ op_id: args.opId, tab_id: "tab-1", hits: [], status: "result_limit", scanned: 9, unreadable: 0, content_skipped: 0, warnings: [], on_host: false, walk_done: true, searched: 0, to_search: 0 });
    });
    const results = await screen.findByRole("tree", { name: "Search results" });
    await waitFor(() => expect(within(results).getByText("Only the first 2 results are listed. Add words, a file type or a date in Filters to find the rest.")).toBeTruthy());
    expect(within(results).queryByText("stale.txt")).toBeNull();
    expect(screen.getByText("2 results in 2 folders · first results only")).toBeTruthy();
    expect(within(results).getAllByRole("treeitem").map((row) => row.textContent)).toEqual([
      expect.stringContaining("This folder"),
      expect.stringContaining("notes.md"),
      expect.stringContaining("archive"),
      expect.stringContaining("old-notes.md"),
    ]);
  });
  it("drags a hit from its own folder, selecting it, and a folder row that is no hit not at all", async () => {
    let answer: (value: unknown) => void = () => undefined;
    ipc.on("search_stream", () => new Promise((resolve) => (answer = resolve))).on("cancel_operation", () => null).on("stop_search", () => null);
    const field = await openSearch({});
    await act(async () => fireEvent.change(field, { target: { value: "notes" } }));
    await waitFor(() => expect(ipc.callsOf("search_stream")).toHaveLength(1));
    const { opId } = ipc.callsOf("search_stream")[0].args as { opId: string };
    const hit = (name: string, parent: string) => ({ file: entry(name, parent), parent, reference: `@search/${opId}/${name}`, lines: [], more: 0, score: 1 });
    await act(async () =>
      answer({
        op_id: opId, tab_id: "tab-1", status: "complete", scanned: 9, unreadable: 0, content_skipped: 0, warnings: [], on_host: false,
        walk_done: true, searched: 0, to_search: 0, hits: [hit("notes.md", "local:///home/u"), hit("old-notes.md", "local:///home/u/archive")],
      }),
    );
    const results = await screen.findByRole("tree", { name: "Search results" });
    const row = (text: string) => within(results).getAllByRole("treeitem").find((node) => node.textContent?.startsWith(text))!;
    await waitFor(() => expect(row("old-notes.md")).toBeTruthy());
    const data = new Map<string, string>();
    const transfer = { effectAllowed: "none", setData: (type: string, value: string) => void data.set(type, value), setDragImage: () => undefined };
    expect(fireEvent.dragStart(row("old-notes.md"), { dataTransfer: transfer })).toBe(true);
    expect(JSON.parse(data.get("application/x-plovik-files")!)).toEqual({ paneId: "left", tabId: "tab-1", names: [`@search/${opId}/old-notes.md`] });
    expect(data.get("text/uri-list")).toBe("file:///home/u/archive/old-notes.md");
    expect(row("old-notes.md").getAttribute("aria-selected")).toBe("true");
    fireEvent.dragEnd(row("old-notes.md"));
    // The row of the folder "archive" groups hits and is none itself.
    expect(fireEvent.dragStart(row("archive"), { dataTransfer: transfer })).toBe(false);
  });
});
