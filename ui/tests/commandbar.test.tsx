import { MantineProvider } from "@mantine/core";
import { Notifications } from "@mantine/notifications";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { App } from "../src/App";
import { FileActionsContext } from "../src/actions/types";
import type { TabState } from "../src/bridge/types";
import { CommandBar } from "../src/commandbar/CommandBar";
import { buildItems, type BarItem, type BarOptions } from "../src/commandbar/items";
import type { ViewEntry } from "../src/listing/order";
import { MenuHostProvider } from "../src/menu/MenuHostProvider";
import { HIDDEN_NOTICE } from "../src/menus/placement";
import { usePaneMenus } from "../src/menus/paneMenus";
import { PrefsProvider, usePrefs } from "../src/prefs/PrefsProvider";
import { ViewStore } from "../src/selection/store";
import type { TabNavigator } from "../src/tabs/navigator";
import { actionsOf, CHORDS, contextOf, fakeFileActions, type ContextOptions } from "./actionFixtures";
import { ipc } from "./ipc";
import { rowLabel } from "./menuRow";
import { entry, pane, tab, uiState } from "./records";

afterEach(cleanup);

const HOME = "local:///home/u";
const capabilities = tab("x", 1).capabilities;
const readOnly = (path = HOME) => tab("tab-1", 1, path, [], { capabilities: { ...capabilities, write: false, trash: false } });

function itemsFor(tabState: TabState, files: ViewEntry[], options: ContextOptions & { searching?: boolean } = {}): BarItem[] {
  const context = contextOf(tabState, files, options);
  const folder = contextOf(tabState, [], options);
  const bar: BarOptions = {
    shortcut: (id) => CHORDS[id] ?? "",
    folderActions: actionsOf(folder, options),
    searching: options.searching ?? false,
    newMenuOwner: "new:left",
    openNewMenu: () => undefined,
    destinationLabel: "/tmp",
    restore: null,
  };
  return buildItems(actionsOf(context, options), context, bar);
}

const tooltip = (items: BarItem[], id: string) => items.find((item) => item.id === id)?.tooltip;

