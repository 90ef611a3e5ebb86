import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { App } from "../src/App";
import type { Crumb, PaneState, TabState } from "../src/bridge/types";
import { ipc } from "./ipc";
import { entry, pane, tab, uiState } from "./records";

// Each case renders the whole window, which takes seconds on a loaded machine.
const RENDERED = { timeout: 60_000 };

/** Every draw of a location field: the pane it acts for and the tab it shows. */
const fieldDraws = vi.hoisted(() => [] as string[]);
vi.mock("../src/pathbar/LocationField", async (load) => {
  const actual = await load<typeof import("../src/pathbar/LocationField")>();
  return {
    ...actual,
    LocationField: (props: Parameters<typeof actual.LocationField>[0]) => {
      fieldDraws.push(`${props.paneId} ${props.tab.id}`);
      return actual.LocationField(props);
    },
  };
});

afterEach(cleanup);

function crumbsOf(location: string): Crumb[] {
  const crumbs: Crumb[] = [{ name: "/", path: "local:///" }];
  let built = "local://";
  for (const name of location.slice("local://".length).split("/").filter(Boolean)) {
    built += `/${name}`;
    crumbs.push({ name, path: built });
  }
  return crumbs;
}

function at(id: string, revision: number, location: string, extra: Partial<TabState> = {}): TabState {
  return tab(id, revision, location, [entry("docs", location, { is_dir: true })], {
    title: location.split("/").pop() || "/",
    crumbs: crumbsOf(location),
    ...extra,
  });
}

async function startApp(left: PaneState, right: PaneState = pane("right", 1, [at("tab-9", 1, "local:///tmp")]), settings = {}) {
  ipc
    .on("load_config", () => ({ directory: "/cfg", settings, keymaps: {} }))
    .on("load_workspaces", () => ({ workspaces: [], active: null, view: {}, elsewhere: [], machine: "m", machineDefault: null, errors: [] }))
    .on("launched_with_folder", () => false)
    .on("init_state", () => uiState(3, left, right))
    .on("sidebar", () => ({ places: [{ kind: "home", name: "u", path: "local:///home/u" }], volumes: [], devices: [], capabilities: {}, can_unmount: false, can_restore_trash: false }))
    .on("templates", () => [])
    .on("load_tags", () => ({}))
    .on("disk_usage", () => ({ free: 1e9, total: 2e9 }))
    .on("take_opened_folders", () => [])
    .on("save_settings", () => null)
    .on("save_session", () => null)
    .on("set_active_tab", (args) => ({ id: args!.paneId, revision: 1, active_tab_id: args!.tabId }))
    .on("set_active_pane", () => null);
  render(<App />);
  await screen.findByRole("region", { name: /left pane/ });
}

