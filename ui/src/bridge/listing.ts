// Collects a streamed folder listing into one tab, and completes pane answers with the listings the page
// already holds.

import { decodeListingMessage, type ListingBatch } from "./compactListing";
import type { CommandName } from "./commandNames";
import { failureOf, invoke, makeChannel } from "./ipc";
import type { FileMeta, ListingHead, ListingReply, PaneAnswer, PaneState, TabAnswer, TabState, UiState } from "./types";

/** A listing message as read from its bytes: the head and the entries in compact form. */
export interface ListingMessage extends ListingHead {
  entries: ListingBatch;
}

/** Reads the bytes of one listing message; `kept` as `decodeListingMessage` takes it. */
export function readListingMessage(bytes: ArrayBuffer, kept = false): ListingMessage {
  const { head, entries } = decodeListingMessage(bytes, kept);
  return { ...head, entries };
}

export const LISTING_STALL_MS = 30_000;
export const LISTING_STALLED = "Folder listing stopped arriving; refresh to load all entries";

export type SnapshotCallback = (tab: TabState) => void;

/**
 * How a listing array was made from the one published before it: the rows at `replaced` got new entries,
 * then rows were appended. Whoever derived something from `base` can update it by the change alone.
 */
export interface ListingStep {
  base: readonly FileMeta[];
  replaced: readonly number[];
}

const steps = new WeakMap<readonly FileMeta[], ListingStep>();
const replacedRecords = new WeakMap<FileMeta, FileMeta>();

/**
 * Where a published listing array came from: the collector that built it (by its id, unique in the page)
 * and how many of that collector's messages it holds. Another reader fed the same messages in the same
 * order (`ListingCollector.applyThrough`) holds the same rows at the same positions.
 */
export interface ListingSource {
  listing: number;
  messages: number;
  /**
   * The bytes of the collector's message `index` (below `messages`), for giving the listing to another
   * reader: the caller owns them and may transfer them. The first call for a message hands over the bytes
   * it came in when the collector still holds them; every other call makes them anew from the page's rows.
   */
  bytes(index: number): ArrayBuffer;
}

const sources = new WeakMap<readonly FileMeta[], ListingSource>();

/** The collector and message count behind a published listing array, while it is known. */
export function listingSource(files: readonly FileMeta[]): ListingSource | undefined {
  return sources.get(files);
}

let nextListing = 1;

/** The step that made `files` from the listing published before it, while that one is still known. */
export function listingStep(files: readonly FileMeta[]): ListingStep | undefined {
  return steps.get(files);
}

/**
 * The record that a row sent again (a folder's child count) replaced with `entry`; a view shows the two as
 * one row.
 */
export function replacedRecord(entry: FileMeta): FileMeta | undefined {
  return replacedRecords.get(entry);
}

/**
 * The tab a listing builds and its rows in order. Rows are kept by position, never by path: two entries
 * may show the same path (names that are not valid UTF-8 arrive with U+FFFD), and a message names the
 * rows it replaces. Messages are taken as they come and applied when a snapshot asks for them, as many
 * as its limit of rows allows, so one snapshot never carries more work than the view can take in a frame.
 */
export class ListingCollector {
  /** This collector among the page's, for `listingSource`. */
  readonly id = nextListing++;
  /** The tab as of the last applied message. */
  tab: TabState | null = null;
  private rows: FileMeta[] = [];
  private pending: ListingMessage[] = [];
  private pendingRows = 0;
  private taken = -Infinity;
  private published: FileMeta[] | null = null;
  private replaced: number[] = [];
  private applied = 0;
  /** Every message taken, in order: what another reader is given the listing from. */
  private readonly messages: ListingMessage[] = [];
  /**
   * The bytes each message came in, until they are handed over (`ListingSource.bytes`) or the listing
   * ends (`dropReceived`). The rows never read them: their batches hold their own columns. Emptied in
   * place, never replaced, as the sources of published arrays share it.
   */
  private readonly received: (ArrayBuffer | undefined)[] = [];

  /**
   * @param numbered called with each row the collector keeps and its position; answers the record kept
   *   there (a reader that must tell rows by position marks them here).
   */
  constructor(private readonly numbered?: (entry: FileMeta, row: number) => FileMeta) {}

  /**
   * Takes one message, read from `bytes` when given (the message must hold its own columns: the bytes
   * are kept only to be handed over by `listingSource`); false when it was dropped (not newer, or no tab
   * has come yet).
   */
  take(message: ListingMessage, bytes?: ArrayBuffer): boolean {
    if (message.revision <= this.taken) return false;
    if (!message.tab && this.taken === -Infinity) return false;
    this.taken = message.revision;
    this.pending.push(message);
    this.pendingRows += message.entries.length;
    this.received[this.messages.length] = bytes;
    this.messages.push(message);
    return true;
  }

  /** Lets go of the bytes the messages came in that were not handed over: a listing that ended needs none. */
  dropReceived(): void {
    this.received.length = 0;
  }

  /** Rows taken but not yet in a snapshot. */
  get waiting(): number {
    return this.pendingRows;
  }

