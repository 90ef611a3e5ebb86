import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { App } from "../src/App";
import type { ListingReply, ListingUpdate } from "../src/bridge/types";
import { ipc } from "./ipc";
import { listingBytes } from "./listingBytes";
import { rowLabel } from "./menuRow";
import { entry, pane, tab, uiState } from "./records";

afterEach(cleanup);

describe("the window frame", () => {
  it("shows the header with caption buttons, the pane and its status bar, and quits in order", async () => {
    const home = "local:///home/u";
    ipc
      .on("load_config", () => ({ directory: "/cfg", settings: { palette: "fjord", zoom: 3 }, keymaps: {} }))
      .on("load_workspaces", () => ({ workspaces: [], active: null, view: {}, elsewhere: [], machine: "m", machineDefault: null, errors: [] }))
      .on("launched_with_folder", () => false)
      .on("init_state", () => uiState(3, pane("left", 1, [tab("tab-1", 2, home, [entry("a"), entry(".hidden")], { title: "u" })]), pane("right", 1, [tab("tab-2", 2, "local:///tmp")])))
      .on("sidebar", () => null)
      .on("templates", () => [])
      .on("load_tags", () => ({}))
      .on("disk_usage", () => ({ free: 19e9, total: 2e12 }))
      .on("load_tab", () => ({}))
      .on("save_settings", () => null)
      .on("save_session", () => null);
    render(<App />);
    expect(await screen.findByRole("region", { name: "left pane: u" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Close" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Minimize" })).toBeTruthy();
    expect(await screen.findByText(/1 item \(1 hidden\), Free space: 19 GB/)).toBeTruthy();
    expect(ipc.windowCalls).toContain("setTitle u — Plovik");
    expect(ipc.windowCalls).toContain("setZoom 1");

    await act(async () => ipc.emit("plovik://close-requested", null));
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    const order = ipc.calls.map((call) => call.command).filter((command) => command === "save_session");
    expect(order).toEqual(["save_session"]);
    expect(ipc.windowCalls[ipc.windowCalls.length - 1]).toBe("destroy");
  });

  it("shows a folder's rows as they stream in, and its count, while the window frame keeps its record and a row sent again its element", async () => {
    const home = "local:///home/u";
    let answer: (reply: ListingReply) => void = () => undefined;
    ipc
      .on("load_config", () => ({ directory: "/cfg", settings: {}, keymaps: {} }))
      .on("load_workspaces", () => ({ workspaces: [], active: null, view: {}, elsewhere: [], machine: "m", machineDefault: null, errors: [] }))
      .on("launched_with_folder", () => false)
      .on("init_state", () => uiState(3, pane("left", 1, [tab("tab-1", 2, home, [], { title: "u", needs_listing: true })]), pane("right", 1, [tab("tab-2", 2, "local:///tmp")])))
      .on("sidebar", () => null)
      .on("templates", () => [])
      .on("load_tags", () => ({}))
      .on("disk_usage", () => ({ free: 19e9, total: 2e12 }))
      .on("load_tab", () => new Promise<ListingReply>((resolve) => (answer = resolve)))
      .on("save_settings", () => null)
      .on("save_session", () => null);
    render(<App />);
    await waitFor(() => expect(ipc.callsOf("load_tab")).toHaveLength(1));
    const channel = ipc.callsOf("load_tab")[0].args!.onUpdate as { onmessage: (message: unknown) => void };
    const send = (message: ListingUpdate) => act(async () => channel.onmessage(listingBytes(message)));
    // The first message brings the tab's record; the later ones bring only rows, which the pane shows
    // although nothing else about the tab changed.
    await send({ tab: tab("tab-1", 5, home, [], { title: "u", loading: true }), revision: 5, entries: [entry("b")], complete: false, error: null });
    const list = await screen.findByRole("listbox");
    await waitFor(() => expect(within(list).getAllByRole("option").map((row) => row.getAttribute("aria-label"))).toEqual(["b"]));
    await send({ revision: 6, entries: [entry("a"), entry(".hidden")], complete: false, error: null });
    await waitFor(() => expect(within(list).getAllByRole("option").map((row) => row.getAttribute("aria-label"))).toEqual(["a", "b"]));
    expect(screen.getByText("2 items (1 hidden) · Loading…")).toBeTruthy();

    // A row sent again (a folder's child count, here a size) is the same element: a click that began on it
    // ends on it.
    const sentAgain = within(list).getByRole("option", { name: "b" });
    await send({ revision: 7, entries: [entry("c"), { ...entry("b"), size: 5 }], rows: [3, 0], complete: true, error: null });
    await act(async () => answer({ tab: tab("tab-1", 7, home, [], { title: "u" }), updates: 3, streamed: true }));
    await waitFor(() => expect(within(list).getAllByRole("option").map((row) => row.getAttribute("aria-label"))).toEqual(["a", "b", "c"]));
    expect(within(list).getByRole("option", { name: "b" })).toBe(sentAgain);
    expect(await screen.findByText("3 items (1 hidden), Free space: 19 GB")).toBeTruthy();
  });

  it("offers the palettes in the main menu as radio entries, the settings' palette checked", async () => {
    ipc
      .on("load_config", () => ({ directory: "/cfg", settings: { palette: "fjord" }, keymaps: {} }))
      .on("load_workspaces", () => ({ workspaces: [], active: null, view: {}, elsewhere: [], machine: "m", machineDefault: null, errors: [] }))
      .on("launched_with_folder", () => false)
      .on("init_state", () => uiState(3, pane("left", 1, [tab("tab-1", 2, "local:///home/u", [entry("a")], { title: "u" })]), pane("right", 1, [tab("tab-2", 2, "local:///tmp")])))
      .on("sidebar", () => null)
      .on("templates", () => [])
      .on("load_tags", () => ({}))
      .on("disk_usage", () => ({ free: 19e9, total: 2e12 }))
      .on("load_tab", () => ({}));
    render(<App />);
    fireEvent.click(await screen.findByRole("button", { name: "Main menu" }));
    const menu = await screen.findByRole("menu", { name: "Main menu" });
    fireEvent.click(within(menu).getByRole("menuitem", { name: rowLabel("Theme") }));
    const palettes = within(await screen.findByRole("menu", { name: "Theme" })).getAllByRole("menuitemradio");
    expect(palettes.map((item) => item.textContent)).toContain("Fjord");
    expect(palettes.filter((item) => item.getAttribute("aria-checked") === "true").map((item) => item.textContent)).toEqual(["Fjord"]);
  });
});
