// The inspector of the rename preview: the active row's full names, copy and edit buttons, and the text
// selected in a name, which can become the Find text of a replace rule.

import { ActionIcon, Button, Group, Text, Tooltip } from "@mantine/core";
import { IconArrowBackUp, IconCopy, IconPencil } from "@tabler/icons-react";
import { useState } from "react";
import { changeMarks } from "./marks";
import { Marked, NameEditor } from "./NameSegments";
import type { Row } from "./rows";
import { writeClipboardText } from "../bridge/clipboard";

function CopyButton({ label, text }: { label: string; text: string }) {
  const [copied, setCopied] = useState(false);
  return (
    <Tooltip label={copied ? "Copied" : label}>
      <ActionIcon
        size="sm"
        aria-label={copied ? "Copied" : label}
        onClick={() => {
          void writeClipboardText(text).then(() => {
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
          <Marked segments={marks.current} mark="del" />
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
              <Marked segments={marks.next} mark="add" />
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