  /** Every row applied so far. */
  get entries(): readonly FileMeta[] {
    return this.rows;
  }

  private apply(message: ListingMessage): void {
    const numbered = this.numbered;
    this.applied += 1;
    if (message.tab) {
      this.tab = message.tab;
      this.rows = numbered ? message.tab.files.map(numbered) : message.tab.files.slice();
      this.published = null;
      this.replaced = [];
    }
    const entries = message.entries.rows();
    // A published array never changes: its rows are copied before the first change after it.
    if (entries.length > 0 && this.rows === this.published) this.rows = this.rows.slice();
    const rowsOf = message.rows;
    const rows = this.rows;
    for (let index = 0; index < entries.length; index++) {
      const row = rowsOf ? rowsOf[index] : rows.length;
      const entry = numbered ? numbered(entries[index], Math.min(row, rows.length)) : entries[index];
      if (row < rows.length) {
        replacedRecords.set(entry, rows[row]);
        rows[row] = entry;
        if (this.published && row < this.published.length) this.replaced.push(row);
      } else {
        rows.push(entry);
      }
    }
    this.tab = { ...this.tab!, revision: message.revision, loading: !message.complete, unavailable: message.error };
  }

  /**
   * The tab with the messages taken so far applied, whole messages up to about `limit` rows (at least
   * one). The files array is new only when rows changed since the last snapshot, and `listingStep` tells
   * how it came from that one.
   */
  snapshot(limit = Infinity): TabState | null {
    let applied = 0;
    while (this.pending.length > 0 && (applied === 0 || applied + this.pending[0].entries.length <= limit)) {
      applied += this.pending[0].entries.length;
      this.applyNext();
    }
    return this.publish();
  }

  /** The tab with exactly the first `messages` messages taken applied (fewer when fewer were taken). */
  applyThrough(messages: number): TabState | null {
    while (this.pending.length > 0 && this.applied < messages) this.applyNext();
    return this.publish();
  }

  private applyNext(): void {
    const message = this.pending.shift()!;
    this.pendingRows -= message.entries.length;
    this.apply(message);
  }

  /**
   * `ListingSource.bytes` for the first `count` messages. It holds those messages and the shared bytes,
   * never the collector: a published array that outlives its listing (a view's props from an early
   * snapshot) keeps its own rows' batches, not every later batch of the listing.
   */
  private bytesThrough(count: number): ListingSource["bytes"] {
    const messages = this.messages.slice(0, count);
    const received = this.received;
    return (index) => {
      const bytes = received[index];
      if (bytes) {
        received[index] = undefined;
        return bytes;
      }
      const { entries, ...head } = messages[index];
      return entries.encode(head);
    };
  }

  private publish(): TabState | null {
    if (!this.tab) return null;
    const published = this.published;
    if (this.rows !== published) {
      const files = this.rows;
      if (published) {
        steps.set(files, { base: published, replaced: this.replaced });
        // One step back is kept: older arrays can go, and a consumer that missed a step compares instead.
        steps.delete(published);
      }
      this.published = files;
      this.replaced = [];
    }
    sources.set(this.published!, { listing: this.id, messages: this.applied, bytes: this.bytesThrough(this.applied) });
    return { ...this.tab, files: this.published! };
  }
}

/** How many rows the first snapshot carries at most, and every later one at least. */
const FIRST_SNAPSHOT_ROWS = 16_384;
/** The time one snapshot may cost the page (merging it into the view and drawing it). */
const SNAPSHOT_BUDGET_MS = 70;
/**
 * Frames do not come while the window is busy passing messages to the page, so a snapshot also comes
 * after a wait: at least this long, and at least half as long as the last snapshot cost, which leaves the
 * page a third of its time for drawing and taking messages.
 */
const SNAPSHOT_WAIT_MS = 16;

/**
 * Runs one listing command with a fresh channel under the key "onUpdate" and resolves to the finished
 * tab. A streamed listing waits for every announced update; when none arrives for 30 seconds it fails,
 * and the snapshot callback receives the entries so far, marked unavailable. With a snapshot callback,
 * the rows reach it in slices sized to the time the previous slices cost, and the finished tab comes
 * once the last slice has.
 */
