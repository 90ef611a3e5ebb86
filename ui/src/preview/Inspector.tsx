// The inspector: for the item under the cursor, its preview or a browser of its contents, its name and
// kind, for folders and archives a summary of what they hold with their total size, and its facts.

import { Alert, Badge, Box, Button, Group, Kbd, Skeleton, Stack, Text, Tooltip, UnstyledButton } from "@mantine/core";
import { IconArrowLeft, IconChevronRight } from "@tabler/icons-react";
import { useEffect, useRef, useState } from "react";
import { folderSize, listEntries, previewText, thumbnail } from "../bridge/commands";
import { displayPath, fileUrl, previewArchiveUri } from "../bridge/location";
import { cancellable } from "../bridge/operations";
import type { FileMeta } from "../bridge/types";
import { FileIcon } from "../icons/FileIcon";
import { KindButtons } from "../kinds/KindButtons";
import { collationFor } from "../listing/collation";
import { fileKind, KIND_STYLES, typeLabel } from "../listing/kinds";
import { countText, permissionString, sizeText } from "../listing/texts";
import { type FolderSize, fullDate, octalText } from "../properties/facts";
import { SizeControl, type Measured } from "../properties/SizeControl";
import type { TaskState } from "../properties/useTask";
import { isTrashed, versionKey } from "./load";
import { PreviewBody, type Info } from "./PreviewBody";
import { useRequest, type RequestState } from "./requestSlot";
import {
  countsLine, emptyText, GROUP_LABELS, measuresBySelf, moreNote, readmeExcerpt, SHOWN_ENTRIES, showsImageStrip, summarize, unpackedText,
  type Summary,
} from "./summary";

export const LIST_DELAY_MS = 120;
export const SIZE_DELAY_MS = 400;

type Volumes = readonly { path: string; kind: string }[];

interface Listing {
  entries: FileMeta[];
  inside: string | null;
  root: string;
}

/** The folder or archive location the summary lists; null for any other item. */
function targetOf(item: FileMeta): { target: string; archive: boolean } | null {
  // Nothing inside a Recycle Bin item can be listed until it is restored.
  if (isTrashed(item)) return null;
  if (item.is_dir) return { target: item.path, archive: false };
  const archive = previewArchiveUri(item);
  return archive ? { target: archive, archive: true } : null;
}

async function listTarget(target: string, archive: boolean): Promise<Listing> {
  const entries = await listEntries(target);
  if (archive) {
    const shown = entries.filter((entry) => !entry.hidden && entry.name !== "__MACOSX");
    if (shown.length === 1 && shown[0].is_dir) {
      return { entries: await listEntries(shown[0].path), inside: shown[0].name, root: shown[0].path };
    }
  }
  return { entries, inside: null, root: target };
}

function asTask<T>(state: RequestState<T>): TaskState<T> {
  if (state.status === "success") return { status: "success", value: state.data };
  if (state.status === "error") return { status: "error", error: state.cause };
  if (state.status === "pending") return { status: "pending" };
  return { status: "idle" };
}

/** The total size of a folder or archive: by itself after 400 ms where it is cheap, else on request. */
function useTotal(target: string, modified: number | null, bySelf: boolean): Measured {
  const [asked, setAsked] = useState<{ target: string; serial: number } | null>(null);
  const serial = asked?.target === target ? asked.serial : 0;
  const key = bySelf || serial > 0 ? `${target}\u0000${modified ?? 0}\u0000${serial}` : null;
  const request = useRequest<FolderSize>(
    key,
    (signal) => cancellable("folder-size", signal, (opId) => folderSize(target, opId) as Promise<FolderSize>),
    serial > 0 ? 0 : SIZE_DELAY_MS,
  );
  return {
    state: request.status === "cancelled" ? { status: "idle" } : asTask(request),
    calculate: () => setAsked({ target, serial: serial + 1 }),
    stop: () => request.slot.cancel(),
  };
}

