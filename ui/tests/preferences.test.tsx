import { MantineProvider } from "@mantine/core";
import { Notifications } from "@mantine/notifications";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { mergeKeymaps } from "../src/keys/chords";
import { actionLabel } from "../src/keys/defaults";
import { PrefsController } from "../src/prefs/controller";
import { PrefsProvider } from "../src/prefs/PrefsProvider";
import { DEFAULT_PREFS } from "../src/prefs/schema";
import { AboutPage } from "../src/preferences/AboutPage";
import { buildCatalogue, filterCatalogue, integrationMatches, matchingPages, searchWords, toggledColumns } from "../src/preferences/catalogue";
import { PreferencesDialog } from "../src/preferences/PreferencesDialog";
import { IntegrationSection } from "../src/preferences/IntegrationSection";
import { conflictLines, keymapsPath, savePatch, withAlternative } from "../src/preferences/shortcuts";
import { ThemeGallery } from "../src/theme/ThemeStudio";
import { ipc } from "./ipc";

afterEach(cleanup);

async function providers(children: ReactNode, settings: Record<string, unknown> = {}) {
  ipc
    .on("load_config", () => ({ directory: "/home/u/.config/plovik/", settings: { schemaVersion: 1, ...settings }, keymaps: {} }))
    .on("load_workspaces", () => ({ workspaces: [], active: null, view: {}, elsewhere: [], machine: "m", machineDefault: null, errors: [] }))
    .on("launched_with_folder", () => false)
    .on("save_settings", () => null)
    .on("windows_integration", () => ({
      context_menu: false,
      context_menu_partial: false,
      folders: false,
      folders_partial: false,
      can_restore: false,
      other_installation: null,
    }));
  const controller = new PrefsController("linux");
  render(
    <MantineProvider>
      <Notifications />
      <PrefsProvider controller={controller}>{children}</PrefsProvider>
    </MantineProvider>,
  );
  await waitFor(() => expect(controller.snapshot().loaded).toBe(true));
  return controller;
}

const keysOf = (words: string) => filterCatalogue(buildCatalogue(false), searchWords(words)).flatMap((section) => section.settings.map((setting) => setting.key));

describe("the catalogue search", () => {
  it.each([
    ["trash", "confirmTrash"],
    ["recycle", "confirmTrash"],
    ["Default VIEW", "viewMode"],
    ["bash cd", "terminalFollowFolder"],
  ])("%s finds %s", (words, key) => {
    expect(keysOf(words)).toContain(key);
  });

  it.each([
    ["desktop", true],
    ["explorer", true],
    ["mimeapps", true],
    ["folders xdg", true],
    ["desktop zebra", false],
  ])("%s finds the integration section: %s", (words, found) => {
    expect(integrationMatches(searchWords(words))).toBe(found);
  });

  it("keeps a whole section when its title matches, and offers the pages whose words match", () => {
    expect(keysOf("sorting")).toEqual(["sortKey", "sortDesc", "foldersFirst"]);
    expect(matchingPages(searchWords("vim")).map((page) => page.id)).toEqual(["keyboard"]);
  });

  it("shows the no-match line with the typed text, and Clear Search empties the field", async () => {
    await providers(<PreferencesDialog opened onClose={() => undefined} page="general" onPage={() => undefined} onCheckUpdates={() => undefined} />);
    const field = await screen.findByRole("textbox", { name: "Find a setting" });
    fireEvent.change(field, { target: { value: "zebra" } });
    expect(await screen.findByText("No settings match “zebra”.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Clear Search" }));
    expect((field as HTMLInputElement).value).toBe("");
    expect(screen.getByText("Opening items and keeping them safe.", { selector: "p" })).toBeTruthy();
  });

  it("changing the default view also clears every pane's own view, in one write", async () => {
    const controller = await providers(
      <PreferencesDialog opened onClose={() => undefined} page="files" onPage={() => undefined} onCheckUpdates={() => undefined} />,
      { paneViews: { left: { viewMode: "grid", zoom: 3 } } },
    );
    fireEvent.click(await screen.findByRole("radio", { name: /Compact/ }));
    expect(controller.snapshot().prefs.viewMode).toBe("compact");
    expect(controller.snapshot().prefs.paneViews).toEqual({});
    await act(() => controller.flush());
    expect(ipc.callsOf("save_settings").map((call) => call.args)).toEqual([{ patch: { viewMode: "compact", paneViews: {} } }]);
  });
});

