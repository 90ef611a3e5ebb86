// The visible list of a tab: hidden entries dropped unless shown, tags attached, sorted by the pane's
// settings, then narrowed by the view filter and the quick filters. Each step keeps a per-tab cache so a
// listing that grows or changes by a batch is merged rather than sorted again: a streamed listing tells
// its steps (`listingStep`), any other change is found by comparing the two listings. The sorted list of
// every order picked for a listing is kept while the listing stays the same, so going back to an order
// sorts nothing, and a tab showing the same listing as another (the same files array) takes that tab's
// list instead of sorting it again. A large streamed listing a tab already shows is ordered elsewhere
// (`ListingOrders`, a worker of the page): the tab shows the list it has until the new order comes, and
// the main thread then only places the rows where the answer puts them.

import { listingSource, listingStep, type ListingSource } from "../bridge/listing";
import type { FileMeta, TabState } from "../bridge/types";
import { nameFilter } from "./filter";
import { collationFor, type Collation } from "./collation";
import { plainEntry } from "../bridge/compactListing";
import {
  keyedList, listingChanges, mergeKeyed, MergeKeys, mergeSorted, sortEntries, type ListingChanges, type PackedKeys, type SortSettings,
  type ViewEntry,
} from "./order";
import { isQuickFilterActive, quickFilterMatches, type QuickFilterValue } from "./quickFilters";

export type TagMap = Readonly<Record<string, string[]>>;

/** Changes up to this many entries merge by the comparison alone; larger ones through merge keys. */
const SMALL_CHANGE = 256;

/**
 * Streamed listings from this many rows on are ordered elsewhere once their tab shows a list of them. A
 * large folder's second snapshot brings up to 16,384 rows, whose merge here would hold a frame for tens of
 * milliseconds, so it is ordered elsewhere already; a folder of about ten thousand entries, whose merge is
 * cheaper than a worker's start, is ordered here throughout.
 */
export const ORDERED_ELSEWHERE_MIN = 12_288;

/** One order asked of `ListingOrders`: the listing as its source names it, for one asker. */
export interface OrderJob {
  listing: number;
  messages: number;
  length: number;
  asker: string;
  sort: SortSettings;
  showHidden: boolean;
}

/**
 * Orders streamed listings away from the page's main thread. `done` receives the listing's positions in
 * the order asked for, hidden rows left out unless shown, or null when no order can be given for it (the
 * list is then ordered here).
 */
export interface ListingOrders {
  /**
   * `bytes`: the bytes of each of the listing's messages (`ListingSource.bytes`), for giving the listing
   * to where the orders come from, again once it let it go.
   */
  ask(job: OrderJob, bytes: ListingSource["bytes"], done: (order: Uint32Array | null) => void): void;
  /** The listings still needed; the others may be let go. */
  keep(listings: readonly number[]): void;
}

/** An order asked for a tab, and its answer once it came. */
interface AskedOrder {
  files: readonly FileMeta[];
  /** The listing's messages the files hold (`ListingSource.messages`). */
  messages: number;
  showHidden: boolean;
  sort: SortSettings;
  answered: boolean;
  order: Uint32Array | null;
}

export interface VisibleInput {
  /** The tab; while it is `loading`, the sorted list keeps merge keys for the batches still to come. */
  tab: Pick<TabState, "id" | "files"> & Partial<Pick<TabState, "loading">>;
  showHidden: boolean;
  tags: TagMap;
  sort: SortSettings;
  /** The view filter's text for the folder the tab shows ("" when none). */
  filterText: string;
  quickFilter: QuickFilterValue | null;
  /** Local midnight of the current day, so the date filters follow the calendar. */
  day: number;
}

export interface VisibleList {
  entries: ViewEntry[];
  /** The list before the quick filters. */
  base: ViewEntry[];
  /** The sorted entries, or those passing an active quick filter: the count after "of". */
  total: number;
}

interface SortCache {
  files: readonly FileMeta[];
  showHidden: boolean;
  tags: TagMap;
  sort: SortSettings;
  entries: ViewEntry[];
  /** The merge keys of the sorted entries, kept while the listing streams in. */
  keys: PackedKeys | null;
  mergeKeys: MergeKeys | null;
  /** The tagged copy of each listing entry that has tags. */
  tagged: Map<FileMeta, ViewEntry>;
}

