import { MantineProvider } from "@mantine/core";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { FileMeta } from "../src/bridge/types";
import { chainOf, widthAfterKey } from "../src/columns/chain";
import { ColumnView, type ColumnViewProps } from "../src/columns/ColumnView";
import { IconCachesProvider } from "../src/icons/caches";
import { ipc } from "./ipc";
import { entry } from "./records";

afterEach(cleanup);

const crumbs = [
  { name: "File System", path: "local:///" },
  { name: "tmp", path: "local:///tmp" },
  { name: ".x", path: "local:///tmp/.x" },
];
const folder = (name: string, parent: string) => entry(name, parent, { is_dir: true });

describe("column chain and width keys", () => {
  it.each([
    { root: null, expected: ["File System", "tmp", ".x"] },
    { root: "local:///tmp", expected: ["tmp", ".x"] },
    { root: "local:///elsewhere", expected: ["File System", "tmp", ".x"] },
  ])("starts the chain at $root", ({ root, expected }) => {
    expect(chainOf(crumbs, root).map((crumb) => crumb.name)).toEqual(expected);
    expect(chainOf([{ name: "This computer", path: "computer:///" }, ...crumbs], root).map((crumb) => crumb.name)).toEqual(expected);
  });

  it.each([
    { key: "ArrowRight", mods: {}, expected: 250 },
    { key: "ArrowLeft", mods: { shiftKey: true }, expected: 200 },
    { key: "Home", mods: {}, expected: 240 },
    { key: "Enter", mods: {}, expected: 240 },
    { key: "ArrowRight", mods: { ctrlKey: true }, expected: null },
    { key: "ArrowRight", mods: {}, width: 475, expected: 480 },
  ])("$key $mods on width $width", ({ key, mods, width, expected }) => {
    expect(widthAfterKey(width ?? 240, key, { shiftKey: false, ctrlKey: false, metaKey: false, altKey: false, ...mods })).toBe(expected);
  });
});

function view(overrides: Partial<ColumnViewProps> = {}) {
  const props: ColumnViewProps = {
    crumbs,
    columnRoot: null,
    focused: null,
    selectedCount: 0,
    width: 240,
    showHidden: false,
    sort: { sortKey: "name", sortDesc: false, foldersFirst: true },
    rowHeight: 28,
    navigate: vi.fn(),
    openInTab: vi.fn(),
    onWidth: vi.fn(),
    children: <div>current folder</div>,
    ...overrides,
  };
  return {
    props,
    element: (
      <MantineProvider>
        <IconCachesProvider>
          <ColumnView {...props} />
        </IconCachesProvider>
      </MantineProvider>
    ),
  };
}

const listings: Record<string, FileMeta[]> = {
  "local:///": [folder("tmp", "local://"), folder("home", "local://")],
  "local:///tmp": [folder(".x", "local:///tmp"), folder(".y", "local:///tmp"), entry("notes.txt", "local:///tmp")],
};

describe("the column view", () => {
  it("shows one column per ancestor, keeps the hidden trail entry and navigates from rows", async () => {
    ipc.on("list_entries", (args) => listings[args!.path as string] ?? []);
    const { element, props } = view();
    render(element);
    const tmp = await screen.findByRole("group", { name: "Folder tmp" });
    await waitFor(() => expect(within(tmp).queryAllByRole("button").map((row) => row.textContent)).toEqual([".x", "notes.txt"]));
    expect(within(tmp).getByRole("button", { name: ".x" }).getAttribute("aria-current")).toBe("location");
    expect(within(screen.getByRole("group", { name: "Folder File System" })).getAllByRole("button").map((row) => row.textContent)).toEqual(["home", "tmp"]);
    fireEvent.click(within(tmp).getByRole("button", { name: "notes.txt" }));
    fireEvent.click(within(screen.getByRole("group", { name: "Folder File System" })).getByRole("button", { name: "home" }));
    expect(props.navigate).toHaveBeenNthCalledWith(1, "local:///tmp", "notes.txt");
    expect(props.navigate).toHaveBeenNthCalledWith(2, "local:///home");
    expect(ipc.callsOf("list_entries").map((call) => call.args!.path)).toEqual(["local:///", "local:///tmp"]);
  });

  it("lists only the subfolder where the focus rests 140 ms", async () => {
    ipc.on("list_entries", () => []);
    const subfolders = ["a", "b", "c", "d"].map((name) => folder(name, "local:///tmp/.x"));
    // The clock stands still while the focus moves, however slowly the renders run.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const first = view({ focused: subfolders[0] });
      const { rerender } = render(first.element);
      for (const next of subfolders.slice(1)) rerender(view({ focused: next }).element);
      await vi.advanceTimersByTimeAsync(200);
    } finally {
      vi.useRealTimers();
    }
    expect(await screen.findByRole("group", { name: "Folder d" })).toBeTruthy();
    // The column asks for its listing in an effect after it is drawn: wait for that call.
    const asked = () => ipc.callsOf("list_entries").map((call) => call.args!.path as string);
    await waitFor(() => expect(asked().filter((path) => path.startsWith("local:///tmp/.x/"))).toEqual(["local:///tmp/.x/d"]));
  });

  it("replaces the next column with a count of the selection, and shows a file's card once settled", async () => {
    ipc.on("list_entries", () => []);
    const { rerender } = render(view({ focused: null, selectedCount: 3 }).element);
    expect(screen.getByText("3 items selected")).toBeTruthy();
    rerender(view({ focused: entry("a.txt", "local:///tmp/.x", { size: 1234 }), selectedCount: 1 }).element);
    const card = await screen.findByRole("region", { name: "Preview of a.txt" });
    expect(within(card).getByText("Text · 1.2 kB", { exact: false })).toBeTruthy();
  });

  it("shows a folder that cannot be listed and keeps the others usable", async () => {
    ipc.on("list_entries", (args) => {
      if (args!.path === "local:///tmp") throw { kind: "permission_denied", service: null, message: "denied" };
      return listings[args!.path as string] ?? [];
    });
    render(view().element);
    expect(await within(await screen.findByRole("group", { name: "Folder tmp" })).findByText("Could not list this folder")).toBeTruthy();
    await waitFor(() => expect(within(screen.getByRole("group", { name: "Folder File System" })).getAllByRole("button")).toHaveLength(2));
  });

  it("changes the width from the focusable handle's keys", async () => {
    ipc.on("list_entries", () => []);
    const { element, props } = view();
    render(element);
    const handles = screen.getAllByRole("separator", { name: "Column width" });
    expect(handles.filter((handle) => handle.tabIndex === 0)).toHaveLength(1);
    const handle = handles.find((each) => each.tabIndex === 0)!;
    await act(async () => fireEvent.keyDown(handle, { key: "ArrowRight" }));
    fireEvent.keyDown(handle, { key: "Home" });
    fireEvent.doubleClick(handles[0]);
    expect((props.onWidth as ReturnType<typeof vi.fn>).mock.calls).toEqual([[250], [240], [240]]);
  });
});
