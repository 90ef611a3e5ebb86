// The image dialog's texts that follow from the items and the options: the facts line, the dimensions of the
// result, the notice under it, and the picture of each size card.

import { formatCount } from "../bridge/platform";
import type { ViewEntry } from "../listing/order";
import { sizeText } from "../listing/texts";
import { isPng, reducedName, scaledSize, type SizeChoice } from "./reduction";

export interface PixelSize {
  width: number;
  height: number;
}

export const pixelText = ({ width, height }: PixelSize) => `${formatCount(width)} × ${formatCount(height)}`;

/** "PNG" or "JPEG" for one item; for several the one type, or "<n> JPEG, <m> PNG". */
export function typeText(files: readonly ViewEntry[]): string {
  const pngs = files.filter((entry) => isPng(entry.name)).length;
  const jpegs = files.length - pngs;
  if (pngs === 0) return "JPEG";
  if (jpegs === 0) return "PNG";
  return `${jpegs} JPEG, ${pngs} PNG`;
}

export function factsLine(files: readonly ViewEntry[], size: PixelSize | null): string {
  const total = files.reduce((sum, entry) => sum + (entry.size ?? 0), 0);
  const one = files.length === 1;
  return [
    one && size ? `${pixelText(size)} px` : null,
    one ? sizeText(total) : `${sizeText(total)} in total`,
    typeText(files),
  ]
    .filter((part) => part !== null)
    .join(" · ");
}

export type Dimensions =
  | { kind: "same"; text: string; note: string }
  | { kind: "change"; from: string; to: string }
  | { kind: "bound"; text: string; note: string | null };

/** What the result says of the dimensions: exact for one item of known size, else the bound. */
export function dimensions(count: number, size: PixelSize | null, choice: SizeChoice, maxSide: number | null): Dimensions {
  if (count === 1 && size) {
    const next = scaledSize(size.width, size.height, maxSide);
    if (next.width === size.width && next.height === size.height) {
      return { kind: "same", text: `${pixelText(size)} px`, note: choice === "original" ? "unchanged" : "already within this size" };
    }
    return { kind: "change", from: pixelText(size), to: `${pixelText(next)} px` };
  }
  if (choice === "original" || maxSide === null) return { kind: "bound", text: "Unchanged", note: null };
  return { kind: "bound", text: `Up to ${formatCount(maxSide)} px`, note: count > 1 ? "smaller images keep their size" : null };
}

const KEPT_NOTE = "Orientation and colors are kept; camera and location details are removed.";

/** The notice under the result; `saved` is the output name, set for one item whose copy would be smaller. */
export function resultNotice(files: readonly ViewEntry[], shrinks: boolean | null, toJpeg: boolean): { text: string; saved: string | null } {
  if (files.length > 1) {
    return {
      text: `A reduced copy is saved next to each image; originals are not changed, and images that would not get smaller are skipped. ${KEPT_NOTE}`,
      saved: null,
    };
  }
  if (shrinks === false) {
    return {
      text: "With these settings the copy would not be smaller, so none would be saved. Choose a smaller size or a lower quality.",
      saved: null,
    };
  }
  return { text: ` next to the original, which is not changed. ${KEPT_NOTE}`, saved: reducedName(files[0].name, toJpeg) };
}

/** A size card's drawing: the source's frame (4:3 when unknown) and the inner frame of the result. */
export function cardFrames(size: PixelSize | null, choice: SizeChoice): { outer: PixelSize; inner: PixelSize } {
  const ratio = size ? size.width / size.height : 4 / 3;
  const outer = { width: Math.min(60, 36 * ratio), height: Math.min(60, 36 * ratio) / ratio };
  const longer = size ? Math.max(size.width, size.height) : 4032;
  const factor = choice === "original" || choice === "custom" ? 1 : Math.min(1, Number(choice) / longer);
  return { outer, inner: { width: outer.width * factor, height: outer.height * factor } };
}