interface VisibleCache {
  sorted: ViewEntry[];
  filterText: string;
  quickKey: string;
  day: number;
  result: VisibleList;
}

const hiddenCounts = new WeakMap<readonly FileMeta[], number>();

/** The prefixes of the hidden items the back end builds a copy, an archive or a save in, beside its
 * destination, until it publishes them under their own names. */
const STAGING_PREFIXES = [
  ".plovik-transfer-", ".plovik-archive-", ".plovik-extract-", ".plovik-pdf-", ".plovik-image-", ".plovik-save-", ".plovik-preview-",
];

/** Whether the entry is an item under construction, which is no content of its folder for a person. */
export function isStaging(entry: Pick<FileMeta, "name" | "hidden">): boolean {
  return entry.hidden && STAGING_PREFIXES.some((prefix) => entry.name.startsWith(prefix));
}

const countsAsHidden = (entry: FileMeta): number => (entry.hidden && !isStaging(entry) ? 1 : 0);

/**
 * How many entries of a listing are hidden (items under construction not among them), counted once per
 * listing array: tabs of one folder share the array, and a tab keeps it when it moves to the other pane, so
 * showing one of them again counts nothing. A streamed listing's next array is counted from the one before
 * by its step (the rows it replaced and those it appended), so a folder that streams in is counted once in
 * all, not once for every array it passes through.
 */
export function hiddenCount(files: readonly FileMeta[]): number {
  let count = hiddenCounts.get(files);
  if (count !== undefined) return count;
  const step = listingStep(files);
  const before = step ? hiddenCounts.get(step.base) : undefined;
  if (step && before !== undefined) {
    count = before;
    // A row replaced twice in one step is named twice; it changed once from its base.
    for (const row of new Set(step.replaced)) count += countsAsHidden(files[row]) - countsAsHidden(step.base[row]);
    for (let row = step.base.length; row < files.length; row++) count += countsAsHidden(files[row]);
  } else {
    count = 0;
    for (const entry of files) count += countsAsHidden(entry);
  }
  hiddenCounts.set(files, count);
  return count;
}

/** Tag maps with the same lists for the same paths: the tags are loaded again for every folder change. */
function sameTags(a: TagMap, b: TagMap): boolean {
  if (a === b) return true;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => {
    const left = a[key];
    const right = b[key];
    return right !== undefined && left.length === right.length && left.every((tag, index) => tag === right[index]);
  });
}

function sameSort(a: SortSettings, b: SortSettings): boolean {
  return a.sortKey === b.sortKey && a.sortDesc === b.sortDesc && a.foldersFirst === b.foldersFirst;
}

/** The entry as the view shows it: a tagged copy when it has tags (kept in `tagged`), else itself. */
function viewEntry(entry: FileMeta, tags: TagMap, anyTags: boolean, tagged: Map<FileMeta, ViewEntry>): ViewEntry {
  // Rows of a compact listing make their paths when asked: without tags none is asked for.
  const entryTags = anyTags ? tags[entry.path] : undefined;
  if (!entryTags || entryTags.length === 0) return entry;
  const copy = { ...plainEntry(entry), tags: entryTags };
  tagged.set(entry, copy);
  return copy;
}

function prepare(entries: readonly FileMeta[], showHidden: boolean, tags: TagMap, tagged: Map<FileMeta, ViewEntry>): ViewEntry[] {
  const out: ViewEntry[] = [];
  const anyTags = Object.keys(tags).length > 0;
  for (const entry of entries) {
    if (entry.hidden && !showHidden) continue;
    out.push(viewEntry(entry, tags, anyTags, tagged));
  }
  return out;
}

/** The entries of `files` at the positions of `order`, in that order. */
function placed(files: readonly FileMeta[], order: Uint32Array, tags: TagMap, tagged: Map<FileMeta, ViewEntry>): ViewEntry[] {
  const anyTags = Object.keys(tags).length > 0;
  const out = new Array<ViewEntry>(order.length);
  for (let index = 0; index < order.length; index++) out[index] = viewEntry(files[order[index]], tags, anyTags, tagged);
  return out;
}

/**
 * Whether every name the filter text `next` passes is one `previous` passes: `next` is `previous` followed
 * by ASCII characters, and `previous` has a word. Each word of `previous` is then a word of `next` or the
 * start of one (an ASCII character never joins with what comes before it when the text is normalised),
 * and a name holding that longer word holds the shorter one.
 */