describe("the columns chips", () => {
  it("store size before permissions whatever the order of clicks", () => {
    const afterPermissions = toggledColumns([], "permissions");
    expect(toggledColumns(afterPermissions, "size")).toEqual(["size", "permissions"]);
    expect(toggledColumns(["size", "type", "modified"], "type")).toEqual(["size", "modified"]);
  });
});

describe("the theme gallery", () => {
  it.each([
    ["moss", "Moss"],
    ["no-such-palette", "Plovik"],
  ])("for %s marks %s and only it", async (value, name) => {
    await providers(<ThemeGallery value={value} onChange={() => undefined} />);
    const group = await screen.findByRole("radiogroup", { name: "Theme" });
    const checked = within(group).getAllByRole("radio").filter((radio) => (radio as HTMLInputElement).checked);
    expect(checked.map((radio) => radio.getAttribute("aria-label"))).toEqual([name]);
  });

  it("writes the palette chosen", async () => {
    const controller = await providers(<ThemeGallery />);
    fireEvent.click(await screen.findByRole("radio", { name: "Dune" }));
    expect(controller.snapshot().prefs.palette).toBe("dune");
  });
});

describe("the shortcut editor's rules", () => {
  const keymaps = mergeKeymaps({ vim: {} }, "linux");

  it.each([
    // [style, action, alternatives, lines]
    ["standard", "newTab", ["Mod+t"], []],
    ["standard", "newTab", ["Mod+t", "Ctrl+w"], ["Already assigned to Close tab. Remove the conflicting alternative or choose another key."]],
    ["standard", "newTab", ["Mod+Shift+t"], ["Already assigned to Reopen closed tab. Remove the conflicting alternative or choose another key."]],
    ["standard", "reload", ["j"], ["Already assigned in Vim to Move down. This Standard binding would also apply in Vim."]],
    ["standard", "newTab", ["j"], []],
    ["vim", "reload", ["j"], ["Already assigned to Move down. Remove the conflicting alternative or choose another key."]],
  ] as const)("%s %s with %j", (style, action, alternatives, lines) => {
    expect(conflictLines(keymaps, style, action, [...alternatives], "linux")).toEqual(lines);
  });

  it.each([
    [["Mod+t"], "Ctrl+t", ["Mod+t"]],
    [["Mod+Shift+Plus"], "Ctrl+Shift+Plus", ["Mod+Shift+Plus"]],
    [["Mod+t"], "Alt+t", ["Mod+t", "Alt+t"]],
  ])("adding to %j the chord %s gives %j", (held, chord, expected) => {
    expect(withAlternative(held, chord)).toEqual(expected);
  });

  it("saves per style, removes the entry to restore the default, and names the file with /", () => {
    expect(savePatch("standard", "open", ["Enter"])).toEqual({ bindings: { open: ["Enter"] } });
    expect(savePatch("vim", "open", null)).toEqual({ vim: { open: null } });
    expect(keymapsPath("/home/u/.config/plovik/")).toBe("/home/u/.config/plovik/keymaps.json");
  });

  it("labels open and openInTab as people read them", () => {
    expect([actionLabel("open", false), actionLabel("openInTab", false)]).toEqual(["Open", "Open in new tab"]);
  });
});

