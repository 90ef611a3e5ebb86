// What every part of the sidebar shares: opening a location from a row, the sidebar menu of a location,
// moving the focus between rows and the place and server operations.

import { writeClipboardText } from "../bridge/clipboard";
import { TRASH_LOCATION } from "../actions/context";
import type { FileActions } from "../actions/types";
import { displayPath } from "../bridge/location";
import { showFailure } from "../bridge/notice";
import type { PaneId, TabState } from "../bridge/types";
import type { Dialogs } from "../dialogs/store";
import type { MenuRow } from "../menu/model";
import { scpAddress } from "../pathbar/rules";
import type { AppStore } from "../store/store";
import type { Refused, TabNavigator } from "../tabs/navigator";
import type { PlaceActions } from "./placeActions";

export interface SidebarEnv {
  app: AppStore;
  navigator: TabNavigator;
  dialogs: Dialogs;
  places: PlaceActions;
  fileActions: FileActions | null;
  paneId: PaneId;
  tab: TabState | undefined;
  shortcut(action: string): string;
}

/** A click opens in the active tab, with Ctrl (or a middle click) in a new tab that stays in the background. */
export function openFrom(env: SidebarEnv, path: string, newTab: boolean, refused?: Refused): void {
  void env.navigator.openPlace(env.paneId, env.tab, path, newTab, refused);
}

function copy(text: string): void {
  writeClipboardText(text).catch(showFailure);
}

/** The location rows every sidebar menu begins with. */
export function locationRows(env: SidebarEnv, path: string): MenuRow[] {
  const scp = scpAddress(path);
  const local = path.startsWith("local://");
  return [
    { label: "Open", onClick: (choice) => openFrom(env, path, choice.newTab) },
    { label: "Open in New Tab", onClick: () => openFrom(env, path, true) },
    { label: "Open in Other Pane", onClick: () => void env.navigator.openLocation(env.paneId, path, "other-pane") },
    env.fileActions && {
      label: "Open in Terminal Here",
      disabled: !local,
      onClick: () => env.fileActions?.openTerminalHere(env.paneId, path),
    },
    { type: "separator" },
    { label: "Copy Path", onClick: () => copy(displayPath(path)) },
    scp !== null && { label: "Copy scp Address", onClick: () => copy(scp) },
  ];
}

/** "Clean Folder…" after a separator, for every location but the virtual roots and the Recycle Bin. */
export function cleanFolderRows(env: SidebarEnv, path: string): MenuRow[] {
  const clean = env.fileActions?.cleanFolder;
  if (!clean || path === "computer:///" || path === "network:///" || path.startsWith(TRASH_LOCATION)) return [];
  return [{ type: "separator" }, { label: "Clean Folder…", onClick: () => clean(path, false) }];
}

/** Moves the focus among the rows of an element by a key; true when the key was used. */
export function moveRowFocus(container: HTMLElement | null, key: string, selector: string): boolean {
  if (!container) return false;
  const rows = [...container.querySelectorAll<HTMLElement>(selector)];
  const from = rows.indexOf(document.activeElement as HTMLElement);
  const steps: Record<string, number> = { ArrowUp: -1, ArrowDown: 1, PageUp: -8, PageDown: 8 };
  let to: number;
  if (key === "Home") to = 0;
  else if (key === "End") to = rows.length - 1;
  else if (key in steps) to = Math.min(rows.length - 1, Math.max(0, (from < 0 ? 0 : from) + steps[key]));
  else return false;
  rows[to]?.focus();
  rows[to]?.scrollIntoView({ block: "nearest" });
  return true;
}
