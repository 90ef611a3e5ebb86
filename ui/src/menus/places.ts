// The place toggle rows of the menus: pin a location to Quick access or unpin it.

import type { PlaceToggle } from "../actions/types";
import type { MenuItem } from "../menu/model";

/** "Pin to Quick access" or "Unpin from Quick access" for a location, with the `bookmark` keys. */
export function placeToggleRow(places: PlaceToggle, path: string, name: string, shortcut: string): MenuItem {
  return {
    label: places.isPlace(path) ? "Unpin from Quick access" : "Pin to Quick access",
    shortcut: shortcut || undefined,
    onClick: () => places.toggle(path, name),
  };
}

/** The rows that pin folders: the toggle for one, "Pin to Quick access" pinning them all for several. */
export function pinFoldersRow(places: PlaceToggle, folders: { name: string; path: string }[], shortcut: string): MenuItem {
  if (folders.length === 1) return placeToggleRow(places, folders[0].path, folders[0].name, shortcut);
  return { label: "Pin to Quick access", onClick: () => places.pin(folders) };
}

