import { MantineProvider } from "@mantine/core";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { actionLabel } from "../src/keys/defaults";
import { CommandPalette } from "../src/launchers/CommandPalette";
import { JumpDialog, type JumpSource } from "../src/launchers/JumpDialog";
import {
  jumpGroups, jumpRowParts, stepScope, suggestedScope, suggestion, type JumpResult,
} from "../src/launchers/jumpModel";
import { highlightRanges, highlightTerms, matchClass, paletteTerms, rankCommands, type PaletteCommand } from "../src/launchers/matching";

afterEach(cleanup);

/** Palette rows of real actions, by id, with their real labels; `disabled` lists the ids that cannot run. */
function commands(ids: string[], disabled: string[] = []): PaletteCommand[] {
  return ids.map((id) => ({ id, label: actionLabel(id, false), shortcut: "", enabled: !disabled.includes(id), run: vi.fn() }));
}

describe("palette ranking", () => {
  const LIST = ["newTab", "closeTab", "reopenTab", "closeTerminal", "viewGrid", "viewList", "quit"];

  it.each([
    // text, disabled ids, the labels in the order shown
    ["close", [], ["Close tab", "Close terminal", "Reopen closed tab"]],
    // A disabled match comes after every enabled one, whatever its class.
    ["close", ["closeTab"], ["Close terminal", "Reopen closed tab", "Close tab"]],
    // "grid" is found only through the id viewGrid.
    ["grid", [], ["Icon view"]],
    ["  TAB   close ", [], ["Close tab", "Reopen closed tab"]],
    ["view", [], ["Icon view", "List view"]],
    ["nothing-like-this", [], []],
  ])("%j with %j disabled lists %j", (text, disabled, labels) => {
    const list = commands(LIST, disabled);
    expect(rankCommands(list, text).map((command) => command.label)).toEqual(labels);
  });

  it("puts a command that changes files after another that fits one typed word as well", () => {
    const list: PaletteCommand[] = [
      { id: "duplicate", label: "Duplicate selected files", shortcut: "", enabled: true, changesFiles: true, run: () => undefined },
      { id: "duplicates", label: "Find duplicate files", shortcut: "", enabled: true, run: () => undefined },
      { id: "compare", label: "Compare folders", shortcut: "", enabled: true, run: () => undefined },
    ];
    expect(rankCommands(list, "duplicate").map((command) => command.id)).toEqual(["duplicates", "duplicate"]);
    // Words that name the command alone still find it first, and a word only inside another word stays last.
    expect(rankCommands(list, "duplicate selected").map((command) => command.id)).toEqual(["duplicate"]);
    expect(rankCommands(list, "upli").map((command) => command.id)).toEqual(["duplicate", "duplicates"]);
  });

  it.each([
    ["", "Reopen closed tab", 0],
    ["close", "Close tab", 0],
    ["close tab", "Close tab", 0],
    ["tab close", "Close tab", 1],
    ["close", "Reopen closed tab", 1],
    ["losed", "Reopen closed tab", 2],
    ["grid", "Icon view", 2],
  ])("%j against %j is of class %i", (text, label, rank) => {
    expect(matchClass({ label }, paletteTerms(text))).toBe(rank);
  });

  it("marks each occurrence of each term, and the characters inside ranges", () => {
    expect(highlightTerms("Close closed", ["clo"])).toEqual([
      { text: "Clo", marked: true }, { text: "se ", marked: false }, { text: "clo", marked: true }, { text: "sed", marked: false },
    ]);
    expect(highlightRanges("/home/u/docs", [[1, 3], [3, 5], [8, 12]])).toEqual([
      { text: "/", marked: false }, { text: "home", marked: true }, { text: "/u/", marked: false }, { text: "docs", marked: true },
    ]);
  });
});

const result = (path: string, matches: [number, number][] = []): JumpResult => ({ path, matches });

