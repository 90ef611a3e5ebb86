// The preview view of a tab's bottom panel: the cursor item's preview (or the contents of a folder or
// archive) with its kind actions aside, and the caption the panel's header shows for it.

import { Text } from "@mantine/core";
import { useContext } from "react";
import type { FileMeta } from "../bridge/types";
import { KindButtons, KindEntriesContext } from "../kinds/KindButtons";
import { entryId } from "../selection/controller";
import { KindLine } from "./inspector/Heading";
import { ItemPreview } from "./lazyViews";
import "./preview.css";

interface StripSelection {
  cursor: string | null;
  selected: readonly string[];
}

/** The one item the strip shows: none while several are selected or when the cursor is on nothing. */
export function stripItem(selection: StripSelection, files: readonly FileMeta[]): FileMeta | "several" | null {
  if (selection.selected.length > 1) return "several";
  if (selection.cursor === null) return null;
  return files.find((file) => entryId(file) === selection.cursor) ?? null;
}

export function PreviewStrip(props: { selection: StripSelection; files: readonly FileMeta[]; showHidden: boolean; thumbnails: boolean }) {
  const item = stripItem(props.selection, props.files);
  const entriesOf = useContext(KindEntriesContext);
  if (item === "several") return <Text size="sm" c="dimmed" className="preview-strip__note">Preview shows one item at a time.</Text>;
  if (item === null) return <Text size="sm" c="dimmed" className="preview-strip__note">Move the cursor onto a file to preview it.</Text>;
  const actions = (entriesOf?.(item) ?? []).length > 0;
  return (
    <div className="preview-strip">
      <div className="preview-strip__main">
        <ItemPreview key={item.path} item={item} showHidden={props.showHidden} thumbnails={props.thumbnails} />
      </div>
      {actions && (
        <aside aria-label="Actions" className="preview-strip__aside">
          <KindButtons item={item} />
        </aside>
      )}
    </div>
  );
}

/** The caption of the preview view: shown only while the strip shows one item. */
export function PreviewCaption(props: { selection: StripSelection; files: readonly FileMeta[] }) {
  const item = stripItem(props.selection, props.files);
  if (item === null || item === "several") return null;
  return <KindLine item={item} />;
}