describe("the command bar's items", () => {
  it("says why folder and selection items are disabled", () => {
    const cases: [string, BarItem[], Record<string, string>][] = [
      [
        "a device overview",
        itemsFor(tab("tab-1", 1, "computer:///", [], { capabilities: { ...capabilities, write: false, trash: false, open_external: false } }), [entry("sda1", "computer://")], { deviceOverview: true }),
        {
          new: "New folder (Ctrl+Shift+N) or document (Ctrl+Alt+N): open a drive or folder first",
          paste: "Paste (Ctrl+V): open a drive or folder first",
          copy: "Copy (Ctrl+C): drives cannot be changed here",
          rename: "Rename (F2): drives cannot be changed here",
        },
      ],
      [
        "a read-only folder with one file selected",
        itemsFor(readOnly(), [entry("a.txt")]),
        { cut: "Cut (Ctrl+X): this location is read-only", paste: "Paste (Ctrl+V): this location is read-only", copy: "Copy (Ctrl+C)" },
      ],
      [
        "nothing selected",
        itemsFor(tab("tab-1", 1, HOME), []),
        { cut: "Cut (Ctrl+X): select an item first", trash: "Move to Trash (Del): select an item first", paste: "Paste into this folder (Ctrl+V)" },
      ],
      [
        "two files selected",
        itemsFor(tab("tab-1", 1, HOME), [entry("a.txt"), entry("b.txt")]),
        { batchRename: "Batch Rename (Ctrl+F2)", copy: "Copy (Ctrl+C)" },
      ],
      [
        "a search in a writable folder",
        itemsFor(tab("tab-1", 1, HOME), [entry("a.txt")], { searching: true }),
        { new: "New folder (Ctrl+Shift+N) or document (Ctrl+Alt+N): close the search first", copy: "Copy (Ctrl+C)" },
      ],
      [
        "an unavailable server folder",
        itemsFor(tab("tab-1", 1, "ssh://host/srv", [], { unavailable: { kind: "other", service: null, message: "Not connected" } }), [entry("a.txt", "ssh://host/srv")]),
        { new: "New folder (Ctrl+Shift+N) or document (Ctrl+Alt+N): this folder is unavailable", cut: "Cut (Ctrl+X): this folder is unavailable" },
      ],
    ];
    for (const [name, items, expected] of cases) {
      for (const [id, text] of Object.entries(expected)) expect({ name, id, tooltip: tooltip(items, id) }).toEqual({ name, id, tooltip: text });
    }
    const overview = cases[0][1];
    expect(overview.map((item) => item.id)).toEqual(["new", "paste", "cut", "copy", "rename", "deleteForever"]);
    expect(overview.every((item) => item.disabled)).toBe(true);
  });

  it("names the other pane, its folder, and why sending there is blocked", () => {
    const sent = itemsFor(tab("tab-1", 1, HOME), [entry("a.txt")], { split: true });
    expect(sent.map((item) => item.label)).toEqual([
      "New", "Paste", "Cut", "Copy", "Rename", "Move to Trash", "Quick Preview", "Copy to Right", "Move to Right",
    ]);
    expect(tooltip(sent, "copyToOtherPane")).toBe("Copy to /tmp");
    const readOnlyOther = tab("tab-2", 1, "local:///tmp", [], { capabilities: { ...capabilities, write: false } });
    const blocked = itemsFor(tab("tab-1", 1, HOME), [entry("a.txt")], { split: true, destination: readOnlyOther, otherPane: "blocked" });
    expect(tooltip(blocked, "moveToOtherPane")).toBe("Move to the right pane: The other pane's folder is read-only");
  });

  it("in the Recycle Bin offers Restore when restoring is possible, then Delete Permanently only", () => {
    const trash = tab("tab-1", 1, "recycle-bin:///");
    const context = contextOf(trash, [], { inTrash: true });
    const options = (restore: (() => void) | null): BarOptions => ({
      shortcut: (id) => CHORDS[id] ?? "",
      folderActions: actionsOf(context),
      searching: false,
      newMenuOwner: "new:left",
      openNewMenu: () => undefined,
      destinationLabel: "",
      restore,
    });
    const withRestore = buildItems(actionsOf(context), context, options(() => undefined));
    expect(withRestore.map((item) => [item.label, item.disabled, item.tooltip])).toEqual([
      ["Restore", true, "Restore: select an item first"],
      ["Delete Permanently", true, "Delete Permanently (Shift+Del): select an item first"],
    ]);
    expect(buildItems(actionsOf(context), context, options(null)).map((item) => item.id)).toEqual(["deleteForever"]);
  });
});

function loadPrefs(settings: Record<string, unknown> = {}) {
  ipc
    .on("load_config", () => ({ directory: "/cfg", settings, keymaps: {} }))
    .on("load_workspaces", () => ({ workspaces: [], active: null, view: {}, elsewhere: [], machine: "m", machineDefault: null, errors: [] }))
    .on("launched_with_folder", () => false)
    .on("save_settings", () => null);
}

function PlacementProbe() {
  const { prefs } = usePrefs();
  return <output aria-label="placement">{prefs.commandBar}</output>;
}

async function renderBar(width: number, selected: ViewEntry[], options: ContextOptions = {}) {
  loadPrefs();
  const shown = tab("tab-1", 1, HOME, selected);
  const views = new ViewStore();
  const { fileActions } = fakeFileActions(() => shown, () => selected, options);
  function Harness() {
    const menus = usePaneMenus({ paneId: "left", tab: shown, views, navigator: {} as TabNavigator, canRestoreTrash: false });
    return menus && <CommandBar paneId="left" tab={shown} views={views} menus={menus} placement="top" width={width} canRestoreTrash={false} />;
  }
  render(
    <MantineProvider>
      <Notifications />
      <PrefsProvider>
        <MenuHostProvider>
          <FileActionsContext.Provider value={fileActions}>
            <Harness />
            <PlacementProbe />
          </FileActionsContext.Provider>
        </MenuHostProvider>
      </PrefsProvider>
    </MantineProvider>,
  );
  return screen.findByRole("toolbar", { name: "Command bar" });
}