export function Inspector(props: {
  item: FileMeta;
  showHidden: boolean;
  volumes: Volumes;
  auto: boolean;
  split?: boolean;
  thumbnails?: boolean;
  /** The name of the sidebar's trash place, where a Recycle Bin item is. */
  trashName?: string;
}) {
  const { item } = props;
  const found = targetOf(item);
  const [facts, setFacts] = useState<{ version: string; info: Info }>({ version: "", info: {} });
  const info = facts.version === versionKey(item) ? facts.info : {};
  const onInfo = (next: Info) => setFacts((held) => ({ version: versionKey(item), info: held.version === versionKey(item) ? { ...held.info, ...next } : next }));
  return (
    <Stack gap="sm" className="inspector">
      {found ? (
        <FolderInspector
          key={`${found.target}\u0000${item.modified ?? 0}`}
          {...props}
          {...found}
          onInfo={onInfo}
          info={info}
        />
      ) : (
        <>
          <PreviewBody file={item} onInfo={onInfo} />
          <Heading item={item} />
          <KindButtons item={item} />
          <Facts item={item} info={info} size={null} unpacked={null} trashName={props.trashName} />
        </>
      )}
    </Stack>
  );
}

/** The kind dot and label, then the size, or a folder's item count when it is known. */
export function KindLine({ item }: { item: FileMeta }) {
  const kind = fileKind(item);
  const detail = item.is_dir ? (item.child_count !== null ? countText(item.child_count, "item") : null) : sizeText(item.size);
  return (
    <Group gap={6} wrap="nowrap" className="kind-line">
      <Box className="kind-dot" w={8} h={8} style={{ borderRadius: 4, background: `var(--mantine-color-${KIND_STYLES[kind].color.replace(".", "-")})` }} />
      <Text size="xs" c="dimmed" truncate>{detail === null ? typeLabel(item) : `${typeLabel(item)} · ${detail}`}</Text>
    </Group>
  );
}

function Heading({ item }: { item: FileMeta }) {
  return (
    <div>
      <Text fw={600} size="sm" className="preview-panel__name">{item.name}</Text>
      <KindLine item={item} />
    </div>
  );
}

/** A file's preview, or the contents browser of a folder or archive (an archive that cannot be listed is previewed as a file). */
export function ItemPreview({ item, showHidden, thumbnails }: { item: FileMeta; showHidden: boolean; thumbnails: boolean }) {
  const found = targetOf(item);
  if (!found) return <PreviewBody file={item} />;
  return <FolderContents key={`${found.target}\u0000${item.modified ?? 0}`} item={item} {...found} showHidden={showHidden} thumbnails={thumbnails} />;
}

function FolderContents(props: { item: FileMeta; target: string; archive: boolean; showHidden: boolean; thumbnails: boolean }) {
  const { item, target, archive } = props;
  const listing = useRequest<Listing>(`${target}\u0000${item.modified ?? 0}`, () => listTarget(target, archive), LIST_DELAY_MS);
  if (listing.status === "success") {
    return <ContentsBrowser item={item} archive={archive} listing={listing.data} showHidden={props.showHidden} thumbnails={props.thumbnails} />;
  }
  if (listing.status === "error") return archive ? <PreviewBody file={item} /> : <Text size="xs" c="dimmed">{listing.error || "Cannot list this folder"}</Text>;
  return <Stack gap={4}>{[0, 1, 2, 3].map((row) => <Skeleton key={row} height={18} />)}</Stack>;
}

function FolderInspector(props: {
  item: FileMeta;
  target: string;
  archive: boolean;
  showHidden: boolean;
  volumes: Volumes;
  auto: boolean;
  split?: boolean;
  thumbnails?: boolean;
  info: Info;
  onInfo(info: Info): void;
}) {
  const { item, target, archive } = props;
  const listing = useRequest<Listing>(`${target}\u0000${item.modified ?? 0}`, () => listTarget(target, archive), LIST_DELAY_MS);
  const total = useTotal(target, item.modified, measuresBySelf(target, archive, props.auto, props.volumes));
  const summary = listing.status === "success" ? summarize(listing.data.entries, props.showHidden) : null;
  // An archive that cannot be listed is previewed as a file.
  if (archive && listing.status === "error") {
    return (
      <>
        <PreviewBody file={item} onInfo={props.onInfo} />
        <Heading item={item} />
        <KindButtons item={item} />
        <Facts item={item} info={props.info} size={null} unpacked={null} />
      </>
    );
  }
  return (
    <>
      {listing.status === "success" && (
        <ContentsBrowser item={item} archive={archive} listing={listing.data} showHidden={props.showHidden} thumbnails={props.thumbnails === true} split={props.split === true} />
      )}
      <Heading item={item} />
      <KindButtons item={item} />
      {listing.status === "error" && <Alert color="orange">{listing.error}</Alert>}
      {(listing.status === "pending" || listing.status === "idle") && <Skeleton height={10} animate aria-label="Loading summary" />}
      {summary && listing.status === "success" && (
        <SummaryView summary={summary} archive={archive} inside={listing.data.inside} total={total} totalSize={props.split === true} />
      )}
      <Facts item={item} info={props.info} size={item.is_dir ? total : null} unpacked={archive ? total : null} />
    </>
  );
}

