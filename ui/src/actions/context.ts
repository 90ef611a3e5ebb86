// The action context: what file actions are evaluated against, built for one pane, one tab and one set of
// entries from the state, the view state and the sidebar of the moment.

import type { Capabilities, Failure, FileMeta, PaneId, Sidebar, TabState, UiState } from "../bridge/types";
import { serverTarget } from "../bridge/location";
import type { ViewEntry } from "../listing/order";
import { entryId, selectedEntries, type Order } from "../selection/controller";
import { activeTab, allTabs, paneOf } from "../store/apply";
import type { ActionContext } from "./types";

export const TRASH_LOCATION = "recycle-bin://";
/** This computer and the network: places that are no folders and cannot be pinned. */
export const VIRTUAL_PLACES: readonly string[] = ["computer:///", "network:///"];
export const NOT_CONNECTED: Failure = { kind: "other", service: null, message: "Not connected" };

/** The tab shows the Recycle Bin: its location, or a location with the Recycle Bin among its crumbs. */
export function showsTrash(tab: TabState): boolean {
  return tab.current_path.startsWith(TRASH_LOCATION) || tab.crumbs.some((crumb) => crumb.path.startsWith(TRASH_LOCATION));
}

/** "computer:///", "network:///", or a local location that can neither be written nor opened. */
export function isDeviceOverview(tab: TabState): boolean {
  const path = tab.current_path;
  if (path.startsWith("computer://") || path.startsWith("network://")) return true;
  return path.startsWith("local://") && !tab.capabilities.write && !tab.capabilities.open_external;
}

/** The name of the sidebar's trash place, "Trash" while it has none. */
export function trashNameOf(sidebar: Sidebar | null): string {
  return sidebar?.places.find((place) => place.kind === "trash")?.name ?? "Trash";
}

/** A tab on a server whose connection is not up is shown as unavailable with "Not connected". */
export function withConnection(tab: TabState, connected: (tab: TabState) => boolean): TabState {
  if (tab.unavailable !== null || serverTarget(tab.current_path) === null || connected(tab)) return tab;
  return { ...tab, unavailable: NOT_CONNECTED };
}

/** The capabilities of a path: the sidebar's map, a tab showing it, or the tab that lists it as a folder. */
export function capabilitiesOf(
  path: string,
  state: UiState,
  sidebar: Sidebar | null,
  lister: TabState | null,
): Capabilities | null {
  const known = sidebar?.capabilities?.[path];
  if (known) return known;
  const showing = allTabs(state).find((tab) => tab.current_path === path);
  if (showing) return showing.capabilities;
  if (lister && !isDeviceOverview(lister) && lister.files.some((file) => file.is_dir && file.path === path)) {
    return lister.capabilities;
  }
  return null;
}

export interface ContextSources {
  state: UiState;
  sidebar: Sidebar | null;
  /** Whether a server tab's connection is up. */
  connected(tab: TabState): boolean;
  /** The tab's visible entries and selection. */
  view(tab: TabState): { entries: readonly ViewEntry[]; order: Order | null; selected: readonly string[]; cursor: string | null };
  split: boolean;
}

/**
 * The context for a pane's active tab, applied to `files` (the tab's selection when absent); the target
 * is the given one, else the single entry applied to. Null when the pane has no tab.
 */
export function buildContext(
  sources: ContextSources,
  paneId: PaneId,
  files?: readonly ViewEntry[],
  target?: ViewEntry | null,
): ActionContext | null {
  const { state, sidebar } = sources;
  const shown = activeTab(paneOf(state, paneId));
  if (!shown) return null;
  const tab = withConnection(shown, sources.connected);
  const view = sources.view(shown);
  const applied = files ?? chosenEntries(view.entries, view.order, view.selected, shown);
  const single = target !== undefined ? target : applied.length === 1 ? applied[0] : null;
  // Through the view's order, which remembers what it found: the bar asks for the context at every draw.
  const cursorAt = view.cursor === null ? undefined : view.order ? view.order.position(view.cursor) : view.entries.findIndex((entry) => entryId(entry) === view.cursor);
  const cursor = cursorAt === undefined || cursorAt < 0 ? null : (view.entries[cursorAt] ?? null);
  const other = activeTab(paneOf(state, paneId === "left" ? "right" : "left"));
  const destination = other ? withConnection(other, sources.connected) : null;
  return {
    paneId,
    tab,
    files: applied,
    target: single,
    cursor,
    targetCapabilities: single ? capabilitiesOf(single.path, state, sidebar, shown) : null,
    inTrash: showsTrash(tab),
    deviceOverview: isDeviceOverview(tab),
    trashName: trashNameOf(sidebar),
    clipboardPaths: state.clipboard?.paths ?? [],
    split: sources.split,
    destination,
    destinationInTrash: destination !== null && showsTrash(destination),
  };
}

/** The selected entries in visible order; selected entries the view does not show are taken from the tab. */
function chosenEntries(entries: readonly ViewEntry[], order: Order | null, selected: readonly string[], tab: TabState): ViewEntry[] {
  if (selected.length === 0) return [];
  const visible = order ? selectedEntries(entries, order, selected) : [];
  if (visible.length === selected.length) return visible;
  const found = new Set(visible.map(entryId));
  const rest = selected.filter((id) => !found.has(id));
  // One pass for the few names sought, where an index of every name would cost a large folder seconds.
  const wanted = new Set(rest);
  const byName = new Map<string, FileMeta>();
  for (const file of tab.files) if (wanted.has(file.name)) byName.set(file.name, file);
  return [...visible, ...rest.map((id) => byName.get(id)).filter((file): file is ViewEntry => file !== undefined)];
}

/** The names the back end takes for entries: a search hit's reference, else the name. */
export function fileNames(entries: readonly ViewEntry[]): string[] {
  return entries.map(entryId);
}
