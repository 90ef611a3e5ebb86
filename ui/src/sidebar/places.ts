// The user's arrangement of Quick access: the back end's standard places and the pinned folders, in the
// user's order, renamed, restyled or hidden. Pure functions over the place rows and the preference; none
// of them calls the back end, and a path the preference names that no longer exists is passed over.

import { VIRTUAL_PLACES } from "../actions/context";
import type { Prefs } from "../prefs/schema";
import type { PinEdge, PinPosition } from "../dnd/rules";

export type PlacesPref = Prefs["sidebarPlaces"];

export interface Place {
  kind: string;
  name: string;
  path: string;
}

/** A place's own icon and colour; either may be absent, an entry with neither is never kept. */
export interface PlaceStyle {
  icon?: string;
  color?: string;
}

export interface EffectivePlace extends Place {
  hidden: boolean;
  style?: PlaceStyle;
}

// Where a drop of folders pins them: drag and drop names it.
export type { PinEdge, PinPosition };

export const DEFAULT_PLACES_PREF: Readonly<PlacesPref> = Object.freeze({ order: [], hidden: [], folders: [], names: {} });
export const TRASH_PLACE_KIND = "trash";

/** The preference with every member present, whatever the settings file held. */
export function normalPlaces(pref: Partial<PlacesPref> | null | undefined): PlacesPref {
  const strings = (value: unknown) => (Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : []);
  const folders = Array.isArray(pref?.folders)
    ? pref.folders.filter((folder) => typeof folder?.path === "string" && typeof folder?.name === "string")
    : [];
  const names = pref?.names && typeof pref.names === "object" ? pref.names : {};
  const normal: PlacesPref = { order: strings(pref?.order), hidden: strings(pref?.hidden), folders, names };
  if (pref?.styles && typeof pref.styles === "object") normal.styles = pref.styles;
  return normal;
}

/** The back end's places by location, then the pinned folders not among them; `order` first, then the
 * rest; hidden places only when asked for; each renamed by `names`. */
export function effectivePlaces(places: readonly Place[], given: PlacesPref, withHidden = false): EffectivePlace[] {
  const pref = normalPlaces(given);
  const byPath = new Map<string, Place>();
  for (const place of places) if (!byPath.has(place.path)) byPath.set(place.path, place);
  for (const folder of pref.folders) if (!byPath.has(folder.path)) byPath.set(folder.path, { kind: "folder", name: folder.name, path: folder.path });
  const ordered: Place[] = [];
  for (const path of pref.order) {
    const place = byPath.get(path);
    if (place) {
      ordered.push(place);
      byPath.delete(path);
    }
  }
  ordered.push(...byPath.values());
  const hidden = new Set(pref.hidden);
  return ordered
    .filter((place) => withHidden || !hidden.has(place.path))
    .map((place) => ({
      ...place,
      name: pref.names[place.path] || place.name,
      hidden: hidden.has(place.path),
      ...(pref.styles?.[place.path] ? { style: pref.styles[place.path] } : {}),
    }));
}

/** The places Quick access shows: the effective places without This computer and the network. */
export function quickAccess(places: readonly Place[], pref: PlacesPref): EffectivePlace[] {
  return effectivePlaces(places, pref).filter((place) => !VIRTUAL_PLACES.includes(place.path));
}

export function isPinnable(path: string, places: readonly Place[]): boolean {
  if (VIRTUAL_PLACES.includes(path)) return false;
  return !places.some((place) => place.kind === TRASH_PLACE_KIND && place.path === path);
}

export function isPlace(path: string, places: readonly Place[], pref: PlacesPref): boolean {
  return effectivePlaces(places, pref).some((place) => place.path === path);
}

function unionOrder(places: readonly Place[], pref: PlacesPref, extra: readonly string[]): string[] {
  const order: string[] = [];
  const seen = new Set<string>();
  const add = (path: string) => {
    if (!seen.has(path)) {
      seen.add(path);
      order.push(path);
    }
  };
  pref.order.forEach(add);
  effectivePlaces(places, pref, true).forEach((place) => add(place.path));
  extra.forEach(add);
  return order;
}

