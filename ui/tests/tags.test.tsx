import { MantineProvider } from "@mantine/core";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { tagGroups } from "../src/actions/tags";
import { LibraryDialog } from "../src/tags/LibraryDialog";
import { OpenWithDialog } from "../src/tags/OpenWithDialog";
import { TagsDialog } from "../src/tags/TagsDialog";
import {
  addTag, CONTROL_CHARACTERS, enterTyped, inputMessage, LIMIT_REACHED, PATH_LIKE, savedSets, tagHue, tagOptions, tagProblem,
  tagSets, TOO_LONG, typeWithCommas, type TagSets,
} from "../src/tags/rules";
import { emptyText, listedApps, offersAllToggle, openWithTitle, preselected } from "../src/tags/openWithRules";
import type { OpenWithApp } from "../src/bridge/types";
import { ipc } from "./ipc";

afterEach(cleanup);

const sixteen = (): TagSets => ({ applied: Array.from({ length: 16 }, (_, index) => `t${index}`), partial: [] });

describe("tag rules", () => {
  it.each([
    { what: "64 bytes of three-byte characters and one more", text: "€".repeat(21) + "a", problem: null },
    { what: "22 three-byte characters (66 bytes)", text: "€".repeat(22), problem: TOO_LONG },
    { what: "65 ASCII letters", text: "a".repeat(65), problem: TOO_LONG },
    { what: "a tab", text: "a\tb", problem: CONTROL_CHARACTERS },
    { what: "DEL", text: "a\u007f", problem: CONTROL_CHARACTERS },
    { what: "a space and an emoji", text: "to do 🔥", problem: null },
    { what: "a path", text: "../x", problem: PATH_LIKE },
    { what: "a slash", text: "a/b", problem: PATH_LIKE },
    { what: "a backslash", text: "a\\b", problem: PATH_LIKE },
    { what: "two dots", text: "..", problem: PATH_LIKE },
    { what: "dots inside a word", text: "v1..2", problem: null },
  ])("$what: $problem", ({ text, problem }) => {
    expect(tagProblem(text)).toBe(problem);
  });

  it.each([
    { tag: "", hue: 0 },
    { tag: "a", hue: 97 },
    { tag: "ab", hue: (97 * 31 + 98) % 360 },
    { tag: "work in progress", hue: 105 },
    // Folded past 2^31, the sum wraps to -1107948767, whose absolute value is taken.
    { tag: "urgent!!", hue: 167 },
    { tag: "🔥", hue: 0x1f525 % 360 },
  ])("the colour of $tag has hue $hue", ({ tag, hue }) => {
    expect(tagHue(tag)).toBe(hue);
  });

  it("a tag on every item is applied, one on some items is partial, each sorted", () => {
    expect(tagSets([["b", "a"], ["a"]])).toEqual({ applied: ["a"], partial: ["b"] });
    expect(tagSets([["z", "y"], ["y", "z"]])).toEqual({ applied: ["y", "z"], partial: [] });
    expect(tagSets([["c"], ["b"], []])).toEqual({ applied: [], partial: ["b", "c"] });
  });

  it("commas add every part before the last one and keep the rest, its leading space too", () => {
    expect(typeWithCommas({ applied: [], partial: [] }, "red, green, blue")).toEqual({
      sets: { applied: ["red", "green"], partial: [] },
      input: " blue",
    });
    expect(typeWithCommas({ applied: ["red"], partial: ["x"] }, "x,,red,")).toEqual({
      sets: { applied: ["red", "x"], partial: [] },
      input: "",
    });
  });

  it("keeps a tag that cannot be made in the field, names it, and adds the good ones before it", () => {
    const sets = { applied: ["beach"], partial: [] };
    expect(enterTyped(sets, "../x")).toEqual({ sets, input: "../x" });
    expect(enterTyped(sets, " sun ")).toEqual({ sets: { applied: ["beach", "sun"], partial: [] }, input: "" });
    expect(typeWithCommas({ applied: [], partial: [] }, "beach, a/b, sun,")).toEqual({ sets: { applied: ["beach"], partial: [] }, input: " a/b, sun," });
    expect(inputMessage(sets, " a/b, sun,")).toBe("“a/b” cannot be a tag: a tag cannot contain “/” or “\\”, nor be “.” or “..”");
  });

  it("at 16 tags nothing new is added, Create and unknown known tags are disabled, and typing says why", () => {
    const full = sixteen();
    expect(addTag(full, "new")).toBe(full);
    expect(addTag({ applied: full.applied.slice(1), partial: ["t0"] }, "t0").applied).toContain("t0");
    expect(inputMessage(full, "new")).toBe(LIMIT_REACHED);
    expect(inputMessage(full, "t3")).toBeNull();
    const options = tagOptions(full, [["t1", 2], ["tx", 5]], "t");
    expect(options.map((option) => [option.tag, option.disabled, option.create])).toEqual([
      ["t1", false, false], ["tx", true, false], ["t", true, true],
    ]);
    expect(savedSets(full, "new")).toBe(full);
  });

  it("options hold the known tags containing the text, ignoring case, and Create only for a valid unknown text", () => {
    const sets = { applied: ["Work"], partial: [] };
    const known = [["Work", 3], ["homework", 1], ["play", 2]] as const;
    expect(tagOptions(sets, known, "WORK").map((option) => [option.tag, option.applied, option.create])).toEqual([
      ["Work", true, false], ["homework", false, false], ["WORK", false, true],
    ]);
    expect(tagOptions(sets, known, "play").some((option) => option.create)).toBe(false);
    expect(tagOptions(sets, known, "€".repeat(22))).toEqual([]);
  });

  it.each([
    { what: "unchanged sets keep b where it was", applied: ["a"], partial: ["b"], groups: [{ tags: ["a"], fileNames: ["one"] }, { tags: ["a", "b"], fileNames: ["two"] }] },
    { what: "b removed goes everywhere", applied: ["a"], partial: [], groups: [{ tags: ["a"], fileNames: ["one", "two"] }] },
    { what: "b applied goes everywhere", applied: ["a", "b"], partial: [], groups: [{ tags: ["a", "b"], fileNames: ["one", "two"] }] },
  ])("two items {a} and {a, b}: $what", ({ applied, partial, groups }) => {
    const entries = [{ fileName: "one", tags: ["a"] }, { fileName: "two", tags: ["a", "b"] }];
    expect(tagGroups(entries, applied, partial)).toEqual(groups);
  });
});

