// Collects a streamed folder listing into one tab.

import type { CommandName } from "./commandNames";
import { failureOf, invoke, makeChannel } from "./ipc";
import type { FileMeta, ListingReply, ListingUpdate, TabState } from "./types";

export const LISTING_STALL_MS = 30_000;
export const LISTING_STALLED = "Folder listing stopped arriving; refresh to load all entries";

export type SnapshotCallback = (tab: TabState) => void;

/** The tab a listing builds, its entries in order and an index from path to position. */
export class ListingCollector {
  tab: TabState | null = null;
  entries: FileMeta[] = [];
  private index = new Map<string, number>();

  /** Takes one message; false when it was dropped. */
  take(message: ListingUpdate): boolean {
    if (this.tab && this.tab.revision >= message.revision) return false;
    if (message.tab) {
      this.tab = message.tab;
      this.entries = message.tab.files.slice();
      this.index = new Map(this.entries.map((entry, position) => [entry.path, position]));
    } else if (!this.tab) {
      return false;
    }
    for (const entry of message.entries) {
      const known = this.index.get(entry.path);
      if (known === undefined) {
        this.index.set(entry.path, this.entries.length);
        this.entries.push(entry);
      } else {
        this.entries[known] = entry;
      }
    }
    this.tab = { ...this.tab, revision: message.revision, loading: !message.complete, unavailable: message.error };
    return true;
  }

  snapshot(): TabState | null {
    return this.tab ? { ...this.tab, files: this.entries.slice() } : null;
  }
}

/**
 * Runs one listing command with a fresh channel under the key "onUpdate" and resolves to the finished
 * tab. A streamed listing waits for every announced update; when none arrives for 30 seconds it fails,
 * and the snapshot callback receives the entries so far, marked unavailable.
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
  let wake: (() => void) | null = null;

  const deliver = () => {
    frame = null;
    if (!active || !onSnapshot) return;
    const tab = collector.snapshot();
    if (tab) onSnapshot(tab);
  };

  const channel = makeChannel<ListingUpdate>((message) => {
    if (!active) return;
    received += 1;
    if (collector.take(message) && onSnapshot && frame === null) frame = requestAnimationFrame(deliver);
    wake?.();
  });

  try {
    const reply = await invoke<ListingReply>(command, { ...args, onUpdate: channel });
    if (!reply.streamed) return reply.tab;
    if (received < reply.updates) {
      await new Promise<void>((resolve, reject) => {
        let timer = setTimeout(() => reject(new Error(LISTING_STALLED)), LISTING_STALL_MS);
        wake = () => {
          clearTimeout(timer);
          if (received >= reply.updates) {
            wake = null;
            resolve();
          } else {
            timer = setTimeout(() => reject(new Error(LISTING_STALLED)), LISTING_STALL_MS);
          }
        };
      });
    }
    return { ...reply.tab, files: collector.tab ? collector.entries.slice() : [] };
  } catch (error) {
    const tab = collector.snapshot();
    if (tab && onSnapshot) onSnapshot({ ...tab, loading: false, unavailable: failureOf(error) });
    throw error;
  } finally {
    active = false;
    wake = null;
    if (frame !== null) cancelAnimationFrame(frame);
  }
}
