// The pure rules of workspaces: free names, the workspace a window moves to when it gives one up, the New
// Workspace dialog's defaults and draft, and the saved layout's tab removal.

import type { WorkspaceOverview, WorkspaceRecord } from "../bridge/types";
import { LAYOUT_KEYS, WORKSPACE_COLORS, WORKSPACE_ICONS, type Prefs } from "../prefs/schema";

export const NAME_LIMIT = 60;

export type WorkspaceIconName = (typeof WORKSPACE_ICONS)[number];

export interface SavedTab {
  path: string;
  [key: string]: unknown;
}

export interface SavedPane {
  tabs: SavedTab[];
  active: number;
}

export interface SavedPanes {
  left: SavedPane;
  right: SavedPane;
  active: "left" | "right";
}

export type Startup = "resume" | "layout";

export interface WorkspaceDraft {
  name: string;
  icon: string;
  color: string;
  theme: WorkspaceRecord["theme"];
  settings: Record<string, unknown>;
  startup: Startup;
  layout: { panes: SavedPanes | null; view: Record<string, unknown> };
}

export type StartFrom = "window" | "blank" | "copy";

const folded = (name: string) => name.trim().toLowerCase();

/** The workspace other than `except` whose trimmed name equals `name` ignoring case, if any. */
/** This computer's label ("<computer>/<user>") as a person reads it: "<user> on <computer>". */
export function machineText(label: string): string {
  const slash = label.lastIndexOf("/");
  return slash > 0 && slash < label.length - 1 ? `${label.slice(slash + 1)} on ${label.slice(0, slash)}` : label;
}

export function sameNamed(workspaces: readonly WorkspaceRecord[], name: string, except?: string): WorkspaceRecord | null {
  const wanted = folded(name);
  return workspaces.find((workspace) => workspace.id !== except && folded(workspace.name) === wanted) ?? null;
}

/** The name itself when no workspace has it (ignoring case), else the name, a space and the first number
 * from 2 up that gives a name no workspace has. */
export function freeName(workspaces: readonly WorkspaceRecord[], name: string): string {
  const trimmed = name.trim();
  const taken = new Set(workspaces.map((workspace) => folded(workspace.name)));
  if (!taken.has(folded(trimmed))) return trimmed;
  for (let number = 2; ; number += 1) {
    const candidate = `${trimmed} ${number}`;
    if (!taken.has(folded(candidate))) return candidate;
  }
}

/** The name of a duplicate: "<name> copy", made free as above ("<name> copy 2", …). */
export function duplicateName(workspaces: readonly WorkspaceRecord[], name: string): string {
  return freeName(workspaces, `${name.trim()} copy`);
}

/** The hint under the New Workspace dialog's name field, or null when the name is free. */
export function nameHint(workspaces: readonly WorkspaceRecord[], name: string): string | null {
  const clash = name.trim() === "" ? null : sameNamed(workspaces, name);
  return clash ? `Another workspace is called “${clash.name}”. Try “${freeName(workspaces, name)}”.` : null;
}

/**
 * The workspace a window moves to when it gives up `leaving` (to detach or delete it): among the
 * workspaces other than `leaving` and not open in another window, the machine default, else the first;
 * null (no workspace) when there is none.
 */
export function replacementFor(overview: WorkspaceOverview, leaving: string): string | null {
  const elsewhere = new Set(overview.elsewhere);
  const free = overview.workspaces.filter((workspace) => workspace.id !== leaving && !elsewhere.has(workspace.id));
  const preferred = free.find((workspace) => workspace.id === overview.machineDefault);
  return (preferred ?? free[0])?.id ?? null;
}

/** The New Workspace dialog's first colour: the first of the list (not gray) no workspace uses, else blue. */
export function firstFreeColor(workspaces: readonly WorkspaceRecord[]): string {
  const used = new Set(workspaces.map((workspace) => workspace.color));
  return WORKSPACE_COLORS.find((color) => color !== "gray" && !used.has(color)) ?? "blue";
}

/** The icon drawn for a stored name: an unknown one shows "user". */
export function knownIcon(name: string): WorkspaceIconName {
  return (WORKSPACE_ICONS as readonly string[]).includes(name) ? (name as WorkspaceIconName) : "user";
}

/** The current values of the layout preferences, the view a new workspace takes from a window without one. */
export function layoutView(prefs: Prefs): Record<string, unknown> {
  const view: Record<string, unknown> = {};
  for (const key of LAYOUT_KEYS) view[key] = structuredClone(prefs[key]);
  return view;
}

