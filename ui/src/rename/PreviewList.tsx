// The preview rows of the batch rename dialog: current and new names with the changes marked, typed names
// and skips, and keyboard browsing over virtual rows.

import { ActionIcon, Checkbox, Text, Tooltip } from "@mantine/core";
import { IconAlertTriangle, IconArrowBackUp } from "@tabler/icons-react";
import { useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { changeMarks } from "./marks";
import { MarkedName, NameEditor } from "./NameSegments";
import type { Row } from "./rows";

export const ROW_HEIGHT = 34;
export const HEAD_HEIGHT = 30;
const OVERSCAN = 6;

export interface PreviewListProps {
  rows: Row[];
  emptyText: string;
  active: string | null;
  setActive: (path: string) => void;
  editing: string | null;
  setEditing: (path: string | null) => void;
  onTyped: (path: string, name: string | null) => void;
  onSkip: (path: string, skip: boolean) => void;
}

export function PreviewList({ rows, emptyText, active, setActive, editing, setEditing, onTyped, onSkip }: PreviewListProps) {
  const list = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(400);
  useLayoutEffect(() => {
    const measured = list.current?.clientHeight;
    if (measured) setHeight(measured);
  }, []);
  const first = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(rows.length, Math.ceil((scrollTop + height) / ROW_HEIGHT) + OVERSCAN);
  const activeIndex = Math.max(0, rows.findIndex((row) => row.entry.path === active));

  /** Gives the focus to a row's new-name button once it is shown. */
  const focusRow = (path: string, onlyWhenFree: boolean) =>
    requestAnimationFrame(() => {
      const focused = document.activeElement;
      const free = focused === null || focused === document.body || focused.matches("[role=dialog]");
      if (onlyWhenFree && !free) return;
      const rowElements = list.current?.querySelectorAll<HTMLElement>("[data-path]") ?? [];
      const shown = Array.from(rowElements).find((element) => element.dataset.path === path);
      shown?.querySelector<HTMLElement>(".brn__new")?.focus();
    });

  // An ended edit hands the focus back to its row, unless the user put it elsewhere in the dialog.
  const endEdit = (row: Row) => {
    setEditing(null);
    focusRow(row.entry.path, true);
  };

  const commit = (row: Row, name: string) => {
    endEdit(row);
    if (name !== row.name) onTyped(row.entry.path, name);
  };

  const moveTo = (index: number) => {
    const target = rows[Math.max(0, Math.min(rows.length - 1, index))];
    if (!target) return;
    setActive(target.entry.path);
    const element = list.current;
    if (element) {
      const top = HEAD_HEIGHT + rows.indexOf(target) * ROW_HEIGHT;
      if (top - HEAD_HEIGHT < element.scrollTop) element.scrollTop = top - HEAD_HEIGHT;
      else if (top + ROW_HEIGHT > element.scrollTop + element.clientHeight) element.scrollTop = top + ROW_HEIGHT - element.clientHeight;
    }
    focusRow(target.entry.path, false);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.altKey || event.ctrlKey || event.metaKey || editing !== null) return;
    const page = Math.max(1, Math.floor((height - HEAD_HEIGHT) / ROW_HEIGHT) - 1);
    const moves: Record<string, number> = { ArrowUp: activeIndex - 1, ArrowDown: activeIndex + 1, Home: 0, End: rows.length - 1, PageUp: activeIndex - page, PageDown: activeIndex + page };
    if (!(event.key in moves)) return;
    event.preventDefault();
    moveTo(moves[event.key]);
  };

  return (
    <div className="brn__list" ref={list} role="table" aria-label="Names" onScroll={(event) => {
        setScrollTop(event.currentTarget.scrollTop);
        if (event.currentTarget.clientHeight) setHeight(event.currentTarget.clientHeight);
      }} onKeyDown={onKeyDown}>
      <div className="brn__row brn__row--head" role="row">
        <span role="columnheader" aria-label="Include" />
        <span role="columnheader">Current name</span>
        <span role="columnheader">New name</span>
        <span />
      </div>
      {rows.length === 0 ? (
        <Text size="sm" c="dimmed" p="md">{emptyText}</Text>
      ) : (
        <div style={{ height: rows.length * ROW_HEIGHT, position: "relative" }}>
          {rows.slice(first, last).map((row, offset) => {
            const index = first + offset;
            const marks = changeMarks(row.entry.name, row.name);
            const edit = () => !row.skip && setEditing(row.entry.path);
            return (
              <div
                key={row.entry.path}
                role="row"
                data-path={row.entry.path}
                aria-selected={index === activeIndex}
                className={`brn__row${index === activeIndex ? " brn__row--active" : ""}${row.skip ? " brn__row--skipped" : ""}`}
                style={{ position: "absolute", top: index * ROW_HEIGHT, height: ROW_HEIGHT, left: 0, right: 0 }}
                onClick={() => setActive(row.entry.path)}
                onDoubleClick={(event) => {
                  if (!(event.target as HTMLElement).closest(".brn__check, .brn__state")) edit();
                }}
              >
                <span className="brn__check">
                  <Checkbox size="xs" aria-label={`Rename ${row.entry.name}`} checked={!row.skip} onChange={(event) => onSkip(row.entry.path, !event.currentTarget.checked)} />
                </span>
                <MarkedName name={row.entry.name} segments={marks.current} mark="del" />
                {editing === row.entry.path ? (
                  <NameEditor row={row} onCommit={(name) => commit(row, name)} onCancel={() => endEdit(row)} />
                ) : (
                  <button
                    type="button"
                    className="brn__new"
                    title={row.skip ? "Skipped" : `${row.name} — double-click or press Enter to edit`}
                    onFocus={() => setActive(row.entry.path)}
                    onKeyDown={(event) => {
                      // Ctrl+Enter (⌘+Enter) is the dialog's apply key, not an edit.
                      if ((event.key === "Enter" || event.key === "F2") && !event.ctrlKey && !event.metaKey && !event.altKey) {
                        event.preventDefault();
                        event.stopPropagation();
                        edit();
                      }
                    }}
                  >
                    {row.skip ? "Skipped" : <MarkedName name={row.name} segments={marks.next} mark="add" />}
                  </button>
                )}
                <span className="brn__state">
                  {row.problem ? (
                    <Tooltip label={row.problem}>
                      <IconAlertTriangle size={16} color="var(--mantine-color-red-6)" aria-label={row.problem} />
                    </Tooltip>
                  ) : row.edited ? (
                    <Tooltip label="Typed by you · click to use the rules again">
                      <ActionIcon size="sm" aria-label="Use the rules for this name" onClick={() => onTyped(row.entry.path, null)}>
                        <IconArrowBackUp size={14} />
                      </ActionIcon>
                    </Tooltip>
                  ) : null}
                </span>
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
