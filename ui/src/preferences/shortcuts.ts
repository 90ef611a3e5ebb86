// The shortcut editor's rules: which actions a style lists and in what groups, which match a search, which
// new alternatives collide with other actions, and the patch a save writes.

import type { Platform } from "../bridge/platform";
import type { Keymaps } from "../bridge/types";
import { conflicts, displayChord, equivalent, modeBindings, type KeyMode, type MergedKeymaps } from "../keys/chords";
import { actionGroup, actionLabel, type ActionGroup, type Layer } from "../keys/defaults";

export const GROUP_ORDER: readonly ActionGroup[] = [
  "Navigation", "Tabs and panes", "Workspaces", "Selection", "Files", "View and tools", "Other",
];

export function editorLabel(action: string, platform: Platform): string {
  return actionLabel(action, platform === "windows");
}

/** The bindings a style edits and shows: the standard layer, or the Vim layer over it. */
export function styleBindings(keymaps: MergedKeymaps, style: KeyMode): Layer {
  return style === "standard" ? keymaps.bindings : modeBindings(keymaps, "vim");
}

export interface ShortcutGroup {
  group: ActionGroup;
  actions: string[];
}

/** The actions of a style whose label, id and chords (shown and stored) hold every word, by group. */
export function shortcutGroups(keymaps: MergedKeymaps, style: KeyMode, find: string, platform: Platform): ShortcutGroup[] {
  const words = find.toLowerCase().split(/\s+/).filter(Boolean);
  const bindings = styleBindings(keymaps, style);
  const groups = new Map<ActionGroup, string[]>(GROUP_ORDER.map((group) => [group, []]));
  for (const [action, chords] of bindings) {
    const text = [
      editorLabel(action, platform),
      action,
      ...chords.map((chord) => displayChord(chord, platform)),
      ...chords,
    ].join(" ").toLowerCase();
    if (!words.every((word) => text.includes(word))) continue;
    groups.get(actionGroup(action))!.push(action);
  }
  return GROUP_ORDER.map((group) => ({ group, actions: groups.get(group)! })).filter((entry) => entry.actions.length > 0);
}

/** Adds a recorded chord unless an equivalent one is already listed. */
export function withAlternative(alternatives: readonly string[], chord: string): string[] {
  return alternatives.some((each) => equivalent(each, chord)) ? [...alternatives] : [...alternatives, chord];
}

function uniqueLabels(actions: readonly string[], platform: Platform): string {
  return [...new Set(actions)].map((action) => editorLabel(action, platform)).join(", ");
}

/** The conflict lines for the alternatives of `action` that its current chords do not already hold. */
export function conflictLines(
  keymaps: MergedKeymaps,
  style: KeyMode,
  action: string,
  alternatives: readonly string[],
  platform: Platform,
): string[] {
  const current = styleBindings(keymaps, style).get(action) ?? [];
  const fresh = alternatives.filter((chord) => !current.some((held) => equivalent(chord, held)));
  if (fresh.length === 0) return [];
  const lines: string[] = [];
  const inStyle = conflicts(styleBindings(keymaps, style), action, fresh).map((conflict) => conflict.action);
  if (inStyle.length > 0) {
    lines.push(`Already assigned to ${uniqueLabels(inStyle, platform)}. Remove the conflicting alternative or choose another key.`);
  }
  if (style === "standard" && !keymaps.vim.has(action)) {
    const listed = new Set(inStyle);
    const inVim = conflicts(modeBindings(keymaps, "vim"), action, fresh)
      .map((conflict) => conflict.action)
      .filter((other) => !listed.has(other));
    if (inVim.length > 0) {
      lines.push(`Already assigned in Vim to ${uniqueLabels(inVim, platform)}. This Standard binding would also apply in Vim.`);
    }
  }
  return lines;
}

/** What a save writes: the chords, or null to remove the user's entry and restore the default. */
export function savePatch(style: KeyMode, action: string, chords: string[] | null): Keymaps {
  const group = style === "standard" ? "bindings" : "vim";
  return { [group]: { [action]: chords } } as Keymaps;
}

export function saveMessage(label: string, chords: string[] | null): string {
  if (chords === null) return `${label} restored to its default.`;
  return chords.length === 0 ? `${label} disabled.` : `${label} saved.`;
}

/** The footer's path of the key bindings file: the folder without one trailing separator, "/", the name. */
export function keymapsPath(configDirectory: string): string {
  return `${configDirectory.endsWith("/") ? configDirectory.slice(0, -1) : configDirectory}/keymaps.json`;
}
