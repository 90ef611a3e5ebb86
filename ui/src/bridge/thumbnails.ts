// Two queues of thumbnail requests, one for local files and one for everything else, so slow servers
// never hold up local thumbnails.

import { abortError, thumbnailOperationId } from "./operationIds";

export const THUMBNAIL_CANCELLED = "Thumbnail request cancelled";

type Loader = (path: string, opId: string) => Promise<string>;
type Canceller = (opId: string) => Promise<unknown>;

interface Subscriber {
  resolve: (path: string) => void;
  reject: (error: unknown) => void;
}

interface Job {
  path: string;
  opId: string;
  priority: number;
  running: boolean;
  subscribers: Set<Subscriber>;
  settle: ReturnType<typeof setTimeout> | null;
}

export class ThumbnailQueue {
  private jobs = new Map<string, Job>();
  private waiting: Job[] = [];
  private runningCount = 0;
  private holdUntil = 0;

  constructor(
    private readonly load: Loader,
    private readonly cancel: Canceller,
    private readonly concurrency = 2,
    private readonly settleMs = 150,
  ) {}

  request(path: string, signal: AbortSignal, urgent = false): Promise<string> {
    if (signal.aborted) return Promise.reject(abortError(THUMBNAIL_CANCELLED));
    const priority = urgent ? 1 : 0;
    let job = this.jobs.get(path);
    if (!job) {
      job = { path, opId: thumbnailOperationId(), priority, running: false, subscribers: new Set(), settle: null };
      this.jobs.set(path, job);
      if (urgent) this.waiting.push(job);
      else this.startSettle(job);
    } else {
      job.priority = Math.max(job.priority, priority);
      if (urgent && job.settle !== null) {
        clearTimeout(job.settle);
        job.settle = null;
        this.waiting.push(job);
      }
    }
    const current = job;
    const promise = new Promise<string>((resolve, reject) => {
      const subscriber: Subscriber = { resolve, reject };
      current.subscribers.add(subscriber);
      signal.addEventListener(
        "abort",
        () => {
          if (!current.subscribers.delete(subscriber)) return;
          reject(abortError(THUMBNAIL_CANCELLED));
          if (current.subscribers.size === 0) this.forget(current);
        },
        { once: true },
      );
    });
    queueMicrotask(() => this.pump());
    return promise;
  }

  /** Keeps normal requests back for `ms` milliseconds (the view calls it while it scrolls). */
  hold(ms: number): void {
    this.holdUntil = Date.now() + ms;
    setTimeout(() => this.pump(), ms);
  }

  private startSettle(job: Job): void {
    job.settle = setTimeout(() => {
      job.settle = null;
      if (job.subscribers.size > 0) {
        this.waiting.push(job);
        this.pump();
      }
    }, this.settleMs);
  }

  private forget(job: Job): void {
    if (this.jobs.get(job.path) === job) this.jobs.delete(job.path);
    if (job.settle !== null) {
      clearTimeout(job.settle);
      job.settle = null;
    } else if (job.running) {
      this.cancel(job.opId).catch(() => undefined);
    } else {
      this.waiting = this.waiting.filter((waiting) => waiting !== job);
    }
  }

  private pump(): void {
    this.waiting.sort((a, b) => b.priority - a.priority);
    while (this.runningCount < this.concurrency && this.waiting.length > 0) {
      if (Date.now() < this.holdUntil && this.waiting[0].priority === 0) break;
      const job = this.waiting.shift()!;
      if (job.subscribers.size === 0) continue;
      job.running = true;
      this.runningCount += 1;
      this.load(job.path, job.opId).then(
        (result) => this.finish(job, (subscriber) => subscriber.resolve(result)),
        (error) => this.finish(job, (subscriber) => subscriber.reject(error)),
      );
    }
  }

  private finish(job: Job, settle: (subscriber: Subscriber) => void): void {
    for (const subscriber of job.subscribers) settle(subscriber);
    job.subscribers.clear();
    job.running = false;
    if (this.jobs.get(job.path) === job) this.jobs.delete(job.path);
    this.runningCount -= 1;
    this.pump();
  }
}