describe("the tags dialog", () => {
  function open(current: string[][], known: [string, number][] = []) {
    ipc.on("list_all_tags", () => known);
    const onSubmit = vi.fn();
    const onClose = vi.fn();
    render(
      <MantineProvider>
        <TagsDialog request={{ names: current.map((_, index) => `file${index}`), current, onSubmit }} onClose={onClose} />
      </MantineProvider>,
    );
    return { onSubmit, onClose };
  }

  it("shows a applied and b partial for {a} and {a, b}, and saving keeps both sets", async () => {
    const { onSubmit, onClose } = open([["a"], ["a", "b"]]);
    expect(screen.getByText("2 items")).toBeTruthy();
    expect(screen.getByLabelText("Remove a")).toBeTruthy();
    expect(screen.getByLabelText("Remove b")).toBeTruthy();
    expect(screen.getByText("b").closest(".tag-pill--partial")).not.toBeNull();
    expect(screen.getByText("a").closest(".tag-pill--partial")).toBeNull();
    await waitFor(() => expect(ipc.callsOf("list_all_tags").length).toBe(1));
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(onClose).toHaveBeenCalled();
    expect(onSubmit).toHaveBeenCalledWith(["a"], ["b"]);
  });

  it("typing with commas adds pills, refuses a 65-byte tag, and Save adds the valid rest", () => {
    const { onSubmit } = open([[]]);
    const field = screen.getByLabelText("Tags");
    fireEvent.change(field, { target: { value: "red, green, blue" } });
    expect((field as HTMLInputElement).value).toBe(" blue");
    expect(screen.getByLabelText("Remove red")).toBeTruthy();
    fireEvent.change(field, { target: { value: "€".repeat(22) } });
    expect(screen.getByText(`“${"€".repeat(22)}” cannot be a tag: tags are at most 64 bytes`)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Save" }).hasAttribute("disabled")).toBe(true);
    fireEvent.change(field, { target: { value: "blue" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(onSubmit).toHaveBeenCalledWith(["red", "green", "blue"], []);
  });

  it("Enter makes no pill of a bad tag, says why beside the field, and Save stores the good one", () => {
    const { onSubmit } = open([[], []]);
    const field = screen.getByLabelText("Tags") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "beach" } });
    fireEvent.keyDown(field, { key: "Enter" });
    fireEvent.change(field, { target: { value: "../x" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(field.value).toBe("../x");
    expect(screen.queryByLabelText("Remove ../x")).toBeNull();
    expect(screen.getByText(/^“\.\.\/x” cannot be a tag/)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Save" }).hasAttribute("disabled")).toBe(true);
    fireEvent.change(field, { target: { value: "" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(onSubmit).toHaveBeenCalledWith(["beach"], []);
  });

  it("Backspace in the empty field removes the last pill, and a frequently used tag is added", async () => {
    const { onSubmit } = open([["a"]], [["a", 4], ["often", 9]]);
    const field = screen.getByLabelText("Tags");
    fireEvent.click(await screen.findByRole("button", { name: "often" }));
    fireEvent.keyDown(field, { key: "Backspace" });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(onSubmit).toHaveBeenCalledWith(["a"], []);
  });
});

const app = (id: string, recommended: boolean, isDefault = false): OpenWithApp => ({
  id, name: id.replace(".desktop", ""), icon: null, recommended, default: isDefault,
});

describe("open-with rules", () => {
  const apps = [app("Editor.desktop", true, true), app("viewer.desktop", true), app("Hex Tool.desktop", false)];

  it.each([
    { what: "no text", typed: "", all: false, ids: ["Editor.desktop", "viewer.desktop"] },
    { what: "no text, all shown", typed: "", all: true, ids: ["Editor.desktop", "viewer.desktop", "Hex Tool.desktop"] },
    { what: "text in any case", typed: "HEX", all: false, ids: ["Hex Tool.desktop"] },
  ])("$what lists $ids", ({ typed, all, ids }) => {
    expect(listedApps(apps, typed, all).map((each) => each.id)).toEqual(ids);
  });

  it("only non-recommended applications: nothing listed, the toggle offered, nothing preselected", () => {
    const others = [app("a.desktop", false), app("b.desktop", false)];
    expect(listedApps(others, "", false)).toEqual([]);
    expect(emptyText("")).toBe("No recommended application");
    expect(emptyText("zz")).toBe("No matching application");
    expect(offersAllToggle(others, "")).toBe(true);
    expect(offersAllToggle(others, "a")).toBe(false);
    expect(offersAllToggle(apps.slice(0, 2), "")).toBe(false);
    expect(preselected(others)).toBeNull();
    expect(preselected(apps)).toBe("Editor.desktop");
  });

  it("titles one item by name and several by count", () => {
    expect(openWithTitle(["a.txt"])).toBe("Open “a.txt” With");
    expect(openWithTitle(["a.txt", "b.txt"])).toBe("Open 2 Items With");
  });
});

describe("the library dialog", () => {
  const library = { queries: { Reports: { text: "report" } }, collections: { Trip: ["local:///home/u/a.jpg"] } };

  function open(names: string[]) {
    ipc.on("load_library", () => library);
    const props = { onClose: vi.fn(), onQuery: vi.fn(), onCollection: vi.fn(), onError: vi.fn() };
    render(
      <MantineProvider>
        <LibraryDialog opened paneId="left" tabId="tab-1" names={names} {...props} />
      </MantineProvider>,
    );
    return props;
  }

  it("cannot save a collection without a selection, and saves the selection under the typed name", async () => {
    open([]);
    fireEvent.click(screen.getByRole("tab", { name: "Collections" }));
    fireEvent.change(screen.getByLabelText("Library item name"), { target: { value: "Holiday" } });
    expect(screen.getByRole("button", { name: "Save selection" }).hasAttribute("disabled")).toBe(true);
    cleanup();

    ipc.on("save_library_item", () => ({ ...library, collections: { ...library.collections, Holiday: ["local:///home/u/b.jpg"] } }));
    open(["b.jpg"]);
    fireEvent.click(screen.getByRole("tab", { name: "Collections" }));
    const field = screen.getByLabelText("Library item name") as HTMLInputElement;
    expect(screen.getByRole("button", { name: "Save selection" }).hasAttribute("disabled")).toBe(true);
    fireEvent.change(field, { target: { value: "Holiday" } });
    fireEvent.click(screen.getByRole("button", { name: "Save selection" }));
    await screen.findByText("Holiday");
    expect(field.value).toBe("");
    expect(ipc.callsOf("save_library_item").at(-1)?.args).toEqual({
      kind: "collection", name: "Holiday", query: null, paneId: "left", tabId: "tab-1", fileNames: ["b.jpg"], remove: false,
    });
  });

  it("opens a saved search through the caller and removes one with the back end's answer", async () => {
    const props = open([]);
    await screen.findByText("Reports");
    fireEvent.click(screen.getByRole("button", { name: "Open Reports" }));
    expect(props.onQuery).toHaveBeenCalledWith({ text: "report" });
    expect(props.onClose).toHaveBeenCalled();
    ipc.on("save_library_item", () => ({ queries: {}, collections: library.collections }));
    fireEvent.click(screen.getByRole("button", { name: "Remove Reports" }));
    await waitFor(() => expect(screen.queryByText("Reports")).toBeNull());
    expect(ipc.callsOf("save_library_item").at(-1)?.args).toMatchObject({ kind: "query", name: "Reports", remove: true, fileNames: [] });
  });
});

describe("the open-with dialog", () => {
  function open(answer: () => unknown) {
    ipc.on("open_with_apps", answer);
    const props = { onClose: vi.fn(), onOpen: vi.fn(), onError: vi.fn() };
    render(
      <MantineProvider>
        <OpenWithDialog request={{ paneId: "left", tabId: "tab-1", names: ["a.txt"], shownNames: ["a.txt"] }} {...props} />
      </MantineProvider>,
    );
    return props;
  }

  it("preselects the first recommended application and opens the chosen one, as default when ticked", async () => {
    const props = open(() => ({ apps: [app("hex.desktop", false), app("editor.desktop", true, true), app("viewer.desktop", true)], can_set_default: true }));
    expect(screen.getByText("Open “a.txt” With")).toBeTruthy();
    const editor = await screen.findByRole("option", { name: /editor/ });
    expect(editor.getAttribute("aria-selected")).toBe("true");
    expect(screen.queryByRole("option", { name: /hex/ })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Show all applications" }));
    fireEvent.click(screen.getByRole("option", { name: /hex/ }));
    fireEvent.click(screen.getByLabelText("Set as default for this file type"));
    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    expect(props.onClose).toHaveBeenCalled();
    expect(props.onOpen).toHaveBeenCalledWith("hex.desktop", true);
  });

  it("Enter on the ticked default box opens the chosen application as the default, the box as it stands", async () => {
    const props = open(() => ({ apps: [app("editor.desktop", true, true)], can_set_default: true }));
    await screen.findByRole("option", { name: /editor/ });
    const box = screen.getByLabelText("Set as default for this file type");
    fireEvent.click(box);
    fireEvent.keyDown(box, { key: "Enter" });
    expect((box as HTMLInputElement).checked).toBe(true);
    expect(props.onClose).toHaveBeenCalled();
    expect(props.onOpen).toHaveBeenCalledWith("editor.desktop", true);
  });

  it("Enter opens the one application the filter leaves shown, never the hidden preselected one", async () => {
    const props = open(() => ({ apps: [app("editor.desktop", true, true), app("viewer.desktop", true)], can_set_default: false }));
    expect((await screen.findByRole("option", { name: /editor/ })).getAttribute("aria-selected")).toBe("true");
    const search = screen.getByLabelText("Search applications");
    fireEvent.change(search, { target: { value: "view" } });
    expect(screen.queryByRole("option", { name: /editor/ })).toBeNull();
    expect(screen.getByRole("option", { name: /viewer/ }).getAttribute("aria-selected")).toBe("true");
    fireEvent.keyDown(search, { key: "Enter" });
    expect(props.onOpen).toHaveBeenCalledWith("viewer.desktop", false);
  });

  it("with nothing shown, Enter and Open open nothing", async () => {
    const props = open(() => ({ apps: [app("editor.desktop", true, true)], can_set_default: false }));
    await screen.findByRole("option", { name: /editor/ });
    const search = screen.getByLabelText("Search applications");
    fireEvent.change(search, { target: { value: "zzz" } });
    fireEvent.keyDown(search, { key: "Enter" });
    expect(screen.getByText("No matching application")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Open" }).hasAttribute("disabled")).toBe(true);
    expect(props.onOpen).not.toHaveBeenCalled();
  });

  it("a failed list shows no application and no default choice, and goes to the caller", async () => {
    const props = open(() => {
      throw { kind: "other", service: null, message: "no apps" };
    });
    await waitFor(() => expect(props.onError).toHaveBeenCalled());
    expect(screen.getByText("No recommended application")).toBeTruthy();
    expect(screen.queryByLabelText("Set as default for this file type")).toBeNull();
    expect(screen.getByRole("button", { name: "Open" }).hasAttribute("disabled")).toBe(true);
  });
});
