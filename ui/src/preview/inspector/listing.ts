// What the inspector lists of a folder or archive: which location it lists for an item, and its entries,
// one level down where an archive holds a single folder.

import { listEntries } from "../../bridge/commands";
import { previewArchiveUri } from "../../bridge/location";
import type { FileMeta } from "../../bridge/types";
import { isTrashed } from "../load";

export const LIST_DELAY_MS = 120;

export interface Listing {
  entries: FileMeta[];
  inside: string | null;
  root: string;
}

/** The folder or archive location the summary lists; null for any other item. */
export function targetOf(item: FileMeta): { target: string; archive: boolean } | null {
  // Nothing inside a Recycle Bin item can be listed until it is restored.
  if (isTrashed(item)) return null;
  if (item.is_dir) return { target: item.path, archive: false };
  const archive = previewArchiveUri(item);
  return archive ? { target: archive, archive: true } : null;
}

export async function listTarget(target: string, archive: boolean): Promise<Listing> {
  const entries = await listEntries(target);
  if (archive) {
    const shown = entries.filter((entry) => !entry.hidden && entry.name !== "__MACOSX");
    if (shown.length === 1 && shown[0].is_dir) {
      return { entries: await listEntries(shown[0].path), inside: shown[0].name, root: shown[0].path };
    }
  }
  return { entries, inside: null, root: target };
}
