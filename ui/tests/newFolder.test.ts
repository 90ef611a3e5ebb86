// New folders: named before they are made where the location cannot rename, and named in place elsewhere,
// a name typed before the field opened kept and applied once the folder exists.
import { afterEach, describe, expect, it, vi } from "vitest";
import { newFolder } from "../src/actions/naming";
import { captureTyping, takeTypedName } from "../src/actions/typedAhead";
import type { OperationOutcome } from "../src/bridge/types";
import { Dialogs } from "../src/dialogs/store";
import { ViewStore } from "../src/selection/store";
import type { AppStore } from "../src/store/store";
import type { TabNavigator } from "../src/tabs/navigator";
import { installIpc, settle } from "./ipc";
import { entry, tab } from "./records";

const OUTCOME: OperationOutcome = { state: { revision: 1 }, names: [], errors: [] } as unknown as OperationOutcome;

function press(key: string, modifiers: Partial<KeyboardEventInit> = {}): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...modifiers });
  document.body.dispatchEvent(event);
  return event;
}

function deps() {
  const app = { state: null, applySnapshot: vi.fn(), applyOutcome: vi.fn() } as unknown as AppStore;
  return { app, views: new ViewStore(), navigator: {} as TabNavigator, dialogs: new Dialogs(), confirmTrash: () => false };
}

/** A command that answers only when the test lets it. */
function held<T>(answer: T) {
  let release = () => {};
  const answered = new Promise<T>((resolve) => (release = () => resolve(answer)));
  return { handler: () => answered, release: () => release() };
}

afterEach(() => {
  takeTypedName();
  vi.restoreAllMocks();
});

describe("the keys typed while a new folder is made", () => {
  it.each([
    { keys: ["n", "e", "w", "Enter"], text: "new", committed: true, kept: 4 },
    { keys: ["a", "b", "Backspace", "c"], text: "ac", committed: false, kept: 4 },
    { keys: ["x", "Escape", "y"], text: "y", committed: false, kept: 3 },
    { keys: ["Enter"], text: "", committed: false, kept: 1 }, // an empty name confirms nothing
    { keys: ["d", "Enter", "e"], text: "d", committed: true, kept: 2 }, // what follows the confirmation passes on
    { keys: ["ü", " ", "ß"], text: "ü ß", committed: false, kept: 3 },
    { keys: ["ArrowDown", "F2"], text: "", committed: false, kept: 0 },
  ])("keeps $keys as $text", ({ keys, text, committed, kept }) => {
    const typing = captureTyping();
    const stopped = keys.map((key) => press(key)).filter((event) => event.defaultPrevented).length;
    expect(typing.stop()).toEqual({ text, committed });
    expect(stopped).toBe(kept);
  });

  it("lets chords with Ctrl, Alt or the Command key pass, and keeps nothing once stopped", () => {
    const typing = captureTyping();
    expect(press("a", { ctrlKey: true }).defaultPrevented).toBe(false);
    expect(press("b", { altKey: true }).defaultPrevented).toBe(false);
    expect(press("c", { metaKey: true }).defaultPrevented).toBe(false);
    expect(typing.stop().text).toBe("");
    expect(press("d").defaultPrevented).toBe(false);
  });
});

describe("new folder", () => {
  it("asks the name first where the location cannot rename, and makes the folder under it", async () => {
    const ipc = installIpc().on("create_directory", () => OUTCOME);
    const d = deps();
    const noRename = tab("t1", 1, "ftp://abc/", [entry("Untitled Folder", "ftp://abc", { is_dir: true })]);
    noRename.capabilities = { ...noRename.capabilities, rename: false };
    await newFolder(d, "left", noRename);
    expect(ipc.callsOf("create_directory")).toEqual([]);
    const asked = d.dialogs.store.getState().prompt?.request;
    expect(asked?.initial).toBe("Untitled Folder 2");
    expect(asked?.label).toBe("Folder name");
    asked?.onSubmit("newdir");
    await settle();
    expect(ipc.callsOf("create_directory").map((call) => call.args?.folderName)).toEqual(["newdir"]);
    expect(ipc.callsOf("rename_item")).toEqual([]);
    expect(d.views.tabView("t1").selection.selected).toEqual(["newdir"]);

    asked?.onSubmit("a/b");
    await settle();
    expect(ipc.callsOf("create_directory")).toHaveLength(1);
  });

  it("renames the new folder to a name confirmed before its creation answered", async () => {
    const creation = held(OUTCOME);
    const ipc = installIpc().on("create_directory", creation.handler).on("rename_item", () => OUTCOME);
    const d = deps();
    const made = newFolder(d, "left", tab("t1", 1));
    await settle();
    for (const key of [..."newdir", "Enter"]) press(key);
    expect(ipc.callsOf("rename_item")).toEqual([]);
    creation.release();
    await made;
    await settle();
    expect(ipc.callsOf("create_directory").map((call) => call.args?.folderName)).toEqual(["Untitled Folder"]);
    expect(ipc.callsOf("rename_item").map((call) => [call.args?.fileName, call.args?.newName])).toEqual([
      ["Untitled Folder", "newdir"],
    ]);
    expect(d.views.tabView("t1").renaming).toBeNull();
  });

  it("opens the name field with what was typed but not confirmed", async () => {
    const creation = held(OUTCOME);
    const ipc = installIpc().on("create_directory", creation.handler);
    const d = deps();
    const made = newFolder(d, "left", tab("t1", 1));
    await settle();
    for (const key of [..."half"]) press(key);
    creation.release();
    await made;
    expect(d.views.tabView("t1").renaming).toBe("Untitled Folder");
    expect(d.views.tabView("t1").renamingNewFolder).toBe(true);
    expect(takeTypedName()).toBe("half");
    expect(ipc.callsOf("rename_item")).toEqual([]);
  });
});
