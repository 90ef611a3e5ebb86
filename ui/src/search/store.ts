// The searches of a window's tabs: what each tab searches for, the run in the back end with its
// operation id, the hits streamed back through "search-results" and the last progress. A run starts 220 ms
// after the last change; a newer run cancels the older, whose late events are dropped.

import { createStore, type StoreApi } from "zustand";
import { failureOf } from "../bridge/ipc";
import { serverTarget } from "../bridge/location";
import { operationId } from "../bridge/operationIds";
import type { FileMeta, Failure, PaneId } from "../bridge/types";
import type { Query, SearchTarget } from "./query";

export interface HitLine {
  line: number;
  text: string;
}

export interface SearchHit {
  file: FileMeta;
  parent: string;
  reference: string;
  lines: HitLine[];
  more: number;
  score: number;
}

/**
 * The hits a state shows: the first `length` hits of one array that the run's later hits are appended to in
 * place, so a batch copies nothing and a state taken earlier keeps showing what it showed. The counts the
 * header and the rows need are kept as hits are added, so nothing walks all hits for them.
 */
export class HitList {
  private constructor(
    private readonly items: SearchHit[],
    readonly length: number,
    /** The folders of the run's hits, each with the place of its location ("" on this computer). */
    private readonly parents: Map<string, string>,
    private readonly places: Map<string, number>,
    /** The distinct folders among the shown hits. */
    readonly folders: number,
    /** The distinct places among the shown hits. */
    readonly placeCount: number,
    /** The matching lines of the shown hits, those listed and those only counted. */
    readonly lines: number,
  ) {}

  /** A list of its own holding `hits`. */
  static of(hits: readonly SearchHit[]): HitList {
    return new HitList([], 0, new Map(), new Map(), 0, 0, 0).append(hits);
  }

  /** This list with `added` after its hits. Appends in place when this is the newest list of its array. */
  append(added: readonly SearchHit[]): HitList {
    if (added.length === 0) return this;
    if (this.items.length !== this.length) return HitList.of([...this.toArray(), ...added]);
    let folders = this.folders;
    let placeCount = this.placeCount;
    let lines = this.lines;
    for (const hit of added) {
      this.items.push(hit);
      lines += hit.lines.length + hit.more;
      if (this.parents.has(hit.parent)) continue;
      const place = serverTarget(hit.parent) ?? "";
      this.parents.set(hit.parent, place);
      folders += 1;
      const seen = this.places.get(place) ?? 0;
      if (seen === 0) placeCount += 1;
      this.places.set(place, seen + 1);
    }
    return new HitList(this.items, this.items.length, this.parents, this.places, folders, placeCount, lines);
  }

  at(index: number): SearchHit {
    return this.items[index];
  }

  /** The shown hits as an array of their own. */
  toArray(): SearchHit[] {
    return this.items.slice(0, this.length);
  }

  /** The array the hits are kept in, of which this list shows the first `length`: for the views that follow the
   * list as it grows. */
  get backing(): readonly SearchHit[] {
    return this.items;
  }
}

export type SearchStatus = "running" | "complete" | "result_limit" | "scan_limit" | "cancelled" | "error";

export interface Progress {
  op_id: string;
  tab_id: string;
  hits: SearchHit[];
  status: SearchStatus;
  scanned: number;
  unreadable: number;
  content_skipped: number;
  warnings: string[];
  on_host: boolean;
  walk_done: boolean;
  searched: number;
  to_search: number;
}

/** The start of the content phase of a run: the rate of files searched is measured from it. */
export interface ContentStart {
  at: number;
  searched: number;
}

export interface TabSearch {
  paneId: PaneId;
  /** The text typed. */
  query: string;
  target: SearchTarget;
  options: Query;
  hits: HitList | null;
  busy: boolean;
  status: Progress | null;
  failure: Failure | null;
  /** The user wheeled, pressed or typed in the results while the run went on: hits keep their order. */
  held: boolean;
  ranked: boolean;
  /** The run's operation id, once the call is made. */
  opId: string | null;
  contentStart: ContentStart | null;
  /** The time of the last progress. */
  updated: number;
  /** The name of the saved collection shown as these results; absent for a search. */
  collection?: string;
}

/** A search to store: what the tab searches for and whether it runs in the back end. */
export interface SearchRequest {
  query: string;
  target: SearchTarget;
  options: Query;
  busy: boolean;
}

