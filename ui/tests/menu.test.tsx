import { MantineProvider } from "@mantine/core";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { useEffect } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanMenu } from "../src/menu/clean";
import { MenuHostProvider } from "../src/menu/MenuHostProvider";
import { useMenuHost, type MenuHost, type MenuItem, type MenuRequest, type MenuRow } from "../src/menu/model";
import { placeMenu, submenuAnchor } from "../src/menu/placement";
import { keepViewFocus } from "../src/shell/focus";
import { findTyped, typeKey } from "../src/menu/typeAhead";

afterEach(cleanup);

const separator: MenuItem = { type: "separator" };

describe("menu cleaning", () => {
  const a: MenuItem = { label: "A" };
  const b: MenuItem = { label: "B" };
  it.each<[string, MenuRow[], MenuItem[]]>([
    ["absent rows", [false, a, null, undefined, b], [a, b]],
    ["a separator first", [separator, a], [a]],
    ["a separator after an absent first row", [false, separator, a], [a]],
    ["separators in a row", [a, separator, false, separator, b], [a, separator, b]],
    ["trailing separators", [a, separator, separator, false], [a]],
    ["nothing but separators", [separator, separator], []],
  ])("drops %s", (_, rows, kept) => {
    expect(cleanMenu(rows)).toEqual(kept);
  });
});

describe("menu placement", () => {
  const window = { width: 1280, height: 820 };
  it.each([
    ["at the point", { width: 240, height: 300 }, { x: 100, y: 50 }, { left: 100, top: 50 }],
    ["10 px from the right edge: ends 6 px from it", { width: 240, height: 300 }, { x: 1270, y: 50 }, { left: 1034, top: 50 }],
    ["near the bottom: ends 6 px above it", { width: 240, height: 300 }, { x: 100, y: 700 }, { left: 100, top: 514 }],
    ["narrower than the least width", { width: 120, height: 60 }, { x: 1200, y: 50 }, { left: 1046, top: 50 }],
    ["wider than the widest", { width: 600, height: 60 }, { x: 1000, y: 50 }, { left: 894, top: 50 }],
    ["taller than the window: as tall as it may be, 6 px above the bottom", { width: 240, height: 2000 }, { x: 100, y: 300 }, { left: 100, top: 18 }],
    ["its right edge at x", { width: 240, height: 300 }, { x: 300, y: 50, alignEnd: true }, { left: 60, top: 50 }],
    ["its right edge at x near the left edge", { width: 240, height: 300 }, { x: 100, y: 50, alignEnd: true }, { left: 6, top: 50 }],
    ["its bottom edge at y", { width: 240, height: 300 }, { x: 100, y: 400, above: true }, { left: 100, top: 100 }],
    ["its bottom edge at y near the top", { width: 240, height: 300 }, { x: 100, y: 200, above: true }, { left: 100, top: 6 }],
  ])("%s", (_, menu, anchor, place) => {
    expect(placeMenu(window, menu, anchor)).toEqual({ ...place, maxHeight: 796 });
  });

  it("opens a submenu right of its row, or left of it when the window has no room", () => {
    const menu = { width: 240, height: 120 };
    const roomy = submenuAnchor({ left: 104, right: 336, top: 200 });
    expect(placeMenu(window, menu, roomy)).toMatchObject({ left: 338, top: 195 });
    // The row of a menu that ends 6 px from the right edge.
    const cramped = submenuAnchor({ left: 1038, right: 1270, top: 200 });
    expect(placeMenu(window, menu, cramped)).toMatchObject({ left: 796, top: 195 });
  });
});

describe("type-ahead", () => {
  const labels = ["Open", "Save", null, "Select", "Sort", "Close"];

  function typeAll(keys: string, active: number, gap = 100) {
    let typed = null;
    let at = 1000;
    const visited: number[] = [];
    for (const key of keys) {
      typed = typeKey(typed, key, (at += gap));
      active = findTyped(labels, active, typed.text);
      visited.push(active);
    }
    return visited;
  }

  it("steps through the rows that begin with a repeated character, wrapping", () => {
    expect(typeAll("sss", 0)).toEqual([1, 3, 4]);
    expect(typeAll("sS", 4)).toEqual([1, 3]);
  });

  it("looks for a longer text from the active row on", () => {
    expect(typeAll("se", 0)).toEqual([1, 3]);
    expect(typeAll("sa", 0)).toEqual([1, 1]);
    expect(typeAll("sox", 0)).toEqual([1, 4, -1]);
  });

  it("starts a new text after a pause", () => {
    expect(typeAll("so", 0, 800)).toEqual([1, 0]);
    expect(typeKey({ text: "s", at: 0 }, "E", 700)).toEqual({ text: "se", at: 700 });
    expect(typeKey({ text: "s", at: 0 }, "e", 701)).toEqual({ text: "e", at: 701 });
  });

  it("skips rows that cannot be active", () => {
    expect(findTyped([null, "Sort"], 1, "s")).toBe(1);
    expect(findTyped([null, null], -1, "s")).toBe(-1);
  });
});

