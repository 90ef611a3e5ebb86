// One entry of a file view, placed absolutely at its rectangle. Memoised, with rectangles compared by
// value: a changed selection rebuilds only the entries whose state changed, and a listing that grows (its
// size is on every entry, for assistive technology) redraws each entry's own element, not its contents.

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

/** What an entry's contents are drawn from: everything but its place in the list and its state. */
type BodyProps = Pick<
  ItemProps,
  "entry" | "rect" | "mode" | "iconSize" | "mark" | "renaming" | "thumbnails" | "volume" | "columns" | "viewRight" | "today" | "onRenameEnd"
>;

type Columns = ItemProps["columns"];

function sameColumns(a: Columns, b: Columns): boolean {
  if (a === b) return true;
  if (!a || !b || a.length !== b.length) return false;
  return a.every((column, index) => column.id === b[index].id && column.width === b[index].width);
}

/**
 * Props alike. The view lays its entries and columns out anew with each draw, so a rectangle of the same
 * place and size, and columns of the same order and widths, count as the same.
 */
function sameProps<P extends { rect: Rect; columns: Columns }>(a: P, b: P): boolean {
  const keys = Object.keys(a) as (keyof P)[];
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => {
    if (key === "rect") {
      return a.rect.x === b.rect.x && a.rect.y === b.rect.y && a.rect.width === b.rect.width && a.rect.height === b.rect.height;
    }
    if (key === "columns") return sameColumns(a.columns, b.columns);
    return Object.is(a[key], b[key]);
  });
}

function cellText(column: ColumnId, props: BodyProps): string {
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
  const { entry, mode, rect, volume } = props;
  const classes = ["item", `item--${mode}`];
  if (volume) classes.push("item--volume");
  if (entry.is_dir) classes.push("item--folder");
  if (props.selected) classes.push("item--selected");
  if (props.cursor) classes.push("item--cursor");
  if (props.mark) classes.push(`item--${props.mark}`);
  if (entry.hidden) classes.push("item--hidden");
  if (props.renaming) classes.push("item--renaming");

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
      <ItemBody
        entry={entry}
        rect={rect}
        mode={mode}
        iconSize={props.iconSize}
        mark={props.mark}
        renaming={props.renaming}
        thumbnails={props.thumbnails}
        volume={volume}
        columns={props.columns}
        viewRight={props.viewRight}
        today={props.today}
        onRenameEnd={props.onRenameEnd}
      />
    </div>
  );
}, sameProps);

const ItemBody = memo(function ItemBody(props: BodyProps) {
  const { entry, mode, rect, iconSize, volume } = props;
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
      {entry.incomplete_upload && <span className="item__incomplete">(incomplete upload)</span>}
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

  return body;
}, sameProps);
