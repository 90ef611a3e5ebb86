// The selection rules of the compare dialog: which rows can be ticked, which are ticked at first, and the
// texts of its status line.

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

const CHANGED = new Set(["missing", "different"]);
const SYNCABLE = new Set(["missing", "different", "type_conflict"]);

/** A row can be ticked when it has a source entry and the destination lacks it or differs. */
export const canSync = (row: ComparisonRow): boolean => row.source !== null && SYNCABLE.has(row.status);

/** The rows ticked when a comparison arrives, and when the header box is checked: the changed ones. */
export function changedRows(rows: readonly ComparisonRow[]): number[] {
  return rows.flatMap((row, index) => (CHANGED.has(row.status) && row.source !== null ? [index] : []));
}

/** Ticks or unticks a row; rows that cannot be synced stay as they are. */
export function toggleRow(selected: readonly number[], rows: readonly ComparisonRow[], index: number): number[] {
  if (!canSync(rows[index])) return [...selected];
  return selected.includes(index) ? selected.filter((each) => each !== index) : [...selected, index].sort((a, b) => a - b);
}

/** Whether "Apply" can run: a complete comparison with something ticked, while nothing else runs. */
export const canApply = (comparison: Comparison | null, selected: readonly number[], busy: boolean): boolean =>
  comparison !== null && comparison.status === "complete" && selected.length > 0 && !busy;

export function statusLine(comparison: Comparison, selected: number, verify: boolean): string {
  const check = verify ? (comparison.verified ? "Contents verified" : "Verification incomplete") : "Size and modification time comparison";
  return `${comparison.status} · ${comparison.rows.length} entries · ${selected} selected · ${check}`;
}
