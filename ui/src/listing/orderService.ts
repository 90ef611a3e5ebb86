// The listing order computed away from the page's main thread. The service is given the messages a page's
// collector took, in its order, keeps each listing as that collector does (rows by position), and answers
// the order of a listing as it stood after a number of messages: the positions of its rows in the pane's
// order, hidden rows left out unless shown. It sorts and merges with the page's own comparison
// (`VisibleLists`), so the order it answers is the one the page would compute itself.

import { ListingRow, type ListingBatch } from "../bridge/compactListing";
import { ListingCollector, readListingMessage } from "../bridge/listing";
import type { FileMeta } from "../bridge/types";
import { collationFor } from "./collation";
import type { SortSettings } from "./order";
import { VisibleLists } from "./visible";

/** What the page asks of the service. */
export type OrderRequest =
  | { kind: "message"; listing: number; bytes: ArrayBuffer }
  /** Keep only these listings; every other one is let go. */
  | { kind: "keep"; listings: number[] }
  | {
      kind: "order";
      /** Told back with the answer. */
      request: number;
      listing: number;
      /** Who shows the listing: each asker keeps its own merged order. */
      asker: string;
      messages: number;
      /** The rows the asker's listing holds; an answer is only given for the same. */
      length: number;
      sort: SortSettings;
      showHidden: boolean;
    };

/** The service's answer to an order request: `order` is null when it cannot answer for that listing. */
export interface OrderAnswer {
  request: number;
  order: Uint32Array | null;
}

/**
 * The position of each row a listing keeps. Rows of a batch are noted in one array per batch, four bytes
 * a row, where a property of each row would cost an object's worth; the few plain records (a tab's own
 * files) by themselves.
 */
class RowPositions {
  private readonly batches = new Map<ListingBatch, Uint32Array>();
  private readonly plain = new Map<FileMeta, number>();

  readonly note = (entry: FileMeta, row: number): FileMeta => {
    if (entry instanceof ListingRow) {
      let positions = this.batches.get(entry.batch);
      if (!positions) {
        positions = new Uint32Array(entry.batch.length);
        this.batches.set(entry.batch, positions);
      }
      positions[entry.index] = row;
    } else {
      this.plain.set(entry, row);
    }
    return entry;
  };

  of(entry: FileMeta): number {
    return entry instanceof ListingRow ? this.batches.get(entry.batch)![entry.index] : this.plain.get(entry)!;
  }
}

interface HeldListing {
  collector: ListingCollector;
  positions: RowPositions;
  /** The askers that asked for its order, whose merged orders go with it. */
  askers: Set<string>;
}

const NO_TAGS = Object.freeze({});

export class OrderService {
  private readonly listings = new Map<number, HeldListing>();
  private readonly lists: VisibleLists;

  constructor(locale?: string) {
    this.lists = new VisibleLists(collationFor(locale));
  }

  /** Takes one request; answers the order for an order request, nothing for the others. */
  handle(request: OrderRequest): OrderAnswer | null {
    switch (request.kind) {
      case "message":
        // Read into columns of its own: the bytes, names and lengths in UTF-8 beside them, can go.
        this.held(request.listing).collector.take(readListingMessage(request.bytes));
        return null;
      case "keep":
        this.keep(new Set(request.listings));
        return null;
      case "order":
        return { request: request.request, order: this.order(request) };
    }
  }

  private held(listing: number): HeldListing {
    let held = this.listings.get(listing);
    if (!held) {
      const positions = new RowPositions();
      held = { collector: new ListingCollector(positions.note), positions, askers: new Set() };
      this.listings.set(listing, held);
    }
    return held;
  }

  /** Lets go of every listing not named, with the orders merged for it. */
  private keep(listings: ReadonlySet<number>): void {
    const askers: string[] = [];
    for (const [id, held] of this.listings) {
      if (!listings.has(id)) this.listings.delete(id);
      else for (const asker of held.askers) askers.push(this.askerKey(id, asker));
    }
    this.lists.keepOnly(askers);
  }

  private askerKey(listing: number, asker: string): string {
    return `${listing}\n${asker}`;
  }

  private order(request: Extract<OrderRequest, { kind: "order" }>): Uint32Array | null {
    const held = this.listings.get(request.listing);
    if (!held) return null;
    const tab = held.collector.applyThrough(request.messages);
    if (!tab || tab.files.length !== request.length) return null;
    held.askers.add(request.asker);
    const entries = this.lists.sortedEntries({
      tab: { id: this.askerKey(request.listing, request.asker), files: tab.files, loading: tab.loading },
      showHidden: request.showHidden,
      tags: NO_TAGS,
      sort: request.sort,
    });
    const order = new Uint32Array(entries.length);
    for (let index = 0; index < entries.length; index++) order[index] = held.positions.of(entries[index]);
    return order;
  }
}
