// The find bar of an attached terminal: a field, the count of matches, case and regular-expression toggles,
// previous and next, and close. It opens whenever the terminal's status counter "find" is raised.

import { ActionIcon, Group, Text, TextInput, Tooltip } from "@mantine/core";
import { IconArrowDown, IconArrowUp, IconLetterCase, IconRegex, IconX } from "@tabler/icons-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useStore } from "zustand";
import type { BottomPanel } from "../bottompanel/panel";
import type { TerminalSession } from "./TerminalSession";

/** The count text: "No results", "n+ matches" while the position is unknown, else "i of n". */
export function findCountText(text: string, results: { resultIndex: number; resultCount: number } | null, failed: boolean): string {
  if (text === "") return "";
  if (failed || !results || results.resultCount === 0) return "No results";
  if (results.resultIndex < 0) return `${results.resultCount}+ matches`;
  return `${results.resultIndex + 1} of ${results.resultCount}`;
}

export function FindBar(props: { panel: BottomPanel; terminalId: string; view(): TerminalSession | undefined }) {
  const { panel, terminalId } = props;
  const asked = useStore(panel.store, (state) => state.status[terminalId]?.find ?? 0);
  // The bar is open while the find counter differs from its value when the bar last closed.
  const [closedAt, setClosedAt] = useState(asked);
  const open = asked !== closedAt;
  const [text, setText] = useState("");
  const [caseSensitive, setCaseSensitive] = useState(false);
  const [regex, setRegex] = useState(false);
  const [failed, setFailed] = useState(false);
  const [results, setResults] = useState<{ resultIndex: number; resultCount: number } | null>(null);
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => (open ? props.view()?.onFindResults(setResults) : undefined), [open, props]);
  useEffect(() => {
    if (!open) return;
    requestAnimationFrame(() => {
      field.current?.focus();
      field.current?.select();
    });
  }, [asked, open]);

  const view = {
    find: (text: string, options: { caseSensitive: boolean; regex: boolean }, backwards: boolean) => props.view()?.find(text, options, backwards),
    clearFind: () => props.view()?.clearFind(),
    focus: () => props.view()?.focus(),
  };
  const search = (value: string, backwards = false, options = { caseSensitive, regex }) => {
    if (value === "") {
      view.clearFind();
      setResults(null);
      setFailed(false);
      return;
    }
    try {
      view.find(value, options, backwards);
      setFailed(false);
    } catch {
      view.clearFind();
      setFailed(true);
    }
  };
  const close = () => {
    view.clearFind();
    setClosedAt(asked);
    view.focus();
  };
  if (!open) return null;
  const toggle = (label: string, pressed: boolean, flip: () => void, icon: ReactNode) => (
    <Tooltip label={label}>
      <ActionIcon size="sm" variant={pressed ? "filled" : "subtle"} aria-label={label} aria-pressed={pressed} onClick={flip}>
        {icon}
      </ActionIcon>
    </Tooltip>
  );
  return (
    <Group role="search" aria-label="Find in terminal" className="terminal-find" gap={4} wrap="nowrap">
      <TextInput
        ref={field}
        size="xs"
        aria-label="Find in terminal"
        placeholder="Find"
        value={text}
        onChange={(event) => {
          setText(event.currentTarget.value);
          search(event.currentTarget.value);
        }}
        onKeyDown={(event) => {
          if (event.key === "Enter") search(text, event.shiftKey);
          else if (event.key === "Escape") close();
          else return;
          event.preventDefault();
          event.stopPropagation();
        }}
      />
      <Text size="xs" c="dimmed" className="terminal-find__count">
        {findCountText(text, results, failed)}
      </Text>
      {toggle("Match case", caseSensitive, () => {
        view.clearFind();
        setCaseSensitive(!caseSensitive);
        search(text, false, { caseSensitive: !caseSensitive, regex });
      }, <IconLetterCase size={14} />)}
      {toggle("Regular expression", regex, () => {
        view.clearFind();
        setRegex(!regex);
        search(text, false, { caseSensitive, regex: !regex });
      }, <IconRegex size={14} />)}
      <Tooltip label="Previous match (Shift+Enter)">
        <ActionIcon size="sm" variant="subtle" aria-label="Previous match" disabled={text === ""} onClick={() => search(text, true)}>
          <IconArrowUp size={14} />
        </ActionIcon>
      </Tooltip>
      <Tooltip label="Next match (Enter)">
        <ActionIcon size="sm" variant="subtle" aria-label="Next match" disabled={text === ""} onClick={() => search(text)}>
          <IconArrowDown size={14} />
        </ActionIcon>
      </Tooltip>
      <Tooltip label="Close (Esc)">
        <ActionIcon size="sm" variant="subtle" aria-label="Close find" onClick={close}>
          <IconX size={14} />
        </ActionIcon>
      </Tooltip>
    </Group>
  );
}
