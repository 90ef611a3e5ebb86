// Quick filters narrow the current folder by type group and modification date; the bucket tables of the
// search filter live here too because they share the kinds and the calendar rules.

import type { FileMeta } from "../bridge/types";
import { fileKind, type FileKind } from "./kinds";

export const QUICK_GROUPS = ["all", "folders", "images", "documents", "video", "audio", "archives", "code", "other"] as const;
export type QuickGroup = (typeof QUICK_GROUPS)[number];

export const QUICK_GROUP_LABELS: Readonly<Record<QuickGroup, string>> = {
  all: "All types",
  folders: "Folders",
  images: "Images",
  documents: "Documents",
  video: "Video",
  audio: "Audio",
  archives: "Archives",
  code: "Code",
  other: "Other",
};

export const QUICK_DATES = ["all", "today", "week"] as const;
export type QuickDate = (typeof QUICK_DATES)[number];

export const QUICK_DATE_LABELS: Readonly<Record<QuickDate, string>> = {
  all: "Any time",
  today: "Today",
  week: "This week",
};

export interface QuickFilterValue {
  kind: QuickGroup;
  modified: QuickDate;
}

export const NO_QUICK_FILTER: QuickFilterValue = Object.freeze({ kind: "all", modified: "all" });

export function isQuickFilterActive(value: QuickFilterValue | null | undefined): boolean {
  return !!value && (value.kind !== "all" || value.modified !== "all");
}

const GROUP_OF: Readonly<Record<FileKind, Exclude<QuickGroup, "all">>> = {
  folder: "folders",
  image: "images",
  video: "video",
  audio: "audio",
  pdf: "documents",
  text: "documents",
  document: "documents",
  spreadsheet: "documents",
  presentation: "documents",
  ebook: "documents",
  archive: "archives",
  code: "code",
  script: "code",
  data: "code",
  font: "other",
  disk: "other",
  package: "other",
  executable: "other",
  file: "other",
};

export function quickGroupOf(entry: FileMeta): Exclude<QuickGroup, "all"> {
  return GROUP_OF[fileKind(entry)];
}

/** Local midnight of the day holding `now`. */
export function localMidnight(now: number): number {
  const date = new Date(now);
  date.setHours(0, 0, 0, 0);
  return date.getTime();
}

function addDays(time: number, days: number): number {
  const date = new Date(time);
  date.setDate(date.getDate() + days);
  return date.getTime();
}

/** The [start, end) range of a date choice in local time, or null for "all". */
export function quickDateRange(modified: QuickDate, now: number): [number, number] | null {
  if (modified === "all") return null;
  const midnight = localMidnight(now);
  if (modified === "today") return [midnight, addDays(midnight, 1)];
  const sinceMonday = (new Date(midnight).getDay() + 6) % 7;
  const monday = addDays(midnight, -sinceMonday);
  return [monday, addDays(monday, 7)];
}

function inRange(entry: FileMeta, range: [number, number] | null): boolean {
  if (!range) return true;
  const time = entry.modified;
  return time !== null && Number.isFinite(time) && time >= range[0] && time < range[1];
}

export function quickFilterMatches(value: QuickFilterValue, now: number): (entry: FileMeta) => boolean {
  const range = quickDateRange(value.modified, now);
  return (entry) => (value.kind === "all" || quickGroupOf(entry) === value.kind) && inRange(entry, range);
}

export interface QuickFilterCounts {
  groups: Record<QuickGroup, number>;
  dates: Record<QuickDate, number>;
  matching: number;
}

export function quickFilterCounts(entries: readonly FileMeta[], value: QuickFilterValue, now: number): QuickFilterCounts {
  const groups = Object.fromEntries(QUICK_GROUPS.map((group) => [group, 0])) as Record<QuickGroup, number>;
  const dates = Object.fromEntries(QUICK_DATES.map((date) => [date, 0])) as Record<QuickDate, number>;
  const ranges = QUICK_DATES.map((date) => [date, quickDateRange(date, now)] as const);
  const valueRange = quickDateRange(value.modified, now);
  let matching = 0;
  for (const entry of entries) {
    const group = quickGroupOf(entry);
    const passesDate = inRange(entry, valueRange);
    const passesGroup = value.kind === "all" || group === value.kind;
    if (passesDate) {
      groups.all += 1;
      groups[group] += 1;
    }
    if (passesGroup) for (const [date, range] of ranges) if (inRange(entry, range)) dates[date] += 1;
    if (passesDate && passesGroup) matching += 1;
  }
  return { groups, dates, matching };
}

// Buckets of the search filter.

export interface SizeBucket {
  value: string;
  label: string;
  min: number | null;
  max: number | null;
}

export const SIZE_BUCKETS: readonly SizeBucket[] = [
  { value: "any", label: "Any size", min: null, max: null },
  { value: "empty", label: "Empty", min: null, max: 0 },
  { value: "tiny", label: "Tiny · under 16 KB", min: null, max: 16_383 },
  { value: "small", label: "Small · 16 KB – 1 MB", min: 16_384, max: 1_048_575 },
  { value: "medium", label: "Medium · 1 – 128 MB", min: 1_048_576, max: 134_217_727 },
  { value: "large", label: "Large · 128 MB – 1 GB", min: 134_217_728, max: 1_073_741_823 },
  { value: "huge", label: "Huge · over 1 GB", min: 1_073_741_824, max: null },
];

export function sizeBucketOf(query: { min_size?: number | null; max_size?: number | null }): string {
  const min = query.min_size ?? null;
  const max = query.max_size ?? null;
  return SIZE_BUCKETS.find((bucket) => bucket.min === min && bucket.max === max)?.value ?? "custom";
}

export const DATE_BUCKETS = [
  { value: "today", label: "Today" },
  { value: "week", label: "Past 7 days" },
  { value: "month", label: "Past 30 days" },
  { value: "year", label: "Past year" },
] as const;

export type DateBucket = (typeof DATE_BUCKETS)[number]["value"];

const DAY_MS = 86_400_000;

/** The `after` value a date bucket sets. */
export function dateBucketStart(bucket: DateBucket, now: number): number {
  switch (bucket) {
    case "today":
      return localMidnight(now);
    case "week":
      return now - 7 * DAY_MS;
    case "month":
      return now - 30 * DAY_MS;
    case "year":
      return now - 365 * DAY_MS;
  }
}
