// How answers that carry navigation state join the interface's copy. Revisions decide every race: a
// stale state, pane or tab never replaces a newer one, and a delta applies only at its base revision.

import type { ClipboardReply, FileMeta, PaneState, StateDelta, StateUpdate, TabDelta, TabState, UiState } from "../bridge/types";

export function isDelta(update: StateUpdate): update is StateDelta {
  return "tabs" in update;
}

export function isFullState(update: StateUpdate): update is UiState {
  return "left_pane" in update;
}

function mergePane(held: PaneState, incoming: PaneState): PaneState {
  const [base, other] = incoming.revision > held.revision ? [incoming, held] : [held, incoming];
  const tabs = base.tabs.map((tab) => {
    const candidate = other.tabs.find((otherTab) => otherTab.id === tab.id);
    return candidate && candidate.revision > tab.revision ? candidate : tab;
  });
  const keepActive = tabs.some((tab) => tab.id === held.active_tab_id);
  return { ...base, tabs, active_tab_id: keepActive ? held.active_tab_id : base.active_tab_id };
}

/** A full state merged with the held one; the interface keeps its own active pane and active tabs. */
export function applyFullState(held: UiState | null, incoming: UiState): UiState {
  if (!held) return incoming;
  const base = incoming.revision > held.revision ? incoming : held;
  return {
    ...base,
    left_pane: mergePane(held.left_pane, incoming.left_pane),
    right_pane: mergePane(held.right_pane, incoming.right_pane),
    active_pane: held.active_pane,
  };
}

function findTab(state: UiState, id: string): TabState | undefined {
  return state.left_pane.tabs.find((tab) => tab.id === id) ?? state.right_pane.tabs.find((tab) => tab.id === id);
}

