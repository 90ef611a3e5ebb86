// The find bar every preview shares, and the highlighting of what it finds: in HTML views the matches in
// the shown text nodes are wrapped in marks, in slides and sheets each text is split around them.

import { ActionIcon, Group, Text, TextInput, Tooltip } from "@mantine/core";
import { IconX } from "@tabler/icons-react";
import { Fragment, useRef, type ReactNode } from "react";

export const HIT_CLASS = "preview-find__hit";

export function matchCountText(count: number): string {
  if (count === 0) return "No matches";
  return `${count.toLocaleString()} ${count === 1 ? "match" : "matches"}`;
}

export function FindBar(props: { value: string; onChange(value: string): void; count: number; children?: ReactNode }) {
  const field = useRef<HTMLInputElement>(null);
  return (
    <Group role="search" aria-label="Search preview" gap="xs" wrap="nowrap" className="preview-find">
      <TextInput
        ref={field}
        size="xs"
        aria-label="Find in preview"
        placeholder="Find in preview…"
        value={props.value}
        style={{ flex: 1 }}
        onChange={(event) => props.onChange(event.currentTarget.value)}
        onKeyDown={(event) => {
          if (event.key !== "Escape" || props.value === "") return;
          // Escape empties the field and closes nothing else.
          event.preventDefault();
          event.stopPropagation();
          props.onChange("");
        }}
      />
      {props.value !== "" && (
        <>
          <Text size="xs" c="dimmed" className="preview-find__count">{matchCountText(props.count)}</Text>
          <Tooltip label="Clear preview search (Esc)">
            <ActionIcon
              size="sm"
              variant="subtle"
              aria-label="Clear preview search"
              onClick={() => {
                props.onChange("");
                field.current?.focus();
              }}
            >
              <IconX size={14} />
            </ActionIcon>
          </Tooltip>
        </>
      )}
      {props.children}
    </Group>
  );
}

/** Case-insensitive occurrences of `needle` in `text`, as start offsets, never overlapping. */
export function occurrences(text: string, needle: string): number[] {
  if (needle === "") return [];
  const haystack = text.toLowerCase();
  const wanted = needle.toLowerCase();
  const found: number[] = [];
  for (let at = haystack.indexOf(wanted); at >= 0; at = haystack.indexOf(wanted, at + wanted.length)) found.push(at);
  return found;
}

function textNodes(root: Node): Text[] {
  const walker = root.ownerDocument!.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const nodes: Text[] = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) nodes.push(node as Text);
  return nodes;
}

/** The matches in the text nodes under `root`. */
export function countInNodes(root: Node, needle: string): number {
  return textNodes(root).reduce((sum, node) => sum + occurrences(node.data, needle).length, 0);
}

/** Wraps every match in the text nodes under `root` in a mark; gives the first one. */
export function highlightNodes(root: HTMLElement, needle: string): HTMLElement | null {
  let first: HTMLElement | null = null;
  for (const node of textNodes(root)) {
    const found = occurrences(node.data, needle);
    if (found.length === 0) continue;
    const parts: Node[] = [];
    let from = 0;
    for (const at of found) {
      if (at > from) parts.push(node.ownerDocument.createTextNode(node.data.slice(from, at)));
      const mark = node.ownerDocument.createElement("mark");
      mark.className = HIT_CLASS;
      mark.textContent = node.data.slice(at, at + needle.length);
      first ??= mark;
      parts.push(mark);
      from = at + needle.length;
    }
    if (from < node.data.length) parts.push(node.ownerDocument.createTextNode(node.data.slice(from)));
    node.replaceWith(...parts);
  }
  return first;
}

/** A text with its matches marked, for slides and cells. */
export function Marked({ text, find }: { text: string; find: string }) {
  const found = occurrences(text, find);
  if (found.length === 0) return <>{text}</>;
  const parts: ReactNode[] = [];
  let from = 0;
  for (const at of found) {
    parts.push(<Fragment key={`t${at}`}>{text.slice(from, at)}</Fragment>, <mark key={`m${at}`} className={HIT_CLASS}>{text.slice(at, at + find.length)}</mark>);
    from = at + find.length;
  }
  parts.push(<Fragment key="rest">{text.slice(from)}</Fragment>);
  return <>{parts}</>;
}

/** Scrolls the nearest scrolling container so that `element` sits a third of the way down (and across). */
export function scrollToThird(element: Element | null | undefined): void {
  if (!element) return;
  for (let parent = element.parentElement; parent; parent = parent.parentElement) {
    const style = getComputedStyle(parent);
    const scrolls = /(auto|scroll)/.test(style.overflowY + style.overflowX);
    if (!scrolls || (parent.scrollHeight <= parent.clientHeight && parent.scrollWidth <= parent.clientWidth)) continue;
    const box = element.getBoundingClientRect();
    const frame = parent.getBoundingClientRect();
    parent.scrollTop += box.top - frame.top - parent.clientHeight / 3;
    parent.scrollLeft += box.left - frame.left - parent.clientWidth / 3;
    return;
  }
}