export interface SearchDeps {
  searchStream(paneId: PaneId, tabId: string, query: Query, opId: string, fresh: boolean): Promise<unknown>;
  stopSearch(tabId: string): Promise<unknown>;
  cancelOperation(opId: string): Promise<unknown>;
  /** Resolves once "search-results" events reach `receive`. */
  listening(): Promise<void>;
  now?(): number;
}

/** Searches start this long after the last change. */
export const SEARCH_DELAY_MS = 220;

export interface SearchState {
  searches: Readonly<Record<string, TabSearch>>;
}

/** Running events show at most this often: one render of the results for all the events of a busy stretch,
 * where a render per event kept the page from drawing. An ending event shows at once. */
export const RESULTS_BATCH_MS = 100;

/** Hits by score, highest first; equal scores keep their order. */
export function rankHits(hits: readonly SearchHit[]): SearchHit[] {
  return hits
    .map((hit, index) => ({ hit, index }))
    .sort((a, b) => b.hit.score - a.hit.score || a.index - b.index)
    .map(({ hit }) => hit);
}

const ignore = () => undefined;

export class SearchStore {
  readonly store: StoreApi<SearchState> = createStore<SearchState>(() => ({ searches: {} }));
  private timers = new Map<string, ReturnType<typeof setTimeout>>();
  private arrived: Progress[] = [];
  private arrivedTimer: ReturnType<typeof setTimeout> | null = null;
  private arrivedShown = -Infinity;

  constructor(private readonly deps: SearchDeps) {}

  private now(): number {
    return this.deps.now?.() ?? Date.now();
  }

  get(tabId: string): TabSearch | undefined {
    return this.store.getState().searches[tabId];
  }

  private set(tabId: string, search: TabSearch | null): void {
    this.store.setState((state) => {
      const searches = { ...state.searches };
      if (search) searches[tabId] = search;
      else delete searches[tabId];
      return { searches };
    });
  }

  /** Applies a change to the tab's search when `opId` is still its run (any run when null). */
  private change(tabId: string, opId: string | null, change: (held: TabSearch) => TabSearch): void {
    const held = this.get(tabId);
    if (!held || (opId !== null && held.opId !== opId)) return;
    this.set(tabId, change(held));
  }

  /** Stops the tab's waiting or running search: its timer, and its operation in the back end. */
  private stopRun(tabId: string): void {
    const timer = this.timers.get(tabId);
    if (timer !== undefined) clearTimeout(timer);
    this.timers.delete(tabId);
    const opId = this.get(tabId)?.opId;
    if (opId) this.deps.cancelOperation(opId).catch(ignore);
  }

  startSearch(paneId: PaneId, tabId: string, request: SearchRequest, hostTools: boolean, fresh = false): void {
    this.stopRun(tabId);
    this.set(tabId, {
      paneId,
      query: request.query,
      target: request.target,
      options: request.options,
      hits: request.busy ? HitList.of([]) : null,
      busy: request.busy,
      status: null,
      failure: null,
      held: false,
      ranked: false,
      opId: null,
      contentStart: null,
      updated: this.now(),
    });
    if (!request.busy) return;
    const timer = setTimeout(() => {
      this.timers.delete(tabId);
      void this.run(paneId, tabId, { ...request.options, host_tools: hostTools }, fresh);
    }, SEARCH_DELAY_MS);
    this.timers.set(tabId, timer);
  }

  private async run(paneId: PaneId, tabId: string, options: Query, fresh: boolean): Promise<void> {
    const opId = operationId("search", this.now());
    this.change(tabId, null, (held) => ({ ...held, opId }));
    try {
      await this.deps.listening();
      if (this.get(tabId)?.opId !== opId) return;
      const answer = (await this.deps.searchStream(paneId, tabId, options, opId, fresh)) as Partial<Progress> | null;
      // The answer is the run's last progress, shown after its events that came before it.
      if (answer && typeof answer.status === "string") this.arrive({ ...answer, op_id: opId, tab_id: tabId } as Progress);
    } catch (error) {
      const failure = failureOf(error);
      // The events that came before the failure show first, so none of them reopens the run.
      this.showArrived();
      this.change(tabId, opId, (held) => ({
        ...held,
        busy: false,
        failure,
        status: { ...emptyProgress(opId, tabId), ...held.status, hits: [], status: "error", warnings: [failure.message] },
      }));
    }
  }

