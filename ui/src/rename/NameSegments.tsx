// The segments of a name in the rename preview: its change marks, its elision and the name editor.

import { Textarea } from "@mantine/core";
import { useRef, useState, type KeyboardEvent } from "react";
import { elide, type Segment } from "./marks";
import type { Row } from "./rows";

export function Marked({ segments, mark }: { segments: Segment[]; mark: "del" | "add" }) {
  return (
    <>
      {segments.map((segment, index) =>
        segment.changed ? (
          <mark key={index} className={`brn__mark brn__mark--${mark}`}>{segment.text}</mark>
        ) : (
          <span key={index}>{segment.text}</span>
        ),
      )}
    </>
  );
}

/** The segments before and after `at` code units. */
function splitSegments(segments: Segment[], at: number): [Segment[], Segment[]] {
  const head: Segment[] = [];
  const tail: Segment[] = [];
  let offset = 0;
  for (const segment of segments) {
    const end = offset + segment.text.length;
    if (end <= at) head.push(segment);
    else if (offset >= at) tail.push(segment);
    else {
      head.push({ text: segment.text.slice(0, at - offset), changed: segment.changed });
      tail.push({ text: segment.text.slice(at - offset), changed: segment.changed });
    }
    offset = end;
  }
  return [head, tail];
}

/** A name with its marks; over 36 characters its head may be elided while the tail stays. */
export function MarkedName({ name, segments, mark }: { name: string; segments: Segment[]; mark: "del" | "add" }) {
  const cut = elide(name);
  if (!cut) return <span className="brn__name"><Marked segments={segments} mark={mark} /></span>;
  const [head, tail] = splitSegments(segments, cut.head.length);
  return (
    <span className="brn__name brn__name--long" title={name}>
      <span className="brn__head"><Marked segments={head} mark={mark} /></span>
      <span className="brn__tail"><Marked segments={tail} mark={mark} /></span>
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