function SummaryView(props: { summary: Summary; archive: boolean; inside: string | null; total: Measured; totalSize: boolean }) {
  const { summary } = props;
  const total = props.total.state;
  const bySize = summary.kinds.some((group) => group.bytes > 0);
  return (
    <Stack gap={6} className="inspector__summary">
      {props.archive && total.status === "success" && total.value.partial && (
        <Alert color="yellow">Too large to read whole for a preview: only the start of this archive is shown.</Alert>
      )}
      {summary.projects.length > 0 && (
        <Group gap={4}>
          {summary.projects.map((label) => <Badge key={label} size="sm" variant="light">{label}</Badge>)}
        </Group>
      )}
      <section aria-label="Contents">
        <Text size="xs" fw={600}>Contents</Text>
        {summary.dirs === 0 && summary.files === 0 ? (
          <Text size="xs" c="dimmed">{emptyText(props.archive, summary.hidden)}</Text>
        ) : (
          <Text size="xs">{countsLine(summary, props.inside)}</Text>
        )}
        {summary.files > 0 && (
          <>
            <div
              className="inspector__kinds"
              role="img"
              aria-label={summary.kinds.map((group) => `${GROUP_LABELS[group.kind]}: ${group.count}`).join(", ")}
            >
              {summary.kinds.map((group, index) => (
                <span
                  key={index}
                  style={{ flexGrow: bySize ? group.bytes : group.count, background: `var(--mantine-color-${KIND_STYLES[group.kind].color.replace(".", "-")})` }}
                />
              ))}
            </div>
            {/* Rows by position: the rest is its own "Other" row beside a group of kind "file". */}
            {summary.kinds.map((group, index) => (
              <Group key={index} gap={6} wrap="nowrap" className="inspector__legend">
                <Box w={8} h={8} style={{ borderRadius: 4, background: `var(--mantine-color-${KIND_STYLES[group.kind].color.replace(".", "-")})` }} />
                <Text size="xs" style={{ flex: 1 }}>{GROUP_LABELS[group.kind]}</Text>
                <Text size="xs" c="dimmed">{group.count}</Text>
                <Text size="xs" c="dimmed">{sizeText(group.bytes)}</Text>
              </Group>
            ))}
          </>
        )}
        {props.totalSize && (summary.dirs > 0 || summary.files > 0) && (
          <Group gap={6}>
            <Text size="xs">Total size</Text>
            <SizeControl measured={props.total} prominent />
          </Group>
        )}
      </section>
      {summary.readme && <Readme file={summary.readme} />}
    </Stack>
  );
}

function Readme({ file }: { file: FileMeta }) {
  const request = useRequest(`${file.path}\u0000${file.modified ?? 0}`, (signal) =>
    cancellable("readme", signal, (opId) => previewText(file.path, opId)).then((content) => readmeExcerpt(content.text)),
  );
  if (request.status === "pending" || request.status === "idle") return <Skeleton height={40} />;
  if (request.status !== "success" || request.data === "") return null;
  return (
    <section aria-label={file.name}>
      <Text size="xs" fw={600}>▤ {file.name}</Text>
      <Text size="xs" className="inspector__readme" lineClamp={9} style={{ whiteSpace: "pre-wrap" }}>{request.data}</Text>
    </section>
  );
}

/** The trash place's name when the sidebar has not named it. */
const RECYCLE_BIN = "Recycle Bin";

/**
 * "Where" an item is, as a person reads it: its folder's display path, or for an item of the Recycle Bin,
 * whose location is an internal address, the bin's name.
 */
