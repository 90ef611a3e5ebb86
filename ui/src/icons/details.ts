// Details of local entries (the system icon and the cloud state) from the back end, cached per entry key
// for 30 seconds, with at most four requests in flight across the window.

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

/**
 * Whether the back end renders system icons (windows_file_info). Until it does, every entry shows its
 * built-in glyph and no request is made.
 */
let provided = false;

export function setFileIconsProvided(value: boolean): void {
  provided = value;
}

export function fileIconsProvided(): boolean {
  return provided;
}

type Loader = (path: string, iconSize: number | null) => Promise<unknown>;
let load: Loader = (path, iconSize) => commands.windowsFileInfo(path, iconSize as number);

/** Replaces the loader (tests). */
export function setDetailsLoader(loader: Loader): void {
  load = loader;
}

interface Held {
  time: number;
  answer: Promise<Details>;
  settled: Details | null;
}

const cache = new Map<string, Held>();
const waiting: (() => void)[] = [];
let running = 0;
const listeners = new Set<() => void>();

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

function pump(): void {
  while (running < IN_FLIGHT && waiting.length > 0) waiting.shift()!();
}

function limited<T>(task: () => Promise<T>): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    waiting.push(() => {
      running += 1;
      task()
        .then(resolve, reject)
        .finally(() => {
          running -= 1;
          pump();
        });
    });
    pump();
  });
}

/** The details of an entry: from the cache when younger than 30 s, else asked for. */
export function requestDetails(entry: FileMeta, pixels: number | null, now: number = Date.now()): Held {
  const key = detailsKey(entry, entry.is_dir ? null : pixels);
  const held = cache.get(key);
  if (held && now - held.time < DETAILS_TTL_MS) return held;
  if (cache.size > DETAILS_CACHE_LIMIT) cache.clear();
  const path = entry.path.startsWith("local://") ? entry.path.slice("local://".length) : entry.path;
  const next: Held = { time: now, settled: null, answer: Promise.resolve(NO_DETAILS) };
  next.answer = limited(() => load(path, entry.is_dir ? null : pixels)).then(
    (answer) => (next.settled = parse(answer)),
    () => (next.settled = NO_DETAILS),
  );
  cache.set(key, next);
  return next;
}

export function forgetDetails(key?: string): void {
  if (key === undefined) cache.clear();
  else cache.delete(key);
}

/** Subscribes to "everything changed" (focus and the details-changed event); answers the unsubscribe. */
export function onDetailsInvalidated(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function invalidate(): void {
  cache.clear();
  for (const listener of [...listeners]) listener();
}

if (typeof window !== "undefined") {
  window.addEventListener("focus", invalidate);
  window.addEventListener(DETAILS_CHANGED_EVENT, invalidate);
}
