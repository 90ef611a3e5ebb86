// The look the command palette and the jump dialog share: a dialog near the top of the window with a search
// field, a result list and a footer of key hints, and the keys that move the active row.

import { Kbd, Modal } from "@mantine/core";
import { IconSearch } from "@tabler/icons-react";
import { useEffect, useState, type KeyboardEvent, type ReactNode, type RefObject } from "react";
import { highlightRanges, type HighlightRun, type MatchRanges } from "./matching";
import "./launchers.css";

/** Rows a PageDown or PageUp moves. */
export const PAGE_ROWS = 8;

/**
 * The row a list key moves to from `active` in a list of `count` rows, kept within the list; null for any
 * other key. ArrowDown, Ctrl+N and Ctrl+J move down; ArrowUp, Ctrl+P and Ctrl+K up; PageDown and PageUp by
 * eight rows.
 */
export function movedRow(event: Pick<KeyboardEvent, "key" | "ctrlKey" | "altKey" | "metaKey" | "shiftKey">, active: number, count: number): number | null {
  const ctrlOnly = event.ctrlKey && !event.altKey && !event.metaKey && !event.shiftKey;
  const key = event.key.toLowerCase();
  let step: number;
  if (event.key === "ArrowDown" || (ctrlOnly && (key === "n" || key === "j"))) step = 1;
  else if (event.key === "ArrowUp" || (ctrlOnly && (key === "p" || key === "k"))) step = -1;
  else if (event.key === "PageDown") step = PAGE_ROWS;
  else if (event.key === "PageUp") step = -PAGE_ROWS;
  else return null;
  if (count === 0) return 0;
  return Math.min(count - 1, Math.max(0, active + step));
}

/**
 * Gives the focus back, when the launcher goes, to the element that had it when the launcher opened, unless
 * something took the focus meanwhile (a command the launcher ran).
 */
export function useReturnFocus(): void {
  const [returnTo] = useState(() => document.activeElement);
  useEffect(
    () => () => {
      const focused = document.activeElement;
      const free = focused === null || focused === document.body;
      if (free && returnTo instanceof HTMLElement && returnTo.isConnected) returnTo.focus();
    },
    [returnTo],
  );
}

/** Keeps the active row of a list in view. */
export function useActiveInView(list: RefObject<HTMLElement | null>, active: number, rows: number): void {
  useEffect(() => {
    list.current?.querySelector<HTMLElement>(`[data-row="${active}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [list, active, rows]);
}

export function Marked({ runs }: { runs: readonly HighlightRun[] }) {
  return (
    <>
      {runs.map((run, index) => (run.marked ? <mark key={index} className="launcher__mark">{run.text}</mark> : <span key={index}>{run.text}</span>))}
    </>
  );
}

export function MarkedRanges({ text, ranges }: { text: string; ranges: MatchRanges }) {
  return <Marked runs={highlightRanges(text, ranges)} />;
}

export function KeyHint({ keys, children }: { keys: string[]; children: ReactNode }) {
  return (
    <span className="launcher__hint">
      {keys.map((key) => (
        <Kbd key={key} size="xs">{key}</Kbd>
      ))}
      <span>{children}</span>
    </span>
  );
}

export interface LauncherProps {
  title: string;
  width: number;
  onClose(): void;
  fieldRef: RefObject<HTMLInputElement | null>;
  field: {
    value: string;
    placeholder: string;
    label: string;
    onChange(value: string): void;
    onKeyDown(event: KeyboardEvent<HTMLInputElement>): void;
    /** Set while the list shows options: the field names the list and its active option. */
    list?: { id: string; active: string | null };
  };
  /** Between the field and the list (the jump dialog's scope bar). */
  above?: ReactNode;
  children: ReactNode;
  footer: ReactNode;
}

export function Launcher({ title, width, onClose, fieldRef, field, above, children, footer }: LauncherProps) {
  return (
    <Modal.Root opened onClose={onClose} yOffset="12vh" size={width} returnFocus={false} trapFocus transitionProps={{ transition: "pop", duration: 180 }}>
      <Modal.Overlay backgroundOpacity={0.32} blur={3} />
      <Modal.Content className="launcher" aria-label={title}>
        <Modal.Body p={0}>
          <div className="launcher__field">
            <IconSearch size={16} aria-hidden className="launcher__search-icon" />
            <input
              ref={fieldRef}
              data-autofocus
              data-dialog-focus
              className="launcher__input"
              value={field.value}
              placeholder={field.placeholder}
              aria-label={field.label}
              role={field.list ? "combobox" : undefined}
              aria-expanded={field.list ? true : undefined}
              aria-controls={field.list?.id}
              aria-activedescendant={field.list?.active ?? undefined}
              spellCheck={false}
              autoComplete="off"
              onChange={(event) => field.onChange(event.currentTarget.value)}
              // Taken in the capture phase, before the dialog's focus trap sees Tab and Shift+Tab: a key the
              // launcher uses goes no further.
              onKeyDownCapture={(event) => {
                if (event.nativeEvent.isComposing) return;
                field.onKeyDown(event);
                if (event.defaultPrevented) event.stopPropagation();
              }}
            />
            <button type="button" className="launcher__esc" aria-label="Close" onClick={onClose}>
              Esc
            </button>
          </div>
          {above}
          {children}
          <div className="launcher__footer">{footer}</div>
        </Modal.Body>
      </Modal.Content>
    </Modal.Root>
  );
}