export function whereText(item: Pick<FileMeta, "name" | "path">, trashName: string): string {
  if (isTrashed(item)) return trashName;
  const parent = displayPath(item.path.slice(0, item.path.length - item.name.length));
  return parent.length > 1 ? parent.replace(/\/$/, "") : parent;
}

function Facts(props: { item: FileMeta; info: Info; size: Measured | null; unpacked: Measured | null; trashName?: string }) {
  const { item, info } = props;
  const rows: [string, React.ReactNode, string?][] = [["Kind", typeLabel(item)]];
  if (props.size) rows.push(["Size", <SizeControl key="size" measured={props.size} />]);
  else rows.push(["Size", sizeText(item.size), item.size >= 1000 ? `${item.size.toLocaleString()} bytes` : undefined]);
  if (props.unpacked) {
    const state = props.unpacked.state;
    if (state.status === "success") {
      const text = unpackedText(state.value, item.size, sizeText);
      rows.push(["Unpacked", <>{text.main} <Text span size="xs" c="dimmed">{text.detail}</Text></>]);
    } else {
      rows.push(["Unpacked", <SizeControl key="unpacked" measured={props.unpacked} />]);
    }
  }
  if (info.title) rows.push(["Title", info.title]);
  if (info.author) rows.push(["Author", info.author]);
  if (info.dimensions) rows.push(["Dimensions", `${info.dimensions} px`]);
  if (info.duration) rows.push(["Duration", info.duration]);
  if (info.lines !== undefined) rows.push(["Lines", info.lines.toLocaleString()]);
  if (info.pages !== undefined) rows.push(["Pages", info.pages.toLocaleString()]);
  if (info.slides !== undefined) rows.push(["Slides", info.slides.toLocaleString()]);
  if (info.sheets !== undefined) rows.push(["Worksheets", info.sheets.toLocaleString()]);
  if (info.words !== undefined) rows.push(["Words", info.words.toLocaleString()]);
  if (item.modified !== null) {
    const short = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" }).format(item.modified);
    rows.push(["Modified", short, fullDate(item.modified)]);
  }
  if (item.mode !== null) rows.push(["Permissions", `${permissionString(item.mode, false).slice(1)} ${octalText(item.mode, 3)}`]);
  const where = whereText(item, props.trashName ?? RECYCLE_BIN);
  rows.push(["Where", where, where]);
  return (
    <section aria-label="Information" className="inspector__facts">
      <Text size="xs" fw={600}>Information</Text>
      <dl className="preview-facts">
        {rows.map(([label, value, tip]) => (
          <div key={label} style={{ display: "contents" }}>
            <dt>{label}</dt>
            <dd>{tip ? <Tooltip label={tip}><span>{value}</span></Tooltip> : value}</dd>
          </div>
        ))}
      </dl>
    </section>
  );
}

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
function ContentsBrowser(props: { item: FileMeta; archive: boolean; listing: Listing; showHidden: boolean; thumbnails: boolean; split?: boolean }) {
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

/** Up to four newest pictures of a picture folder as thumbnail tiles; a tile whose thumbnail fails is dropped. */
function ImageStrip(props: { listing: Listing; showHidden: boolean; viewed: string | null; onChoose(file: FileMeta): void }) {
  const summary = summarize(props.listing.entries, props.showHidden);
  if (!showsImageStrip(summary, props.listing.root)) return null;
  return (
    <div className="inspector__images">
      {summary.images.map((image) => (
        <ImageTile key={image.path} image={image} pressed={props.viewed === image.path} onChoose={() => props.onChoose(image)} />
      ))}
    </div>
  );
}

function ImageTile(props: { image: FileMeta; pressed: boolean; onChoose(): void }) {
  const { image } = props;
  const tile = useRequest<string>(`${image.path}\u0000${image.modified ?? 0}-${image.size}`, (signal) => thumbnail(image.path, signal).then(fileUrl));
  if (tile.status === "error" || tile.status === "cancelled") return null;
  return (
    <UnstyledButton className="inspector__image" aria-label={`Preview ${image.name}`} aria-pressed={props.pressed} onClick={props.onChoose}>
      {tile.status === "success" ? <img src={tile.data} alt="" /> : <Skeleton height="100%" />}
    </UnstyledButton>
  );
}
