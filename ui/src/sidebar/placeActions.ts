// The place operations of Quick access as the window runs them: each changes the "sidebarPlaces"
// preference through the preferences controller and says what it did in a notice. None calls the back end
// and none can fail.

import { notifications } from "@mantine/notifications";
import type { PlaceToggle } from "../actions/types";
import { showUndoNotice } from "../actions/undo";
import type { Sidebar } from "../bridge/types";
import type { PrefsController } from "../prefs/controller";
import {
  DEFAULT_PLACES_PREF,
  effectivePlaces,
  isPlace,
  normalPlaces,
  pinNotice,
  pinPlaces,
  removePlace,
  renamePlace,
  reorderPlace,
  restylePlace,
  showPlace,
  type PinEdge,
  type PinPosition,
  type Place,
  type PlacesPref,
  type PlaceStyle,
} from "./places";

export const PIN_NOTICE_MS = 1800;
const PIN_NOTICE_ID = "quick-access-pin";

export interface PlaceActions extends PlaceToggle {
  isPlace(path: string): boolean;
  pin(folders: { name: string; path: string }[], position?: PinPosition): void;
  remove(path: string, name: string): void;
  toggle(path: string, name: string): void;
  reorder(path: string, target: string, edge: PinEdge): void;
  rename(path: string, name: string): void;
  /** Sets the place's icon and colour, or clears them with null. */
  restyle(path: string, style: PlaceStyle | null): void;
  show(path: string): void;
  restoreDefaults(): void;
}

export function makePlaceActions(controller: Pick<PrefsController, "snapshot" | "setPrefs">, sidebar: () => Sidebar | null): PlaceActions {
  const places = (): Place[] => sidebar()?.places ?? [];
  const pref = (): PlacesPref => normalPlaces(controller.snapshot().prefs.sidebarPlaces);
  const set = (sidebarPlaces: PlacesPref) => controller.setPrefs({ sidebarPlaces });

  const actions: PlaceActions = {
    isPlace: (path) => isPlace(path, places(), pref()),
    pin: (folders, position = "end") => {
      const { pref: next, added } = pinPlaces(places(), pref(), folders, position);
      set(next);
      // The notice names each place as Quick access now shows it ("Home"), not by its folder's name.
      const shown = effectivePlaces(places(), next, true);
      const named = (folder: { name: string; path: string }) => ({ name: shown.find((place) => place.path === folder.path)?.name ?? folder.name });
      const text = pinNotice(folders.map(named), added.map(named), position);
      if (text === null) return;
      notifications.hide(PIN_NOTICE_ID);
      notifications.show({ id: PIN_NOTICE_ID, message: text, autoClose: PIN_NOTICE_MS });
    },
    remove: (path, name) => {
      // The notice names the place as Quick access showed it ("Home"), not by its folder's name.
      const shown = effectivePlaces(places(), pref(), true).find((place) => place.path === path)?.name ?? name;
      set(removePlace(pref(), path));
      showUndoNotice(`Removed ${shown} from Quick access`, () => set(showPlace(pref(), path)));
    },
    toggle: (path, name) => {
      if (actions.isPlace(path)) actions.remove(path, name);
      else actions.pin([{ name, path }]);
    },
    reorder: (path, target, edge) => {
      const before = pref();
      const next = reorderPlace(places(), before, path, target, edge);
      if (next !== before) set(next);
    },
    rename: (path, name) => set(renamePlace(pref(), path, name)),
    restyle: (path, style) => set(restylePlace(pref(), path, style)),
    show: (path) => set(showPlace(pref(), path)),
    restoreDefaults: () => {
      const old = pref();
      set(structuredClone(DEFAULT_PLACES_PREF) as PlacesPref);
      showUndoNotice("Default Quick access restored", () => set(old));
    },
  };
  return actions;
}