describe("the shortcut editor", () => {
  async function editOpen() {
    await providers(<PreferencesDialog opened onClose={() => undefined} page="keyboard" onPage={() => undefined} onCheckUpdates={() => undefined} />);
    fireEvent.click(await screen.findByRole("button", { name: "Edit Open" }));
    fireEvent.click(screen.getByRole("button", { name: "Record shortcut" }));
  }

  it("records a chord, lists its conflict and keeps Save disabled while it stands", async () => {
    await editOpen();
    fireEvent.keyDown(window, { key: "w", code: "KeyW", ctrlKey: true });
    expect(await screen.findByText("Already assigned to Close tab. Remove the conflicting alternative or choose another key.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Save shortcut" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Remove Ctrl+W" }));
    expect((screen.getByRole("button", { name: "Save shortcut" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("ignores presses during composition and repeats, and adds nothing equivalent to a listed chord", async () => {
    await editOpen();
    fireEvent.keyDown(window, { key: "k", code: "KeyK", ctrlKey: true, isComposing: true });
    fireEvent.keyDown(window, { key: "k", code: "KeyK", ctrlKey: true, repeat: true });
    expect(screen.getByRole("button", { name: "Press a shortcut…" })).toBeTruthy();
    fireEvent.keyDown(window, { key: "Enter", code: "Enter" });
    expect(await screen.findByRole("button", { name: "Record shortcut" })).toBeTruthy();
    expect(screen.getAllByRole("button", { name: /^Remove / }).map((button) => button.getAttribute("aria-label"))).toEqual(["Remove Enter"]);
  });
});

describe("Restore All", () => {
  it("then Undo gives back exactly the earlier values, with checkUpdates untouched", async () => {
    const earlier = { viewMode: "list", zoom: 4, paneViews: { left: { viewMode: "compact", zoom: 1 } }, columns: ["size", "permissions"], checkUpdates: false, palette: "moss" };
    const controller = await providers(<AboutPage onCheckUpdates={() => undefined} />, earlier);
    expect(screen.getByText("4 preferences differ from the defaults. Theme and shortcuts stay.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Restore All" }));
    const restored = controller.snapshot().prefs;
    expect([restored.viewMode, restored.zoom, restored.paneViews, restored.columns]).toEqual([
      DEFAULT_PREFS.viewMode, DEFAULT_PREFS.zoom, DEFAULT_PREFS.paneViews, DEFAULT_PREFS.columns,
    ]);
    expect([restored.checkUpdates, restored.palette]).toEqual([false, "moss"]);
    expect(await screen.findByText("Preferences use the defaults.")).toBeTruthy();
    fireEvent.click(await screen.findByRole("button", { name: "Undo" }));
    const back = controller.snapshot().prefs;
    expect({ viewMode: back.viewMode, zoom: back.zoom, paneViews: back.paneViews, columns: back.columns, checkUpdates: back.checkUpdates, palette: back.palette }).toEqual(earlier);
  });
});

describe("the desktop integration section", () => {
  const status = (fields: Record<string, unknown> = {}) => ({
    context_menu: false,
    context_menu_partial: false,
    folders: false,
    folders_partial: false,
    can_restore: true,
    other_installation: null,
    ...fields,
  });

  it("disables every control while another installation manages the account, and asks again on focus", async () => {
    await providers(<IntegrationSection />);
    ipc.on("windows_integration", () => status({ other_installation: "/opt/other/plovik" }));
    fireEvent.focus(window);
    expect(await screen.findByText("Manage integration from /opt/other/plovik.")).toBeTruthy();
    for (const name of [/^Offer Plovik for folders in other programs/, /^Open folders with Plovik \(experimental\)/]) {
      expect((screen.getByRole("switch", { name }) as HTMLInputElement).disabled).toBe(true);
    }
    expect((screen.getByRole("button", { name: "Restore previous folder-opening behavior" }) as HTMLButtonElement).disabled).toBe(true);
    expect(ipc.callsOf("windows_integration").map((call) => call.args)).toEqual([{ action: "status" }, { action: "status" }]);
  });

  it("shows a failed action in red and reads the status again", async () => {
    await providers(<IntegrationSection />);
    const offer = await screen.findByRole("switch", { name: /^Offer Plovik for folders in other programs/ });
    await waitFor(() => expect((offer as HTMLInputElement).disabled).toBe(false));
    ipc.on("windows_integration", (args) => {
      if (args?.action === "menu-on") throw { kind: "io", message: "cannot write mimeapps.list" };
      return status({ context_menu: false });
    });
    fireEvent.click(offer);
    expect(await screen.findByText("Could not update desktop integration")).toBeTruthy();
    expect(screen.getByText("cannot write mimeapps.list")).toBeTruthy();
    await waitFor(() => expect(ipc.callsOf("windows_integration").map((call) => call.args?.action)).toEqual(["status", "menu-on", "status"]));
  });

  it("asks before making Plovik the folder opener", async () => {
    await providers(<IntegrationSection />);
    const folders = await screen.findByRole("switch", { name: /^Open folders with Plovik \(experimental\)/ });
    await waitFor(() => expect((folders as HTMLInputElement).disabled).toBe(false));
    fireEvent.click(folders);
    fireEvent.click(await screen.findByRole("button", { name: "Enable folder opening" }));
    await waitFor(() => expect(ipc.callsOf("windows_integration").map((call) => call.args?.action)).toEqual(["status", "folders-on"]));
  });
});
