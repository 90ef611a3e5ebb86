// The text view (numbered lines, code colours, find) and the quick view's editor with revision-guarded
// saves: a file changed on disk is never overwritten unless the user asks for it.

import { Alert, Button, Group, Text, Tooltip } from "@mantine/core";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { FindBar } from "./FindBar";
import type { TextContent } from "./load";
import { countMatches, editable, editStore, lineTokens, notEditableReason, sameText, shownLines } from "./text";

export interface EditingHost {
  path: string;
  /** Saves the text and answers the new revision. */
  save(text: string, revision: string): Promise<string>;
  reload(): void;
}

function errorText(error: unknown): string {
  const text = error instanceof Error ? error.message : typeof error === "string" ? error : String((error as { message?: unknown })?.message ?? error);
  return text.replace(/^Error: /, "");
}

export function TextView(props: { content: TextContent; code: boolean; editing?: EditingHost }) {
  const { content, code, editing } = props;
  const [editorOpen, setEditorOpen] = useState(() => editing !== undefined && editStore.get(editing.path) !== undefined);
  const [find, setFind] = useState("");
  if (editing && editorOpen) {
    return <Editor content={content} host={editing} onClose={() => setEditorOpen(false)} />;
  }
  const canEdit = editing !== undefined && editable(content);
  const withoutEdit = editing !== undefined ? notEditableReason(content) : null;
  const lines = shownLines(content.text);
  return (
    <div className="text-preview">
      <FindBar value={find} onChange={setFind} count={countMatches(content.text, find)}>
        {canEdit && (
          <Tooltip label="Edit this file">
            <Button
              size="compact-xs"
              variant="default"
              onClick={() => {
                editStore.set(editing.path, { revision: content.revision!, text: null });
                setEditorOpen(true);
              }}
            >
              Edit
            </Button>
          </Tooltip>
        )}
        {withoutEdit !== null && (
          <Text size="xs" c="dimmed" className="text-preview__no-edit">
            {withoutEdit}
          </Text>
        )}
      </FindBar>
      <div className={`text-preview__lines${code ? " text-preview__lines--code" : ""}`}>
        {lines.map((line, index) => (
          <div className="text-preview__line" key={index}>
            <span className="text-preview__number" aria-hidden="true" data-line={index + 1} />
            <span className="text-preview__text">
              {line === "" ? " " : lineTokens(line, code, find).map((token, at) =>
                token.kind === "plain" ? token.text : token.kind === "match" ? <mark key={at}>{token.text}</mark> : <span key={at} className={`tok-${token.kind}`}>{token.text}</span>,
              )}
            </span>
          </div>
        ))}
      </div>
      {content.truncated && <Text size="xs" c="dimmed" className="text-preview__footer">Showing the first 256 KiB</Text>}
    </div>
  );
}

function Editor(props: { content: TextContent; host: EditingHost; onClose(): void }) {
  const { content, host } = props;
  const [start] = useState(() => {
    const stored = editStore.get(host.path);
    const conflict = stored !== undefined && stored.text !== null && stored.revision !== content.revision;
    if (!stored || stored.text === null) editStore.set(host.path, { revision: content.revision!, text: null });
    return { conflict, text: stored?.text ?? content.text, revision: conflict ? stored!.revision : content.revision! };
  });
  const [conflict, setConflict] = useState(start.conflict);
  const [text, setText] = useState(start.text);
  const [base, setBase] = useState(content.text);
  const [revision, setRevision] = useState(start.revision);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => area.current?.focus({ preventScroll: true }), []);

  const edited = conflict || !sameText(text, base);

  const change = (next: string) => {
    setText(next);
    setError(null);
    const changed = conflict || !sameText(next, base);
    editStore.set(host.path, { revision, text: changed ? next : null });
  };

  const save = async (at: string = revision, force = false) => {
    if (saving || (!edited && !force)) return;
    setSaving(true);
    setError(null);
    editStore.set(host.path, { revision: at, text: null });
    try {
      const answer = await host.save(text, at);
      editStore.set(host.path, { revision: answer, text: null });
      setRevision(answer);
      setBase(text);
    } catch (failure) {
      editStore.set(host.path, { revision, text });
      setError(errorText(failure));
    } finally {
      setSaving(false);
    }
  };

  const close = () => {
    editStore.drop(host.path);
    props.onClose();
    if (conflict || error !== null) host.reload();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    const plain = !event.altKey && !event.ctrlKey && !event.metaKey && !event.shiftKey;
    if (event.ctrlKey && !event.altKey && !event.shiftKey && event.key.toLowerCase() === "s") {
      event.preventDefault();
      event.stopPropagation();
      if (!conflict) void save();
    } else if (plain && event.key === "Tab") {
      event.preventDefault();
      const target = event.currentTarget;
      target.setRangeText("\t", target.selectionStart, target.selectionEnd, "end");
      change(target.value);
    }
  };

  return (
    <div className="text-editor">
      <Group className="text-preview__bar" gap="xs" wrap="nowrap">
        <span aria-hidden="true">✎</span>
        <Text size="xs" style={{ flex: 1 }}>{saving ? "Saving…" : edited ? "Edited" : "Editing"}</Text>
        <Button size="compact-xs" variant="default" disabled={saving} onClick={close}>
          {edited ? "Discard" : "Done"}
        </Button>
        <Tooltip label="Save (Ctrl+S)">
          <Button size="compact-xs" disabled={!edited || saving || conflict} onClick={() => void save()}>
            Save
          </Button>
        </Tooltip>
      </Group>
      {conflict && (
        <Alert color="yellow" role="alert" className="text-editor__notice">
          <Text size="sm">This file changed on disk while you were editing it.</Text>
          <Group gap="xs" mt={6}>
            <Button size="compact-xs" variant="default" onClick={close}>Discard my edits</Button>
            <Button
              size="compact-xs"
              color="red"
              onClick={() => {
                setConflict(false);
                setRevision(content.revision!);
                void save(content.revision!, true);
              }}
            >
              Replace with my edits
            </Button>
          </Group>
        </Alert>
      )}
      {error !== null && (
        <Alert color="red" role="alert" className="text-editor__notice">
          {error}
        </Alert>
      )}
      <textarea
        ref={area}
        className="text-editor__area"
        aria-label="File text"
        spellCheck={false}
        autoComplete="off"
        autoCorrect="off"
        autoCapitalize="off"
        readOnly={saving}
        value={text}
        onChange={(event) => change(event.currentTarget.value)}
        onKeyDown={onKeyDown}
      />
    </div>
  );
}
