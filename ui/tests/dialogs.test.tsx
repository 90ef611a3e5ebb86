import { MantineProvider } from "@mantine/core";
import { Notifications } from "@mantine/notifications";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ActionContext } from "../src/actions/types";
import type { FileMeta, StateDelta, TabState } from "../src/bridge/types";
import { DialogHost, PROMPT_FOCUS_DELAY_MS } from "../src/dialogs/DialogHost";
import { deleteEntries, emptyTrash, renameEntry, saveSearch, trashEntries, type NamingDeps } from "../src/actions/naming";
import { Dialogs } from "../src/dialogs/store";
import { ViewStore } from "../src/selection/store";
import type { AppStore } from "../src/store/store";
import type { TabNavigator } from "../src/tabs/navigator";
import { ipc } from "./ipc";
import { entry, tab } from "./records";
import { startWindow } from "./window";

afterEach(cleanup);

const HOME = "local:///home/u";

function host() {
  const dialogs = new Dialogs();
  render(
    <MantineProvider>
      <Notifications />
      <DialogHost dialogs={dialogs} />
    </MantineProvider>,
  );
  return dialogs;
}

describe("the prompt", () => {
  it("focuses its field with the text selected after a moment, submits the trimmed text once and closes", async () => {
    const dialogs = host();
    const onSubmit = vi.fn();
    // The clock stands still until the test moves it past the focus delay, however slowly the page renders.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await act(async () => dialogs.prompt({ title: "Rename", label: "New name", initial: "notes.txt", confirmLabel: "Rename", onSubmit }));
    const field = screen.getByRole("textbox", { name: "New name" }) as HTMLInputElement;
    expect(document.activeElement).not.toBe(field);
    await act(() => vi.advanceTimersByTimeAsync(PROMPT_FOCUS_DELAY_MS));
    vi.useRealTimers();
    expect(document.activeElement).toBe(field);
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, "notes.txt".length]);
    fireEvent.change(field, { target: { value: "   " } });
    const confirm = screen.getByRole("button", { name: "Rename" }) as HTMLButtonElement;
    expect(confirm.disabled).toBe(true);
    fireEvent.submit(field.closest("form")!);
    expect(onSubmit).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: "  a\\b:c  " } });
    await act(async () => fireEvent.submit(field.closest("form")!));
    expect(onSubmit.mock.calls).toEqual([["a\\b:c"]]);
    expect(dialogs.isOpen()).toBe(false);
  });

  it("closes on Cancel and Escape without a call, and a new request replaces the open one", async () => {
    const dialogs = host();
    const first = vi.fn();
    const second = vi.fn();
    await act(async () => dialogs.prompt({ title: "First", label: "A", initial: "x", confirmLabel: "OK", onSubmit: first }));
    await act(async () => dialogs.prompt({ title: "Second", label: "B", initial: "y", confirmLabel: "OK", onSubmit: second }));
    expect(screen.queryByRole("textbox", { name: "A" })).toBeNull();
    await act(async () => fireEvent.keyDown(screen.getByRole("textbox", { name: "B" }), { key: "Escape" }));
    expect(dialogs.isOpen()).toBe(false);
    await act(async () => dialogs.prompt({ title: "Third", label: "C", initial: "z", confirmLabel: "OK", onSubmit: second }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Cancel" })));
    expect(dialogs.isOpen()).toBe(false);
    expect([first, second].map((spy) => spy.mock.calls.length)).toEqual([0, 0]);
  });
});

describe("the confirmation", () => {
  it("focuses a red confirm button when dangerous, and calls on cancel or on confirm after closing", async () => {
    const dialogs = host();
    const onConfirm = vi.fn(() => expect(dialogs.isOpen()).toBe(false));
    const onCancel = vi.fn();
    const request = { title: "Delete permanently?", message: "Gone.", confirmLabel: "Delete", danger: true, onConfirm, onCancel };
    await act(async () => dialogs.confirm(request));
    const confirm = screen.getByRole("button", { name: "Delete" });
    await waitFor(() => expect(document.activeElement).toBe(confirm));
    expect(confirm.getAttribute("style") ?? "").toMatch(/red/);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Cancel" })));
    expect([onConfirm.mock.calls.length, onCancel.mock.calls.length]).toEqual([0, 1]);
    await act(async () => dialogs.confirm(request));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Delete" })));
    expect([onConfirm.mock.calls.length, onCancel.mock.calls.length]).toEqual([1, 1]);
  });
});

