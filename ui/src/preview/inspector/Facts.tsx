// The facts of an item: the rows of its information section.

import { Text, Tooltip } from "@mantine/core";
import { properties } from "../../bridge/commands";
import { displayPath } from "../../bridge/location";
import type { FileMeta, PaneId } from "../../bridge/types";
import { typeLabel } from "../../listing/kinds";
import { permissionString, sizeText } from "../../listing/texts";
import { fullDate, octalText, type ItemProperties } from "../../properties/facts";
import { SizeControl, useMeasure, type Measured } from "../../properties/SizeControl";
import { useTask } from "../../properties/useTask";
import { isTrashed } from "../load";
import type { Info } from "../PreviewBody";
import { unpackedText } from "../summary";

/** The trash place's name when the sidebar has not named it. */
const RECYCLE_BIN = "Recycle Bin";

/** The tab that lists an item, which the back end is asked about it through. */
export interface ListedIn {
  paneId: PaneId;
  tabId: string;
}

/** A folder's location as a person reads it: its path, without a trailing separator but for "/". */
function folderText(location: string): string {
  const folder = displayPath(location);
  return folder.length > 1 ? folder.replace(/\/$/, "") : folder;
}

/**
 * "Where" an item is, as a person reads it: its folder's display path; for an item of the Recycle Bin, whose
 * location is an internal address, the folder it was deleted from (`origin`, a location) once known, else
 * the bin's name.
 */
export function whereText(item: Pick<FileMeta, "name" | "path">, trashName: string, origin: string | null = null): string {
  if (isTrashed(item)) return origin !== null && !isTrashed({ path: origin }) ? folderText(origin) : trashName;
  return folderText(item.path.slice(0, item.path.length - item.name.length));
}

/** The folder a Recycle Bin item was deleted from, as the back end's description of it names it; null for
 * any other item, without the tab that lists it, and until the answer. */
function useOrigin(item: FileMeta, listedIn: ListedIn | undefined): string | null {
  const asked = isTrashed(item) && listedIn !== undefined;
  const key = asked ? JSON.stringify([listedIn.paneId, listedIn.tabId, item.path]) : null;
  const answer = useTask<ItemProperties>(key, asked ? () => properties(listedIn.paneId, listedIn.tabId, [item.name]) as Promise<ItemProperties> : null);
  return answer.status === "success" ? answer.value.location : null;
}

export function Facts(props: { item: FileMeta; info: Info; size: Measured | null; unpacked: Measured | null; trashName?: string; listedIn?: ListedIn }) {
  const { item, info, listedIn } = props;
  const origin = useOrigin(item, listedIn);
  // A folder in the Recycle Bin is listed without its size, and nothing in it changes until it is restored:
  // what it holds is counted at once.
  const trashedFolder = isTrashed(item) && item.is_dir && listedIn !== undefined;
  const binTotal = useMeasure(listedIn?.paneId ?? "left", listedIn?.tabId ?? "", [item.name], `${item.path}\u0000${item.modified ?? 0}`, trashedFolder);
  const size = props.size ?? (trashedFolder ? binTotal : null);
  const rows: [string, React.ReactNode, string?][] = [["Kind", typeLabel(item)]];
  if (size) rows.push(["Size", <SizeControl key="size" measured={size} />]);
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
  const where = whereText(item, props.trashName ?? RECYCLE_BIN, origin);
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
