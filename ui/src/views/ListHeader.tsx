// The header of the list layout: sortable column titles, resize handles, column reordering and the
// header menu that shows or hides columns.

import { IconArrowDown, IconArrowUp } from "@tabler/icons-react";
import { useRef } from "react";
import { useMenuHost } from "../menu/model";
import type { PaneSort, SortKey } from "../prefs/schema";
import { boundWidth, COLUMN_TITLES, LIST_COLUMNS, LIST_HEADER_HEIGHT, type ColumnId, type ListColumn } from "../layout/geometry";

export const COLUMN_DRAG_TYPE = "application/x-plovik-column";

const SORT_KEYS: Partial<Record<ColumnId, SortKey>> = { name: "name", size: "size", type: "type", modified: "modified" };

export interface HeaderProps {
  columns: readonly { id: ColumnId; width: number }[];
  shown: readonly ListColumn[];
  total: number;
  scrollLeft: number;
  sort: PaneSort;
  /** The saved width of a column, if any. */
  saved: Readonly<Record<string, number>>;
  onSort: (key: SortKey) => void;
  onWidth: (column: ColumnId, width: number | null) => void;
  onFit: (column: ColumnId) => void;
  onReorder: (column: ListColumn, target: ListColumn) => void;
  onToggleColumn: (column: ListColumn) => void;
  onResetWidths: () => void;
}

/** The sort after clicking a column title: the sorted column reverses, another sorts ascending. */
export function sortAfterClick(sort: PaneSort, key: SortKey): PaneSort {
  return sort.sortKey === key ? { ...sort, sortDesc: !sort.sortDesc } : { ...sort, sortKey: key, sortDesc: false };
}

function ResizeHandle(props: { column: ColumnId; width: number; saved: number | undefined } & Pick<HeaderProps, "onWidth" | "onFit">) {
  const drag = useRef<{ x: number; start: number; previous: number | undefined; pointer: number } | null>(null);
  const title = COLUMN_TITLES[props.column];
  const restore = () => {
    const held = drag.current;
    drag.current = null;
    if (held) props.onWidth(props.column, held.previous ?? null);
  };
  return (
    <span
      className="list-header__resize"
      role="separator"
      aria-orientation="vertical"
      aria-label={`Resize ${title} column`}
      title="Drag to resize · Double-click or Enter to fit · Home to reset"
      tabIndex={0}
      onPointerDown={(event) => {
        event.stopPropagation();
        event.preventDefault();
        event.currentTarget.setPointerCapture?.(event.pointerId);
        drag.current = { x: event.clientX, start: props.width, previous: props.saved, pointer: event.pointerId };
      }}
      onPointerMove={(event) => {
        const held = drag.current;
        if (held) props.onWidth(props.column, boundWidth(props.column, held.start + event.clientX - held.x));
      }}
      onPointerUp={() => {
        drag.current = null;
      }}
      onPointerCancel={restore}
      onDoubleClick={() => props.onFit(props.column)}
      onKeyDown={(event) => {
        if (event.key === "Escape" && drag.current) restore();
        else if (event.key === "ArrowLeft" || event.key === "ArrowRight") {
          const step = (event.shiftKey ? 40 : 10) * (event.key === "ArrowLeft" ? -1 : 1);
          props.onWidth(props.column, boundWidth(props.column, props.width + step));
        } else if (event.key === "Home") props.onWidth(props.column, null);
        else if (event.key === "Enter") props.onFit(props.column);
        else return;
        event.preventDefault();
        event.stopPropagation();
      }}
    />
  );
}

export function ListHeader(props: HeaderProps) {
  const menuHost = useMenuHost();
  return (
    <div
      className="list-header"
      role="row"
      style={{ height: LIST_HEADER_HEIGHT, width: props.total, transform: `translateX(${-props.scrollLeft}px)` }}
      onPointerDown={(event) => event.stopPropagation()}
      onKeyDown={(event) => {
        if (!event.ctrlKey && !event.metaKey && !event.altKey) event.stopPropagation();
      }}
      onContextMenu={(event) => {
        event.preventDefault();
        event.stopPropagation();
        menuHost.open({
          x: event.clientX,
          y: event.clientY,
          label: "Columns",
          items: [
            ...LIST_COLUMNS.map((column) => ({ label: COLUMN_TITLES[column], checked: props.shown.includes(column), onClick: () => props.onToggleColumn(column) })),
            { type: "separator" },
            { label: "Reset Column Widths", onClick: props.onResetWidths },
          ],
        });
      }}
    >
      {props.columns.map((column, position) => {
        const key = SORT_KEYS[column.id];
        const sorted = key !== undefined && props.sort.sortKey === key;
        const movable = column.id !== "name";
        return (
          <div
            key={column.id}
            className={`list-header__column list-header__column--${column.id}`}
            role="columnheader"
            aria-sort={sorted ? (props.sort.sortDesc ? "descending" : "ascending") : undefined}
            style={{ width: column.width }}
            onDragOver={(event) => {
              if (movable && event.dataTransfer.types.includes(COLUMN_DRAG_TYPE)) {
                event.preventDefault();
                event.dataTransfer.dropEffect = "move";
              }
            }}
            onDrop={(event) => {
              const moved = event.dataTransfer.getData(COLUMN_DRAG_TYPE) as ListColumn;
              if (movable && moved && moved !== column.id) {
                event.preventDefault();
                props.onReorder(moved, column.id as ListColumn);
              }
            }}
          >
            <button
              type="button"
              className="list-header__title"
              draggable={movable}
              title={movable ? "Drag to reorder · Alt+Shift+Arrow to move" : undefined}
              aria-description={
                key === undefined
                  ? undefined
                  : sorted
                    ? `Sorted ${props.sort.sortDesc ? "descending" : "ascending"}. Activate to reverse order.`
                    : "Activate to sort by this column."
              }
              onClick={() => key !== undefined && props.onSort(key)}
              onDragStart={(event) => {
                event.dataTransfer.setData(COLUMN_DRAG_TYPE, column.id);
                event.dataTransfer.effectAllowed = "move";
              }}
              onKeyDown={(event) => {
                if (!movable || !event.altKey || !event.shiftKey) return;
                if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
                event.preventDefault();
                event.stopPropagation();
                const others = props.columns.slice(1);
                const at = position - 1 + (event.key === "ArrowLeft" ? -1 : 1);
                if (at >= 0 && at < others.length) props.onReorder(column.id as ListColumn, others[at].id as ListColumn);
              }}
            >
              <span className="list-header__text">{COLUMN_TITLES[column.id]}</span>
              {sorted && (props.sort.sortDesc ? <IconArrowDown size={12} aria-hidden="true" /> : <IconArrowUp size={12} aria-hidden="true" />)}
            </button>
            <ResizeHandle column={column.id} width={column.width} saved={props.saved[column.id]} onWidth={props.onWidth} onFit={props.onFit} />
          </div>
        );
      })}
    </div>
  );
}
