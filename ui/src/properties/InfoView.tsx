// The info card of a pane: the facts of the selected entries, the cursor entry or the tab's folder, filled
// in from `properties` once the subject has rested 120 ms, with folder totals measured on request.

import { ActionIcon, Group, Text, Tooltip } from "@mantine/core";
import { IconFiles, IconFolderFilled, IconInfoCircle } from "@tabler/icons-react";
import { useEffect, useState, type ReactNode } from "react";
import { properties } from "../bridge/commands";
import { displayPath } from "../bridge/location";
import { locale } from "../bridge/platform";
import type { FileMeta, PaneId } from "../bridge/types";
import { FileGlyph, kindColor } from "../icons/glyphs";
import { fileKind, typeLabel } from "../listing/kinds";
import { countText, permissionString } from "../listing/texts";
import type { Selection } from "../selection/controller";
import { fullDate, octalText, permissionGroups, sizeWithBytes, type ItemProperties } from "./facts";
import { SizeControl, useMeasure } from "./SizeControl";
import { useTask } from "./useTask";

export type InfoEntry = FileMeta & { reference?: string | null };

const entryKey = (entry: InfoEntry) => entry.reference ?? entry.name;

/** Several selected entries; else the cursor entry or the one selected; else none (the folder). */
export function infoSubject(selection: Selection, files: readonly InfoEntry[]): InfoEntry[] {
  const byId = new Map(files.map((file) => [entryKey(file), file]));
  const pick = (ids: readonly string[]) => ids.flatMap((id) => byId.get(id) ?? []);
  if (selection.selected.length > 1) return pick(selection.selected);
  const one = selection.cursor ?? selection.selected[0];
  return one ? pick([one]) : [];
}

const mediumFormats = new Map<string, Intl.DateTimeFormat>();
function mediumDate(time: number): string {
  let format = mediumFormats.get(locale);
  if (!format) mediumFormats.set(locale, (format = new Intl.DateTimeFormat(locale, { dateStyle: "medium", timeStyle: "short" })));
  return format.format(time);
}

function DateFact({ time }: { time: number | null | undefined }) {
  if (time === null || time === undefined) return <>—</>;
  return <span title={fullDate(time)}>{mediumDate(time)}</span>;
}

export function PermissionLetters({ mode, isDir }: { mode: number; isDir: boolean }) {
  return (
    <span title={`${permissionString(mode, isDir)} (${octalText(mode, 4)})`} style={{ fontFamily: "var(--mantine-font-family-monospace)" }}>
      {permissionGroups(mode).map((group, index) => (
        <span key={index}>
          {index > 0 && " "}
          {group.map((place, at) => (
            <span key={at} style={place.set ? undefined : { opacity: 0.4 }}>
              {place.set ? place.letter : "-"}
            </span>
          ))}
        </span>
      ))}{" "}
      {octalText(mode, 3)}
    </span>
  );
}

interface Props {
  paneId: PaneId;
  tabId: string;
  folder: string;
  subject: InfoEntry[];
  onProperties: () => void;
  propertiesShortcut?: string;
}

