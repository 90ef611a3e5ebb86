// The live list of running operations, kept from "operation-progress" events, and the figures the panel
// derives from it at each render.

import type { OperationProgress } from "../bridge/types";
import { locationLabel } from "../pathbar/rules";

export interface LiveEntry extends OperationProgress {
  /** When the first event of this id arrived, less 200 ms: the work began a little before its first report. */
  startedAt: number;
}

/** The list after one event: finished ids leave, known ids are replaced in place, new ids join at the end. */
export function applyProgress(list: LiveEntry[], progress: OperationProgress, now: number): LiveEntry[] {
  const index = list.findIndex((entry) => entry.id === progress.id);
  if (progress.finished) return index < 0 ? list : list.filter((_, at) => at !== index);
  if (index >= 0) {
    const next = [...list];
    next[index] = { ...progress, startedAt: list[index].startedAt };
    return next;
  }
  return [...list, { ...progress, startedAt: now - 200 }];
}

/** A count that may be missing in the payload. */
export const countOf = (value: number | undefined | null) => (typeof value === "number" ? value : 0);

export interface Pace {
  /** Bytes per second; 0 before half a second has passed. */
  rate: number;
  /** Whole seconds left, shown only above one second; null when unknown or too short to show. */
  secondsLeft: number | null;
  showRate: boolean;
}

export function paceOf(entry: LiveEntry, now: number): Pace {
  const elapsed = (now - entry.startedAt) / 1000;
  const rate = elapsed > 0.5 ? entry.done / elapsed : 0;
  const left = rate > 0 ? Math.max(0, (entry.total - entry.done) / rate) : null;
  const still = entry.paused || entry.queued;
  return {
    rate,
    showRate: rate > 0 && !still,
    secondsLeft: left !== null && left > 1 && !still ? Math.ceil(left) : null,
  };
}

/** The bar's percentage; null means a full, striped bar (nothing to measure against). */
export function percentOf(done: number, total: number): number | null {
  return total > 0 ? Math.min(100, (done / total) * 100) : null;
}

/** The collapsed panel's whole percentage over every entry. */
export function overallPercent(list: LiveEntry[]): number {
  const total = list.reduce((sum, entry) => sum + entry.total, 0);
  const done = list.reduce((sum, entry) => sum + entry.done, 0);
  return total > 0 ? Math.floor((done / total) * 100) : 0;
}

export interface LocationsLine {
  from: string;
  /** Every source label, one per line. */
  fromTooltip: string;
  to: string;
}

/** "From: a; b; +N folders" and "To: d" of an operation with a destination. */
export function locationsLine(sources: string[] | undefined, destination: string, label = locationLabel): LocationsLine {
  const labels = (sources ?? []).map((source) => label(source));
  const shown = labels.slice(0, 2).join("; ");
  const more = labels.length > 2 ? `; +${labels.length - 2} folders` : "";
  return { from: `From: ${shown}${more}`, fromTooltip: labels.join("\n"), to: `To: ${label(destination)}` };
}