describe("the trash, delete and empty-trash confirmations", () => {
  const delta = (revision: number, undo: string | null): StateDelta => ({ revision, tabs: [], deltas: [], clipboard: null, undo_label: undo });

  function routineDeps(confirmTrash: boolean) {
    const dialogs = host();
    let undoLabel: string | null = null;
    const app = {
      get state() {
        return { undo_label: undoLabel };
      },
      applyOutcome: vi.fn((outcome: { state: { undo_label: string | null } }) => {
        undoLabel = outcome.state.undo_label;
      }),
      applySnapshot: vi.fn(),
    } as unknown as AppStore;
    const deps: NamingDeps = { app, views: new ViewStore(), navigator: {} as TabNavigator, dialogs, confirmTrash: () => confirmTrash };
    return deps;
  }

  const contextOf = (files: FileMeta[], extra: Partial<TabState> = {}): ActionContext => ({
    paneId: "left",
    tab: tab("tab-1", 1, HOME, files, extra),
    files,
    target: files.length === 1 ? files[0] : null,
    cursor: null,
    targetCapabilities: null,
    inTrash: false,
    deviceOverview: false,
    trashName: "Trash",
    clipboardPaths: [],
    split: false,
    destination: null,
    destinationInTrash: false,
  });

  it("asks before moving to the Trash when confirmTrash is on, then offers Undo", async () => {
    const deps = routineDeps(true);
    ipc.on("trash_items", () => ({ state: delta(5, "Move to Trash"), names: [], errors: [] }));
    ipc.on("undo", () => ({ state: delta(6, null), label: "Move to Trash", errors: [] }));
    let running!: Promise<void>;
    await act(async () => {
      running = trashEntries(deps, contextOf([entry("a.txt")]));
    });
    const dialog = screen.getByRole("dialog", { name: "Move to Trash?" });
    expect(within(dialog).getByText("Move “a.txt” to the Trash?")).toBeTruthy();
    await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Move to Trash" })));
    await act(async () => running);
    expect(ipc.callsOf("trash_items")[0].args).toEqual({ paneId: "left", tabId: "tab-1", fileNames: ["a.txt"] });
    expect(await screen.findByText("“a.txt” moved to the Trash")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Undo" })));
    expect(await screen.findByText("Undone: Move to Trash")).toBeTruthy();
  });

  it("moves two items without asking when confirmTrash is off, without Undo where the Trash cannot restore", async () => {
    const deps = routineDeps(false);
    ipc.on("trash_items", () => ({ state: delta(5, "Move to Trash"), names: [], errors: [] }));
    const context = contextOf([entry("a.txt"), entry("b.txt")], {
      capabilities: { ...tab("x", 1).capabilities, restore_trash: false },
    });
    await act(async () => trashEntries(deps, { ...context, trashName: "Recycle Bin" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(await screen.findByText("2 items moved to the Recycle Bin")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Undo" })).toBeNull();
  });

  it("names the entries it deletes for good, and deletes only when confirmed", async () => {
    const deps = routineDeps(false);
    ipc.on("delete_items", () => ({ state: delta(5, null), names: [], errors: [] }));
    let running!: Promise<void>;
    await act(async () => {
      running = deleteEntries(deps, contextOf([entry("a.txt")]));
    });
    expect(screen.getByRole("dialog", { name: "Delete permanently?" })).toBeTruthy();
    expect(screen.getByText("“a.txt” will be deleted immediately. This cannot be undone.")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Cancel" })));
    await act(async () => running);
    expect(ipc.callsOf("delete_items")).toHaveLength(0);
    await act(async () => {
      running = deleteEntries(deps, contextOf([entry("a.txt"), entry("b.txt"), entry("c.txt")]));
    });
    expect(screen.getByText("3 selected items will be deleted immediately. This cannot be undone.")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Delete" })));
    await act(async () => running);
    expect(ipc.callsOf("delete_items")[0].args).toEqual({ paneId: "left", tabId: "tab-1", fileNames: ["a.txt", "b.txt", "c.txt"] });
  });

  it("empties the Trash after its red confirmation and applies the answered state", async () => {
    const deps = routineDeps(false);
    ipc.on("empty_trash", () => delta(7, null));
    let running!: Promise<void>;
    await act(async () => {
      running = emptyTrash(deps, "Trash");
    });
    expect(screen.getByText("All items in the Trash will be permanently deleted.")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Empty Trash" })));
    await act(async () => running);
    expect(deps.app.applySnapshot).toHaveBeenCalledWith(delta(7, null));
  });
});

describe("the prompts of renaming a search result and saving a search", () => {
  it("renames a search result through its reference, and saves a search under the typed name", async () => {
    const dialogs = host();
    const app = { applyOutcome: vi.fn() } as unknown as AppStore;
    const deps: NamingDeps = { app, views: new ViewStore(), navigator: {} as TabNavigator, dialogs, confirmTrash: () => false };
    ipc.on("rename_item", () => ({ state: { revision: 5, tabs: [], deltas: [], clipboard: null, undo_label: null }, names: [], errors: [] }));
    ipc.on("save_library_item", () => null);
    const hit = { ...entry("a.txt", "local:///home/u/sub"), reference: "sub/a.txt" };
    await act(async () => renameEntry(deps, "left", tab("tab-1", 1, HOME), hit));
    const field = screen.getByRole("textbox", { name: "New name" }) as HTMLInputElement;
    expect([screen.getByRole("dialog", { name: "Rename" }) !== null, field.value]).toEqual([true, "a.txt"]);
    fireEvent.change(field, { target: { value: "b.txt" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Rename" })));
    expect(ipc.callsOf("rename_item")[0].args).toEqual({ paneId: "left", tabId: "tab-1", fileName: "sub/a.txt", newName: "b.txt" });
    await act(async () => saveSearch(deps, "left", "tab-1", "invoices", { text: "invoices" }));
    const name = screen.getByRole("textbox", { name: "Search name" }) as HTMLInputElement;
    expect(name.value).toBe("invoices");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Save" })));
    expect(ipc.callsOf("save_library_item")[0].args).toEqual({
      kind: "query", name: "invoices", query: { text: "invoices" }, paneId: "left", tabId: "tab-1", fileNames: [], remove: false,
    });
  });
});

describe("naming in place in the window", () => {
  const folder = (name: string, parent = HOME) => entry(name, parent, { is_dir: true });

  const start = (files: FileMeta[], settings: Record<string, unknown> = {}) => startWindow(files, { viewMode: "list", ...settings });

  /** An outcome whose state adds entries to the tab at its next revision. */
  const added = (files: FileMeta[], upserted: FileMeta[], names: string[] = []) => ({
    state: {
      revision: 4,
      tabs: [],
      deltas: [{ tab: tab("tab-1", 3, HOME, [...files, ...upserted], { title: "u" }), base_revision: 2, upserted, removed: [] }],
      clipboard: null,
      undo_label: "Create folder",
    },
    names,
    errors: [],
  });

  it("names a new folder beside Untitled Folder and makes nested folders from a name with slashes", async () => {
    const files = [folder("Untitled Folder"), entry("a.txt")];
    const trips = "local:///home/u/2024/Trips";
    ipc
      .on("create_directory", (args) => added(files, [folder(String(args!.folderName))], [String(args!.folderName)]))
      .on("create_folder_path", () => ({ outcome: { ...added(files, []), names: [] }, folder: trips, name: "Rome" }))
      .on("change_dir", (args) => ({ tab: tab("tab-1", 9, String(args!.newPath), [folder("Rome", trips)], { title: "Trips" }), updates: 0, streamed: false }));
    const list = await start(files);
    list.focus();
    await act(async () => fireEvent.keyDown(list, { key: "N", code: "KeyN", ctrlKey: true, shiftKey: true }));
    expect(ipc.callsOf("create_directory")[0].args).toEqual({ paneId: "left", tabId: "tab-1", folderName: "Untitled Folder 2" });
    const field = (await screen.findByRole("textbox", { name: "Rename Untitled Folder 2" })) as HTMLTextAreaElement;
    field.value = "2024/Trips/Rome";
    await act(async () => fireEvent.keyDown(field, { key: "Enter" }));
    expect(ipc.callsOf("create_folder_path")[0].args).toEqual({
      paneId: "left", tabId: "tab-1", placeholder: "Untitled Folder 2", folderPath: "2024/Trips/Rome",
    });
    expect(ipc.callsOf("rename_item")).toHaveLength(0);
    await waitFor(() => expect(ipc.callsOf("change_dir")[0]?.args).toMatchObject({ newPath: trips }));
    const rome = await within(list).findByRole("option", { name: "Rome" });
    await waitFor(() => expect(rome.getAttribute("aria-selected")).toBe("true"));
  });

  it("refuses a slash in an existing folder's new name and sends backslashes and colons unchanged", async () => {
    const files = [folder("docs"), entry("z.txt")];
    ipc.on("rename_item", () => added(files, []));
    const list = await start(files);
    list.focus();
    fireEvent.keyDown(list, { key: "ArrowDown" });
    fireEvent.keyDown(list, { key: "F2" });
    const docs = screen.getByRole("textbox", { name: "Rename docs" }) as HTMLTextAreaElement;
    docs.value = "a/b";
    await act(async () => fireEvent.keyDown(docs, { key: "Enter" }));
    expect(await screen.findByText("A name cannot contain “/”")).toBeTruthy();
    expect(ipc.callsOf("create_folder_path")).toHaveLength(0);
    expect(ipc.callsOf("rename_item")).toHaveLength(0);
    list.focus();
    fireEvent.keyDown(list, { key: "ArrowDown" });
    fireEvent.keyDown(list, { key: "F2" });
    const file = screen.getByRole("textbox", { name: "Rename z.txt" }) as HTMLTextAreaElement;
    file.value = "a\\b:c";
    await act(async () => fireEvent.keyDown(file, { key: "Enter" }));
    expect(ipc.callsOf("rename_item")[0].args).toMatchObject({ fileName: "z.txt", newName: "a\\b:c" });
  });

  it("moves the selection to the Trash from the Delete key after asking, and deletes for good from Shift+Delete", async () => {
    const files = [entry("a.txt"), entry("b.txt")];
    const outcome = { state: { revision: 4, tabs: [], deltas: [], clipboard: null, undo_label: "Move to Trash" }, names: [], errors: [] };
    ipc.on("trash_items", () => outcome).on("delete_items", () => outcome);
    const list = await start(files, { confirmTrash: true });
    list.focus();
    fireEvent.keyDown(list, { key: "ArrowDown" });
    await act(async () => fireEvent.keyDown(list, { key: "Delete" }));
    const ask = await screen.findByRole("dialog", { name: "Move to Trash?" });
    // Keys wait while a dialog is open.
    fireEvent.keyDown(document.body, { key: "Delete", shiftKey: true });
    expect(screen.queryByRole("dialog", { name: "Delete permanently?" })).toBeNull();
    await act(async () => fireEvent.click(within(ask).getByRole("button", { name: "Move to Trash" })));
    await waitFor(() => expect(ipc.callsOf("trash_items")[0]?.args).toEqual({ paneId: "left", tabId: "tab-1", fileNames: ["a.txt"] }));
    expect(await screen.findByText("“a.txt” moved to the Trash")).toBeTruthy();
    list.focus();
    fireEvent.keyDown(list, { key: "ArrowDown" });
    await act(async () => fireEvent.keyDown(list, { key: "Delete", shiftKey: true }));
    expect(await screen.findByText("“b.txt” will be deleted immediately. This cannot be undone.")).toBeTruthy();
  });

  it("selects every visible entry with the pattern prompt's first text", async () => {
    const list = await start([entry("a.txt"), entry("b.jpg"), folder("c")]);
    list.focus();
    await act(async () => fireEvent.keyDown(list, { key: "s", ctrlKey: true }));
    const field = screen.getByRole("textbox", { name: "Pattern, e.g. *.jpg or IMG_????.png" }) as HTMLInputElement;
    expect(field.value).toBe("*");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Select" })));
    await waitFor(() =>
      expect(within(list).getAllByRole("option").filter((option) => option.getAttribute("aria-selected") === "true")).toHaveLength(3),
    );
  });
});
