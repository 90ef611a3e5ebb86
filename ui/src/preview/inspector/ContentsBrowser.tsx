// The browser of a folder's or archive's contents: its list, its trail of folders, and a preview of the
// chosen file.

import { Badge, Button, Group, Kbd, Skeleton, Stack, Text, Tooltip, UnstyledButton } from "@mantine/core";
import { IconArrowLeft, IconChevronRight } from "@tabler/icons-react";
import { useEffect, useRef, useState } from "react";
import { listEntries } from "../../bridge/commands";
import type { FileMeta } from "../../bridge/types";
import { FileIcon } from "../../icons/FileIcon";
import { collationFor } from "../../listing/collation";
import { typeLabel } from "../../listing/kinds";
import { countText, sizeText } from "../../listing/texts";
import { PreviewBody } from "../PreviewBody";
import { useRequest } from "../requestSlot";
import { moreNote, SHOWN_ENTRIES } from "../summary";
import { ImageStrip } from "./ImageStrip";
import type { Listing } from "./listing";

/** From this width the quick view's contents browser shows the list and the chosen file's preview side by side. */
export const WIDE_BROWSER_PX = 600;

/** The width of an element, followed as it changes (0 where it cannot be measured). */
function useElementWidth(): [(element: HTMLElement | null) => void, number] {
  const [element, setElement] = useState<HTMLElement | null>(null);
  const [width, setWidth] = useState(0);
  useEffect(() => {
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(([entry]) => setWidth(entry.contentRect.width));
    observer.observe(element);
    return () => observer.disconnect();
  }, [element]);
  return [setElement, width];
}

/** The keys of a list or view area that its own handler takes: without Alt, Ctrl or Meta, outside fields. */
function ownKey(event: KeyboardEvent): boolean {
  if (event.altKey || event.ctrlKey || event.metaKey) return false;
  return !(event.target as Element).closest("input, textarea, select, video, audio");
}

/**
 * The contents of a folder or archive, with a preview of the chosen file in place of the list; in split form
 * (the quick view) at least `WIDE_BROWSER_PX` wide, the list and the preview stand side by side.
 */
