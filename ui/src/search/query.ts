// The query of a search as the back end takes it and the library saves it, its defaults, and the active
// filters the search bar counts and shows as chips.

import { sizeText } from "../listing/texts";
import { DATE_BUCKETS, SIZE_BUCKETS, dateBucketStart, localMidnight, sizeBucketOf, type DateBucket } from "../listing/quickFilters";

export type MatchMode = "contains" | "glob" | "regex";
export type SearchTarget = "names" | "contents";

export interface Query {
  engine: "scan" | "index";
  text: string;
  root: string | null;
  recursive: boolean;
  hidden: boolean;
  mode: MatchMode;
  case_sensitive: boolean;
  kind: "all" | "files" | "folders";
  extensions: string[];
  min_size: number | null;
  max_size: number | null;
  after: number | null;
  before: number | null;
  ignore: string[];
  content: string | null;
  limit: number;
  host_tools: boolean;
}

export const DEFAULT_IGNORE: readonly string[] = [".git", "node_modules"];

export function defaultQuery(recursive: boolean): Query {
  return {
    engine: "scan",
    text: "",
    root: null,
    recursive,
    hidden: false,
    mode: "contains",
    case_sensitive: false,
    kind: "all",
    extensions: [],
    min_size: null,
    max_size: null,
    after: null,
    before: null,
    ignore: [...DEFAULT_IGNORE],
    content: null,
    limit: 5000,
    host_tools: true,
  };
}

/** A search runs in the back end unless it is a names search of this folder only: the local filter. */
export function showsResults(target: SearchTarget, query: Pick<Query, "recursive">): boolean {
  return target === "contents" || query.recursive;
}

/** Extensions as typed: split at commas and blanks, leading dots removed, lower-cased, once each. */
export function parseExtensions(text: string): string[] {
  const seen = new Set<string>();
  for (const part of text.split(/[,\s]+/u)) {
    const extension = part.trim().replace(/^\.+/u, "").toLowerCase();
    if (extension !== "") seen.add(extension);
  }
  return [...seen];
}

const sameList = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((item, index) => item === b[index]);

const dayFormat = new Intl.DateTimeFormat(undefined, { day: "numeric", month: "short", year: "numeric" });
const dayText = (time: number) => dayFormat.format(new Date(time));

/** The date bucket whose `after` the query holds, when it has no `before`. */
function dateBucketOf(query: Query, now: number): DateBucket | null {
  if (query.after === null || query.before !== null) return null;
  // The buckets move with the clock: one started up to a day before still counts as set by it.
  for (const bucket of DATE_BUCKETS) {
    const start = dateBucketStart(bucket.value, now);
    if (bucket.value === "today" ? query.after === localMidnight(now) : Math.abs(query.after - start) < 86_400_000) return bucket.value;
  }
  return null;
}

export interface FilterChip {
  /** What the chip's remove button clears. */
  key: string;
  label: string;
  clear: Partial<Query>;
}

/** The active filters of a search, in the order the bar shows them. */
export function filterChips(query: Query, target: SearchTarget, backEnd: boolean, now = Date.now()): FilterChip[] {
  const chips: FilterChip[] = [];
  if (target === "contents" && query.text.trim() !== "") chips.push({ key: "text", label: `Name: ${query.text}`, clear: { text: "" } });
  if (query.kind !== "all") chips.push({ key: "kind", label: query.kind === "files" ? "Files only" : "Folders only", clear: { kind: "all" } });
  if (query.extensions.length > 0) {
    chips.push({ key: "extensions", label: query.extensions.map((extension) => `.${extension}`).join(" "), clear: { extensions: [] } });
  }
  if (query.min_size !== null || query.max_size !== null) {
    const bucket = SIZE_BUCKETS.find((each) => each.value === sizeBucketOf(query));
    const label = bucket
      ? bucket.label.split(" · ")[0]
      : query.min_size !== null && query.max_size !== null
        ? `${sizeText(query.min_size)} – ${sizeText(query.max_size)}`
        : query.min_size !== null
          ? `Over ${sizeText(query.min_size)}`
          : `Under ${sizeText(query.max_size!)}`;
    chips.push({ key: "size", label: `Size: ${label}`, clear: { min_size: null, max_size: null } });
  }
  if (query.after !== null || query.before !== null) {
    const bucket = dateBucketOf(query, now);
    const label = bucket
      ? DATE_BUCKETS.find((each) => each.value === bucket)!.label.toLowerCase()
      : query.after !== null && query.before !== null
        ? `${dayText(query.after)} – ${dayText(query.before)}`
        : query.after !== null
          ? `since ${dayText(query.after)}`
          : `before ${dayText(query.before!)}`;
    chips.push({ key: "modified", label: `Modified ${label}`, clear: { after: null, before: null } });
  }
  if (query.mode !== "contains") chips.push({ key: "mode", label: query.mode === "glob" ? "Wildcards" : "Regular expression", clear: { mode: "contains" } });
  if (query.case_sensitive) chips.push({ key: "case", label: "Match case & accents", clear: { case_sensitive: false } });
  if (query.hidden) chips.push({ key: "hidden", label: "Hidden files", clear: { hidden: false } });
  if (backEnd) {
    if (!sameList(query.ignore, DEFAULT_IGNORE)) {
      const label = query.ignore.length > 0 ? `Skipping ${query.ignore.join(", ")}` : "Skipping nothing";
      chips.push({ key: "ignore", label, clear: { ignore: [...DEFAULT_IGNORE] } });
    }
    if (query.root !== null) chips.push({ key: "root", label: `From ${query.root}`, clear: { root: null } });
    if (query.engine === "index") chips.push({ key: "engine", label: "Snapshot index", clear: { engine: "scan" } });
  }
  return chips;
}

/** The change that clears every active filter. */
export function clearedFilters(chips: readonly FilterChip[]): Partial<Query> {
  return Object.assign({}, ...chips.map((chip) => chip.clear));
}
