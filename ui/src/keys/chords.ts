// Chords: merging the user's bindings over the defaults, matching key presses, and their display form.

import type { Keymaps } from "../bridge/types";
import type { Platform } from "../bridge/platform";
import { DEFAULT_STANDARD, DEFAULT_VIM, MOVEMENT_ACTIONS, WINDOWS_STANDARD, WINDOWS_VIM, type Layer } from "./defaults";

export type KeyMode = "standard" | "vim";

export interface MergedKeymaps {
  bindings: Layer;
  vim: Layer;
}

/** The parts of a key press that chords look at. */
export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  isComposing?: boolean;
  altGraph?: boolean;
}

/**
 * The key a physical key code stands for, used where the web view names no key: WebKitGTK reports Tab with
 * Shift held (the ISO_Left_Tab key symbol) as "Unidentified", with the code "Tab".
 */
export function keyOfCode(code: string): string {
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1].toLowerCase();
  const digit = /^(?:Digit|Numpad)(\d)$/.exec(code);
  if (digit) return digit[1];
  return code;
}

export function keyPressOf(event: KeyboardEvent): KeyPress {
  return {
    key: event.key === "Unidentified" && event.code ? keyOfCode(event.code) : event.key,
    code: event.code,
    ctrlKey: event.ctrlKey,
    metaKey: event.metaKey,
    altKey: event.altKey,
    shiftKey: event.shiftKey,
    isComposing: event.isComposing,
    altGraph: event.getModifierState?.("AltGraph") ?? false,
  };
}

const PUNCTUATION: Record<string, string> = {
  Space: " ", Plus: "+", Equal: "=", Minus: "-", Comma: ",", Slash: "/", Question: "?",
};
const PUNCTUATION_NAMES: Record<string, string> = Object.fromEntries(
  Object.entries(PUNCTUATION).map(([name, character]) => [character, name]),
);

interface ParsedChord {
  key: string;
  mod: boolean;
  ctrl: boolean;
  meta: boolean;
  alt: boolean;
  shift: boolean;
}

function parseChord(chord: string): ParsedChord {
  const parts = chord.split("+");
  const key = parts[parts.length - 1];
  const modifiers = new Set(parts.slice(0, -1));
  return {
    key,
    mod: modifiers.has("Mod"),
    ctrl: modifiers.has("Ctrl"),
    meta: modifiers.has("Meta"),
    alt: modifiers.has("Alt"),
    shift: modifiers.has("Shift"),
  };
}

const keyCharacter = (key: string) => PUNCTUATION[key] ?? key;

/** The normal form the Windows layer compares chords by. */
export function normalChord(chord: string): string {
  const parts = chord.split("+");
  const key = keyCharacter(parts[parts.length - 1]);
  const modifiers = parts.slice(0, -1).map((part) => (part === "Mod" ? "Ctrl" : part)).sort();
  return [...modifiers, key].join("+").toLowerCase();
}

function mergeLayer(defaults: Layer, user: Record<string, string[]> | undefined): Map<string, readonly string[]> {
  const merged = new Map(defaults);
  for (const [action, chords] of Object.entries(user ?? {})) merged.set(action, chords);
  return merged;
}

function applyWindowsLayer(
  merged: Map<string, readonly string[]>,
  defaults: Layer,
  windows: Layer,
  user: Record<string, string[]> | undefined,
): void {
  const changed = new Set<string>();
  const taken = new Set<string>();
  for (const [action, chords] of Object.entries(user ?? {})) {
    const original = defaults.get(action);
    if (original && JSON.stringify(original) === JSON.stringify(chords)) continue;
    changed.add(action);
    for (const chord of chords) taken.add(normalChord(chord));
  }
  for (const [action, chords] of windows) {
    if (changed.has(action)) continue;
    merged.set(action, chords.filter((chord) => !taken.has(normalChord(chord))));
  }
}

/** The defaults overlaid by the user's record, per layer; on Windows the Windows layer joins in. */
export function mergeKeymaps(user: Keymaps | null | undefined, platform: Platform): MergedKeymaps {
  const bindings = mergeLayer(DEFAULT_STANDARD, user?.bindings);
  const vim = mergeLayer(DEFAULT_VIM, user?.vim);
  if (platform === "windows") {
    applyWindowsLayer(bindings, DEFAULT_STANDARD, WINDOWS_STANDARD, user?.bindings);
    applyWindowsLayer(vim, DEFAULT_VIM, WINDOWS_VIM, user?.vim);
  }
  return { bindings, vim };
}

/** The bindings in force for a key mode: in Vim mode the Vim entries replace the standard ones. */
export function modeBindings(keymaps: MergedKeymaps, mode: KeyMode): Layer {
  if (mode === "standard") return keymaps.bindings;
  const effective = new Map(keymaps.bindings);
  for (const [action, chords] of keymaps.vim) effective.set(action, chords);
  return effective;
}

function keyMatches(chordKey: string, press: KeyPress): boolean {
  if (press.key.toLowerCase() === keyCharacter(chordKey).toLowerCase()) return true;
  return /^\d$/.test(chordKey) && press.code === `Digit${chordKey}`;
}

export function matches(press: KeyPress, chord: string): boolean {
  if (press.isComposing || press.altGraph) return false;
  const parsed = parseChord(chord);
  if (!keyMatches(parsed.key, press)) return false;
  if (parsed.mod) {
    if (!press.ctrlKey && !press.metaKey) return false;
  } else if (press.ctrlKey !== parsed.ctrl || press.metaKey !== parsed.meta) {
    return false;
  }
  return press.altKey === parsed.alt && press.shiftKey === parsed.shift;
}

