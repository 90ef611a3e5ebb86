// Folder completion from the listings the tabs already hold. A path typed into the location field whose
// folder one of the tabs shows whole is completed from that tab's rows, by the rules the back end's
// completion follows, without reading the folder again; any other text is left to the back end.

import { displayPath } from "../bridge/location";
import type { TabState } from "../bridge/types";

/** The rows a completion answers at most, as the back end does. */
export const COMPLETION_ROWS = 50;

export interface CompletionOption {
  path: string;
  value: string;
}

/**
 * The completions of `typed` from the rows of the first of `tabs` that can answer, or null when none can.
 */
export function completeFromTabs(tabs: readonly TabState[], typed: string, showHidden: boolean): CompletionOption[] | null {
  for (const tab of tabs) {
    const answer = completeFromListing(tab, typed, showHidden);
    if (answer) return answer;
  }
  return null;
}

/**
 * The completions of `typed` from the rows of `tab`, or null when the tab cannot answer: the text is not
 * an absolute path in the local folder the tab shows, or the tab's listing is not whole. Kept: folders
 * whose lower-cased name begins with the lower-cased prefix, hidden ones only when shown or when the prefix
 * begins with "."; first the names that begin with the prefix exactly, then by lower-cased name, then by
 * name; at most COMPLETION_ROWS.
 */
export function completeFromListing(tab: TabState, typed: string, showHidden: boolean): CompletionOption[] | null {
  if (!tab.current_path.startsWith("local://") || tab.loading || tab.needs_listing || tab.unavailable) return null;
  if (!typed.startsWith("/") || typed.trim() !== typed) return null;
  const cut = typed.lastIndexOf("/");
  const folder = cut === 0 ? "/" : typed.slice(0, cut);
  const prefix = typed.slice(cut + 1);
  if (folder !== displayPath(tab.current_path) || prefix === "." || prefix === "..") return null;
  const lowered = prefix.toLowerCase();
  const offerHidden = showHidden || prefix.startsWith(".");
  const kept: { path: string; name: string; lowered: string; exact: boolean }[] = [];
  for (const entry of tab.files) {
    if (!entry.is_dir || (entry.hidden && !offerHidden)) continue;
    const name = entry.name;
    const lower = name.toLowerCase();
    if (!lower.startsWith(lowered)) continue;
    kept.push({ path: entry.path, name, lowered: lower, exact: name.startsWith(prefix) });
  }
  const order = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);
  kept.sort((a, b) => (a.exact !== b.exact ? (a.exact ? -1 : 1) : order(a.lowered, b.lowered) || order(a.name, b.name)));
  return kept.slice(0, COMPLETION_ROWS).map((item) => ({ path: item.path, value: `${displayPath(item.path)}/` }));
}