export interface DraftInput {
  name: string;
  icon: string;
  color: string;
  from: StartFrom;
  /** The workspace to copy, for "copy". */
  source: WorkspaceRecord | null;
  overview: WorkspaceOverview;
  /** The window's global preferences (for the theme without a workspace). */
  globalPrefs: Prefs;
  /** The window's effective preferences (for the layout without a workspace). */
  prefs: Prefs;
}

/** The draft create_workspace receives for the New Workspace dialog's choices. */
export function buildDraft(input: DraftInput): WorkspaceDraft {
  const { overview } = input;
  const active = overview.workspaces.find((workspace) => workspace.id === overview.active) ?? null;
  const base = { name: input.name.trim(), icon: input.icon, color: input.color };
  const prefsTheme = { palette: input.globalPrefs.palette, style: input.globalPrefs.theme };
  if (input.from === "copy" && input.source) {
    const source = input.source;
    return {
      ...base,
      theme: structuredClone(source.theme),
      settings: structuredClone(source.settings),
      startup: source.startup === "layout" ? "layout" : "resume",
      layout: structuredClone(source.layout) as WorkspaceDraft["layout"],
    };
  }
  if (input.from === "window") {
    return {
      ...base,
      theme: active ? structuredClone(active.theme) : prefsTheme,
      settings: active ? structuredClone(active.settings) : {},
      startup: active?.startup === "layout" ? "layout" : "resume",
      layout: { panes: null, view: active ? structuredClone(overview.view) : layoutView(input.prefs) },
    };
  }
  return { ...base, theme: prefsTheme, settings: {}, startup: "resume", layout: { panes: null, view: {} } };
}

/** The draft of a duplicate of `source`. */
export function duplicateDraft(workspaces: readonly WorkspaceRecord[], source: WorkspaceRecord): WorkspaceDraft {
  return {
    name: duplicateName(workspaces, source.name),
    icon: source.icon,
    color: source.color,
    theme: structuredClone(source.theme),
    settings: structuredClone(source.settings),
    startup: source.startup === "layout" ? "layout" : "resume",
    layout: structuredClone(source.layout) as WorkspaceDraft["layout"],
  };
}

/** The saved panes of a record, or null when it has none or they are not in the expected shape. */
export function savedPanes(record: WorkspaceRecord): SavedPanes | null {
  const panes = record.layout.panes as SavedPanes | null | undefined;
  if (!panes || typeof panes !== "object" || !panes.left || !panes.right) return null;
  return panes;
}

/**
 * The saved panes without tab `index` of `side`: the pane's active index drops by one when the removed tab
 * stood before it, else becomes the smaller of itself and the last index; when both panes end up empty the
 * panes become null.
 */
export function withoutTab(panes: SavedPanes, side: "left" | "right", index: number): SavedPanes | null {
  const pane = panes[side];
  if (index < 0 || index >= pane.tabs.length) return panes;
  const tabs = pane.tabs.filter((_, at) => at !== index);
  const active = index < pane.active ? pane.active - 1 : Math.max(0, Math.min(pane.active, tabs.length - 1));
  const next = { ...panes, [side]: { ...pane, tabs, active } };
  return next.left.tabs.length === 0 && next.right.tabs.length === 0 ? null : next;
}

/** The ids in a new order after moving `id` one place up (-1) or down (1); null when it cannot move. */
export function movedBy(order: readonly string[], id: string, step: -1 | 1): string[] | null {
  const from = order.indexOf(id);
  const to = from + step;
  if (from < 0 || to < 0 || to >= order.length) return null;
  const next = [...order];
  [next[from], next[to]] = [next[to], next[from]];
  return next;
}

/** The ids after dropping `dragged` on `target`: the dragged one stands before the target; null when
 * nothing moves (a drop on itself, or unknown ids). */
export function movedBefore(order: readonly string[], dragged: string, target: string): string[] | null {
  if (dragged === target || !order.includes(dragged) || !order.includes(target)) return null;
  const rest = order.filter((id) => id !== dragged);
  rest.splice(rest.indexOf(target), 0, dragged);
  return rest.every((id, at) => id === order[at]) ? null : rest;
}

/** The Settings tab's line for n overrides. */
export function overridesLine(count: number): string {
  if (count > 1) return `${count} settings differ from your global preferences.`;
  if (count === 1) return "1 setting differs from your global preferences.";
  return "This workspace uses your global preferences. Change a value to set it for this workspace only.";
}
