// Pure rules of the path bar: which crumbs show and how they are labelled, the folding steps, place names
// and location labels, the history menus, the children menu's rows and the scp address.

import { displayMessage, parseLocation, sharePlace } from "../bridge/location";
import type { Crumb, Failure, FileMeta, Sidebar, TabState } from "../bridge/types";

/** Volume kinds whose roots start the shown crumbs. On Linux every mount point is a volume root, so the
 * system and fixed volumes (a separate /home, say) would hide "/"; only media and network volumes count. */
const DRIVE_KINDS = new Set(["removable", "optical", "network"]);

export interface DriveRoot {
  name: string;
  path: string;
  kind: string;
}

export function driveRoots(sidebar: Sidebar | null): DriveRoot[] {
  return (sidebar?.volumes ?? [])
    .filter((volume) => DRIVE_KINDS.has(volume.kind))
    .map((volume) => ({ name: volume.name, path: volume.path, kind: volume.kind }));
}

/**
 * The index of the first shown crumb: for a server location the crumb equal to its home path; replaced by
 * the last crumb that is a drive or an SMB share's folder when that lies further down; 0 when neither exists.
 */
export function crumbStart(crumbs: readonly Crumb[], serverHome: string | null, drives: readonly DriveRoot[]): number {
  let start = serverHome === null ? -1 : crumbs.findIndex((crumb) => crumb.path === serverHome);
  const drivePaths = new Set(drives.map((drive) => drive.path));
  for (let index = crumbs.length - 1; index >= 0; index--) {
    if (drivePaths.has(crumbs[index].path) || sharePlace(crumbs[index].path)?.rest === "/") {
      if (index > start) start = index;
      break;
    }
  }
  return Math.max(0, start);
}

export type CrumbIcon = "drive" | "computer" | "network" | "home" | "root" | "folder" | null;

export interface ShownCrumb extends Crumb {
  label: string;
  tooltip: string | null;
  icon: CrumbIcon;
  ghost: boolean;
  /** The volume kind of a drive crumb. */
  driveKind?: string;
}

export interface CrumbContext {
  location: string;
  homePath: string | null;
  drives: readonly DriveRoot[];
}

/** The crumbs the bar shows: the tab's crumbs from the start index, then the ghosts. */
export function shownCrumbs(crumbs: readonly Crumb[], ghosts: readonly Crumb[], start: number, context: CrumbContext): ShownCrumb[] {
  const server = parseLocation(context.location).kind === "server";
  const visible = crumbs.slice(start);
  const last = visible.length - 1;
  const describe = (crumb: Crumb, position: number, ghost: boolean): ShownCrumb => {
    const drive = context.drives.find((each) => each.path === crumb.path);
    const first = !ghost && position === 0;
    const wholeFirst = first && start === 0;
    let label = crumb.name;
    let tooltip: string | null = null;
    let icon: CrumbIcon = null;
    if (first && drive) {
      label = drive.name;
      icon = "drive";
    } else if (first && sharePlace(crumb.path)?.rest === "/") {
      icon = "drive";
    } else if (context.homePath !== null && crumb.path === context.homePath) {
      label = "Home";
      icon = "home";
    } else if (wholeFirst && server) {
      label = "/";
      tooltip = "File System";
      icon = "root";
    } else if (wholeFirst && crumb.path === "local:///") {
      label = "File System";
      icon = "root";
    } else if (crumb.path === "computer:///") {
      icon = "computer";
    } else if (crumb.path === "network:///") {
      icon = "network";
    } else if (wholeFirst) {
      icon = "root";
    } else if (!ghost && position === last) {
      icon = "folder";
    }
    return { ...crumb, label, tooltip, icon, ghost, ...(first && drive ? { driveKind: drive.kind } : {}) };
  };
  return [
    ...visible.map((crumb, position) => describe(crumb, position, false)),
    ...ghosts.map((crumb, position) => describe(crumb, visible.length + position, true)),
  ];
}

const segmenter =
  typeof Intl !== "undefined" && "Segmenter" in Intl ? new Intl.Segmenter(undefined, { granularity: "grapheme" }) : null;

/** A label's user-perceived characters (grapheme clusters), so a cut never splits an accent or emoji. */
export function graphemes(text: string): string[] {
  if (segmenter) return Array.from(segmenter.segment(text), (part) => part.segment);
  return Array.from(text);
}

export const LABEL_CUT_AFTER = 24;
export const LABEL_TAIL = 8;

/** A label longer than 24 characters split into a head that may be cut and a tail of 8 that always stays. */
export function splitLabel(label: string): { head: string; tail: string } | null {
  const characters = graphemes(label);
  if (characters.length <= LABEL_CUT_AFTER) return null;
  return {
    head: characters.slice(0, -LABEL_TAIL).join(""),
    tail: characters.slice(-LABEL_TAIL).join(""),
  };
}

