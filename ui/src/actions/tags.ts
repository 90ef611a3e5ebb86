// Tagging: each entry's new tag list is the sorted set of the added tags and the kept ones of its own;
// entries with the same new list are tagged together.

import * as commands from "../bridge/commands";
import type { PaneId } from "../bridge/types";
import type { AppStore } from "../store/store";

export interface TaggedEntry {
  /** The name the back end takes (a search hit's reference, else the name). */
  fileName: string;
  tags: readonly string[];
}

export interface TagGroup {
  tags: string[];
  fileNames: string[];
}

/** The groups of entries that get the same new tag list, in the order their first entry comes. */
export function tagGroups(entries: readonly TaggedEntry[], added: readonly string[], kept: readonly string[]): TagGroup[] {
  const keep = new Set(kept);
  const groups = new Map<string, TagGroup>();
  for (const entry of entries) {
    const tags = [...new Set([...added, ...entry.tags.filter((tag) => keep.has(tag))])].sort();
    const key = JSON.stringify(tags);
    const group = groups.get(key);
    if (group) group.fileNames.push(entry.fileName);
    else groups.set(key, { tags, fileNames: [entry.fileName] });
  }
  return [...groups.values()];
}

/** Tags each group through the back end, merges the answers into the tag labels, then lists every tab again. */
export async function applyTagGroups(app: AppStore, paneId: PaneId, tabId: string, groups: readonly TagGroup[]): Promise<void> {
  for (const group of groups) {
    const answer = await commands.tagItems(paneId, tabId, group.fileNames, group.tags);
    app.setTagLabels({ ...app.store.getState().tagLabels, ...answer });
  }
  await app.refreshAll();
}