function firstMatch(press: KeyPress, bindings: Layer, only?: ReadonlySet<string>): string | null {
  for (const [action, chords] of bindings) {
    if (only && !only.has(action)) continue;
    if (chords.some((chord) => matches(press, chord))) return action;
  }
  return null;
}

const REMOVED_SETS: readonly (keyof KeyPress)[][] = [
  ["shiftKey"], ["ctrlKey"], ["metaKey"], ["shiftKey", "ctrlKey"], ["shiftKey", "metaKey"], ["ctrlKey", "metaKey"],
  ["shiftKey", "ctrlKey", "metaKey"],
];

/** The action a key press runs in the given bindings, or null. */
export function resolve(press: KeyPress, bindings: Layer): string | null {
  const found = firstMatch(press, bindings);
  if (found || press.altKey || !(press.shiftKey || press.ctrlKey || press.metaKey)) return found;
  for (const removed of REMOVED_SETS) {
    const reduced = { ...press };
    for (const modifier of removed) (reduced as Record<string, unknown>)[modifier] = false;
    const movement = firstMatch(reduced, bindings, MOVEMENT_ACTIONS);
    if (movement) return movement;
  }
  return null;
}

const KEY_DISPLAY: Record<string, string> = {
  ArrowUp: "↑", ArrowDown: "↓", ArrowLeft: "←", ArrowRight: "→", Escape: "Esc", Delete: "Del",
  Backspace: "Backspace", Enter: "Enter", Tab: "Tab", Space: "Space", PageUp: "PgUp", PageDown: "PgDn",
};
const MAC_SYMBOLS: Record<string, string> = { Ctrl: "⌃", Mod: "⌘", Alt: "⌥", Shift: "⇧", Meta: "⌘" };

/** The display form of a chord, for example "Ctrl+Shift+T". */
export function displayChord(chord: string, platform: Platform): string {
  const parts = chord.split("+");
  const key = parts[parts.length - 1];
  const known = new Set(parts.slice(0, -1));
  const modifiers = ["Ctrl", "Mod", "Alt", "Shift", "Meta"].filter((modifier) => known.has(modifier));
  let shown = KEY_DISPLAY[key] ?? (key !== "Space" && PUNCTUATION[key]) ?? key;
  if (shown.length === 1 && modifiers.length > 0) shown = shown.toUpperCase();
  if (platform === "macos") return modifiers.map((modifier) => MAC_SYMBOLS[modifier]).join("") + shown;
  const names: Record<string, string> = { Ctrl: "Ctrl", Mod: "Ctrl", Alt: "Alt", Shift: "Shift", Meta: "Super" };
  return [...modifiers.map((modifier) => names[modifier]), shown].join("+");
}

/** "<text> (<keys>)", or the text alone when the action has no keys. */
export function withKeys(text: string, keys: string): string {
  return keys ? `${text} (${keys})` : text;
}

/** An action's chords in display form, joined by " / ". */
export function shortcutText(bindings: Layer, action: string, platform: Platform): string {
  return (bindings.get(action) ?? []).map((chord) => displayChord(chord, platform)).join(" / ");
}

const UNCAPTURABLE = new Set([
  "Alt", "AltGraph", "CapsLock", "Control", "Fn", "FnLock", "Hyper", "Meta", "NumLock", "OS", "ScrollLock", "Shift",
  "Super", "Symbol", "SymbolLock", "Dead", "Process", "Unidentified",
]);

/** The chord of a key press for the shortcut editor, or null. */
export function capture(press: KeyPress): string | null {
  if (press.altGraph || press.isComposing || UNCAPTURABLE.has(press.key)) return null;
  const digit = /^Digit(\d)$/.exec(press.code);
  let key: string;
  if (digit) key = digit[1];
  else if (PUNCTUATION_NAMES[press.key]) key = PUNCTUATION_NAMES[press.key];
  else if ([...press.key].length === 1) key = press.key.toLowerCase();
  else key = press.key;
  const modifiers = [
    press.ctrlKey && "Ctrl",
    press.altKey && "Alt",
    press.shiftKey && "Shift",
    press.metaKey && "Meta",
  ].filter(Boolean);
  return [...modifiers, key].join("+");
}

function controlStates(chord: ParsedChord): [boolean, boolean][] {
  if (chord.mod) return [[true, false], [false, true], [true, true]];
  return [[chord.ctrl, chord.meta]];
}

export function equivalent(a: string, b: string): boolean {
  const first = parseChord(a);
  const second = parseChord(b);
  if (keyCharacter(first.key).toLowerCase() !== keyCharacter(second.key).toLowerCase()) return false;
  if (first.alt !== second.alt || first.shift !== second.shift) return false;
  const states = controlStates(second).map((state) => state.join());
  return controlStates(first).some((state) => states.includes(state.join()));
}

export interface Conflict {
  action: string;
  shortcut: string;
}

/** The chords of other actions that new chords for `action` would collide with. */
export function conflicts(bindings: Layer, action: string, chords: string[]): Conflict[] {
  const found: Conflict[] = [];
  for (const [other, otherChords] of bindings) {
    if (other === action) continue;
    for (const shortcut of new Set(otherChords)) {
      if (chords.some((chord) => equivalent(chord, shortcut))) found.push({ action: other, shortcut });
    }
  }
  return found;
}