let host: MenuHost;

function Grab() {
  const given = useMenuHost();
  useEffect(() => {
    host = given;
  });
  return null;
}

function renderHost() {
  render(
    <MantineProvider>
      <MenuHostProvider>
        <Grab />
        <button data-menu-anchor="app-menu">Main menu</button>
        <button>Elsewhere</button>
        <input aria-label="Location" />
      </MenuHostProvider>
    </MantineProvider>,
  );
}

function openMenu(request: Partial<MenuRequest> = {}): HTMLElement {
  act(() => host.open({ x: 10, y: 10, label: "Test menu", items: [], ...request }));
  return screen.getByRole("menu", { name: request.label ?? "Test menu" });
}

function activeLabel(menu: HTMLElement): string | null {
  const id = menu.getAttribute("aria-activedescendant");
  return id === null ? null : (document.getElementById(id)?.querySelector(".context-menu__label")?.textContent ?? null);
}

function press(menu: HTMLElement, key: string, extra: object = {}) {
  fireEvent.keyDown(menu, { key, ...extra });
}

describe("the menu", () => {
  it("moves between the rows that can be active and chooses by keys", () => {
    renderHost();
    const chosen: string[] = [];
    const item = (label: string, extra: Partial<MenuItem> = {}): MenuItem => ({ label, onClick: ({ newTab }) => chosen.push(`${label}${newTab ? " in a new tab" : ""}`), ...extra });
    const rows = [{ type: "label", label: "Group" } as MenuItem, item("Open"), separator, item("Gone", { disabled: true }), item("Copy"), item("Paste")];
    let menu = openMenu({ items: rows });
    expect(document.activeElement).toBe(menu);
    expect(activeLabel(menu)).toBe("Open");
    press(menu, "ArrowDown");
    expect(activeLabel(menu)).toBe("Copy");
    press(menu, "End");
    expect(activeLabel(menu)).toBe("Paste");
    press(menu, "ArrowDown");
    expect(activeLabel(menu)).toBe("Open");
    press(menu, "ArrowUp");
    expect(activeLabel(menu)).toBe("Paste");
    press(menu, "Home");
    expect(activeLabel(menu)).toBe("Open");
    press(menu, "Enter", { ctrlKey: true });
    expect(chosen).toEqual(["Open in a new tab"]);
    expect(screen.queryByRole("menu")).toBeNull();

    // The current row is active when the menu opens; Space chooses it.
    menu = openMenu({ items: [item("Open"), item("Copy", { current: true })] });
    expect(activeLabel(menu)).toBe("Copy");
    press(menu, " ");
    expect(chosen).toEqual(["Open in a new tab", "Copy"]);
  });

  it("closes before the chosen row runs, and gives the focus back to where it was", () => {
    renderHost();
    const opener = screen.getByRole("button", { name: "Main menu" });
    opener.focus();
    const onClose = vi.fn();
    const seen: unknown[] = [];
    const menu = openMenu({
      onClose,
      items: [{ label: "Open", onClick: () => seen.push(screen.queryByRole("menu"), document.activeElement, onClose.mock.calls.length) }],
    });
    expect(document.activeElement).toBe(menu);
    fireEvent.click(within(menu).getByRole("menuitem", { name: "Open" }));
    expect(seen).toEqual([null, opener, 1]);

    // Escape closes, the focus goes back, and the menu reports its closing once.
    const again = vi.fn();
    press(openMenu({ items: [{ label: "Open" }], onClose: again }), "Escape");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(opener);
    act(() => host.close());
    expect(again).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("takes the focus on a later frame when its rows refuse it as they show, unless the focus moved on", async () => {
    renderHost();
    const opener = screen.getByRole("button", { name: "Main menu" });
    const frame = () => act(() => new Promise((resolve) => requestAnimationFrame(() => resolve(undefined))));
    // The web view refuses the focus to a box still styled hidden while a stylesheet loads: the rows'
    // first two calls do nothing here.
    const focus = HTMLElement.prototype.focus;
    let refusals = 0;
    const refuse = vi.spyOn(HTMLElement.prototype, "focus").mockImplementation(function (this: HTMLElement, options) {
      if (this.getAttribute("role") === "menu" && refusals < 2) refusals++;
      else focus.call(this, options);
    });
    try {
      opener.focus();
      const menu = openMenu({ items: [{ label: "Open" }] });
      expect(document.activeElement).toBe(opener);
      await frame();
      await frame();
      expect(document.activeElement).toBe(menu);
      press(menu, "Escape");

      // The person moved the focus before the rows could take it: it stays where they put it.
      refusals = 0;
      opener.focus();
      openMenu({ items: [{ label: "Open" }] });
      const field = screen.getByRole("textbox", { name: "Location" });
      field.focus();
      await frame();
      await frame();
      await frame();
      expect(document.activeElement).toBe(field);
    } finally {
      refuse.mockRestore();
    }
  });

  it("hands the focus back in time for the window's rule: a text field keeps it, a button gives it to the view", async () => {
    renderHost();
    const view = document.createElement("div");
    view.tabIndex = -1;
    document.body.append(view);
    const stop = keepViewFocus(() => view.focus());
    const turn = () => act(() => new Promise((resolve) => setTimeout(resolve, 10)));
    try {
      const field = screen.getByRole("textbox", { name: "Location" });
      field.focus();
      press(openMenu({ items: [{ label: "Open" }] }), "Escape");
      await turn();
      expect(document.activeElement).toBe(field);

      screen.getByRole("button", { name: "Main menu" }).focus();
      press(openMenu({ items: [{ label: "Open" }] }), "Escape");
      await turn();
      expect(document.activeElement).toBe(view);

      // A chosen row that puts the focus somewhere keeps it there.
      fireEvent.click(within(openMenu({ items: [{ label: "Rename", onClick: () => field.focus() }] })).getByRole("menuitem"));
      await turn();
      expect(document.activeElement).toBe(field);
    } finally {
      stop();
      view.remove();
    }
  });

  it("chooses by the pointer: Ctrl+click and a middle click ask for a new tab, disabled rows do nothing", () => {
    renderHost();
    const choices: boolean[] = [];
    const rows: MenuItem[] = [{ label: "Open", onClick: ({ newTab }) => choices.push(newTab) }, { label: "Off", disabled: true, onClick: () => choices.push(false) }];
    fireEvent.click(within(openMenu({ items: rows })).getByRole("menuitem", { name: "Open" }), { ctrlKey: true });
    fireEvent(within(openMenu({ items: rows })).getByRole("menuitem", { name: "Open" }), new MouseEvent("auxclick", { bubbles: true, button: 1 }));
    const menu = openMenu({ items: rows });
    fireEvent.click(within(menu).getByRole("menuitem", { name: "Off" }));
    expect(choices).toEqual([true, true]);
    expect(screen.getByRole("menu")).toBe(menu);

    // The release of the press that opened the menu, or of a right press, lands on a row: no choice, even
    // reported as a click.
    const open = within(menu).getByRole("menuitem", { name: "Open" });
    fireEvent.mouseUp(open);
    fireEvent.click(open);
    expect(choices).toEqual([true, true]);
    fireEvent.mouseDown(open, { button: 2 });
    fireEvent.mouseUp(open);
    fireEvent.click(open);
    expect(choices).toEqual([true, true]);
    fireEvent.mouseDown(open);
    fireEvent.mouseUp(open);
    fireEvent.click(open);
    expect(choices).toEqual([true, true, false]);
  });

  it("shows check-box, radio, danger, shortcut and submenu rows by their roles", () => {
    renderHost();
    const menu = openMenu({
      items: [
        { label: "Quick Filters", checked: true, shortcut: "Ctrl+Shift+F / Alt+F" },
        { label: "Dark", radio: true, checked: false },
        { label: "Light", radio: true, checked: true },
        separator,
        { label: "Delete", danger: true, disabled: true },
        { type: "submenu", label: "Workspace", hint: "None", items: [] },
      ],
    });
    const check = within(menu).getByRole("menuitemcheckbox", { name: /Quick Filters/ });
    expect(check.getAttribute("aria-checked")).toBe("true");
    expect(check.textContent).toBe("Quick FiltersCtrl+Shift+F");
    expect(within(menu).getAllByRole("menuitemradio").map((row) => row.getAttribute("aria-checked"))).toEqual(["false", "true"]);
    expect(within(menu).getAllByRole("separator")).toHaveLength(1);
    const danger = within(menu).getByRole("menuitem", { name: "Delete" });
    expect([danger.getAttribute("aria-disabled"), danger.classList.contains("context-menu__row--danger")]).toEqual(["true", true]);
    const submenu = within(menu).getByRole("menuitem", { name: /Workspace/ });
    expect([submenu.getAttribute("aria-haspopup"), submenu.textContent]).toEqual(["menu", "WorkspaceNone"]);
    // The web view's own menu never shows over a menu.
    const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    check.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  });

  it("takes type-ahead, where a space while typing is typed", () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(10_000);
    renderHost();
    const chosen: string[] = [];
    const labels = ["Open", "Save", "Save as", "Select", "Sort"];
    const menu = openMenu({ items: labels.map((label) => ({ label, onClick: () => chosen.push(label) })) });
    const type = (keys: string) => [...keys].forEach((key) => press(menu, key));
    type("ss");
    expect(activeLabel(menu)).toBe("Save as");
    type("s");
    expect(activeLabel(menu)).toBe("Select");
    press(menu, "x", { ctrlKey: true });
    expect(activeLabel(menu)).toBe("Select");

    vi.setSystemTime(11_000);
    type("save");
    expect(activeLabel(menu)).toBe("Save");
    type(" a");
    expect([activeLabel(menu), chosen]).toEqual(["Save as", []]);
    vi.setSystemTime(12_000);
    press(menu, " ");
    expect(chosen).toEqual(["Save as"]);
  });

  it("opens submenus by keys with the focus and by hovering without it, and asks the owner for its neighbours", () => {
    renderHost();
    const onSibling = vi.fn();
    const chosen: string[] = [];
    const menu = openMenu({
      onSibling,
      items: [
        { label: "New Tab" },
        { type: "submenu", label: "Theme", items: [{ label: "Light", onClick: () => chosen.push("Light") }, { label: "Dark", radio: true, checked: true, current: true }] },
      ],
    });
    press(menu, "ArrowRight");
    press(menu, "ArrowLeft");
    expect(onSibling.mock.calls).toEqual([[1], [-1]]);

    press(menu, "ArrowDown");
    press(menu, "ArrowRight");
    let submenu = screen.getByRole("menu", { name: "Theme" });
    expect(document.activeElement).toBe(submenu);
    expect(activeLabel(submenu)).toBe("Dark");
    press(submenu, "ArrowLeft");
    expect(screen.queryByRole("menu", { name: "Theme" })).toBeNull();
    expect(document.activeElement).toBe(menu);

    const themeRow = within(menu).getByRole("menuitem", { name: "Theme" });
    fireEvent.mouseEnter(themeRow);
    expect(screen.getByRole("menu", { name: "Theme" })).toBeTruthy();
    expect([document.activeElement, themeRow.getAttribute("aria-expanded")]).toEqual([menu, "true"]);
    fireEvent.mouseEnter(within(menu).getByRole("menuitem", { name: "New Tab" }));
    expect(screen.queryByRole("menu", { name: "Theme" })).toBeNull();
    fireEvent.click(themeRow);
    submenu = screen.getByRole("menu", { name: "Theme" });
    expect(document.activeElement).toBe(submenu);
    // Escape closes the submenu only; a choice in it closes everything.
    press(submenu, "Escape");
    expect(screen.getAllByRole("menu")).toEqual([menu]);
    press(menu, "Enter");
    fireEvent.click(within(screen.getByRole("menu", { name: "Theme" })).getByRole("menuitem", { name: "Light" }));
    expect(chosen).toEqual(["Light"]);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("shows pending rows as they load, arrive empty or fail", async () => {
    renderHost();
    const rowsOf = (menu: HTMLElement) => within(menu).getAllByRole("menuitem").map((row) => [row.textContent, row.getAttribute("aria-disabled")]);
    let answer!: (rows: MenuRow[]) => void;
    let menu = openMenu({ items: new Promise((resolve) => (answer = resolve)) });
    expect(rowsOf(menu)).toEqual([["Loading…", "true"]]);
    await act(async () => answer([false, { label: "Recent" }, separator]));
    expect(rowsOf(menu)).toEqual([["Recent", null]]);
    expect(activeLabel(menu)).toBe("Recent");

    menu = openMenu({ items: Promise.resolve([]), emptyLabel: "No folders" });
    await act(async () => undefined);
    expect(rowsOf(menu)).toEqual([["No folders", "true"]]);

    menu = openMenu({ items: [{ type: "submenu", label: "Open With", items: Promise.reject(new Error("gone")) }, { type: "submenu", label: "Empty", items: Promise.resolve([]) }] });
    press(menu, "ArrowRight");
    await act(async () => undefined);
    expect(rowsOf(screen.getByRole("menu", { name: "Open With" }))).toEqual([["Not available", "true"]]);
    press(screen.getByRole("menu", { name: "Open With" }), "Escape");
    press(menu, "ArrowDown");
    press(menu, "ArrowRight");
    await act(async () => undefined);
    expect(rowsOf(screen.getByRole("menu", { name: "Empty" }))).toEqual([["Nothing available", "true"]]);

    // Rows that arrive after the menu closed are dropped.
    let late!: (rows: MenuRow[]) => void;
    openMenu({ items: new Promise((resolve) => (late = resolve)) });
    act(() => host.close());
    await act(async () => late([{ label: "Late" }]));
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("closes on a press outside it, but leaves its owner's anchor to toggle it", () => {
    renderHost();
    const onClose = vi.fn();
    const request = { x: 10, y: 10, label: "Main", owner: "app-menu", items: [{ label: "Quit" }], onClose };
    act(() => host.toggle(request));
    const menu = screen.getByRole("menu", { name: "Main" });
    expect(host.openOwner()).toBe("app-menu");
    fireEvent.mouseDown(within(menu).getByRole("menuitem", { name: "Quit" }));
    fireEvent.mouseDown(screen.getByRole("button", { name: "Main menu" }));
    expect(screen.getByRole("menu", { name: "Main" })).toBe(menu);
    act(() => host.toggle(request));
    expect([screen.queryByRole("menu"), host.openOwner(), onClose.mock.calls.length]).toEqual([null, null, 1]);

    act(() => host.toggle(request));
    fireEvent.mouseDown(screen.getByRole("button", { name: "Elsewhere" }));
    expect([screen.queryByRole("menu"), onClose.mock.calls.length]).toEqual([null, 2]);

    // Opening another request replaces the open one; the window losing focus closes it.
    openMenu({ items: [{ label: "One" }], onClose });
    openMenu({ items: [{ label: "Two" }], label: "Other" });
    expect([screen.getAllByRole("menu").length, onClose.mock.calls.length]).toEqual([1, 3]);
    act(() => void window.dispatchEvent(new Event("blur")));
    expect(screen.queryByRole("menu")).toBeNull();

    // An empty list shows nothing.
    const empty = vi.fn();
    act(() => host.open({ x: 10, y: 10, items: [separator, false], onClose: empty }));
    expect([screen.queryByRole("menu"), empty.mock.calls.length]).toEqual([null, 1]);
  });

  it("is placed inside the window, moves on a resize to its new place, and its submenus open left of a row near the edge", () => {
    renderHost();
    const box = (menu: HTMLElement) => menu.closest<HTMLElement>(".context-menu")!.style;
    let point: { x: number; y: number } | null = { x: 100, y: 40 };
    const menu = openMenu({
      x: innerWidth - 10,
      y: 40,
      replace: () => point,
      items: [{ type: "submenu", label: "Theme", items: [{ label: "Light" }] }],
    });
    // jsdom lays nothing out: the menu measures as narrow as a menu can be (228 px).
    expect([box(menu).left, box(menu).top, box(menu).visibility]).toEqual([`${innerWidth - 6 - 228}px`, "40px", "visible"]);
    const row = within(menu).getByRole("menuitem", { name: "Theme" });
    row.getBoundingClientRect = () => ({ left: innerWidth - 230, right: innerWidth - 10, top: 44 }) as DOMRect;
    fireEvent.mouseEnter(row);
    expect([box(screen.getByRole("menu", { name: "Theme" })).left, box(screen.getByRole("menu", { name: "Theme" })).top]).toEqual([`${innerWidth - 232 - 228}px`, "39px"]);

    act(() => void window.dispatchEvent(new Event("resize")));
    expect([box(menu).left, box(menu).top]).toEqual(["100px", "40px"]);
    expect(screen.queryByRole("menu", { name: "Theme" })).toBeNull();
    point = null;
    act(() => void window.dispatchEvent(new Event("resize")));
    expect(screen.queryByRole("menu")).toBeNull();
  });
});
