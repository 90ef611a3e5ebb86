// The selection rules of the compare dialog: which rows can be ticked, which are ticked when a comparison
// arrives, when it can be applied, and the texts of its status line and size column.

import { formatCount } from "../bridge/platform";
import { byteSize } from "../listing/texts";

export interface ComparisonRow {
  relative: string;
  status: string;
  source: { size: number } | null;
  destination: { size: number } | null;
}

export interface Comparison {
  id: string;
  status: string;
  rows: ComparisonRow[];
  errors: string[];
  verified: boolean;
}

/** Rows shown on one page of the table. */
export const COMPARE_PAGE_ROWS = 100;

const CHANGED = new Set(["missing", "different"]);
const SYNCABLE = new Set(["missing", "different", "type_conflict"]);

/** A row can be ticked when it has a source entry and the destination lacks it, differs or has another type. */
export const canSync = (row: ComparisonRow): boolean => row.source !== null && SYNCABLE.has(row.status);

/** The rows ticked when a comparison arrives and when the header box is checked: the changed ones. */
export function changedRows(rows: readonly ComparisonRow[]): number[] {
  return rows.flatMap((row, index) => (CHANGED.has(row.status) && canSync(row) ? [index] : []));
}

/** Ticks or unticks a row, keeping the indices in order; a row that cannot be synced is never ticked. */
export function toggleRow(selected: readonly number[], rows: readonly ComparisonRow[], index: number): number[] {
  if (selected.includes(index)) return selected.filter((each) => each !== index);
  if (!canSync(rows[index])) return [...selected];
  return [...selected, index].sort((a, b) => a - b);
}

/** "Apply" runs only on a complete comparison with something ticked, while nothing else runs. */
export const canApply = (comparison: Comparison | null, selected: readonly number[], busy: boolean): boolean =>
  comparison !== null && comparison.status === "complete" && selected.length > 0 && !busy;

/** The status line; `verify` is the flag the comparison ran with. */
export function statusLine(comparison: Comparison, selected: number, verify: boolean): string {
  const check = verify ? (comparison.verified ? "Contents verified" : "Verification incomplete") : "Size and modification time comparison";
  return `${comparison.status} · ${formatCount(comparison.rows.length)} entries · ${formatCount(selected)} selected · ${check}`;
}

/** How many pages the table has: at least one. */
export const pageCount = (rows: number): number => Math.max(1, Math.ceil(rows / COMPARE_PAGE_ROWS));

/** What each row status says of the two entries, in words. */
const STATUS_WORDS: Readonly<Record<string, string>> = {
  missing: "Only in source",
  destination_only: "Only in destination",
  type_conflict: "Different kinds of item",
  container: "Folder on both sides",
  equal: "Same",
  different: "Different",
  metadata_equal: "Same size and date",
  unverified: "Could not be verified",
};

/** The status as shown: in words; a status without words of its own with its underscores as spaces. */
export const statusText = (status: string): string => STATUS_WORDS[status] ?? status.replaceAll("_", " ");

/** "<source size> / <destination size>", a missing side as "—". */
export const sizesText = (row: ComparisonRow): string =>
  `${row.source ? byteSize(row.source.size) : "—"} / ${row.destination ? byteSize(row.destination.size) : "—"}`;

/** What an Apply did, said once it ends: the dialog then shows no comparison until the folders are compared
 * again, and this line tells why. */
export function appliedLine(selected: number, failed: number, destination: string): string {
  const copied = Math.max(0, selected - failed);
  const done = `Copied ${formatCount(copied)} ${copied === 1 ? "entry" : "entries"} into ${destination}.`;
  if (failed === 0) return `${done} Compare again to see the folders as they are now.`;
  return `${done} ${formatCount(failed)} could not be copied (see the message). Compare again to see the folders as they are now.`;
}