describe("jump groups and scopes", () => {
  const SSH_HOME = "ssh://web1/srv";
  const results = [
    result("local:///home/u/projects"),
    result("ssh://db2/var/lib"),
    result("local:///tmp"),
    result("ssh://web1/srv/app"),
  ];

  it("puts the near server first, then local, then the other servers by their first result", () => {
    const groups = jumpGroups(results, SSH_HOME);
    expect(groups.map((group) => [group.scope, group.label, group.results.length])).toEqual([
      ["host:web1", "web1", 1], ["local", "Local", 2], ["host:db2", "db2", 1],
    ]);
    // A local near: no server group in front; an empty near server keeps its group.
    expect(jumpGroups(results, "local:///home/u").map((group) => group.scope)).toEqual(["local", "host:db2", "host:web1"]);
    expect(jumpGroups([], "ssh://web1/x").map((group) => [group.scope, group.results.length])).toEqual([["host:web1", 0], ["local", 0]]);
    // A chosen server scope keeps its group after its results went.
    expect(jumpGroups([result("local:///tmp")], "local:///", "host:db2").map((group) => group.scope)).toEqual(["local", "host:db2"]);
  });

  it("steps through the scopes in both directions, wrapping", () => {
    const groups = jumpGroups(results, SSH_HOME);
    expect(stepScope(groups, "all", 1)).toBe("host:web1");
    expect(stepScope(groups, "host:db2", 1)).toBe("all");
    expect(stepScope(groups, "all", -1)).toBe("host:db2");
  });

  it.each([
    // results, chosen scope, suggested scope, the offer (null when the chosen scope shows something)
    [[result("ssh://db2/a")], "local", "host:db2", "Show 1 match on db2"],
    [[result("ssh://db2/a"), result("ssh://db2/b")], "local", "host:db2", "Show 2 matches on db2"],
    [[result("local:///a")], "host:db2", "local", "Show 1 local match"],
    [[result("local:///a"), result("local:///b")], "host:db2", "local", "Show 2 local matches"],
    [[result("local:///a"), result("ssh://web1/b")], "host:db2", "all", "Show 2 matches elsewhere"],
    [[result("local:///a")], "local", "all", null],
    [[], "local", "all", null],
  ])("%j in scope %s suggests %s", (given, chosen, scope, text) => {
    const groups = jumpGroups(given, "local:///home", chosen);
    expect(suggestedScope(groups, chosen)).toBe(scope);
    expect(suggestion(groups, chosen)?.text ?? null).toBe(text);
  });

  it("splits a row into host, parent and name with the ranges of each", () => {
    expect(jumpRowParts(result("local:///home/u/docs", [[6, 7], [8, 12]]))).toEqual({
      full: "/home/u/docs",
      host: null,
      parent: { text: "/home/u/", ranges: [[6, 7]] },
      name: { text: "docs", ranges: [[0, 4]] },
    });
    // The name's last occurrence, never inside the host part.
    expect(jumpRowParts(result("ssh://web/srv/web", [[6, 9]]))).toMatchObject({
      host: { text: "web", ranges: [[0, 3]] },
      parent: { text: "/srv/", ranges: [] },
      name: { text: "web", ranges: [] },
    });
  });
});

function renderPalette(list: PaletteCommand[], onClose = vi.fn()) {
  render(
    <MantineProvider>
      <CommandPalette commands={list} onClose={onClose} />
    </MantineProvider>,
  );
  return { field: screen.getByRole("combobox", { name: "Find command" }), onClose };
}

describe("the command palette", () => {
  it("runs the first match on Enter after closing, and never a disabled one", async () => {
    const list = commands(["newTab", "reopenTab", "closeTab", "quit"], ["quit"]);
    const { field, onClose } = renderPalette(list);
    fireEvent.change(field, { target: { value: "close" } });
    expect(screen.getByText("2 matches")).toBeTruthy();
    expect(screen.getAllByRole("option").map((row) => row.textContent)).toEqual(["Close tab", "Reopen closed tab"]);
    fireEvent.keyDown(field, { key: "Enter" });
    expect(onClose).toHaveBeenCalled();
    expect(list[2].run).toHaveBeenCalledTimes(1);

    cleanup();
    const again = renderPalette(list);
    fireEvent.change(again.field, { target: { value: "quit" } });
    fireEvent.keyDown(again.field, { key: "Enter" });
    expect(list[3].run).not.toHaveBeenCalled();
    expect(screen.getByRole("option").getAttribute("aria-disabled")).toBe("true");
  });

  it("gives the focus back, when it closes, to the element that had it", () => {
    const before = document.createElement("button");
    document.body.append(before);
    before.focus();
    const { unmount } = render(
      <MantineProvider>
        <CommandPalette commands={[]} onClose={() => undefined} />
      </MantineProvider>,
    );
    screen.getByRole("textbox", { name: "Find command" }).focus();
    unmount();
    expect(document.activeElement).toBe(before);
    before.remove();
  });

  it("moves with the list keys within the list and says when nothing matches", () => {
    const { field } = renderPalette(commands(["newTab", "closeTab", "reopenTab"]));
    const active = () => screen.getAllByRole("option").findIndex((row) => row.getAttribute("aria-selected") === "true");
    fireEvent.keyDown(field, { key: "n", ctrlKey: true });
    fireEvent.keyDown(field, { key: "ArrowDown" });
    fireEvent.keyDown(field, { key: "ArrowDown" });
    expect(active()).toBe(2);
    fireEvent.keyDown(field, { key: "k", ctrlKey: true });
    expect(active()).toBe(1);
    fireEvent.keyDown(field, { key: "PageUp" });
    expect(active()).toBe(0);
    fireEvent.change(field, { target: { value: "zzz" } });
    expect(screen.getByText("No matching command")).toBeTruthy();
    expect(screen.getByText("Try another word, e.g. “tab”, “view” or “trash”.")).toBeTruthy();
  });
});

