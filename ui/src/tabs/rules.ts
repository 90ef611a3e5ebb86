// Pure rules of tabs: ghost breadcrumbs, the name a landing selects, the insertion mark of a dragged tab,
// the tab's title and the texts of its tooltip and accessible name, and which clicks ask for a new tab.

import { displayMessage, displayPath, parseLocation, savedRootName, savedServerName, serverTarget, sharePlace } from "../bridge/location";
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
  return savedRootName(tab.current_path) ?? tab.title;
}

/** What the strip knows of a tab's server connection. */
export interface TabLink {
  /** The server as the window names it (a saved server by its saved name, an SSH host by its alias); none
   * for a tab that is not on a server. */
  server: string | null;
  /** The kind of server ("SSH", "FTP", "WebDAV", "S3", "Google Drive"); none off any server. */
  kind: string | null;
  connecting: boolean;
  /** The server is connected (a connected server's tab that is not unavailable). */
  connected: boolean;
}

const SERVER_KINDS: Readonly<Record<string, string>> = { ssh: "SSH", ftp: "FTP", webdav: "WebDAV", s3: "S3", gdrive: "Google Drive" };

/** The kind of server a location is on, as the window names it; null off any server. */
export function serverKind(location: string): string | null {
  if (parseLocation(location).kind !== "server") return null;
  return SERVER_KINDS[location.slice(0, location.indexOf(":"))] ?? null;
}

/**
 * The server of a location as the window names it: a saved server by its saved name, an SSH host as
 * written, a Google Drive account by its address; a connection no saved server has by its kind. Null off
 * any server.
 */
export function serverName(location: string): string | null {
  const { target } = parseLocation(location);
  if (target === null) return null;
  const saved = savedServerName(target);
  if (saved !== null) return saved;
  if (!target.includes(":")) return target;
  if (target.startsWith("gdrive:")) return target.slice("gdrive:".length);
  return `${serverKind(location)} server`;
}

export function tabLink(tab: TabState, connecting: boolean): TabLink {
  const server = serverName(tab.current_path);
  return { server, kind: serverKind(tab.current_path), connecting, connected: server !== null && tab.unavailable === null };
}

/** A remote tab that is not connected and not connecting is drawn as lost; a click reconnects it. */
export function isLost(link: TabLink): boolean {
  return link.server !== null && !link.connected && !link.connecting;
}

/**
 * The tooltip lines of a tab: the folder's place as the window writes it (a folder on an SMB share under
 * the share's name), and for a server its state.
 */
export function tabTooltip(title: string, tab: TabState, link: TabLink): string[] {
  const share = sharePlace(tab.current_path);
  if (share !== null) return [title, `${share.name} › ${share.rest}`];
  if (link.server === null) return [title, displayPath(tab.current_path)];
  const lines = [`${title} · ${link.server}`, displayMessage(tab.current_path)];
  if (link.connecting) lines.push(link.connected ? "Opening folder…" : "Connecting…");
  else if (isLost(link)) lines.push(`${displayMessage(tab.unavailable?.message ?? "Not connected")} · Click tab to reconnect`);
  else lines.push(`Connected over ${link.kind}`);
  return lines;
}

export function tabAccessibleName(title: string, link: TabLink): string {
  if (link.server === null) return title;
  let name = `${title}, on ${link.server} (${link.kind})`;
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
