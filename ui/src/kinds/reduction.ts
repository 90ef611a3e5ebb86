// The settings of reduced copies and what the dialogs and the result notification say about them: the
// choices remembered for the page's life, the options sent to the back end, new picture sizes, the estimate
// drawn from a few samples, the output names and the summary of a finished reduction.

import type { ReductionOptions } from "../bridge/commands";
import { formatCount } from "../bridge/platform";
import { remembered } from "../dialogs/remembered";
import { countText, sizeText } from "../listing/texts";

export type PdfQuality = "screen" | "ebook" | "printer";

export const PDF_QUALITIES: readonly { value: PdfQuality; label: string; description: string }[] = [
  { value: "screen", label: "Smallest", description: "Images at 72 dpi, for reading on screen. Photos lose detail." },
  { value: "ebook", label: "Balanced", description: "Images at 150 dpi; good for sharing by email." },
  { value: "printer", label: "High quality", description: "Images at 300 dpi, fit for printing. Saves less." },
];

export type SizeChoice = "1280" | "1920" | "2560" | "original" | "custom";
export type QualityChoice = "65" | "80" | "90";

export const SIZE_CHOICES: readonly { value: SizeChoice; label: string; detail: string; hint: string }[] = [
  { value: "1280", label: "Email", detail: "1280 px", hint: "Quick to send by email or chat and to open on phones." },
  { value: "1920", label: "Web", detail: "1920 px", hint: "Full HD: the usual size for websites, blogs and social media. Recommended." },
  { value: "2560", label: "Large", detail: "2560 px", hint: "Stays sharp on high-resolution and Retina screens." },
  { value: "original", label: "Original", detail: "Full size", hint: "Keeps every pixel and only recompresses the file." },
  { value: "custom", label: "Custom", detail: "Your size", hint: "Choose the longest side in pixels." },
];

export const QUALITY_CHOICES: readonly { value: QualityChoice; label: string; hint: string }[] = [
  { value: "65", label: "Smaller file", hint: "Smallest files; fine detail may soften." },
  { value: "80", label: "Balanced", hint: "Hard to tell from the original; the usual web setting." },
  { value: "90", label: "Best quality", hint: "Close to the original, with smaller savings." },
];

export const MIN_SIDE = 16;
export const MAX_SIDE = 65_535;

export interface ImageChoices {
  size: SizeChoice;
  /** The custom side as typed: a number, or null while the field is empty. */
  custom: number | null;
  quality: QualityChoice;
  toJpeg: boolean;
}

// What the last submitted dialogs chose, for as long as the page lives.
const pdfQuality = remembered<PdfQuality>("ebook");
const imageChoices = remembered<ImageChoices>({ size: "1920", custom: 1600, quality: "80", toJpeg: false });

export const rememberedPdfQuality = (): PdfQuality => pdfQuality.get();
export const rememberPdfQuality = (quality: PdfQuality): void => pdfQuality.set(quality);
export const rememberedImageChoices = (): ImageChoices => imageChoices.get();
/** Keeps the choices; a custom side is kept only when it is valid. */
export const rememberImageChoices = (choices: ImageChoices): void =>
  imageChoices.set({ ...choices, custom: validSide(choices.custom) ? choices.custom : imageChoices.get().custom });

export const isPng = (name: string) => /\.png$/i.test(name);

function validSide(side: number | null): side is number {
  return side !== null && Number.isInteger(side) && side >= MIN_SIDE && side <= MAX_SIDE;
}

/** The options sent to the back end; null while a custom side is not a whole number from 16 to 65,535. */
export function imageOptions(choices: ImageChoices, anyPng: boolean): ReductionOptions | null {
  let maxSide: number | null;
  if (choices.size === "original") maxSide = null;
  else if (choices.size === "custom") {
    if (!validSide(choices.custom)) return null;
    maxSide = choices.custom;
  } else maxSide = Number(choices.size);
  return { maxSide, quality: Number(choices.quality), toJpeg: anyPng && choices.toJpeg };
}

export function invalidSizeText(): string {
  return `Enter a size from ${formatCount(MIN_SIDE)} to ${formatCount(MAX_SIDE)} px.`;
}

