// The kind actions: commands that apply only to items of a certain kind (extracting archives, reduced copies
// of PDFs and of JPEG and PNG pictures), which of them apply to a set of items, and when they are enabled.

import type { Capabilities } from "../bridge/types";
import { previewArchiveUri } from "../bridge/location";
import { fileKind, type FileKind } from "../listing/kinds";
import type { ViewEntry } from "../listing/order";

export type KindActionId = "archive.extract-here" | "archive.extract-folder" | "archive.extract-to" | "pdf.reduce-size" | "image.reduce-size";

export interface KindAction {
  id: KindActionId;
  label: string;
  kinds: readonly FileKind[];
  /** A test every item must pass. */
  accepts(entry: ViewEntry): boolean;
  /** Runs on several items at once. */
  multiple: boolean;
  /** The capabilities the location must grant. */
  requires: readonly (keyof Capabilities)[];
}

const isLocal = (entry: ViewEntry) => entry.path.startsWith("local://");
/** A local archive file the archive location can read; a link to one is not extracted through the link. */
const localArchive = (entry: ViewEntry) => !entry.is_symlink && previewArchiveUri(entry) !== null;
const REDUCIBLE_PICTURE = /\.(jpe?g|png)$/i;

export const KIND_ACTIONS: readonly KindAction[] = [
  { id: "archive.extract-here", label: "Extract Here", kinds: ["archive"], accepts: localArchive, multiple: true, requires: ["write"] },
  { id: "archive.extract-folder", label: "Extract to Folder", kinds: ["archive"], accepts: localArchive, multiple: true, requires: ["write"] },
  { id: "archive.extract-to", label: "Extract To…", kinds: ["archive"], accepts: localArchive, multiple: true, requires: [] },
  { id: "pdf.reduce-size", label: "Reduce PDF Size…", kinds: ["pdf"], accepts: isLocal, multiple: true, requires: ["write"] },
  {
    id: "image.reduce-size",
    label: "Reduce Image Size…",
    kinds: ["image"],
    accepts: (entry) => isLocal(entry) && REDUCIBLE_PICTURE.test(entry.name),
    multiple: true,
    requires: ["write"],
  },
];

/** The actions that apply to every one of the items, in the table's order; none for no items. */
export function applicableActions(files: readonly ViewEntry[]): KindAction[] {
  if (files.length === 0) return [];
  return KIND_ACTIONS.filter(
    (action) =>
      (files.length === 1 || action.multiple) &&
      files.every((entry) => action.kinds.includes(fileKind(entry)) && action.accepts(entry)),
  );
}

/** An applicable action is enabled when the location grants every capability it requires. */
export function isEnabled(action: KindAction, capabilities: Capabilities): boolean {
  return action.requires.every((name) => capabilities[name] === true);
}
