// The page's side of the listing order worker: every streamed listing's messages go to it as they are
// taken, and `VisibleLists` asks it for the orders of large listings. The worker runs while a listing
// streams in or may still be asked for, and is ended once none is, so the memory it held goes back; a
// listing asked for again (another order of a whole folder) is given to a new worker from its messages'
// bytes. Where no worker can run (or one fails), no order comes from it and every list is ordered on the
// main thread.

import { streamListingsTo } from "../bridge/listing";
import { locale } from "../bridge/platform";
import type { OrderAnswer, OrderRequest } from "./orderService";
import type { ListingOrders, OrderJob } from "./visible";

let started: ListingOrders | null = null;

/** The page's listing orders, once `startListingOrders` has started them; null before or without workers. */
export function pageListingOrders(): ListingOrders | null {
  return started;
}

/** Starts ordering large listings in a worker, once for the page. Answers null where workers are not available. */
export function startListingOrders(): ListingOrders | null {
  if (started || typeof Worker === "undefined") return started;
  let worker: Worker | null = null;
  let failed = false;
  const waiting = new Map<number, (order: Uint32Array | null) => void>();
  /** Listings whose messages go on coming. */
  const streaming = new Set<number>();
  /** The listings last named by `keep`. */
  let kept: readonly number[] = [];
  /** The listings the running worker holds. */
  let held = new Set<number>();
  let nextRequest = 1;

  const fail = () => {
    failed = true;
    streamListingsTo(null);
    worker?.terminate();
    worker = null;
    held = new Set();
    for (const done of waiting.values()) done(null);
    waiting.clear();
  };
  const running = (): Worker | null => {
    if (worker || failed) return worker;
    try {
      worker = new Worker(new URL("./order.worker.ts", import.meta.url), { type: "module" });
    } catch {
      fail();
      return null;
    }
    worker.onmessage = (event: MessageEvent<OrderAnswer>) => {
      const done = waiting.get(event.data.request);
      waiting.delete(event.data.request);
      done?.(event.data.order);
      release();
    };
    // A worker that cannot load or run answers nothing more: what waits is ordered here, and so is the rest.
    worker.onerror = (event) => {
      event.preventDefault();
      fail();
    };
    worker.postMessage({ kind: "locale", locale });
    return worker;
  };
  /** Ends the worker once nothing it holds can be asked for. */
  const release = () => {
    if (!worker || streaming.size > 0 || kept.length > 0 || waiting.size > 0) return;
    worker.terminate();
    worker = null;
    held = new Set();
  };
  const post = (request: OrderRequest, transfer: Transferable[] = []) => worker?.postMessage(request, transfer);

  streamListingsTo({
    message: (listing, bytes) => {
      if (!running()) return;
      streaming.add(listing);
      held.add(listing);
      // A copy: the collector keeps the bytes it read.
      post({ kind: "message", listing, bytes });
    },
    end: (listing) => {
      if (!streaming.delete(listing)) return;
      post({ kind: "end", listing });
      release();
    },
  });
  started = {
    ask(job: OrderJob, bytes: readonly ArrayBuffer[], done: (order: Uint32Array | null) => void): void {
      if (!held.has(job.listing) && bytes.length >= job.messages && running()) {
        for (const message of bytes.slice(0, job.messages)) post({ kind: "message", listing: job.listing, bytes: message });
        post({ kind: "end", listing: job.listing });
        held.add(job.listing);
      }
      if (!worker) {
        // Answered as the worker would, after the caller's own work.
        queueMicrotask(() => done(null));
        return;
      }
      const request = nextRequest++;
      waiting.set(request, done);
      post({ kind: "order", request, ...job });
    },
    keep(listings: readonly number[]): void {
      kept = listings;
      const named = new Set(listings);
      held = new Set([...held].filter((listing) => named.has(listing) || streaming.has(listing)));
      post({ kind: "keep", listings: [...listings] });
      release();
    },
  };
  return started;
}