/** The number of folding steps for a current crumb at index x with g ghosts. */
export function foldStepCount(current: number, ghosts: number): number {
  const folds = Math.max(0, current - 2);
  return ghosts + folds + (current >= 2 ? 2 : 1);
}

export interface FoldState {
  /** How many ghosts still show (the first ones). */
  ghosts: number;
  /** How many crumbs fold away, from position 1 on. */
  folded: number;
  /** The bar's squeezed style, in which the current crumb may shrink too. */
  squeezed: boolean;
}

/** The path bar at folding step s for a current crumb at index x with g ghosts. */
export function foldState(current: number, ghosts: number, step: number): FoldState {
  const folds = Math.max(0, current - 2);
  const last = foldStepCount(current, ghosts);
  const folded = step === last && current >= 2 ? folds + 1 : Math.min(folds, Math.max(0, step - ghosts));
  return { ghosts: Math.max(0, ghosts - step), folded, squeezed: step > ghosts + folds };
}

/** The key that resets the folding: the bar's width in whole pixels, the shown crumbs' and ghosts' names. */
export function squeezeKey(width: number, crumbs: readonly Crumb[], ghosts: readonly Crumb[]): string {
  return JSON.stringify([Math.round(width), crumbs.map((crumb) => crumb.name), ghosts.map((crumb) => crumb.name)]);
}

/** The place name of a location. A path beginning "//" is a local path on Linux, so only network
 * locations read "Network". */
export function placeName(location: string, serverName: string | null = null): string {
  const parsed = parseLocation(location);
  // A saved S3, WebDAV or FTP server reads under the name it was saved with, never its connection id.
  if (parsed.kind === "server") return serverName ?? (parsed.target !== null ? displayMessage(parsed.target) : location);
  if (parsed.kind === "archive") return "Archive";
  if (location.startsWith("network://")) return "Network";
  return sharePlace(location)?.name ?? "This computer";
}

/** "<place name> › <path>" for messages; a folder on an SMB share with its path inside the share. */
export function locationLabel(location: string, serverName: string | null = null): string {
  const parsed = parseLocation(location);
  const share = parsed.kind === "local" ? sharePlace(location) : null;
  if (share !== null) return `${share.name} › ${share.rest}`;
  const path = parsed.kind === "local" || parsed.kind === "server" || parsed.kind === "archive" ? parsed.path : location;
  return `${placeName(location, serverName)} › ${path}`;
}

/**
 * A destination as the window names it elsewhere: a folder of this computer by its path, as the location
 * field shows it; anything else (a folder on an SMB share or a server's folder, under the share's or the
 * server's name) as `locationLabel` writes it.
 */
export function destinationLabel(location: string, serverName: string | null = null): string {
  const parsed = parseLocation(location);
  if (parsed.kind === "local" && sharePlace(location) === null) return parsed.path;
  return locationLabel(location, serverName);
}

export const HISTORY_MENU_LIMIT = 15;

export interface HistoryRow {
  label: string;
  steps: number;
}

/** The back or forward history, nearest first, at most 15; the n-th row goes n steps. Both lists keep
 * their nearest entry last. */
export function historyRows(tab: TabState, forward: boolean): HistoryRow[] {
  const entries = forward ? tab.forward : tab.back;
  return entries
    .slice()
    .reverse()
    .slice(0, HISTORY_MENU_LIMIT)
    .map((label, index) => ({ label, steps: index + 1 }));
}

/** The children menu's folders: hidden ones only with `showHidden` or when it is the next crumb; by name. */
export function childFolders(
  folders: readonly FileMeta[],
  showHidden: boolean,
  nextCrumb: string | null,
  compare: (a: string, b: string) => number,
): FileMeta[] {
  return folders
    .filter((folder) => showHidden || !folder.hidden || folder.path === nextCrumb)
    .sort((a, b) => compare(a.name, b.name));
}

/** "Copy scp Address" for an "ssh://" location; none for other locations. */
export function scpAddress(location: string): string | null {
  const match = /^ssh:\/\/([^/]+)(\/.*)?$/.exec(location);
  if (!match) return null;
  const target = match[1];
  let path = match[2] ?? "/";
  if (path.startsWith("/~")) path = path.slice(1);
  const hasPort = /^(?:[^@]*@)?(?:\[[^\]]+\]|[^:[\]]+):\d+$/.test(target);
  if (hasPort) return `scp://${target}/${path === "~" ? "" : path.replace(/^~?\//, "")}`;
  return `${target}:${path}`;
}

/**
 * The location field's own sentence for a typed location it could not open: a place that is not there is
 * named as typed; undefined leaves the message's own sentence.
 */
export function typedLocationSentence(failure: Failure, typed: string): string | undefined {
  if (failure.kind !== "missing_folder") return undefined;
  return `\u201c${typed.trim()}\u201d does not exist`;
}
