import { describe, expect, it } from "vitest";
import type { Platform } from "../src/bridge/platform";
import { capture, conflicts, displayChord, equivalent, keyPressOf, mergeKeymaps, modeBindings, resolve, type KeyPress } from "../src/keys/chords";
import { actionLabel, DEFAULT_STANDARD, DEFAULT_VIM, STANDARD_ORDER } from "../src/keys/defaults";
import type { Keymaps } from "../src/bridge/types";

function press(chord: string, code?: string): KeyPress {
  const plusKey = chord.endsWith("++");
  const parts = (plusKey ? chord.slice(0, -1) + "Plus" : chord).split("+");
  const key = plusKey ? "+" : parts[parts.length - 1];
  const held = new Set(parts.slice(0, -1));
  return {
    key,
    code: code ?? (/^\d$/.test(key) ? `Digit${key}` : `Key${key.toUpperCase()}`),
    ctrlKey: held.has("Ctrl"),
    metaKey: held.has("Meta"),
    altKey: held.has("Alt"),
    shiftKey: held.has("Shift"),
  };
}

function resolveOn(platform: Platform, chord: string, user: Keymaps | null = null, mode: "standard" | "vim" = "standard", code?: string) {
  return resolve(press(chord, code), modeBindings(mergeKeymaps(user, platform), mode));
}

describe("default layers", () => {
  it("hold 121 standard and 23 Vim actions", () => {
    expect(DEFAULT_STANDARD.size).toBe(121);
    expect(new Set(STANDARD_ORDER).size).toBe(121);
    expect(DEFAULT_VIM.size).toBe(23);
  });

  it("use the Linux wording off Windows", () => {
    expect([actionLabel("trash", false), actionLabel("viewList", false), actionLabel("viewCompact", false)]).toEqual([
      "Move selected files to trash",
      "List view",
      "Compact view",
    ]);
    expect(actionLabel("trash", true)).toBe("Move selected files to Recycle Bin");
  });
});

describe("resolving key presses", () => {
  it.each<[Platform, string, string | null]>([
    ["linux", "Ctrl+1", "viewGrid"],
    ["linux", "Alt+1", "tab1"],
    ["linux", "Ctrl+Shift+2", null],
    ["linux", "Meta+l", "location"],
    ["linux", "Ctrl+e", null],
    ["linux", "F3", "split"],
    ["linux", "Backspace", "parent"],
    ["linux", "Delete", "trash"],
    ["linux", "Ctrl+d", "bookmark"],
    ["linux", "Shift+ArrowDown", "moveDown"],
    ["linux", "Ctrl+Shift+End", "lastItem"],
    ["linux", "Alt+Shift+ArrowDown", null],
    ["linux", "Ctrl+Shift++", "zoomIn"],
    ["linux", "Ctrl+=", "zoomIn"],
    ["linux", "Ctrl+Alt+=", "uiScaleUp"],
    ["linux", "Ctrl+,", "preferences"],
    ["linux", "j", null],
    ["windows", "Ctrl+1", "tab1"],
    ["windows", "Alt+1", "tab1"],
    ["windows", "Ctrl+Shift+2", "viewGrid"],
    ["windows", "Ctrl+e", "search"],
    ["windows", "F3", "search"],
    ["windows", "Ctrl+F3", "split"],
    ["windows", "Backspace", "back"],
    ["windows", "Ctrl+d", "trash"],
    ["windows", "Ctrl+Alt+d", "bookmark"],
  ])("on %s %s runs %s", (platform, chord, action) => {
    expect(resolveOn(platform, chord)).toBe(action);
  });

  it("matches a digit chord by the physical key on any layout", () => {
    const user = { bindings: { viewCompact: ["Shift+5"] } };
    expect(resolveOn("linux", "Shift+%", user, "standard", "Digit5")).toBe("viewCompact");
  });

  it("takes the key from the physical code where the web view names none (Shift+Tab in WebKitGTK)", () => {
    const bindings = modeBindings(mergeKeymaps(null, "linux"), "standard");
    const event = (key: string, code: string, held: KeyboardEventInit) => keyPressOf(new KeyboardEvent("keydown", { key, code, ...held }));
    expect(resolve(event("Unidentified", "Tab", { ctrlKey: true, shiftKey: true }), bindings)).toBe("previousTab");
    expect(resolve(event("Tab", "Tab", { ctrlKey: true }), bindings)).toBe("nextTab");
    expect(resolve(event("Unidentified", "KeyT", { ctrlKey: true, shiftKey: true }), bindings)).toBe("reopenTab");
    expect(resolve(event("Unidentified", "Digit1", { altKey: true }), bindings)).toBe("tab1");
    expect(keyPressOf(new KeyboardEvent("keydown", { key: "é", code: "Digit2" })).key).toBe("é");
  });

  it("ignores presses during composition or with AltGraph", () => {
    const bindings = modeBindings(mergeKeymaps(null, "linux"), "standard");
    expect(resolve({ ...press("Ctrl+l"), isComposing: true }, bindings)).toBeNull();
    expect(resolve({ ...press("Ctrl+l"), altGraph: true }, bindings)).toBeNull();
  });

  it("gives Vim keys in Vim mode only", () => {
    expect(resolveOn("linux", "j", null, "vim")).toBe("moveDown");
    expect(resolveOn("linux", "ArrowLeft", null, "vim")).toBe("parent");
    expect(resolveOn("linux", "Space", null, "vim", "Space")).toBeNull();
    expect(resolveOn("linux", " ", null, "vim", "Space")).toBe("jump");
    expect(resolveOn("windows", "Backspace", null, "vim")).toBe("back");
  });
});