/** Two values of data (what JSON carries) with the same content. */
export function sameJson(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

/**
 * `tab` with the held record's own values wherever they say the same apart from the listing: a record
 * decoded anew (a listing's finished tab) then leaves the window's frame as it was drawn.
 */
function keepingHeldParts(held: TabState, tab: TabState): TabState {
  let kept: TabState | null = null;
  for (const key of Object.keys(tab) as (keyof TabState)[]) {
    if (key === "files" || key === "revision" || held[key] === tab[key] || typeof tab[key] !== "object") continue;
    if (!sameJson(held[key], tab[key])) continue;
    kept ??= { ...tab };
    (kept as unknown as Record<string, unknown>)[key] = held[key];
  }
  return kept ?? tab;
}

/** One tab replaces the tab of the same id in either pane when its revision is higher. */
export function mergeTab(state: UiState, tab: TabState): UiState {
  const replace = (pane: PaneState): PaneState => {
    const index = pane.tabs.findIndex((held) => held.id === tab.id);
    if (index < 0 || pane.tabs[index].revision >= tab.revision) return pane;
    const tabs = pane.tabs.slice();
    tabs[index] = keepingHeldParts(pane.tabs[index], tab);
    return { ...pane, tabs };
  };
  const left = replace(state.left_pane);
  const right = replace(state.right_pane);
  if (left === state.left_pane && right === state.right_pane) return state;
  return { ...state, left_pane: left, right_pane: right };
}

/**
 * The files after a tab delta: removed paths dropped, upserted entries replacing the row of their path in
 * place or appended. Null when the delta names a path that more than one row would match (two names that
 * are not valid UTF-8 can show the same path): rows are never merged or dropped by a guess.
 */
export function applyTabDelta(files: readonly FileMeta[], change: Pick<TabDelta, "removed" | "upserted">): FileMeta[] | null {
  const removed = new Set(change.removed);
  const upserts = new Map<string, number>();
  for (const entry of change.upserted) upserts.set(entry.path, (upserts.get(entry.path) ?? 0) + 1);
  const next: FileMeta[] = [];
  const positions = new Map<string, number>();
  const met = new Set<string>();
  for (const entry of files) {
    const path = entry.path;
    const dropped = removed.has(path);
    if (!dropped && !upserts.has(path)) {
      next.push(entry);
      continue;
    }
    if (met.has(path)) return null;
    met.add(path);
    if (dropped) continue;
    positions.set(path, next.length);
    next.push(entry);
  }
  for (const [path, count] of upserts) if (count > 1 && met.has(path)) return null;
  for (const entry of change.upserted) {
    const position = positions.get(entry.path);
    if (position === undefined) next.push(entry);
    else next[position] = entry;
  }
  return next;
}

/**
 * A delta applied to the held state. Tabs whose delta misses its base revision, or names a path two rows
 * share, are named in `needsListing`, to be fetched whole.
 */
export function applyDelta(held: UiState, delta: StateDelta): { state: UiState; needsListing: string[] } {
  const candidates: TabState[] = [...delta.tabs];
  const needsListing: string[] = [];
  for (const change of delta.deltas) {
    const known = findTab(held, change.tab.id);
    if (!known || known.revision >= change.tab.revision) continue;
    const files = known.revision === change.base_revision ? applyTabDelta(known.files, change) : null;
    if (!files) {
      needsListing.push(change.tab.id);
      continue;
    }
    candidates.push({ ...change.tab, files });
  }
  let state = held;
  for (const tab of candidates) state = mergeTab(state, tab);
  if (delta.revision > state.revision) {
    state = { ...state, revision: delta.revision, clipboard: delta.clipboard, undo_label: delta.undo_label };
  }
  return { state, needsListing };
}

/** The clipboard answer: taken when its revision is above the held one. */
export function applyClipboard(held: UiState, reply: ClipboardReply): UiState {
  if (reply.revision <= held.revision) return held;
  return { ...held, revision: reply.revision, clipboard: reply.clipboard, undo_label: reply.undo_label };
}

/** Any answer that carries state. A delta or clipboard answer before any state is dropped. */
export function applyUpdate(held: UiState | null, update: StateUpdate): { state: UiState | null; needsListing: string[] } {
  if (isFullState(update)) return { state: applyFullState(held, update), needsListing: [] };
  if (!held) return { state: null, needsListing: [] };
  if (isDelta(update)) return applyDelta(held, update);
  return { state: applyClipboard(held, update), needsListing: [] };
}

/**
 * The record to hold for `tab`, a tab the state may hold in either pane: the held record itself when the two
 * say the same (a neighbour of the tab a command changed), else `tab` with the held record's parts that say
 * the same (a tab moved to the other pane comes with a new revision alone). What drew a tab from its record
 * (the folder tree from its crumbs, the view from its listing) then keeps what it built.
 */
function keepingHeldRecord(state: UiState, tab: TabState): TabState {
  const held = findTab(state, tab.id);
  if (!held || held === tab) return tab;
  const kept = keepingHeldParts(held, tab);
  const keys = Object.keys(kept) as (keyof TabState)[];
  const same = keys.length === Object.keys(held).length && keys.every((key) => kept[key] === held[key]);
  return same ? held : kept;
}

/**
 * Panes merged tab by tab, each keeping the newer pane record and the held records of its tabs where they say
 * the same. The held records are looked up in `state` as it was before any of them, so a tab one answer
 * moves from a pane to the other keeps its parts.
 */
export function replacePanes(state: UiState, panes: readonly PaneState[]): UiState {
  let next = state;
  for (const pane of panes) {
    const key = pane.id === "left" ? "left_pane" : "right_pane";
    const merged = mergePane(next[key], pane);
    const tabs = merged.tabs.map((tab) => keepingHeldRecord(state, tab));
    const changed = tabs.some((tab, index) => tab !== merged.tabs[index]);
    next = { ...next, [key]: changed ? { ...merged, tabs } : merged };
  }
  return next;
}

/** One pane merged tab by tab (`replacePanes`). */
export function replacePane(state: UiState, pane: PaneState): UiState {
  return replacePanes(state, [pane]);
}

export function paneOf(state: UiState, id: "left" | "right"): PaneState {
  return id === "left" ? state.left_pane : state.right_pane;
}

export function activeTab(pane: PaneState): TabState | undefined {
  return pane.tabs.find((tab) => tab.id === pane.active_tab_id);
}

/** The tabs the window shows: the active pane's active tab, and the other pane's while split. */
export function shownTabs(state: UiState, split: boolean): TabState[] {
  const panes = split ? [state.left_pane, state.right_pane] : [paneOf(state, state.active_pane)];
  return panes.map(activeTab).filter((tab): tab is TabState => tab !== undefined);
}

export function allTabs(state: UiState): TabState[] {
  return [...state.left_pane.tabs, ...state.right_pane.tabs];
}

/** The parts of a tab's record that its listing alone changes: the entries, the revision they came with and
 * whether they are still coming. What shows them reads the tab's current record (`useLiveTab`). */
const LISTING_KEYS: ReadonlySet<keyof TabState> = new Set<keyof TabState>(["files", "revision", "loading", "needs_listing"]);

/** Two records of a tab that differ at most in their listing. */
export function sameTabApartFromListing(a: TabState, b: TabState): boolean {
  if (a === b) return true;
  const keys = Object.keys(a) as (keyof TabState)[];
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => LISTING_KEYS.has(key) || a[key] === b[key]);
}

function samePaneApartFromListings(a: PaneState, b: PaneState): boolean {
  if (a === b) return true;
  const keys = Object.keys(a) as (keyof PaneState)[];
  if (keys.length !== Object.keys(b).length) return false;
  if (!keys.every((key) => key === "tabs" || a[key] === b[key])) return false;
  return a.tabs.length === b.tabs.length && a.tabs.every((tab, index) => sameTabApartFromListing(tab, b.tabs[index]));
}

/**
 * Two states that differ at most in their tabs' listings. Whatever does not show entries draws the same
 * for both, so a listing streaming in need not draw it again.
 */
export function sameApartFromListings(a: UiState | null, b: UiState | null): boolean {
  if (a === b) return true;
  if (a === null || b === null) return false;
  const keys = Object.keys(a) as (keyof UiState)[];
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) =>
    key === "left_pane" || key === "right_pane" ? samePaneApartFromListings(a[key], b[key]) : a[key] === b[key],
  );
}