export function ContentsBrowser(props: { item: FileMeta; archive: boolean; listing: Listing; showHidden: boolean; thumbnails: boolean; split?: boolean }) {
  const [trail, setTrail] = useState<{ name: string; path: string }[]>([]);
  const [selected, setSelected] = useState<FileMeta | null>(null);
  const [focused, setFocused] = useState<string | null>(null);
  const [measure, width] = useElementWidth();
  const list = useRef<HTMLDivElement>(null);
  const folder = trail.at(-1)?.path ?? props.listing.root;
  const atRoot = trail.length === 0;
  const listed = useRequest<FileMeta[]>(atRoot ? null : `${props.item.path}\u0000${folder}\u0000${props.item.modified ?? 0}`, () => listEntries(folder));
  const raw = atRoot ? props.listing.entries : listed.status === "success" ? listed.data : [];
  const compare = collationFor().compare;
  const entries = raw
    .filter((entry) => props.showHidden || !entry.hidden)
    .sort((a, b) => Number(b.is_dir) - Number(a.is_dir) || compare(a.name, b.name));
  const files = entries.filter((entry) => !entry.is_dir);
  const single = props.archive && props.listing.inside === null && props.listing.entries.length === 1 && !props.listing.entries[0].is_dir;
  const wide = props.split === true && !single && width >= WIDE_BROWSER_PX;
  const viewing = single ? props.listing.entries[0] : selected;
  const folderName = trail.at(-1)?.name ?? props.listing.inside ?? props.item.name;
  const shownEntries = entries.slice(0, SHOWN_ENTRIES);
  const focusIndex = Math.max(0, shownEntries.findIndex((entry) => entry.path === focused));

  const open = (entry: FileMeta) => {
    if (entry.is_dir) {
      setTrail([...trail, { name: entry.name, path: entry.path }]);
      setFocused(null);
    } else {
      setSelected(entry);
      setFocused(entry.path);
    }
  };
  const backToList = () => {
    setSelected(null);
    // The list comes back with the focus on the row of the file that was viewed.
    requestAnimationFrame(() => list.current?.querySelector<HTMLElement>('[role=option][tabindex="0"]')?.focus());
  };
  const onListKey = (event: React.KeyboardEvent) => {
    if (!ownKey(event.nativeEvent) || shownEntries.length === 0) return;
    const move = (index: number) => {
      const entry = shownEntries[Math.min(shownEntries.length - 1, Math.max(0, index))];
      setFocused(entry.path);
      (list.current?.children[shownEntries.indexOf(entry)] as HTMLElement | undefined)?.focus();
      // In wide mode the focused file is the one previewed beside the list.
      if (wide && !entry.is_dir) setSelected(entry);
    };
    const current = shownEntries[focusIndex];
    if (event.key === "ArrowDown") move(focusIndex + 1);
    else if (event.key === "ArrowUp") move(focusIndex - 1);
    else if (event.key === "Home") move(0);
    else if (event.key === "End") move(shownEntries.length - 1);
    else if (event.key === "Enter" || event.key === "ArrowRight") open(current);
    else if ((event.key === "ArrowLeft" || event.key === "Backspace") && trail.length > 0) {
      setTrail(trail.slice(0, -1));
      setFocused(null);
    } else return;
    event.preventDefault();
    event.stopPropagation();
  };

  const previewBody = (file: FileMeta) => <PreviewBody file={file} />;

  if (viewing && !wide) {
    const at = files.findIndex((file) => file.path === viewing.path);
    return (
      <section ref={measure} className="contents-browser" aria-label={`Preview of ${viewing.name}`}>
        <Group gap={6} wrap="nowrap">
          {!single && (
            <Tooltip label="Back to the files (⌫)">
              <Button size="compact-xs" variant="subtle" aria-label="Back to the files" onClick={backToList}>
                <IconArrowLeft size={14} />
              </Button>
            </Tooltip>
          )}
          <Text size="xs" style={{ flex: 1 }} truncate>{trail.length > 0 ? `${trail.at(-1)!.name}/` : ""}{viewing.name}</Text>
          {!single && at >= 0 && <Tooltip label="↑ ↓ to flip through"><Text size="xs" c="dimmed">{at + 1} of {files.length}</Text></Tooltip>}
        </Group>
        <div
          tabIndex={-1}
          onKeyDown={(event) => {
            if (single || !ownKey(event.nativeEvent)) return;
            if (event.key === "ArrowDown" && files[at + 1]) open(files[at + 1]);
            else if (event.key === "ArrowUp" && at > 0) open(files[at - 1]);
            else if (event.key === "ArrowLeft" || event.key === "Backspace") backToList();
            else return;
            event.preventDefault();
            event.stopPropagation();
          }}
        >
          {previewBody(viewing)}
        </div>
      </section>
    );
  }
  const note = moreNote(entries.length);
  const filesArea = (
    <>
      {atRoot && props.thumbnails && (
        <ImageStrip listing={props.listing} showHidden={props.showHidden} viewed={selected?.path ?? null} onChoose={open} />
      )}
      {!atRoot && listed.status === "error" ? (
        <Text size="xs" c="dimmed">{listed.error || "Cannot list this folder"}</Text>
      ) : !atRoot && listed.status !== "success" ? (
        <Stack gap={4}>{[0, 1, 2, 3].map((row) => <Skeleton key={row} height={18} />)}</Stack>
      ) : entries.length === 0 ? (
        <Text size="xs" c="dimmed">{props.archive && atRoot ? "Empty archive" : atRoot ? "Empty folder" : "This folder is empty"}</Text>
      ) : (
        <div ref={list} role="listbox" aria-label={`Files in ${folderName}`} className="contents-browser__list" onKeyDown={onListKey}>
          {shownEntries.map((entry, index) => (
            <div
              key={entry.path}
              role="option"
              aria-selected={selected?.path === entry.path}
              tabIndex={index === focusIndex ? 0 : -1}
              className="contents-browser__row"
              onClick={() => open(entry)}
            >
              <FileIcon entry={entry} size={18} />
              <Text size="xs" style={{ flex: 1 }} truncate>{entry.name}</Text>
              <Text size="xs" c="dimmed">{entry.is_dir ? (entry.child_count !== null ? countText(entry.child_count, "item") : "") : sizeText(entry.size)}</Text>
              {entry.is_dir && <IconChevronRight size={12} />}
            </div>
          ))}
          {note && <Text size="xs" c="dimmed">{note}</Text>}
        </div>
      )}
    </>
  );
  return (
    <section ref={measure} className="contents-browser">
      <Group gap={6} wrap="nowrap">
        {props.archive ? (
          <Tooltip label={`${typeLabel(props.item)} · previewed without extracting`}>
            <Badge size="xs" variant="light">{props.item.name.split(".").pop()!.toUpperCase()}</Badge>
          </Tooltip>
        ) : null}
        <nav aria-label={props.archive ? "Folder in the archive" : "Folder"} style={{ flex: 1 }}>
          <UnstyledButton onClick={() => setTrail([])}><Text size="xs">{props.listing.inside ?? props.item.name}</Text></UnstyledButton>
          {trail.map((step, index) => (
            <UnstyledButton key={step.path} onClick={() => setTrail(trail.slice(0, index + 1))}>
              <Text size="xs" span> / {step.name}</Text>
            </UnstyledButton>
          ))}
        </nav>
        <Text size="xs" c="dimmed">{countText(entries.length, "item")}</Text>
      </Group>
      {wide ? (
        <div className="contents-browser__wide">
          <div className="contents-browser__files">{filesArea}</div>
          <section className="contents-browser__view" aria-label={`Preview of ${viewing?.name ?? folderName}`}>
            {viewing ? (
              previewBody(viewing)
            ) : (
              <Text size="xs" c="dimmed" className="contents-browser__hint">
                Choose a file to preview it <Kbd size="xs">↑</Kbd> <Kbd size="xs">↓</Kbd>
              </Text>
            )}
          </section>
        </div>
      ) : (
        filesArea
      )}
    </section>
  );
}