describe("the Windows layer and the user's bindings", () => {
  it("drops a Windows chord the user bound elsewhere and keeps the rest of the layer", () => {
    const user = { bindings: { bookmark: ["Ctrl+e"] } };
    const merged = mergeKeymaps(user, "windows");
    expect(merged.bindings.get("search")).toEqual(["Mod+f", "F3"]);
    expect(resolveOn("windows", "Ctrl+e", user)).toBe("bookmark");
    expect(resolveOn("windows", "Ctrl+1", user)).toBe("tab1");
  });

  it("leaves an action the user changed exactly as saved", () => {
    const user = { bindings: { search: ["Alt+s"] } };
    expect(mergeKeymaps(user, "windows").bindings.get("search")).toEqual(["Alt+s"]);
    expect(mergeKeymaps({ bindings: { search: ["Mod+f"] } }, "windows").bindings.get("search")).toEqual(["Mod+f", "Mod+e", "F3"]);
  });

  it("keeps unknown actions and the defaults' order off Windows", () => {
    const merged = mergeKeymaps({ bindings: { retired: ["Ctrl+y"], newTab: [] } }, "linux");
    const order = [...merged.bindings.keys()];
    expect(order[1]).toBe("newTab");
    expect(order[order.length - 1]).toBe("retired");
    expect(merged.bindings.get("newTab")).toEqual([]);
  });
});

describe("chord forms", () => {
  it.each([
    ["Mod+Shift+t", "linux", "Ctrl+Shift+T"],
    ["Alt+ArrowLeft", "linux", "Alt+←"],
    ["Mod+Comma", "linux", "Ctrl+,"],
    ["Meta+Escape", "linux", "Super+Esc"],
    ["PageDown", "linux", "PgDn"],
    ["Mod+Space", "linux", "Ctrl+Space"],
    ["Mod+Shift+t", "macos", "⌘⇧T"],
  ] as const)("%s shows as %s on %s", (chord, platform, shown) => {
    expect(displayChord(chord, platform)).toBe(shown);
  });

  it("captures presses without Mod, as the editor stores them", () => {
    expect(capture(press("Ctrl+Shift+T", "KeyT"))).toBe("Ctrl+Shift+t");
    expect(capture({ ...press("Shift+%"), code: "Digit5" })).toBe("Shift+5");
    expect(capture(press("Ctrl+/", "Slash"))).toBe("Ctrl+Slash");
    expect(capture(press("Shift", "ShiftLeft"))).toBeNull();
  });

  it("finds equivalent chords and conflicts", () => {
    expect(equivalent("Mod+c", "Ctrl+c")).toBe(true);
    expect(equivalent("Mod+c", "Meta+c")).toBe(true);
    expect(equivalent("Ctrl+c", "Meta+c")).toBe(false);
    expect(equivalent("Mod+Plus", "Mod+Shift+Plus")).toBe(false);
    expect(conflicts(mergeKeymaps(null, "linux").bindings, "bookmark", ["Ctrl+l"])).toEqual([{ action: "location", shortcut: "Mod+l" }]);
  });
});