export async function runListing(
  command: CommandName,
  args: Record<string, unknown>,
  onSnapshot?: SnapshotCallback,
): Promise<TabState> {
  const collector = new ListingCollector();
  let active = true;
  let received = 0;
  let frame: number | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let limit = FIRST_SNAPSHOT_ROWS;
  let wait = SNAPSHOT_WAIT_MS;
  let delivered = false;
  let wake: (() => void) | null = null;
  let caughtUp: (() => void) | null = null;

  const cancelTimers = () => {
    if (frame !== null) cancelAnimationFrame(frame);
    if (timer !== null) clearTimeout(timer);
    frame = null;
    timer = null;
  };
  const deliver = () => {
    cancelTimers();
    if (!active || !onSnapshot) return;
    delivered = true;
    const rows = collector.waiting;
    const start = performance.now();
    const tab = collector.snapshot(limit);
    if (tab) onSnapshot(tab);
    // The view draws in a microtask after this one is queued; its cost counts as the snapshot's.
    queueMicrotask(() => {
      const cost = performance.now() - start;
      const taken = rows - collector.waiting;
      if (taken > 0 && cost > 0) limit = Math.max(FIRST_SNAPSHOT_ROWS, Math.min(262_144, (taken * SNAPSHOT_BUDGET_MS) / cost));
      wait = Math.max(SNAPSHOT_WAIT_MS, cost / 2);
      if (collector.waiting > 0) schedule();
      else caughtUp?.();
    });
  };
  const schedule = () => {
    if (frame !== null || !active) return;
    frame = requestAnimationFrame(deliver);
    timer = setTimeout(deliver, wait);
  };

  const channel = makeChannel<ArrayBuffer>((bytes) => {
    if (!active) return;
    received += 1;
    // Read into columns of its own, so the bytes can be handed to the order worker whole.
    if (collector.take(readListingMessage(bytes), bytes) && onSnapshot) {
      // The first rows are drawn as they come; later ones wait for the next frame or the pause after the last.
      if (delivered) schedule();
      else deliver();
    }
    wake?.();
  });

  try {
    const reply = await invoke<ListingReply>(command, { ...args, onUpdate: channel });
    if (!reply.streamed) return reply.tab;
    if (received < reply.updates) {
      await new Promise<void>((resolve, reject) => {
        let stall = setTimeout(() => reject(new Error(LISTING_STALLED)), LISTING_STALL_MS);
        wake = () => {
          clearTimeout(stall);
          if (received >= reply.updates) {
            wake = null;
            resolve();
          } else {
            stall = setTimeout(() => reject(new Error(LISTING_STALLED)), LISTING_STALL_MS);
          }
        };
      });
    }
    if (onSnapshot && collector.waiting > 0) {
      await new Promise<void>((resolve) => {
        caughtUp = resolve;
        schedule();
      });
    }
    return { ...reply.tab, files: collector.snapshot()?.files ?? [] };
  } catch (error) {
    const tab = collector.snapshot();
    if (tab && onSnapshot) onSnapshot({ ...tab, loading: false, unavailable: failureOf(error) });
    throw error;
  } finally {
    active = false;
    wake = null;
    cancelTimers();
    collector.dropReceived();
  }
}

// Pane answers. The tab commands are told which tab records the page holds ("held": tab id to revision);
// a tab held at its current revision comes back with "files": null, and its files are the page's own.

let heldState: (() => UiState | null) | null = null;

/** Names where the bridge finds the tab records the page holds; answers a function that stops it. */
export function holdListingsFrom(source: () => UiState | null): () => void {
  heldState = source;
  return () => {
    if (heldState === source) heldState = null;
  };
}

function heldTabs(): TabState[] {
  const state = heldState?.() ?? null;
  return state ? [...state.left_pane.tabs, ...state.right_pane.tabs] : [];
}

/** The "held" argument of a tab command: every tab the page holds, with the revision it holds it at. */
export function heldListings(): Record<string, number> {
  return Object.fromEntries(heldTabs().map((tab) => [tab.id, tab.revision]));
}

/**
 * A pane answer with every tab's files: a tab answered without them takes the files of the page's record,
 * which is at least as new as the one declared in `held`; a new tab that shares another tab's listing
 * ("shared_listings") takes that tab's files, the same array, while the page still holds the record it
 * declared; a tab the page no longer holds is fetched.
 */
export async function completePane(answer: PaneAnswer, held: Record<string, number>): Promise<PaneState> {
  const { shared_listings: shared, ...pane } = answer;
  const tabs = await Promise.all(
    pane.tabs.map(async (tab: TabAnswer): Promise<TabState> => {
      if (tab.files !== null) return tab as TabState;
      const source = shared?.[tab.id];
      if (source !== undefined) {
        const from = heldTabs().find((candidate) => candidate.id === source);
        if (from && from.revision === held[source]) return { ...tab, files: from.files };
      }
      const own = heldTabs().find((candidate) => candidate.id === tab.id);
      if (own && held[tab.id] !== undefined && own.revision >= held[tab.id]) return { ...tab, files: own.files };
      // Closed meanwhile: the answer's record stands, and the next answer will not name it.
      return invoke<TabState>("tab_listing", { tabId: tab.id }).catch(() => ({ ...tab, files: [] }));
    }),
  );
  return { ...pane, tabs };
}

/** Calls a tab command that answers one pane, declaring the listings the page holds. */
export async function paneCommand(command: CommandName, args: Record<string, unknown>): Promise<PaneState> {
  const held = heldListings();
  return completePane(await invoke<PaneAnswer>(command, { ...args, held }), held);
}

/** The same for a command that answers a list of panes. */
export async function panesCommand(command: CommandName, args: Record<string, unknown>): Promise<PaneState[]> {
  const held = heldListings();
  const answer = await invoke<PaneAnswer[]>(command, { ...args, held });
  return Promise.all(answer.map((pane) => completePane(pane, held)));
}
