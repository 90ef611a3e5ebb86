// The texts of a running scan of the clean-folder dialog, and the memory of the last complete scan's total
// per location, which outlives the dialog for the life of the page.

import { byteSize, countText } from "../listing/texts";

export interface UsageProgress {
  folders: number;
  files: number;
  bytes: number;
  /** The path being read. */
  current: string;
  /** The bytes in use on the drive when a whole drive is measured. */
  expected?: number | null;
}

/** Per scanned location, the total bytes of its last complete scan. */
export class LastSizes {
  private readonly sizes = new Map<string, number>();

  get(location: string): number | undefined {
    return this.sizes.get(location);
  }

  record(location: string, bytes: number): void {
    this.sizes.set(location, bytes);
  }

  /** Lowers a location's total by bytes that went to the trash, never below 0. */
  subtract(location: string, bytes: number): void {
    const held = this.sizes.get(location);
    if (held !== undefined) this.sizes.set(location, Math.max(0, held - bytes));
  }
}

export interface Estimate {
  /** min(99, done / expected × 100). */
  percent: number;
  text: string;
}

/** How far a scan has come, against the drive's used bytes or else the last scan's total; null without either. */
export function scanEstimate(progress: UsageProgress | null, lastSize: number | undefined): Estimate | null {
  const bytes = progress?.bytes ?? 0;
  const expected = progress?.expected ?? null;
  const [total, of] =
    expected !== null && expected > 0
      ? [expected, "used on this drive"]
      : lastSize !== undefined && lastSize > 0
        ? [lastSize, "found by the last scan"]
        : [0, ""];
  if (total === 0) return null;
  const percent = Math.min(99, (bytes / total) * 100);
  return { percent, text: `About ${Math.round(percent)}% of ${byteSize(total)} ${of}` };
}

/** "<folders> · <files> · <size>" of a running scan. */
export function scanCounts(progress: UsageProgress | null): string {
  const shown = progress ?? { folders: 0, files: 0, bytes: 0 };
  return `${countText(shown.folders, "folder")} · ${countText(shown.files, "file")} · ${byteSize(shown.bytes)}`;
}