  /** Shows `hits` (the items of the collection `name`) as the tab's finished results, in place of any
   * search it runs. */
  showHits(paneId: PaneId, tabId: string, name: string, hits: readonly SearchHit[], options: Query): void {
    this.stopRun(tabId);
    const now = this.now();
    this.set(tabId, {
      paneId,
      query: "",
      target: "names",
      options,
      hits: HitList.of(hits),
      busy: false,
      status: { ...emptyProgress("", tabId), status: "complete" },
      failure: null,
      held: false,
      ranked: true,
      opId: null,
      contentStart: null,
      updated: now,
      collection: name,
    });
  }

  /** Takes one "search-results" event as it arrives: running ones show at once after a quiet stretch, else
   * together `RESULTS_BATCH_MS` after the last showing; an ending one at once, after those before it. */
  arrive(progress: Progress): void {
    this.arrived.push(progress);
    const wait = this.arrivedShown + RESULTS_BATCH_MS - this.now();
    if (progress.status === "running" && wait > 0) {
      this.arrivedTimer ??= setTimeout(() => this.showArrived(), wait);
      return;
    }
    this.showArrived();
  }

  private showArrived(): void {
    if (this.arrivedTimer !== null) clearTimeout(this.arrivedTimer);
    this.arrivedTimer = null;
    this.arrivedShown = this.now();
    const runs = new Map<string, Progress[]>();
    for (const progress of this.arrived) {
      const key = `${progress.tab_id}\n${progress.op_id}`;
      const events = runs.get(key);
      if (events) events.push(progress);
      else runs.set(key, [progress]);
    }
    this.arrived = [];
    for (const events of runs.values()) this.receiveRun(events);
  }

  /** Takes one "search-results" event: only the current run of its tab counts. */
  receive(progress: Progress): void {
    this.receiveRun([progress]);
  }

  /** Takes events of one run of one tab, in their order, as one change. */
  private receiveRun(events: readonly Progress[]): void {
    const first = events[0];
    const last = events[events.length - 1];
    this.change(first.tab_id, first.op_id, (held) => {
      let hits = held.hits ?? HitList.of([]);
      for (const progress of events) hits = hits.append(progress.hits);
      const finished = last.status !== "running";
      let ranked = held.ranked;
      if (finished && !held.held && !ranked) {
        hits = HitList.of(rankHits(hits.toArray()));
        ranked = true;
      }
      const now = this.now();
      const counted = events.find((progress) => progress.to_search > 0);
      const contentStart = held.contentStart ?? (counted ? { at: now, searched: counted.searched } : null);
      return { ...held, hits, ranked, busy: !finished, status: { ...last, hits: [] }, contentStart, updated: now };
    });
  }

  /** The user interacted with the results while they came in. */
  hold(tabId: string): void {
    this.change(tabId, null, (held) => (held.busy && !held.held ? { ...held, held: true } : held));
  }

  /** "Best matches first". */
  rank(tabId: string): void {
    this.change(tabId, null, (held) => ({ ...held, hits: HitList.of(rankHits(held.hits?.toArray() ?? [])), ranked: true }));
  }

  updateSearch(tabId: string, change: Partial<TabSearch>): void {
    this.change(tabId, null, (held) => ({ ...held, ...change }));
  }

  closeSearch(tabId: string): void {
    if (!this.get(tabId)) return;
    this.stopRun(tabId);
    this.deps.stopSearch(tabId).catch(ignore);
    this.set(tabId, null);
  }

  cancelSearch(tabId: string): void {
    const held = this.get(tabId);
    if (!held) return;
    const timer = this.timers.get(tabId);
    if (timer !== undefined) clearTimeout(timer);
    this.timers.delete(tabId);
    this.deps.stopSearch(tabId).catch(ignore);
    if (held.opId) {
      this.deps.cancelOperation(held.opId).catch(ignore);
      return;
    }
    this.set(tabId, { ...held, busy: false, status: { ...emptyProgress("", tabId), status: "cancelled" } });
  }

  /** Forgets the searches of tabs that no longer exist. */
  keepTabs(tabIds: Iterable<string>): void {
    const keep = new Set(tabIds);
    for (const tabId of Object.keys(this.store.getState().searches)) if (!keep.has(tabId)) this.closeSearch(tabId);
  }
}

export function emptyProgress(opId: string, tabId: string): Progress {
  return {
    op_id: opId,
    tab_id: tabId,
    hits: [],
    status: "running",
    scanned: 0,
    unreadable: 0,
    content_skipped: 0,
    warnings: [],
    on_host: false,
    walk_done: false,
    searched: 0,
    to_search: 0,
  };
}
