// The page's side of the listing order worker. `VisibleLists` asks it for the orders of large streamed
// listings; a listing's messages are given to the worker, those not given yet before each order asked, as
// bytes transferred to it: no copy is made on the main thread, and the page keeps its rows, not the bytes.
// The worker runs while an order may still be asked of a listing it holds, and is ended once none may, so
// the memory it held goes back; the next order asked starts another. Where no worker can run (or one
// fails), no order comes from it and every list is ordered on the main thread.

import { locale } from "../bridge/platform";
import type { OrderAnswer, OrderRequest } from "./orderService";
import type { ListingOrders, OrderJob } from "./visible";

let started: ListingOrders | null = null;

/** The performance mark set once the first order has come from a worker; the window's tests read it. */
export const FIRST_WORKER_ORDER_MARK = "plovik:first-order-from-worker";
let firstOrderMarked = false;

/**
 * The page's listing orders, made on the first call; null where workers are not available. No worker runs
 * until an order is asked.
 */
export function pageListingOrders(): ListingOrders | null {
  if (started || typeof Worker === "undefined") return started;
  let worker: Worker | null = null;
  let failed = false;
  const waiting = new Map<number, (order: Uint32Array | null) => void>();
  /** The listings last named by `keep`. */
  let kept: ReadonlySet<number> = new Set();
  /** How many messages of each listing the running worker holds. */
  let given = new Map<number, number>();
  let nextRequest = 1;

  const stop = () => {
    worker?.terminate();
    worker = null;
    given = new Map();
  };
  const fail = () => {
    failed = true;
    stop();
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
      if (!firstOrderMarked && event.data.order && typeof performance.mark === "function") {
        firstOrderMarked = true;
        performance.mark(FIRST_WORKER_ORDER_MARK);
      }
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
  /** Ends the worker once no order may be asked of what it holds. */
  const release = () => {
    if (worker && kept.size === 0 && waiting.size === 0) stop();
  };
  const post = (request: OrderRequest) => worker?.postMessage(request, request.kind === "message" ? [request.bytes] : []);

  started = {
    ask(job: OrderJob, bytes: (message: number) => ArrayBuffer, done: (order: Uint32Array | null) => void): void {
      if (!running()) {
        // Answered as the worker would, after the caller's own work.
        queueMicrotask(() => done(null));
        return;
      }
      // The messages the worker lacks, handed over.
      const from = given.get(job.listing) ?? 0;
      try {
        for (let message = from; message < job.messages; message++) {
          post({ kind: "message", listing: job.listing, bytes: bytes(message) });
        }
      } catch {
        // Bytes that cannot be transferred leave the worker with part of a listing: no order comes from it.
        fail();
        queueMicrotask(() => done(null));
        return;
      }
      given.set(job.listing, Math.max(from, job.messages));
      const request = nextRequest++;
      waiting.set(request, done);
      post({ kind: "order", request, ...job });
    },
    keep(listings: readonly number[]): void {
      kept = new Set(listings);
      for (const listing of [...given.keys()]) if (!kept.has(listing)) given.delete(listing);
      post({ kind: "keep", listings: [...listings] });
      release();
    },
  };
  return started;
}
