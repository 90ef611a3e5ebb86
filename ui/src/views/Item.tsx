// One entry of a file view, placed absolutely at its rectangle. Memoised: a changed selection rebuilds
// only the entries whose state changed.

import { IconChevronRight } from "@tabler/icons-react";
import { memo } from "react";
import { FileIcon, qualifiesForThumbnail, Thumbnail } from "../icons/FileIcon";
import type { ViewEntry } from "../listing/order";
import { capacityLevel } from "../listing/texts";
import type { ViewMode } from "../prefs/schema";
import type { ColumnId, Rect } from "../layout/geometry";
import { RenameField, type RenameEnd } from "./RenameField";
import { entryDescription, modifiedCell, permissionsCell, sizeCell, typeCell, type VolumeRow } from "./texts";

export interface ItemProps {
  entry: ViewEntry;
  id: string;
  domId: string;
  index: number;
  setSize: number;
  rect: Rect;
  mode: ViewMode;
  iconSize: number;
  selected: boolean;
  cursor: boolean;
  mark: "cut" | "copy" | null;
  renaming: boolean;
  thumbnails: boolean;
  volume: VolumeRow | null;
  columns: readonly { id: ColumnId; width: number }[] | null;
  /** The right edge the rename field may grow to. */
  viewRight: number;
  /** Local midnight of the day dates are shown relative to; changes only with the calendar day. */
  today: number;
  onRenameEnd: (entry: ViewEntry, end: RenameEnd) => void;
}

function Capacity({ volume }: { volume: VolumeRow }) {
  const total = volume.total ?? 0;
  if (total <= 0) return null;
  const used = Math.min(1, Math.max(0, (total - volume.free) / total));
  return (
    <span className={`item__capacity item__capacity--${capacityLevel(volume.free, total)}`}>
      <span className="item__capacity-fill" style={{ width: `${used * 100}%` }} />
    </span>
  );
}

function cellText(column: ColumnId, props: ItemProps): string {
  switch (column) {
    case "size":
      return sizeCell(props.entry, props.volume);
    case "type":
      return typeCell(props.entry, props.volume);
    case "modified":
      return modifiedCell(props.entry, props.volume, props.today);
    case "permissions":
      return permissionsCell(props.entry, props.volume);
    default:
      return props.entry.name;
  }
}

export const Item = memo(function Item(props: ItemProps) {
  const { entry, mode, rect, iconSize, volume } = props;
  const classes = ["item", `item--${mode}`];
  if (volume) classes.push("item--volume");
  if (entry.is_dir) classes.push("item--folder");
  if (props.selected) classes.push("item--selected");
  if (props.cursor) classes.push("item--cursor");
  if (props.mark) classes.push(`item--${props.mark}`);
  if (entry.hidden) classes.push("item--hidden");
  if (props.renaming) classes.push("item--renaming");

  const picture =
    mode === "grid" && props.thumbnails && !volume && qualifiesForThumbnail(entry) ? (
      <Thumbnail entry={entry} size={iconSize} />
    ) : (
      <FileIcon entry={entry} size={iconSize} volume={volume} />
    );
  // In the grid a name wraps onto two lines: its tags take a line of their own below it, so a wrap never
  // falls inside a tag or joins a tag to the name.
  const tags = entry.tags && entry.tags.length > 0 ? <span className="item__tags">{entry.tags.join(" · ")}</span> : null;
  const name = props.renaming ? (
    <RenameField
      name={entry.name}
      isDir={entry.is_dir}
      minWidth={mode === "grid" ? rect.width - 8 : Math.max(60, rect.width - iconSize - 24)}
      maxWidth={mode === "grid" ? null : Math.max(60, props.viewRight - rect.x - iconSize - 24 - 8)}
      onEnd={(end) => props.onRenameEnd(entry, end)}
    />
  ) : (
    <span className="item__name" title={entry.name}>
      {entry.name}
      {props.mark === "copy" && <span className="item__copy-dot" aria-hidden="true" />}
      {mode !== "grid" && tags}
    </span>
  );

  let body;
  if (mode === "list" && props.columns) {
    body = props.columns.map((column) =>
      column.id === "name" ? (
        <span key="name" className="item__cell item__cell--name" style={{ width: column.width }}>
          {picture}
          {name}
        </span>
      ) : (
        <span key={column.id} className={`item__cell item__cell--${column.id}`} style={{ width: column.width }}>
          {cellText(column.id, props)}
        </span>
      ),
    );
  } else if (mode === "grid") {
    body = (
      <>
        <span className="item__picture" style={{ height: iconSize }}>
          {picture}
        </span>
        {name}
        {!props.renaming && tags}
        {volume && (
          <>
            <Capacity volume={volume} />
            <span className="item__capacity-text">{sizeCell(entry, volume)}</span>
          </>
        )}
      </>
    );
  } else {
    body = (
      <>
        {picture}
        <span className="item__text">
          {name}
          {volume && <span className="item__capacity-text">{sizeCell(entry, volume)}</span>}
        </span>
        {mode === "columns" && entry.is_dir && <IconChevronRight className="item__chevron" size={14} aria-hidden="true" />}
      </>
    );
  }

  return (
    <div
      id={props.domId}
      className={classes.join(" ")}
      role="option"
      aria-label={entry.name}
      aria-selected={props.selected}
      aria-posinset={props.index + 1}
      aria-setsize={props.setSize}
      aria-description={entryDescription(entry, volume)}
      data-index={props.index}
      data-drop-path={entry.is_dir ? entry.path : undefined}
      draggable={!props.renaming && !volume}
      style={{ left: rect.x, top: rect.y, width: rect.width, height: rect.height }}
    >
      {body}
    </div>
  );
});
