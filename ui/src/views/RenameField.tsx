// The in-place name field: preselects the name before its extension, removes line breaks, commits on
// Enter, Tab and leaving, cancels on Escape. Keys and presses inside it never reach the view.

import { useEffectEvent, useLayoutEffect, useRef } from "react";

import { TYPED_AHEAD_EVENT, takeTypedName } from "../actions/typedAhead";

/** The end of the preselected part: a folder's whole name, a file's name up to its first dot after the start. */
export function preselectionEnd(name: string, isDir: boolean): number {
  if (isDir) return name.length;
  const dot = name.indexOf(".", 1);
  return dot < 0 ? name.length : dot;
}

/** What leaving the field does with its text: commit a changed, non-empty trimmed name, else cancel. */
export function renameResult(original: string, text: string): string | null {
  const trimmed = text.trim();
  return trimmed !== "" && trimmed !== original ? trimmed : null;
}

export type RenameEnd = { kind: "commit"; name: string; next: 1 | -1 | 0 } | { kind: "cancel"; next: 1 | -1 | 0 };

export function RenameField(props: {
  name: string;
  isDir: boolean;
  /** The widest the field may grow to, outside the grid layout. */
  maxWidth: number | null;
  minWidth: number;
  onEnd: (end: RenameEnd) => void;
}) {
  const ref = useRef<HTMLTextAreaElement>(null);
  const ended = useRef(false);

  const fit = () => {
    const field = ref.current;
    if (!field) return;
    field.style.height = "auto";
    field.style.height = `${field.scrollHeight}px`;
    if (props.maxWidth !== null) {
      field.style.width = "auto";
      field.style.width = `${Math.min(props.maxWidth, Math.max(props.minWidth, field.scrollWidth + 4))}px`;
    }
  };

  // A name typed before the field opened replaces the preselected name, the caret after it.
  const takeTypedAhead = useEffectEvent(() => {
    const field = ref.current;
    if (!field || ended.current) return;
    const typed = takeTypedName();
    if (typed === null) return;
    field.value = typed;
    field.setSelectionRange(field.value.length, field.value.length);
    fit();
  });
  // The field opens once per entry; later renders must not move the caret.
  const open = useEffectEvent(() => {
    const field = ref.current;
    if (!field) return;
    field.focus();
    field.setSelectionRange(0, preselectionEnd(props.name, props.isDir));
    takeTypedAhead();
    fit();
  });
  useLayoutEffect(() => {
    open();
    const listener = () => takeTypedAhead();
    window.addEventListener(TYPED_AHEAD_EVENT, listener);
    return () => window.removeEventListener(TYPED_AHEAD_EVENT, listener);
  }, []);

  const end = (how: "commit" | "cancel", next: 1 | -1 | 0) => {
    if (ended.current) return;
    ended.current = true;
    const result = how === "commit" ? renameResult(props.name, ref.current?.value ?? props.name) : null;
    props.onEnd(result === null ? { kind: "cancel", next } : { kind: "commit", name: result, next });
  };

  return (
    <textarea
      ref={ref}
      className="item__rename"
      aria-label={`Rename ${props.name}`}
      defaultValue={props.name}
      spellCheck={false}
      rows={1}
      wrap="soft"
      style={{ minWidth: props.minWidth }}
      onInput={(event) => {
        const field = event.currentTarget;
        if (/[\r\n]/.test(field.value)) {
          const caret = field.selectionStart - (field.value.slice(0, field.selectionStart).match(/[\r\n]/g)?.length ?? 0);
          field.value = field.value.replace(/[\r\n]+/g, "");
          field.setSelectionRange(caret, caret);
        }
        fit();
      }}
      onKeyDown={(event) => {
        event.stopPropagation();
        if (event.nativeEvent.isComposing) return;
        if (event.key === "Enter") {
          event.preventDefault();
          end("commit", 0);
        } else if (event.key === "Escape") {
          event.preventDefault();
          end("cancel", 0);
        } else if (event.key === "Tab") {
          event.preventDefault();
          end("commit", event.shiftKey ? -1 : 1);
        }
      }}
      onPointerDown={(event) => event.stopPropagation()}
      onDoubleClick={(event) => event.stopPropagation()}
      onBlur={() => end("commit", 0)}
    />
  );
}
