// The texts of entries: size, count, date and permission string.

import { formatCount, locale } from "../bridge/platform";

const UNITS = ["kB", "MB", "GB", "TB", "PB"];

/** "1 byte", "<n> bytes", then kB to PB in steps of 1,000 with one decimal below 10. */
export function byteSize(bytes: number): string {
  if (bytes === 1) return "1 byte";
  if (bytes < 1000) return `${bytes} bytes`;
  let value = bytes;
  let unit = -1;
  while (value >= 1000 && unit < UNITS.length - 1) {
    value /= 1000;
    unit += 1;
  }
  const shown = value < 10 ? value.toFixed(1) : String(Math.round(value));
  return `${shown} ${UNITS[unit]}`;
}

export const sizeText = byteSize;

/** The number with the locale's digit grouping, a blank and the singular or the plural. */
export function countText(count: number, singular: string, inLocale: string = locale): string {
  return `${formatCount(count, inLocale)} ${singular}${count === 1 ? "" : "s"}`;
}

const formats = new Map<string, { time: Intl.DateTimeFormat; weekday: Intl.DateTimeFormat; day: Intl.DateTimeFormat }>();

function formatsFor(inLocale: string) {
  let found = formats.get(inLocale);
  if (!found) {
    found = {
      time: new Intl.DateTimeFormat(inLocale, { hour: "2-digit", minute: "2-digit" }),
      weekday: new Intl.DateTimeFormat(inLocale, { weekday: "short" }),
      day: new Intl.DateTimeFormat(inLocale, { day: "numeric", month: "short", year: "numeric" }),
    };
    formats.set(inLocale, found);
  }
  return found;
}

function midnight(time: number): Date {
  const date = new Date(time);
  date.setHours(0, 0, 0, 0);
  return date;
}

/** Whole calendar days from `time`'s day to `now`'s day, in local time. */
function daysBefore(time: number, now: number): number {
  const from = midnight(time);
  const to = midnight(now);
  let days = 0;
  // Counting calendar steps, not 24-hour blocks, keeps days with a clock change whole.
  while (from < to && days < 8) {
    from.setDate(from.getDate() + 1);
    days += 1;
  }
  return from.getTime() === to.getTime() ? days : from < to ? 8 : -1;
}

export function dateText(time: number | null | undefined, now: number = Date.now(), inLocale: string = locale): string {
  if (time === null || time === undefined || !Number.isFinite(time)) return "—";
  const { time: clock, weekday, day } = formatsFor(inLocale);
  const days = daysBefore(time, now);
  if (days === 0) return clock.format(time);
  if (days === 1) return `Yesterday ${clock.format(time)}`;
  if (days >= 2 && days <= 7) return `${weekday.format(time)} ${clock.format(time)}`;
  return day.format(time);
}

/** "d" or "-", then the nine permission bits as "rwxrwxrwx" letters; "—" without a mode. */
export function permissionString(mode: number | null | undefined, isDir: boolean): string {
  if (mode === null || mode === undefined) return "—";
  let text = isDir ? "d" : "-";
  const letters = "rwxrwxrwx";
  for (let bit = 0; bit < 9; bit++) text += mode & (0o400 >> bit) ? letters[bit] : "-";
  return text;
}

export type CapacityLevel = "ok" | "low" | "critical";

/** A volume's fill state: 1 GB is 10^9 bytes here. */
export function capacityLevel(free: number, total: number): CapacityLevel {
  if (free <= Math.min(total * 0.05, 5e9)) return "critical";
  if (free <= Math.min(total * 0.15, 20e9)) return "low";
  return "ok";
}

export function capacityText(free: number, total: number): string {
  return total > 0 ? `${sizeText(free)} free of ${sizeText(total)}` : "Capacity unavailable";
}

export type SpaceLevel = "fine" | "low" | "critical";

/** How full a volume is: critical at 5% or 5 GB free, low at 15% or 20 GB, whichever is smaller. */
export function spaceLevel(free: number, total: number): SpaceLevel {
  if (total <= 0) return "fine";
  if (free <= Math.min(total * 0.05, 5_000_000_000)) return "critical";
  if (free <= Math.min(total * 0.15, 20_000_000_000)) return "low";
  return "fine";
}