function insertAt(order: string[], moved: readonly string[], target: string, edge: PinEdge): string[] {
  const rest = order.filter((path) => !moved.includes(path));
  const at = rest.indexOf(target);
  rest.splice(edge === "before" ? at : at + 1, 0, ...moved);
  return rest;
}

export interface PinResult {
  pref: PlacesPref;
  /** The folders that were not places before. */
  added: { name: string; path: string }[];
}

export function pinPlaces(
  places: readonly Place[],
  given: PlacesPref,
  folders: readonly { name: string; path: string }[],
  position: PinPosition = "end",
): PinResult {
  const pref = normalPlaces(given);
  const shown = new Set(effectivePlaces(places, pref).map((place) => place.path));
  const added = folders.filter((folder, index) => !shown.has(folder.path) && folders.findIndex((other) => other.path === folder.path) === index);
  const known = new Set([...places.map((place) => place.path), ...pref.folders.map((folder) => folder.path)]);
  const newFolders = added.filter((folder) => !known.has(folder.path)).map((folder) => ({ name: folder.name, path: folder.path }));
  const paths = folders.map((folder) => folder.path);
  let order = unionOrder(places, pref, paths);
  if (position !== "end" && !paths.includes(position.path) && order.includes(position.path)) {
    order = insertAt(order, paths, position.path, position.edge);
  }
  return {
    pref: { ...pref, folders: [...pref.folders, ...newFolders], order, hidden: pref.hidden.filter((path) => !paths.includes(path)) },
    added,
  };
}

/** The notice of a pin; null when places only moved. */
export function pinNotice(folders: readonly { name: string }[], added: readonly { name: string }[], position: PinPosition): string | null {
  if (added.length > 1) return `Added ${added.length} folders to Quick access`;
  if (added.length === 1) return `Added ${added[0].name} to Quick access`;
  if (position !== "end") return null;
  return folders.length === 1 ? `${folders[0].name} is already in Quick access` : "These folders are already in Quick access";
}

export function removePlace(given: PlacesPref, path: string): PlacesPref {
  const pref = normalPlaces(given);
  return pref.hidden.includes(path) ? pref : { ...pref, hidden: [...pref.hidden, path] };
}

export function showPlace(given: PlacesPref, path: string): PlacesPref {
  const pref = normalPlaces(given);
  return { ...pref, hidden: pref.hidden.filter((held) => held !== path) };
}

/** The order with `path` moved before or after `target`; the same preference when either is unknown or
 * they are the same. */
export function reorderPlace(places: readonly Place[], given: PlacesPref, path: string, target: string, edge: PinEdge): PlacesPref {
  const pref = normalPlaces(given);
  const order = unionOrder(places, pref, []);
  if (path === target || !order.includes(path) || !order.includes(target)) return given;
  return { ...pref, order: insertAt(order, [path], target, edge) };
}

export function renamePlace(given: PlacesPref, path: string, name: string): PlacesPref {
  const pref = normalPlaces(given);
  const names = { ...pref.names };
  if (name === "") delete names[path];
  else names[path] = name;
  return { ...pref, names };
}

/** The preference with the style of `path` set, or cleared when `style` has neither icon nor colour. The
 * settings file refuses empty names, so an absent part is left out rather than written empty. */
export function restylePlace(given: PlacesPref, path: string, style: PlaceStyle | null): PlacesPref {
  const pref = normalPlaces(given);
  const styles = { ...(pref.styles ?? {}) };
  const kept: PlaceStyle = {};
  if (style?.icon) kept.icon = style.icon;
  if (style?.color) kept.color = style.color;
  if (kept.icon === undefined && kept.color === undefined) delete styles[path];
  else styles[path] = kept;
  return { ...pref, styles };
}

/** Whether the preference holds anything Restore Defaults would undo. */
export function hasArrangement(given: PlacesPref): boolean {
  const pref = normalPlaces(given);
  return (
    pref.order.length > 0 ||
    pref.hidden.length > 0 ||
    pref.folders.length > 0 ||
    Object.keys(pref.names).length > 0 ||
    Object.keys(pref.styles ?? {}).length > 0
  );
}

/** The place the preference hides, as rows for "Show Hidden". */
export function hiddenPlaces(places: readonly Place[], pref: PlacesPref): EffectivePlace[] {
  return effectivePlaces(places, pref, true).filter((place) => place.hidden);
}
