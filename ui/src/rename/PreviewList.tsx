// The preview of the batch rename dialog: rows of current and new names with the changes marked, typed
// names and skips, keyboard browsing over virtual rows, and the inspector of the active row.

import { ActionIcon, Button, Checkbox, Group, Text, Textarea, Tooltip } from "@mantine/core";
import { IconAlertTriangle, IconArrowBackUp, IconCopy, IconPencil } from "@tabler/icons-react";
import { useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { changeMarks, elide, type Piece } from "./marks";
import type { Row } from "./rows";

export const ROW_HEIGHT = 34;
export const HEAD_HEIGHT = 30;
const OVERSCAN = 6;

function Marked({ pieces, mark }: { pieces: Piece[]; mark: "del" | "add" }) {
  return (
    <>
      {pieces.map((piece, index) =>
        piece.changed ? (
          <mark key={index} className={`brn__mark brn__mark--${mark}`}>{piece.text}</mark>
        ) : (
          <span key={index}>{piece.text}</span>
        ),
      )}
    </>
  );
}

/** The pieces before and after `at` code units. */
function splitPieces(pieces: Piece[], at: number): [Piece[], Piece[]] {
  const head: Piece[] = [];
  const tail: Piece[] = [];
  let offset = 0;
  for (const piece of pieces) {
    const end = offset + piece.text.length;
    if (end <= at) head.push(piece);
    else if (offset >= at) tail.push(piece);
    else {
      head.push({ text: piece.text.slice(0, at - offset), changed: piece.changed });
      tail.push({ text: piece.text.slice(at - offset), changed: piece.changed });
    }
    offset = end;
  }
  return [head, tail];
}

/** A name with its marks; over 36 characters its head may be elided while the tail stays. */
export function MarkedName({ name, pieces, mark }: { name: string; pieces: Piece[]; mark: "del" | "add" }) {
  const cut = elide(name);
  if (!cut) return <span className="brn__name"><Marked pieces={pieces} mark={mark} /></span>;
  const [head, tail] = splitPieces(pieces, cut.head.length);
  return (
    <span className="brn__name brn__name--long" title={name}>
      <span className="brn__head"><Marked pieces={head} mark={mark} /></span>
      <span className="brn__tail"><Marked pieces={tail} mark={mark} /></span>
    </span>
  );
}

/** The base of a name: up to its last dot, or all of it for a folder or a name without an inner dot. */
function baseLength(name: string, isDir: boolean): number {
  const dot = name.lastIndexOf(".");
  return isDir || dot <= 0 ? name.length : dot;
}

export function NameEditor({ row, onCommit, onCancel }: { row: Row; onCommit: (name: string) => void; onCancel: () => void }) {
  const [text, setText] = useState(row.name);
  const done = useRef(false);
  const finish = (commit: boolean) => {
    if (done.current) return;
    done.current = true;
    if (commit) onCommit(text);
    else onCancel();
  };
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    event.stopPropagation();
    if (event.key === "Enter") {
      event.preventDefault();
      finish(true);
    } else if (event.key === "Escape") {
      event.preventDefault();
      finish(false);
    }
  };
  return (
    <Textarea
      aria-label={`New name for ${row.entry.name}`}
      rows={Math.min(4, Math.max(1, Math.ceil(text.length / 48)))}
      size="xs"
      autoFocus
      value={text}
      onFocus={(event) => event.currentTarget.setSelectionRange(0, baseLength(text, row.entry.is_dir))}
      onChange={(event) => setText(event.currentTarget.value.replace(/[\r\n]/g, ""))}
      onKeyDown={onKeyDown}
      onBlur={() => finish(true)}
    />
  );
}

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

  const commit = (row: Row, name: string) => {
    setEditing(null);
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
    requestAnimationFrame(() => {
      const rowElements = list.current?.querySelectorAll<HTMLElement>("[data-path]") ?? [];
      const shown = Array.from(rowElements).find((element) => element.dataset.path === target.entry.path);
      shown?.querySelector<HTMLElement>(".brn__new")?.focus();
    });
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
                <MarkedName name={row.entry.name} pieces={marks.current} mark="del" />
                {editing === row.entry.path ? (
                  <NameEditor row={row} onCommit={(name) => commit(row, name)} onCancel={() => setEditing(null)} />
                ) : (
                  <button
                    type="button"
                    className="brn__new"
                    title={row.skip ? "Skipped" : `${row.name} — double-click or press Enter to edit`}
                    onFocus={() => setActive(row.entry.path)}
                    onKeyDown={(event) => {
                      if (event.key === "Enter" || event.key === "F2") {
                        event.preventDefault();
                        event.stopPropagation();
                        edit();
                      }
                    }}
                  >
                    {row.skip ? "Skipped" : <MarkedName name={row.name} pieces={marks.next} mark="add" />}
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

function CopyButton({ label, text }: { label: string; text: string }) {
  const [copied, setCopied] = useState(false);
  return (
    <Tooltip label={copied ? "Copied" : label}>
      <ActionIcon
        size="sm"
        aria-label={copied ? "Copied" : label}
        onClick={() => {
          void navigator.clipboard?.writeText(text).then(() => {
            setCopied(true);
            setTimeout(() => setCopied(false), 1400);
          }, () => undefined);
        }}
      >
        <IconCopy size={14} />
      </ActionIcon>
    </Tooltip>
  );
}

export interface InspectorProps {
  row: Row | undefined;
  editing: boolean;
  setEditing: (editing: boolean) => void;
  onTyped: (path: string, name: string | null) => void;
  onReplaceEverywhere: (text: string) => void;
  unchanged: number;
  skipped: number;
}

export function Inspector({ row, editing, setEditing, onTyped, onReplaceEverywhere, unchanged, skipped }: InspectorProps) {
  const [selected, setSelected] = useState("");
  const readSelection = (element: HTMLElement) => {
    const selection = window.getSelection();
    const text = selection && selection.rangeCount > 0 && element.contains(selection.anchorNode) && element.contains(selection.focusNode) ? selection.toString() : "";
    setSelected(text);
  };
  const summary = `${unchanged} unchanged${skipped > 0 ? ` · ${skipped} skipped` : ""}`;
  if (!row) return <aside className="brn__inspector" aria-label="Full names of the selected item"><Text size="xs" c="dimmed">{summary}</Text></aside>;
  const marks = changeMarks(row.entry.name, row.name);
  return (
    <aside className="brn__inspector" aria-label="Full names of the selected item">
      <Group gap={6} wrap="nowrap" align="flex-start">
        <Text size="xs" c="dimmed" w={52}>Current</Text>
        <span className="brn__full" onMouseUp={(event) => readSelection(event.currentTarget)} onKeyUp={(event) => readSelection(event.currentTarget)}>
          <Marked pieces={marks.current} mark="del" />
        </span>
        <CopyButton label="Copy current name" text={row.entry.name} />
      </Group>
      <Group gap={6} wrap="nowrap" align="flex-start">
        <Text size="xs" c="dimmed" w={52}>New</Text>
        {editing ? (
          <NameEditor
            row={row}
            onCommit={(name) => {
              setEditing(false);
              if (name !== row.name) onTyped(row.entry.path, name);
            }}
            onCancel={() => setEditing(false)}
          />
        ) : row.skip ? (
          <span className="brn__full">Skipped — keeps its current name</span>
        ) : (
          <>
            <span className="brn__full" onMouseUp={(event) => readSelection(event.currentTarget)} onKeyUp={(event) => readSelection(event.currentTarget)}>
              <Marked pieces={marks.next} mark="add" />
            </span>
            <CopyButton label="Copy new name" text={row.name} />
            <Tooltip label="Edit this name (Enter)">
              <ActionIcon size="sm" aria-label="Edit this name (Enter)" onClick={() => setEditing(true)}>
                <IconPencil size={14} />
              </ActionIcon>
            </Tooltip>
            {row.edited && (
              <Tooltip label="Typed by you · use the rules again">
                <ActionIcon size="sm" aria-label="Use the rules for this name" onClick={() => onTyped(row.entry.path, null)}>
                  <IconArrowBackUp size={14} />
                </ActionIcon>
              </Tooltip>
            )}
          </>
        )}
      </Group>
      {row.problem && <Text size="xs" c="red">{row.problem}</Text>}
      <Group gap={6} className="brn__foot">
        {selected ? (
          <>
            <Text size="xs">{`Selected “${selected}”`}</Text>
            <CopyButton label="Copy" text={selected} />
            <Button size="compact-xs" variant="subtle" onClick={() => onReplaceEverywhere(selected)}>
              Replace in all names
            </Button>
          </>
        ) : (
          <Text size="xs" c="dimmed">Select part of a name to copy it or replace it everywhere · ↑↓ to browse</Text>
        )}
        <Text size="xs" c="dimmed">{summary}</Text>
      </Group>
    </aside>
  );
}