function narrows(previous: string, next: string): boolean {
  if (previous === next || !next.startsWith(previous) || !/\S/.test(previous)) return false;
  for (let index = previous.length; index < next.length; index++) if (next.charCodeAt(index) > 0x7f) return false;
  return true;
}

/**
 * What changed from `previous` to `next`, by the steps of a streamed listing when they lead back to it;
 * null when more than `removedAtMost` entries of `previous` are gone or replaced.
 */
function changesOf(previous: readonly FileMeta[], next: readonly FileMeta[], removedAtMost: number): ListingChanges | null {
  const rows = new Set<number>();
  let current = next;
  while (current !== previous) {
    const step = listingStep(current);
    if (!step || step.base.length < previous.length) return listingChanges(previous, next, removedAtMost);
    for (const row of step.replaced) if (row < previous.length) rows.add(row);
    current = step.base;
  }
  const added = next.slice(previous.length);
  const removed: FileMeta[] = [];
  for (const row of rows) {
    if (next[row] === previous[row]) continue;
    removed.push(previous[row]);
    added.push(next[row]);
  }
  return removed.length > removedAtMost ? null : { added, removed };
}

export class VisibleLists {
  private sorted = new Map<string, SortCache>();
  /** The lists of the same listing in the other orders picked for it, by tab. */
  private otherOrders = new Map<string, SortCache[]>();
  private shown = new Map<string, VisibleCache>();
  /** The order last asked elsewhere for each tab. */
  private asked = new Map<string, AskedOrder>();
  /** The streamed listing each tab shows while it still comes in. */
  private streaming = new Map<string, number>();
  /** Listings `orders` answered no order for: they are ordered here from then on. */
  private unordered = new Set<number>();
  /** The listings last told to `orders` as needed, joined. */
  private kept = "";
  /** Called when an order asked elsewhere has come: the lists that waited for it can be shown. */
  onOrdered: (() => void) | null = null;

  /** @param elsewhereFrom the smallest streamed listing whose order is asked of `orders`. */
  constructor(
    private readonly collation: Collation = collationFor(),
    private readonly orders: ListingOrders | null = null,
    private readonly elsewhereFrom = ORDERED_ELSEWHERE_MIN,
  ) {}

  /** The sorted list of a tab before the view filter and quick filters. */
  sortedEntries(input: Omit<VisibleInput, "filterText" | "quickFilter" | "day">): ViewEntry[] {
    this.noteStreaming(input.tab);
    const entries = this.sortedHere(input);
    // Told after any order asked meanwhile, so a listing still asked for is never let go before the ask.
    this.keepListings();
    return entries;
  }

  private sortedHere(input: Omit<VisibleInput, "filterText" | "quickFilter" | "day">): ViewEntry[] {
    const { tab, showHidden, tags, sort } = input;
    const cache = this.sorted.get(tab.id);
    if (cache && cache.files === tab.files && cache.showHidden === showHidden && sameTags(cache.tags, tags) && sameSort(cache.sort, sort)) {
      return cache.entries;
    }
    const held = this.otherOrder(input) ?? this.sharedOrder(input);
    if (held) return held.entries;
    const source = this.orders && cache && tab.files.length >= this.elsewhereFrom ? listingSource(tab.files) : undefined;
    if (source && !this.unordered.has(source.listing) && listingSource(cache!.files)?.listing === source.listing) {
      const elsewhere = this.orderedElsewhere(input, source, cache!);
      if (elsewhere) return elsewhere;
    }
    let entries: ViewEntry[] | null = null;
    let keys: PackedKeys | null = null;
    let mergeKeys: MergeKeys | null = null;
    let tagged = new Map<FileMeta, ViewEntry>();
    if (cache && cache.showHidden === showHidden && sameTags(cache.tags, tags) && sameSort(cache.sort, sort)) {
      // A listing mostly replaced (fetched again, or another folder's) is sorted anew; anything else is merged.
      const changes = changesOf(cache.files, tab.files, cache.entries.length / 2);
      if (changes) {
        tagged = cache.tagged;
        const removed = new Set<ViewEntry>();
        for (const entry of changes.removed) {
          removed.add(tagged.get(entry) ?? entry);
          tagged.delete(entry);
        }
        const added = prepare(changes.added, showHidden, tags, tagged);
        if (!cache.keys && added.length + removed.size <= SMALL_CHANGE && !tab.loading) {
          entries = mergeSorted(cache.entries, added, removed, sort, this.collation);
        } else {
          mergeKeys = cache.mergeKeys ?? new MergeKeys(sort, this.collation);
          const held = cache.keys ? { entries: cache.entries, keys: cache.keys } : keyedList(cache.entries, mergeKeys);
          ({ entries, keys } = mergeKeyed(held, added, removed, sort, mergeKeys, this.collation));
        }
      }
    }
    entries ??= sortEntries(prepare(tab.files, showHidden, tags, tagged), sort, this.collation);
    if (!tab.loading) {
      keys = null;
      mergeKeys = null;
    }
    this.sorted.set(tab.id, { files: tab.files, showHidden, tags, sort, entries, keys, mergeKeys, tagged });
    return entries;
  }