describe("the location field", RENDERED, () => {
  it("opens on the location chord, completes folders, and opens what the back end resolves", async () => {
    await startApp(pane("left", 1, [at("tab-1", 2, "local:///home/u")]));
    ipc
      .on("complete_path", (args) => (args!.query === "/home/u/d" ? [{ path: "local:///home/u/docs", value: "/home/u/docs/" }] : []))
      .on("resolve_location", (args) => `local://${String(args!.input).replace(/\/$/, "")}`)
      .on("change_dir", (args) => ({ tab: at("tab-1", 9, String(args!.newPath)), updates: 0, streamed: false }));
    // The crumbs: the root reads File System and the home place Home.
    expect(screen.getByRole("button", { name: "File System" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Home" })).toBeTruthy();

    fireEvent.keyDown(window, { key: "l", code: "KeyL", ctrlKey: true });
    const field = (await screen.findByRole("combobox", { name: "Location" })) as HTMLInputElement;
    expect(field.value).toBe("/home/u");
    expect(document.activeElement).toBe(field);

    // Another folder's completion comes from the back end; the folder the tab shows completes from its rows.
    fireEvent.change(field, { target: { value: "/srv/d" } });
    await waitFor(() => expect(ipc.callsOf("complete_path")).toHaveLength(1));
    expect(ipc.callsOf("complete_path")[0].args).toEqual({ basePath: "local:///home/u", query: "/srv/d", showHidden: false });
    fireEvent.change(field, { target: { value: "/home/u/d" } });
    const list = await screen.findByRole("listbox", { name: "Folder suggestions" });
    expect(within(list).getByRole("option").textContent).toBe("/home/u/docs/");
    expect(ipc.callsOf("complete_path")).toHaveLength(1);

    fireEvent.keyDown(field, { key: "Tab" });
    expect(field.value).toBe("/home/u/docs/");
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(ipc.callsOf("change_dir")).toHaveLength(1));
    expect(ipc.callsOf("resolve_location")[0].args).toEqual({ basePath: "local:///home/u", input: "/home/u/docs/" });
    expect(ipc.callsOf("change_dir")[0].args).toMatchObject({ paneId: "left", tabId: "tab-1", newPath: "local:///home/u/docs" });
    await waitFor(() => expect(screen.queryByRole("combobox", { name: "Location" })).toBeNull());
    expect(await screen.findByRole("button", { name: "docs" })).toBeTruthy();
  });

  it("keeps the field open saying in words that the typed folder is not there, the system's behind Details", async () => {
    await startApp(pane("left", 1, [at("tab-1", 2, "local:///home/u")]));
    const message = "cannot resolve /home/u/nope: No such file or directory (os error 2)";
    let kind = "missing_folder";
    ipc.on("complete_path", () => []).on("resolve_location", () => {
      throw { kind, service: null, message };
    });
    fireEvent.keyDown(window, { key: "l", code: "KeyL", ctrlKey: true });
    const field = (await screen.findByRole("combobox", { name: "Location" })) as HTMLInputElement;
    fireEvent.change(field, { target: { value: "/home/u/nope" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect((await screen.findByRole("alert")).textContent).toBe("“/home/u/nope” does not existDetails");
    fireEvent.click(screen.getByRole("button", { name: "Details" }));
    expect(screen.getByRole("alert").textContent).toContain("No such file or directory");
    expect(screen.getByRole("alert").textContent).not.toContain("os error");
    // Another failure keeps its own sentence, through the same rule.
    kind = "other";
    fireEvent.change(field, { target: { value: "/home/u/nope2" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("Cannot resolve /home/u/nopeDetails"));
    expect(screen.getByRole("combobox", { name: "Location" })).toBeTruthy();
    expect(ipc.callsOf("change_dir")).toHaveLength(0);

    // Enter on the current location ends editing without navigating.
    ipc.on("resolve_location", () => "local:///home/u");
    fireEvent.change(field, { target: { value: "/home/u" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(screen.queryByRole("combobox", { name: "Location" })).toBeNull());
    expect(ipc.callsOf("change_dir")).toHaveLength(0);
  });
});

describe("the location field and the active pane", RENDERED, () => {
  it("draws a closing field only for its own tab: the other pane, made active before the close is drawn, shows its own folder", async () => {
    await startApp(pane("left", 1, [at("tab-1", 2, "local:///home/u")]), undefined, { split: true });
    fireEvent.keyDown(window, { key: "l", code: "KeyL", ctrlKey: true });
    const field = (await screen.findByRole("combobox", { name: "Location" })) as HTMLInputElement;
    expect(field.value).toBe("/home/u");

    // Escape, and the other pane before the field's close is drawn: no draw shows the left tab's field in
    // the bar of the right pane, where its keys would act for the right pane's tab.
    fieldDraws.length = 0;
    await act(async () => {
      fireEvent.keyDown(field, { key: "Escape" });
      fireEvent.keyDown(window, { key: "F6", code: "F6", ctrlKey: true });
    });
    expect(fieldDraws.filter((draw) => draw !== "left tab-1")).toEqual([]);
    await waitFor(() => expect(screen.queryByRole("combobox", { name: "Location" })).toBeNull());
    expect(within(document.querySelector(".header-bar")!).getByRole("button", { name: "tmp" })).toBeTruthy();

    // The location chord now opens the field of the other pane's tab.
    fireEvent.keyDown(window, { key: "l", code: "KeyL", ctrlKey: true });
    expect(((await screen.findByRole("combobox", { name: "Location" })) as HTMLInputElement).value).toBe("/tmp");
  });
});

describe("the path bar", RENDERED, () => {
  afterEach(() => vi.restoreAllMocks());

  it("folds the crumbs that do not fit, and draws them folded at once, unmeasured, when the location field closes", async () => {
    // A bar 450 pixels wide and crumbs 100 pixels each: four crumbs fit.
    let measured: number[] = [];
    vi.spyOn(Element.prototype, "clientWidth", "get").mockImplementation(function (this: Element) {
      return this.classList.contains("path-bar") ? 450 : 0;
    });
    vi.spyOn(Element.prototype, "scrollWidth", "get").mockImplementation(function (this: Element) {
      if (!this.classList.contains("path-bar")) return 0;
      const shown = this.querySelectorAll(".crumb").length;
      measured.push(shown);
      return shown * 100;
    });
    await startApp(pane("left", 1, [at("tab-1", 2, "local:///a/b/c/d/e/f")]));
    const crumbs = () => [...document.querySelectorAll(".path-bar .crumb")].map((crumb) => crumb.textContent);
    await waitFor(() => expect(crumbs()).toEqual(["File System", "…", "e", "f"]));

    fireEvent.keyDown(window, { key: "l", code: "KeyL", ctrlKey: true });
    const field = await screen.findByRole("combobox", { name: "Location" });
    measured = [];
    fireEvent.keyDown(field, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("combobox", { name: "Location" })).toBeNull());
    expect(crumbs()).toEqual(["File System", "…", "e", "f"]);
    // The same crumbs at the same width fold as they settled before: never drawn unfolded and folded again
    // step by step, and the bar's layout not read again.
    expect(measured).toEqual([]);
  });
});

describe("the tab strip", RENDERED, () => {
  it("moves a tab to the other pane from its menu and closes a tab with its button", async () => {
    const tabs = [at("tab-1", 2, "local:///home/u"), at("tab-2", 2, "local:///srv")];
    await startApp(pane("left", 1, tabs));
    const strip = screen.getByRole("tablist", { name: "left pane tabs" });
    expect(within(strip).getAllByRole("tab").map((each) => each.getAttribute("aria-label"))).toEqual(["Home", "srv"]);

    // Arrow keys select and focus the next tab, wrapping around.
    const [home, srv] = within(strip).getAllByRole("tab");
    fireEvent.keyDown(home, { key: "ArrowRight" });
    expect(document.activeElement).toBe(srv);
    await waitFor(() => expect(srv.getAttribute("aria-selected")).toBe("true"));
    fireEvent.keyDown(srv, { key: "ArrowRight" });
    expect(document.activeElement).toBe(home);
    expect(ipc.callsOf("set_active_tab").map((call) => call.args!.tabId)).toEqual(["tab-2", "tab-1"]);

    ipc.on("move_tab", () => [pane("left", 2, [tabs[0]]), pane("right", 2, [at("tab-9", 1, "local:///tmp"), tabs[1]], "tab-2")]);
    fireEvent.contextMenu(within(strip).getByRole("tab", { name: "srv" }));
    fireEvent.click(await screen.findByRole("menuitem", { name: /Move to Other Pane/ }));
    await waitFor(() => expect(ipc.callsOf("move_tab")).toHaveLength(1));
    expect(ipc.callsOf("move_tab")[0].args).toMatchObject({ paneId: "left", tabId: "tab-2", index: null });
    // Both panes now show, each with its strip; the receiving pane is active.
    const right = await screen.findByRole("tablist", { name: "right pane tabs" });
    expect(within(right).getByRole("tab", { name: "srv" }).getAttribute("aria-selected")).toBe("true");

    ipc.on("close_tab", () => pane("right", 3, [at("tab-9", 1, "local:///tmp")], "tab-9"));
    fireEvent.click(within(right).getByRole("button", { name: "Close srv" }));
    await waitFor(() => expect(ipc.callsOf("close_tab")[0]?.args).toMatchObject({ paneId: "right", tabId: "tab-2" }));
    await waitFor(() => expect(within(right).queryByRole("tab", { name: "srv" })).toBeNull());
  });
});

describe("history", RENDERED, () => {
  it("lists the back entries nearest first and steps through as many as chosen", async () => {
    const back = ["local:///a", "local:///a/b", "local:///a/b/c"];
    await startApp(pane("left", 1, [at("tab-1", 2, "local:///home/u", { back })]));
    let revision = 10;
    ipc.on("go_history", () => {
      revision += 1;
      return { tab: at("tab-1", revision, back[back.length - (revision - 10)]), updates: 0, streamed: false };
    });
    fireEvent.contextMenu(screen.getByRole("button", { name: "Back" }));
    const rows = await screen.findAllByRole("menuitem");
    expect(rows.map((row) => row.textContent)).toEqual(["local:///a/b/c", "local:///a/b", "local:///a"]);
    await act(async () => fireEvent.click(rows[2]));
    await waitFor(() => expect(ipc.callsOf("go_history")).toHaveLength(3));
    expect(ipc.callsOf("go_history").every((call) => call.args!.forward === false)).toBe(true);
  });
});
