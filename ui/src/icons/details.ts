// Details of local entries (the system icon and the cloud state) from the back end, cached per entry key
// for 30 seconds, with at most four requests in flight across the window. A request still waiting when no
// picture holds it any more (its row scrolled away) is never sent, so scrolling through a large folder
// asks only for the rows that stay in sight.

import { createStore, type StoreApi } from "zustand/vanilla";
import * as commands from "../bridge/commands";
import type { FileMeta } from "../bridge/types";

export interface Details {
  icon: string | null;
  cloud: string | null;
}

export const DETAILS_TTL_MS = 30_000;
export const DETAILS_CACHE_LIMIT = 3_000;
const IN_FLIGHT = 4;
export const DETAILS_CHANGED_EVENT = "plovik-windows-details-changed";

const NO_DETAILS: Details = Object.freeze({ icon: null, cloud: null });

type Loader = (path: string, iconSize: number | null) => Promise<unknown>;

const askBackEnd: Loader = (path, iconSize) => commands.windowsFileInfo(path, iconSize as number);

export interface HeldDetails {
  time: number;
  answer: Promise<Details>;
  settled: Details | null;
  /** The pictures that hold this request (`request` adds one, `release` takes it away). */
  holders: number;
  /** Sent to the back end; a request that is not yet sent and has no holders is dropped. */
  sent: boolean;
}

export function detailsKey(entry: Pick<FileMeta, "path" | "modified" | "size" | "is_dir">, pixels: number | null): string {
  const base = `${entry.path}:${entry.modified}:${entry.size}`;
  return entry.is_dir || pixels === null ? base : `${base}:${pixels}`;
}

function parse(answer: unknown): Details {
  if (typeof answer !== "object" || answer === null) return NO_DETAILS;
  const record = answer as { icon?: unknown; cloud?: unknown };
  return {
    icon: typeof record.icon === "string" ? record.icon : null,
    cloud: typeof record.cloud === "string" ? record.cloud : null,
  };
}

/** The details asked of the back end for one window: the cache, the requests in flight and who listens. */
export class DetailsSource {
  private readonly cache = new Map<string, HeldDetails>();
  private readonly waiting: (() => void)[] = [];
  private running = 0;
  /** Counts the times everything was forgotten (focus and the details-changed event); entries ask again. */
  readonly invalidations: StoreApi<{ count: number }> = createStore(() => ({ count: 0 }));

  constructor(private readonly load: Loader = askBackEnd) {}

  private pump(): void {
    while (this.running < IN_FLIGHT && this.waiting.length > 0) this.waiting.shift()!();
  }

  private limited(held: HeldDetails, task: () => Promise<unknown>): Promise<unknown> {
    return new Promise<unknown>((resolve, reject) => {
      this.waiting.push(() => {
        if (held.holders === 0) {
          // Nobody shows it any more: not sent, and forgotten so that the next picture asks again.
          for (const [key, cached] of this.cache) if (cached === held) this.cache.delete(key);
          resolve(NO_DETAILS);
          return;
        }
        held.sent = true;
        this.running += 1;
        task()
          .then(resolve, reject)
          .finally(() => {
            this.running -= 1;
            this.pump();
          });
      });
      this.pump();
    });
  }

  /** The details of an entry: from the cache when younger than 30 s, else asked for. The caller holds the
   *  answer until it calls `release`. */
  request(entry: FileMeta, pixels: number | null, now: number = Date.now()): HeldDetails {
    const key = detailsKey(entry, entry.is_dir ? null : pixels);
    const held = this.cache.get(key);
    if (held && now - held.time < DETAILS_TTL_MS) {
      held.holders += 1;
      return held;
    }
    if (this.cache.size > DETAILS_CACHE_LIMIT) this.cache.clear();
    const path = entry.path.startsWith("local://") ? entry.path.slice("local://".length) : entry.path;
    const next: HeldDetails = { time: now, settled: null, answer: Promise.resolve(NO_DETAILS), holders: 1, sent: false };
    next.answer = this.limited(next, () => this.load(path, entry.is_dir ? null : pixels)).then(
      (answer) => (next.settled = parse(answer)),
      () => (next.settled = NO_DETAILS),
    );
    this.cache.set(key, next);
    return next;
  }

  /** One holder of `held` no longer shows it. */
  release(held: HeldDetails): void {
    held.holders = Math.max(0, held.holders - 1);
  }

  forget(key: string): void {
    this.cache.delete(key);
  }

  private readonly invalidate = (): void => {
    this.cache.clear();
    this.invalidations.setState((held) => ({ count: held.count + 1 }));
  };

  /** Forgets everything when the window gains focus or is told details changed; answers the stop. */
  watch(target: Window): () => void {
    target.addEventListener("focus", this.invalidate);
    target.addEventListener(DETAILS_CHANGED_EVENT, this.invalidate);
    return () => {
      target.removeEventListener("focus", this.invalidate);
      target.removeEventListener(DETAILS_CHANGED_EVENT, this.invalidate);
    };
  }
}