  /**
   * The tab's list from the order asked elsewhere for exactly this input once it has come; until then the
   * list the tab shows (`cache`, or a newer answer for an earlier snapshot), with the order asked for.
   * Null when no order can come from there: the list is then ordered here.
   */
  private orderedElsewhere(
    input: Omit<VisibleInput, "filterText" | "quickFilter" | "day">,
    source: ListingSource,
    cache: SortCache,
  ): ViewEntry[] | null {
    const { tab, showHidden, tags, sort } = input;
    // Of this listing: `noteStreaming` forgot any order asked of another.
    const asked = this.asked.get(tab.id);
    const fits = asked !== undefined && asked.files === tab.files && asked.showHidden === showHidden && sameSort(asked.sort, sort);
    if (asked?.answered) {
      if (asked.order === null) {
        this.unordered.add(source.listing);
        this.asked.delete(tab.id);
        return null;
      }
      if (fits || asked.messages > (listingSource(cache.files)?.messages ?? 0)) {
        // The answer's list: the one asked for, or a later one than the tab shows while a newer one is asked.
        const tagged = new Map<FileMeta, ViewEntry>();
        const entries = placed(asked.files, asked.order, tags, tagged);
        const { files, showHidden: hidden, sort: order } = asked;
        this.sorted.set(tab.id, { files, showHidden: hidden, tags, sort: order, entries, keys: null, mergeKeys: null, tagged });
        if (fits) {
          this.asked.delete(tab.id);
          return entries;
        }
        cache = this.sorted.get(tab.id)!;
      }
    }
    // One order in flight per tab: a later input is asked for once it has come.
    if (asked === undefined || (!fits && asked.answered)) {
      const record: AskedOrder = { files: tab.files, messages: source.messages, showHidden, sort, answered: false, order: null };
      this.asked.set(tab.id, record);
      const job = { listing: source.listing, messages: source.messages, length: tab.files.length, asker: tab.id, sort, showHidden };
      this.orders!.ask(job, source.bytes, (order) => {
        if (this.asked.get(tab.id) !== record) return;
        record.answered = true;
        record.order = order;
        this.onOrdered?.();
      });
    }
    return cache.entries;
  }

  /**
   * Notes whether the tab shows a streamed listing that is still coming in, and forgets an order asked
   * for a listing the tab no longer shows, so that listing is let go where the orders come from.
   */
  private noteStreaming(tab: VisibleInput["tab"]): void {
    if (!this.orders) return;
    const shown = listingSource(tab.files)?.listing;
    const asked = this.asked.get(tab.id);
    if (asked && listingSource(asked.files)?.listing !== shown) this.asked.delete(tab.id);
    const listing = tab.loading ? shown : undefined;
    if (listing === this.streaming.get(tab.id)) return;
    if (listing === undefined) this.streaming.delete(tab.id);
    else this.streaming.set(tab.id, listing);
  }

  /**
   * Tells `orders` which listings it may still be asked for, when that changed: those the tabs show while
   * they stream in, and those of orders asked and not yet placed.
   */
  private keepListings(): void {
    if (!this.orders) return;
    if (this.unordered.size > 0) {
      // A listing no tab shows is never asked for again.
      const shown = new Set<number | undefined>();
      for (const cache of this.sorted.values()) shown.add(listingSource(cache.files)?.listing);
      for (const listing of this.unordered) if (!shown.has(listing)) this.unordered.delete(listing);
    }
    const listings = new Set<number>(this.streaming.values());
    for (const asked of this.asked.values()) {
      const listing = listingSource(asked.files)?.listing;
      if (listing !== undefined) listings.add(listing);
    }
    const kept = [...listings].sort((a, b) => a - b);
    const joined = kept.join(",");
    if (joined === this.kept) return;
    this.kept = joined;
    this.orders.keep(kept);
  }