const names = (bar: HTMLElement) => within(bar).getAllByRole("button").map((button) => button.getAttribute("aria-label"));

describe("the command bar", () => {
  it("hides lower priorities in narrow panes", async () => {
    const cases: [number, string[]][] = [
      [400, ["New", "Paste", "Copy", "Move to Trash", "More actions", "View options"]],
      [470, ["New", "Paste", "Cut", "Copy", "Rename", "Move to Trash", "Copy to Right", "More actions", "Sort", "View options"]],
      [600, ["New", "Paste", "Cut", "Copy", "Rename", "Move to Trash", "Quick Preview", "Copy to Right", "Move to Right", "More actions", "Sort", "View options"]],
    ];
    for (const [width, expected] of cases) {
      const bar = await renderBar(width, [entry("a.txt")], { split: true });
      expect({ width, names: names(bar) }).toEqual({ width, names: expected });
      expect(bar.querySelectorAll(".command-bar__divider").length > 0).toBe(width > 410);
      expect(bar.querySelectorAll(".command-bar__chevron").length > 0).toBe(width > 410);
      cleanup();
    }
  });

  it("keeps disabled buttons focusable with their reason, and leaves the focus where it was", async () => {
    const bar = await renderBar(600, []);
    const cut = within(bar).getByRole("button", { name: "Cut" });
    expect(cut.hasAttribute("disabled")).toBe(false);
    expect(cut.getAttribute("aria-disabled")).toBe("true");
    expect(document.getElementById(cut.getAttribute("aria-describedby")!)?.textContent).toBe("Cut (Ctrl+X): select an item first");
    const pressed = fireEvent.mouseDown(within(bar).getByRole("button", { name: "Paste" }));
    expect(pressed).toBe(false);
  });

  it("toggles its menus from their buttons", async () => {
    const bar = await renderBar(600, [entry("a.txt")]);
    const more = within(bar).getByRole("button", { name: "More actions" });
    expect(more.getAttribute("data-menu-anchor")).toBe("selection:tab-1");
    fireEvent.click(more);
    expect(await screen.findByRole("menuitem", { name: rowLabel("Open") })).toBeTruthy();
    expect(more.getAttribute("aria-expanded")).toBe("true");
    fireEvent.click(more);
    expect(screen.queryByRole("menu")).toBeNull();
    expect(more.getAttribute("aria-expanded")).toBe("false");
    fireEvent.click(within(bar).getByRole("button", { name: "New" }));
    expect(screen.getByRole("menuitem", { name: rowLabel("New Folder") })).toBeTruthy();
    fireEvent.click(within(bar).getByRole("button", { name: "Sort" }));
    expect(screen.getByRole("menuitemradio", { name: rowLabel("Modification Date") })).toBeTruthy();
    fireEvent.click(within(bar).getByRole("button", { name: "View options" }));
    expect(screen.getByRole("menuitemcheckbox", { name: rowLabel("Show Hidden Files") })).toBeTruthy();
  });

  it("hides itself from its own menu, and Undo puts it back", async () => {
    const bar = await renderBar(600, []);
    fireEvent.contextMenu(bar);
    const menu = screen.getByRole("menu", { name: "Command Bar" });
    expect(within(menu).getByRole("menuitemradio", { name: rowLabel("Top") }).getAttribute("aria-checked")).toBe("true");
    fireEvent.click(within(menu).getByRole("menuitemradio", { name: rowLabel("Hidden") }));
    expect(screen.getByRole("status", { name: "placement" }).textContent).toBe("hidden");
    expect(await screen.findByText(HIDDEN_NOTICE)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Undo" }));
    expect(screen.getByRole("status", { name: "placement" }).textContent).toBe("top");
  });
});

describe("the pane's menus and bar in the window", () => {
  async function startWindow(options: { path?: string; sidebarRestores?: boolean; commandBar?: string } = {}) {
    const path = options.path ?? HOME;
    const files = [entry("a.txt", path), entry("b.txt", path)];
    ipc
      .on("load_config", () => ({ directory: "/cfg", settings: { viewMode: "list", commandBar: options.commandBar ?? "top" }, keymaps: {} }))
      .on("load_workspaces", () => ({ workspaces: [], active: null, view: {}, elsewhere: [], machine: "m", machineDefault: null, errors: [] }))
      .on("launched_with_folder", () => false)
      .on("init_state", () => uiState(3, pane("left", 1, [tab("tab-1", 2, path, files, { title: "u" })]), pane("right", 1, [tab("tab-2", 2, "local:///tmp")])))
      .on("sidebar", () => ({ places: [], volumes: [], devices: [], capabilities: {}, can_unmount: false, can_restore_trash: options.sidebarRestores ?? false }))
      .on("templates", () => [])
      .on("load_tags", () => ({}))
      .on("disk_usage", () => ({ free: 19e9, total: 2e12 }))
      .on("save_settings", () => null)
      .on("save_session", () => null)
      .on("open_with_apps", () => ({ apps: [], can_set_default: false }));
    render(<App />);
    return screen.findByRole("listbox", { name: "Files" });
  }

  it("opens the item menu for a right-clicked entry, which becomes the only selected one, and the folder's menu beside the entries", async () => {
    const list = await startWindow();
    const [a, b] = within(list).getAllByRole("option");
    const event = fireEvent.contextMenu(b);
    expect(event).toBe(false);
    expect(a.getAttribute("aria-selected")).toBe("false");
    expect(b.getAttribute("aria-selected")).toBe("true");
    expect(await screen.findByRole("menuitem", { name: rowLabel("Rename…") })).toBeTruthy();
    // Inside a selection the menu is for all of it.
    await act(async () => fireEvent.keyDown(list, { key: "a", ctrlKey: true }));
    fireEvent.contextMenu(a);
    expect(a.getAttribute("aria-selected")).toBe("true");
    expect(await screen.findByRole("menuitem", { name: rowLabel("Batch Rename…") })).toBeTruthy();
    expect(screen.queryByRole("menuitem", { name: rowLabel("Rename…") })).toBeNull();
    fireEvent.contextMenu(list);
    expect(await screen.findByRole("menuitem", { name: rowLabel("New Folder") })).toBeTruthy();
    expect(b.getAttribute("aria-selected")).toBe("false");
  });

  it("opens the menus from the keyboard", async () => {
    const list = await startWindow();
    await act(async () => fireEvent.keyDown(list, { key: "F10", shiftKey: true }));
    expect(await screen.findByRole("menuitem", { name: rowLabel("New Folder") })).toBeTruthy();
    await act(async () => fireEvent.keyDown(list, { key: "a", ctrlKey: true }));
    await act(async () => fireEvent.keyDown(list, { key: "ContextMenu" }));
    expect(await screen.findByRole("menuitem", { name: rowLabel("Open") })).toBeTruthy();
  });

  it("places the bar by the preference, and shows the Recycle Bin banner once restoring is possible", async () => {
    const list = await startWindow({ path: "recycle-bin:///", commandBar: "bottom", sidebarRestores: true });
    const bar = screen.getByRole("toolbar", { name: "Command bar" });
    expect(list.compareDocumentPosition(bar) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    const banner = await screen.findByText("Select items in the Trash to restore them or delete them for good.");
    expect(banner.compareDocumentPosition(list) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    await waitFor(() => expect(names(bar)).toEqual(["Restore", "Delete Permanently", "More actions", "Sort", "View options"]));
    cleanup();
    await startWindow({ path: "recycle-bin:///" });
    const plain = screen.getByRole("toolbar", { name: "Command bar" });
    expect(names(plain)).toEqual(["Delete Permanently", "More actions", "Sort", "View options"]);
    expect(screen.queryByText(/to restore them or delete them for good/)).toBeNull();
  });
});
