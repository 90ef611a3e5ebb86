import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { App } from "../src/App";
import { ipc } from "./ipc";
import { rowLabel } from "./menuRow";
import { entry, pane, tab, uiState } from "./records";

afterEach(cleanup);

async function start() {
  ipc
    .on("load_config", () => ({ directory: "/cfg", settings: { viewMode: "list" }, keymaps: {} }))
    .on("load_workspaces", () => ({ workspaces: [], active: null, view: {}, elsewhere: [], machine: "m", machineDefault: null, errors: [] }))
    .on("launched_with_folder", () => false)
    .on("init_state", () => uiState(3, pane("left", 1, [tab("tab-1", 2, "local:///home/u", [entry("a.txt"), entry("b.txt")], { title: "u" })]), pane("right", 1, [tab("tab-2", 2, "local:///tmp")])))
    .on("sidebar", () => null)
    .on("templates", () => [])
    .on("load_tags", () => ({}))
    .on("disk_usage", () => ({ free: 19e9, total: 2e12 }))
    .on("save_settings", () => null)
    .on("save_session", () => null)
    .on("properties", () => new Promise(() => undefined))
    .on("measure", () => new Promise(() => undefined))
    .on("rename_preview", () => new Promise(() => undefined));
  render(<App />);
  const list = await screen.findByRole("listbox", { name: "Files" });
  list.focus();
  await act(async () => fireEvent.keyDown(list, { key: "a", ctrlKey: true }));
  expect(within(list).getAllByRole("option").filter((option) => option.getAttribute("aria-selected") === "true")).toHaveLength(2);
  return list;
}

describe("the window's entry points", () => {
  it("opens the properties of the selection with Alt+Enter and the batch rename with Ctrl+F2", async () => {
    const list = await start();
    await act(async () => fireEvent.keyDown(list, { key: "Enter", altKey: true }));
    expect(await screen.findByText("Properties")).toBeTruthy();
    expect(ipc.callsOf("properties")[0].args).toEqual({ paneId: "left", tabId: "tab-1", fileNames: ["a.txt", "b.txt"] });
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    list.focus();
    await act(async () => fireEvent.keyDown(list, { key: "F2", ctrlKey: true }));
    expect(await screen.findByText("Rename 2 items")).toBeTruthy();
  });

  it("renames several selected entries in the batch rename with F2, and one in place", async () => {
    const list = await start();
    await act(async () => fireEvent.keyDown(list, { key: "F2" }));
    expect(await screen.findByText("Rename 2 items")).toBeTruthy();
    expect(screen.queryByRole("textbox", { name: /^Rename / })).toBeNull();
    await act(async () => fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    list.focus();
    await act(async () => fireEvent.keyDown(list, { key: "ArrowDown" }));
    const selected = within(list).getAllByRole("option").filter((option) => option.getAttribute("aria-selected") === "true");
    expect(selected.map((option) => option.getAttribute("aria-label"))).toEqual(["b.txt"]);
    await act(async () => fireEvent.keyDown(list, { key: "F2" }));
    expect(screen.getByRole("textbox", { name: "Rename b.txt" })).toBeTruthy();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("toggles the main menu with F10 as its button does, the keys in the menu", async () => {
    const list = await start();
    const button = screen.getByRole("button", { name: "Main menu" });
    await act(async () => fireEvent.keyDown(list, { key: "F10" }));
    const menu = screen.getByRole("menu", { name: "Main menu" });
    expect(document.activeElement).toBe(menu);
    expect(within(menu).getByRole("menuitem", { name: rowLabel("Quit") })).toBeTruthy();
    await act(async () => fireEvent.keyDown(menu, { key: "F10" }));
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(list);
    // The key and the button toggle one menu: the button closes what the key opened, and the other way.
    await act(async () => fireEvent.keyDown(list, { key: "F10" }));
    fireEvent.click(button);
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(button);
    expect(screen.getByRole("menu", { name: "Main menu" })).toBeTruthy();
    await act(async () => fireEvent.keyDown(document.activeElement!, { key: "F10" }));
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("opens the operations history from the main menu", async () => {
    ipc.on("operation_history", () => []);
    await start();
    fireEvent.click(screen.getByRole("button", { name: "Main menu" }));
    fireEvent.click(await screen.findByRole("menuitem", { name: rowLabel("Operations…") }));
    expect(await screen.findByText("Nothing yet")).toBeTruthy();
  });
});

describe("the columns layout", () => {
  it("frames the pane's view with its ancestors' columns", async () => {
    const crumbs = [
      { name: "This computer", path: "computer:///" },
      { name: "/", path: "local:///" },
      { name: "home", path: "local:///home" },
      { name: "u", path: "local:///home/u" },
    ];
    ipc
      .on("load_config", () => ({ directory: "/cfg", settings: { viewMode: "columns" }, keymaps: {} }))
      .on("load_workspaces", () => ({ workspaces: [], active: null, view: {}, elsewhere: [], machine: "m", machineDefault: null, errors: [] }))
      .on("launched_with_folder", () => false)
      .on("init_state", () => uiState(3, pane("left", 1, [tab("tab-1", 2, "local:///home/u", [entry("a.txt")], { title: "u", crumbs })]), pane("right", 1, [tab("tab-2", 2, "local:///tmp")])))
      .on("sidebar", () => null)
      .on("templates", () => [])
      .on("load_tags", () => ({}))
      .on("disk_usage", () => ({ free: 19e9, total: 2e12 }))
      .on("save_settings", () => null)
      .on("list_entries", (args) => (args!.path === "local:///home" ? [entry("u", "local:///home", { is_dir: true })] : []));
    render(<App />);
    const home = await screen.findByRole("group", { name: "Folder home" });
    expect(screen.getByRole("group", { name: "Folder /" })).toBeTruthy();
    expect(screen.queryByRole("group", { name: "Folder This computer" })).toBeNull();
    expect(await within(home).findByRole("button", { name: "u" })).toBeTruthy();
    expect(screen.getByRole("listbox", { name: "Files" })).toBeTruthy();
  });
});
