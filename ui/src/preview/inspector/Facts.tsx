// The facts of an item: the rows of its information section.

import { Text, Tooltip } from "@mantine/core";
import { displayPath } from "../../bridge/location";
import type { FileMeta } from "../../bridge/types";
import { typeLabel } from "../../listing/kinds";
import { permissionString, sizeText } from "../../listing/texts";
import { fullDate, octalText } from "../../properties/facts";
import { SizeControl, type Measured } from "../../properties/SizeControl";
import { isTrashed } from "../load";
import type { Info } from "../PreviewBody";
import { unpackedText } from "../summary";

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

export function Facts(props: { item: FileMeta; info: Info; size: Measured | null; unpacked: Measured | null; trashName?: string }) {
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