  /**
   * The list of the tab's listing in the order `input` asks for when it was sorted so before, the current
   * list then kept in its place; null when that order was never sorted, or when the listing itself changed
   * (the lists of other orders are then dropped).
   */
  private otherOrder(input: Omit<VisibleInput, "filterText" | "quickFilter" | "day">): SortCache | null {
    const { tab, showHidden, tags, sort } = input;
    const cache = this.sorted.get(tab.id);
    // A listing still streaming in changes with every batch: only its current order is kept.
    if (!cache || tab.loading || cache.keys || cache.files !== tab.files || cache.showHidden !== showHidden || !sameTags(cache.tags, tags)) {
      this.otherOrders.delete(tab.id);
      return null;
    }
    const kept = (this.otherOrders.get(tab.id) ?? []).filter((other) => !sameSort(other.sort, cache.sort));
    kept.push(cache);
    const held = kept.find((other) => sameSort(other.sort, sort)) ?? null;
    this.otherOrders.set(tab.id, held ? kept.filter((other) => other !== held) : kept);
    if (held) this.sorted.set(tab.id, { ...held, tags });
    return held;
  }

  /**
   * The list another tab sorted for the same listing (the same files array: a new tab of a folder another
   * tab shows takes that tab's files) in the order `input` asks for, taken as this tab's own; null when no
   * tab holds one. Only a complete listing's list is taken: one still streaming in keeps merge keys for its
   * own batches.
   */
  private sharedOrder(input: Omit<VisibleInput, "filterText" | "quickFilter" | "day">): SortCache | null {
    const { tab, showHidden, tags, sort } = input;
    if (tab.loading) return null;
    const fits = (other: SortCache) =>
      other.files === tab.files && !other.keys && other.showHidden === showHidden && sameTags(other.tags, tags) && sameSort(other.sort, sort);
    for (const [id, cache] of this.sorted) {
      const found = id === tab.id ? undefined : [cache, ...(this.otherOrders.get(id) ?? [])].find(fits);
      if (!found) continue;
      // The tagged copies are changed by this tab's later merges, so the tab gets its own map of them.
      const adopted = { ...found, tags, tagged: new Map(found.tagged) };
      this.sorted.set(tab.id, adopted);
      return adopted;
    }
    return null;
  }

  visible(input: VisibleInput): VisibleList {
    const sorted = this.sortedEntries(input);
    const quick = isQuickFilterActive(input.quickFilter) ? input.quickFilter! : null;
    const quickKey = quick ? `${quick.kind}/${quick.modified}` : "";
    const day = quick && quick.modified !== "all" ? input.day : 0;
    const cache = this.shown.get(input.tab.id);
    if (cache && cache.sorted === sorted && cache.filterText === input.filterText && cache.quickKey === quickKey && cache.day === day) {
      return cache.result;
    }
    const filter = nameFilter(input.filterText);
    // A filter text that grew by typing narrows what the shorter one showed.
    const from = cache && cache.sorted === sorted && narrows(cache.filterText, input.filterText) ? cache.result.base : sorted;
    const base = filter ? from.filter((entry) => filter.matches(entry.name)) : sorted;
    let entries = base;
    let total = sorted.length;
    if (quick) {
      const passes = quickFilterMatches(quick, input.day);
      entries = base.filter(passes);
      total = filter ? sorted.filter(passes).length : entries.length;
    }
    const result = { entries, base, total };
    this.shown.set(input.tab.id, { sorted, filterText: input.filterText, quickKey, day, result });
    return result;
  }

  /** Drops the caches of tabs that no longer exist. */
  keepOnly(tabIds: Iterable<string>): void {
    const keep = new Set(tabIds);
    for (const id of [...this.sorted.keys()]) if (!keep.has(id)) this.sorted.delete(id);
    for (const id of [...this.shown.keys()]) if (!keep.has(id)) this.shown.delete(id);
    for (const id of [...this.otherOrders.keys()]) if (!keep.has(id)) this.otherOrders.delete(id);
    for (const id of [...this.asked.keys()]) if (!keep.has(id)) this.asked.delete(id);
    for (const id of [...this.streaming.keys()]) if (!keep.has(id)) this.streaming.delete(id);
    this.keepListings();
  }
}