export function InfoView({ paneId, tabId, folder, subject, onProperties, propertiesShortcut }: Props) {
  const ids = subject.map(entryKey);
  const key = JSON.stringify([paneId, tabId, folder, subject.map((entry) => [entryKey(entry), entry.modified, entry.mode, entry.size])]);
  const [settled, setSettled] = useState<string | null>(null);
  useEffect(() => {
    const timer = setTimeout(() => setSettled(key), 120);
    return () => clearTimeout(timer);
  }, [key]);
  const answered = useTask<ItemProperties>(settled === key ? key : null, () => properties(paneId, tabId, ids) as Promise<ItemProperties>);
  const answer = answered.status === "success" ? answered.value : null;
  const failed = answered.status === "error";
  const loaded = (read: (value: ItemProperties) => ReactNode) => (answer ? read(answer) : failed ? "—" : "");
  const measured = useMeasure(paneId, tabId, ids, key);

  const one = subject.length === 1 ? subject[0] : null;
  const several = subject.length > 1;
  const folderName = displayPath(folder).replace(/\/+$/, "").split("/").pop() || displayPath(folder);
  const name = one?.name ?? answer?.name ?? folderName;
  const kind = one ? typeLabel(one) : "Folder";
  const tint = several ? "var(--mantine-primary-color-filled)" : one ? kindColor(fileKind(one)) : kindColor("folder");
  const rows: [string, ReactNode, boolean?][] = [];
  let title = name;
  let subtitle = kind;
  if (several) {
    const folders = subject.filter((entry) => entry.is_dir).length;
    const files = subject.filter((entry) => !entry.is_dir);
    title = `${countText(subject.length, "item")} selected`;
    subtitle = [folders > 0 ? countText(folders, "folder") : "", files.length > 0 ? countText(files.length, "file") : ""].filter(Boolean).join(", ");
    if (files.length > 0) rows.push(["Size of files", sizeWithBytes(files.reduce((sum, entry) => sum + entry.size, 0))]);
    if (folders > 0) rows.push(["Total size", <SizeControl key="total" measured={measured} bytesText={sizeWithBytes} />]);
    const times = subject.flatMap((entry) => (entry.modified === null ? [] : [entry.modified]));
    if (times.length > 0) rows.push(["Last changed", <DateFact key="changed" time={Math.max(...times)} />]);
  } else {
    const isDir = one ? one.is_dir : true;
    rows.push(["Size", isDir ? <SizeControl key="size" measured={measured} prominent bytesText={sizeWithBytes} /> : sizeWithBytes(one!.size)]);
    if (isDir && one?.child_count !== null && one?.child_count !== undefined) rows.push(["Contains", countText(one.child_count, "item")]);
    rows.push(["Modified", one ? <DateFact key="modified" time={one.modified} /> : loaded((value) => <DateFact time={value.modified} />)]);
    rows.push(["Created", loaded((value) => <DateFact time={value.created} />)]);
    rows.push(["Accessed", loaded((value) => <DateFact time={value.accessed} />)]);
    rows.push([
      "Owner",
      loaded((value) => (
        <>
          {value.owner ?? "—"}
          {value.group && <Text span c="dimmed">{` · ${value.group}`}</Text>}
        </>
      )),
    ]);
    const mode = one?.mode ?? answer?.mode ?? null;
    if (mode !== null) rows.push(["Permissions", <PermissionLetters key="mode" mode={mode} isDir={isDir} />]);
    else if (!answer && !failed) rows.push(["Permissions", ""]);
    if (answer?.link_target) rows.push(["Link to", answer.link_target, true]);
  }
  const where = answer ? displayPath(answer.location) : failed ? "—" : "";
  rows.push(["Where", <span key="where" title={where}>{where}</span>, true]);

  const picture = several ? <IconFiles size={34} /> : one ? <FileGlyph entry={one} size={34} /> : <IconFolderFilled size={34} color={kindColor("folder")} />;
  return (
    <section className="info-view" aria-label="Info" tabIndex={-1} style={{ ["--info-tint" as string]: tint }}>
      <Group gap="sm" wrap="nowrap" className="info-view__identity">
        {picture}
        <div style={{ minWidth: 0, flex: 1 }}>
          <Text fw={600} truncate="end">{title}</Text>
          <Text size="xs" c="dimmed">{subtitle}</Text>
        </div>
        <Tooltip label={propertiesShortcut ? `All properties (${propertiesShortcut})` : "All properties"}>
          <ActionIcon aria-label="Properties" onClick={onProperties}>
            <IconInfoCircle size={18} />
          </ActionIcon>
        </Tooltip>
      </Group>
      <dl className="facts">
        {rows.map(([label, value, wide]) => (
          <div key={label} className={`facts__row${wide ? " facts__row--wide" : ""}`}>
            <dt className="facts__label">{label}</dt>
            <dd className="facts__value">{value}</dd>
          </div>
        ))}
      </dl>
    </section>
  );
}
