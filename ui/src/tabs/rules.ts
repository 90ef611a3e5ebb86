// Pure rules of tabs: ghost breadcrumbs, the name a landing selects, the insertion mark of a dragged tab,
// the tab's title and the texts of its tooltip and accessible name, and which clicks ask for a new tab.

import { displayPath, parseLocation, savedServerName, serverTarget } from "../bridge/location";
import type { Crumb, Sidebar, TabState } from "../bridge/types";

/**
 * The ghost breadcrumbs after a tab lands on `location`: the old crumbs and old ghosts joined; when the
 * new location is one of them, the entries after it, else none.
 */
export function ghostsAfterLanding(oldCrumbs: readonly Crumb[], oldGhosts: readonly Crumb[], location: string): Crumb[] {
  const joined = [...oldCrumbs, ...oldGhosts];
  const index = joined.findIndex((crumb) => crumb.path === location);
  return index < 0 ? [] : joined.slice(index + 1);
}

/**
 * The name a history step selects: when the new location has fewer crumbs than the old one, the old crumb
 * at the new location's depth (the folder the user came up from); otherwise none.
 */
export function nameFromDeeperCrumb(oldCrumbs: readonly Crumb[], newCrumbs: readonly Crumb[]): string | null {
  if (newCrumbs.length >= oldCrumbs.length || newCrumbs.length === 0) return null;
  return oldCrumbs[newCrumbs.length]?.name ?? null;
}

/**
 * Where a dragged tab would be inserted: before the first tab whose middle lies right of the pointer, or
 * after the last tab. `dragged` is the dragged tab's index when it comes from this strip. None when the
 * drop would leave the tab in place (its own slot or the slot after it).
 */
export function insertionMark(middles: readonly number[], pointerX: number, dragged: number | null): number | null {
  let mark = middles.findIndex((middle) => middle > pointerX);
  if (mark < 0) mark = middles.length;
  if (dragged !== null && (mark === dragged || mark === dragged + 1)) return null;
  return mark;
}

/** The index handed to reorder_tab for a mark in the tab's own strip: one less when it lies after the old place. */
export function reorderIndex(mark: number, dragged: number): number {
  return mark > dragged ? mark - 1 : mark;
}

/** The sidebar's "home" place, if any. */
export function homePlace(sidebar: Sidebar | null): string | null {
  return sidebar?.places.find((place) => place.kind === "home")?.path ?? null;
}

/**
 * "Home" for the sidebar's home place; the saved server's name at the root of a saved connection, whose
 * own title (its host or bucket) other servers on the same host share; otherwise the back end's title.
 */
export function tabTitle(tab: TabState, sidebar: Sidebar | null): string {
  const home = homePlace(sidebar);
  if (home !== null && tab.current_path === home) return "Home";
  const location = parseLocation(tab.current_path);
  if (location.kind === "server" && location.path === "/" && /^(ftp|webdav|s3):/.test(location.target ?? "")) {
    return savedServerName(location.target!) ?? tab.title;
  }
  return tab.title;
}

/** What the strip knows of a tab's server connection. */
export interface TabLink {
  /** The server's display name; none for a tab that is not on a server. */
  server: string | null;
  connecting: boolean;
  /** The server is connected (a connected server's tab that is not unavailable). */
  connected: boolean;
}

export function tabLink(tab: TabState, connecting: boolean): TabLink {
  const server = serverTarget(tab.current_path);
  return { server, connecting, connected: server !== null && tab.unavailable === null };
}

/** A remote tab that is not connected and not connecting is drawn as lost; a click reconnects it. */
export function isLost(link: TabLink): boolean {
  return link.server !== null && !link.connected && !link.connecting;
}

/** The tooltip lines of a tab. */
export function tabTooltip(title: string, tab: TabState, link: TabLink): string[] {
  if (link.server === null) return [title, displayPath(tab.current_path)];
  const lines = [`${title} · ${link.server}`, displayPath(tab.current_path)];
  if (link.connecting) lines.push(link.connected ? "Opening folder…" : "Connecting…");
  else if (isLost(link)) lines.push(`${tab.unavailable?.message ?? "Not connected"} · Click tab to reconnect`);
  else lines.push("Connected over SSH");
  return lines;
}

export function tabAccessibleName(title: string, link: TabLink): string {
  if (link.server === null) return title;
  let name = `${title}, on ${link.server}`;
  if (link.connecting) name += ", connecting";
  else if (!link.connected) name += ", disconnected";
  return name;
}

export const RECENT_SERVER_LIMIT = 20;

export interface RecentLocation {
  target: string;
  path: string;
}

/**
 * The recent server locations after visiting `location`: it goes first, other entries of its server are
 * dropped, and the first 20 are kept. Unchanged (the same list) for a location off any server or one that
 * is already first.
 */
export function withRecentLocation(recent: readonly RecentLocation[], location: string): readonly RecentLocation[] {
  const target = serverTarget(location);
  if (target === null) return recent;
  if (recent[0]?.target === target && recent[0]?.path === location) return recent;
  return [{ target, path: location }, ...recent.filter((entry) => entry.target !== target)].slice(0, RECENT_SERVER_LIMIT);
}

export const EXPANSION_MAX_PX = 56;

/**
 * How far a tab's surface grows to show a cut title: by the title's hidden width, at most 56 px and at most
 * the strip's width minus the tab's. It grows to the left, keeping its right edge, but never starts left of
 * the strip's left edge; what does not fit there goes to the right.
 */
export function expansion(
  hiddenWidth: number,
  tab: { left: number; width: number },
  strip: { left: number; width: number },
): { left: number; right: number } | null {
  const grow = Math.min(hiddenWidth, EXPANSION_MAX_PX, strip.width - tab.width);
  if (grow <= 0) return null;
  const left = Math.max(0, Math.min(grow, tab.left - strip.left));
  return { left, right: grow - left };
}

/** Ctrl (or Cmd) and middle clicks open in a new tab. */
export function wantsNewTab(event: { ctrlKey: boolean; metaKey: boolean; button?: number }): boolean {
  return event.ctrlKey || event.metaKey || event.button === 1;
}