/** The size a picture gets when its longer side is held to `side`: unchanged when it already fits. */
export function scaledSize(width: number, height: number, side: number | null): { width: number; height: number } {
  const longer = Math.max(width, height);
  if (side === null || longer <= side) return { width, height };
  const factor = side / longer;
  return { width: Math.max(1, Math.round(width * factor)), height: Math.max(1, Math.round(height * factor)) };
}

/** The items an estimate tries: all up to four, else four at round(i × (n − 1) / 3), the first and last among them. */
export function estimateSamples<T>(items: readonly T[]): T[] {
  if (items.length <= 4) return [...items];
  return [0, 1, 2, 3].map((i) => items[Math.round((i * (items.length - 1)) / 3)]);
}

export interface SizePair {
  before: number;
  after: number | null;
}

export interface Estimate {
  /** The mean size of every selected item. */
  before: number;
  after: number;
  shrinks: boolean;
  /** Given when fewer answers were kept than items were selected. */
  counts: { estimated: number; selected: number } | null;
}

/** The estimate from the samples' answers; null when no answer has a size after (a failed estimate). */
export function summarizeEstimate(answers: readonly SizePair[], selectedSizes: readonly number[]): Estimate | null {
  const kept = answers.filter((answer): answer is { before: number; after: number } => answer.after !== null);
  if (kept.length === 0 || selectedSizes.length === 0) return null;
  const before = selectedSizes.reduce((sum, size) => sum + size, 0) / selectedSizes.length;
  const meanAfter = kept.reduce((sum, answer) => sum + Math.min(answer.after, before), 0) / kept.length;
  return {
    before,
    after: Math.min(before, meanAfter),
    shrinks: kept.some((answer) => answer.after < answer.before),
    counts: kept.length < selectedSizes.length ? { estimated: kept.length, selected: selectedSizes.length } : null,
  };
}

export function savedPercent(before: number, after: number): number {
  return before > 0 ? Math.round((1 - after / before) * 100) : 0;
}

export function estimateTooltip(estimate: Estimate): string {
  return estimate.counts
    ? `Estimated from ${estimate.counts.estimated} of ${estimate.counts.selected} images`
    : "Estimated from a quick trial; the copy usually lands within about 10%";
}

/** The name of a reduced copy: "<base> (reduced).<ext>", "jpg" for a PNG saved as JPEG. */
export function reducedName(name: string, toJpeg: boolean): string {
  const dot = name.lastIndexOf(".");
  const base = dot > 0 ? name.slice(0, dot) : name;
  const extension = dot > 0 ? name.slice(dot + 1) : "";
  return `${base} (reduced).${toJpeg && isPng(name) ? "jpg" : extension}`;
}

export interface ReductionRecord {
  name: string;
  before: number;
  after: number | null;
}

/** The notification that sums up a reduction; null when there is nothing to report. */
export function reductionNotice(records: readonly ReductionRecord[], noun: "PDF" | "image"): { title: string; message: string } | null {
  const reduced = records.filter((record): record is ReductionRecord & { after: number } => record.after !== null);
  const compact = records.filter((record) => record.after === null);
  const nouns = (count: number) => `${count} ${noun}${count === 1 ? "" : "s"}`;
  const compactNote =
    compact.length === 0
      ? ""
      : compact.length === 1
        ? `“${compact[0].name}” is already compact; no copy was made.`
        : `${nouns(compact.length)} were already compact; no copies were made.`;
  const join = (first: string) => (compactNote === "" ? first : `${first} ${compactNote}`);
  if (reduced.length === 1) {
    const [one] = reduced;
    const percent = one.before > 0 ? Math.round(((one.before - one.after) / one.before) * 100) : 0;
    return { title: `Reduced “${one.name}” by ${percent}%`, message: join(`${sizeText(one.before)} → ${sizeText(one.after)}.`) };
  }
  if (reduced.length > 1) {
    const saved = reduced.reduce((sum, record) => sum + (record.before - record.after), 0);
    return { title: `Reduced ${nouns(reduced.length)}`, message: join(`${sizeText(saved)} saved.`) };
  }
  if (compact.length > 0) return { title: "Nothing to reduce", message: compactNote };
  return null;
}

/** "image" or "images" after a count. */
export const imagesText = (count: number) => countText(count, "image");