/** A jump list in memory that answers every folder holding the text, and records what was asked. */
function memorySource(paths: string[], failQuery = false): JumpSource & { asked: string[]; paths: string[] } {
  const held = { asked: [] as string[], paths: [...paths] };
  return {
    asked: held.asked,
    get paths() {
      return held.paths;
    },
    query: async (text) => {
      held.asked.push(text);
      if (failQuery) throw new Error("The jump list cannot be read");
      return held.paths.filter((path) => path.includes(text.trim())).map((path) => result(path));
    },
    remove: async (path) => {
      held.paths = held.paths.filter((each) => each !== path);
    },
    clear: async () => {
      held.paths = [];
    },
  };
}

function renderJump(source: JumpSource, near = "local:///home/u", serverConnected?: (target: string) => boolean) {
  const onOpen = vi.fn();
  const onClose = vi.fn();
  render(
    <MantineProvider>
      <JumpDialog source={source} near={near} onOpen={onOpen} onClose={onClose} serverConnected={serverConnected} />
    </MantineProvider>,
  );
  return { field: screen.getByRole("textbox", { name: "Folder keywords" }) as HTMLInputElement, onOpen, onClose };
}

const rowNames = () => screen.queryAllByRole("option").map((row) => row.getAttribute("aria-label"));

describe("the jump dialog", () => {
  it("lists the folders at once, opens the active one on Enter and forgets it with Shift+Delete", async () => {
    const source = memorySource(["local:///home/u/a", "local:///home/u/b", "local:///home/u/c"]);
    const { onOpen, onClose } = renderJump(source);
    await waitFor(() => expect(rowNames()).toEqual(["/home/u/a", "/home/u/b", "/home/u/c"]));
    expect(screen.getByText("Frequent · Local")).toBeTruthy();
    const field = screen.getByRole("combobox", { name: "Folder keywords" });
    fireEvent.keyDown(field, { key: "ArrowDown" });
    fireEvent.keyDown(field, { key: "Delete", shiftKey: true });
    // The dialog stays open and the next folder takes the row's place.
    await waitFor(() => expect(rowNames()).toEqual(["/home/u/a", "/home/u/c"]));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(screen.getByRole("combobox", { name: "Folder keywords" }), { key: "Enter" });
    expect(onClose).toHaveBeenCalled();
    expect(onOpen).toHaveBeenCalledWith("local:///home/u/a");
  });

  it("with results only on a server while the scope is Local, Enter switches to that server", async () => {
    const source = memorySource(["ssh://db2/var/www"]);
    // Nothing connects the server: its group says so.
    const { field } = renderJump(source, "local:///home/u", () => false);
    fireEvent.change(field, { target: { value: "www" } });
    await waitFor(() => expect(rowNames()).toEqual(["ssh://db2/var/www"]));
    expect(screen.getByRole("group", { name: "db2" }).textContent).toContain("Not connected");
    // All, Local, db2: Tab chooses Local.
    fireEvent.keyDown(field, { key: "Tab" });
    expect(screen.getByRole("button", { name: /^Local/ }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByText("No local folders match")).toBeTruthy();
    expect(screen.getByText(/Show 1 match on db2/)).toBeTruthy();
    fireEvent.keyDown(field, { key: "Enter" });
    expect(screen.getByRole("button", { name: /^db2/ }).getAttribute("aria-pressed")).toBe("true");
    expect(rowNames()).toEqual(["ssh://db2/var/www"]);
  });

  it("sends the empty text at once and a typed one only after a pause", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const source = memorySource(["local:///x/alpha", "local:///x/beta"]);
      const { field } = renderJump(source);
      await act(async () => void vi.advanceTimersByTime(0));
      for (const text of ["a", "al", "alp"]) {
        fireEvent.change(field, { target: { value: text } });
        await act(async () => void vi.advanceTimersByTime(50));
      }
      expect(source.asked).toEqual([""]);
      await act(async () => void vi.advanceTimersByTime(120));
      expect(source.asked).toEqual(["", "alp"]);
    } finally {
      vi.useRealTimers();
    }
    await waitFor(() => expect(rowNames()).toEqual(["/x/alpha"]));
  });

  it("with an empty jump list says so and offers no clearing; a failure shows its text", async () => {
    renderJump(memorySource([]));
    await waitFor(() => expect(screen.getByText("No folders yet")).toBeTruthy());
    expect((screen.getByRole("button", { name: "Clear history…" }) as HTMLButtonElement).disabled).toBe(true);
    cleanup();
    renderJump(memorySource([], true));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("The jump list cannot be read"));
  });

  it("forgets every folder after asking", async () => {
    const source = memorySource(["local:///a", "local:///b"]);
    renderJump(source);
    await waitFor(() => expect(rowNames()).toHaveLength(2));
    fireEvent.click(screen.getByRole("button", { name: "Clear history…" }));
    expect(screen.getByText("Forget every folder?")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Forget all" }));
    await waitFor(() => expect(screen.getByText("No folders yet")).toBeTruthy());
    expect(source.paths).toEqual([]);
  });
});
