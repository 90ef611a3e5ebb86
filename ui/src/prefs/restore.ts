// "Restore All" of the preferences: which keys it resets and what it writes.

import { DEFAULT_PREFS, type PrefKey, type Prefs, type PrefsPatch } from "./schema";

/**
 * The keys "Restore All" resets. The start-up update check is left out on purpose: resetting it would
 * silently turn the check back on for a user who had turned it off, and the check sends the version,
 * platform and install id to the maker's service. The user's choice for it stays as it is.
 */
export const RESTORE_ALL_KEYS: readonly PrefKey[] = [
  "singleClick", "confirmTrash", "openFolders", "viewMode", "zoom", "columns", "thumbnails", "showHidden",
  "sortKey", "sortDesc", "foldersFirst", "workspaceSwitcher", "statusBar", "tabDisplay", "commandBar",
  "previewPlace", "duplicatePaneToolbar", "serverTabLabel", "serverReopen", "keyMode", "searchSubfolders",
  "searchLayout", "searchHostTools", "terminalPlacement", "terminalFollowFolder", "terminalGpu", "uiScale",
  "paneViews", "paneSorts",
];

function sameValue(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

/** The keys "Restore All" would change, in its order. */
export function differingKeys(prefs: Prefs): PrefKey[] {
  return RESTORE_ALL_KEYS.filter((key) => !sameValue(prefs[key], DEFAULT_PREFS[key]));
}

/** The defaults to write and the earlier values that Undo writes back. */
export function restoreAll(prefs: Prefs): { patch: PrefsPatch; previous: PrefsPatch } {
  const patch: Record<string, unknown> = {};
  const previous: Record<string, unknown> = {};
  for (const key of differingKeys(prefs)) {
    patch[key] = structuredClone(DEFAULT_PREFS[key]);
    previous[key] = prefs[key];
  }
  return { patch: patch as PrefsPatch, previous: previous as PrefsPatch };
}

export function differenceText(count: number): string {
  if (count === 0) return "Preferences use the defaults.";
  if (count === 1) return "1 preference differs from the defaults. Theme and shortcuts stay.";
  return `${count} preferences differ from the defaults. Theme and shortcuts stay.`;
}
