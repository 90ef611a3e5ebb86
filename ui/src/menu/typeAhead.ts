// Type-ahead in a menu: typed characters find the row whose label begins with them.

/** Characters typed further apart than this start a new text. */
export const TYPE_AHEAD_MS = 700;

export interface TypedText {
  text: string;
  /** When the last character was typed (milliseconds). */
  at: number;
}

/** The text after typing `key` at `now`: appended while the keys follow each other closely, lowercased. */
export function typeKey(typed: TypedText | null, key: string, now: number): TypedText {
  const lower = key.toLowerCase();
  if (typed === null || now - typed.at > TYPE_AHEAD_MS) return { text: lower, at: now };
  return { text: typed.text + lower, at: now };
}

/** Whether a typed text is still being added to at `now`. */
export function isTyping(typed: TypedText | null, now: number): boolean {
  return typed !== null && typed.text !== "" && now - typed.at <= TYPE_AHEAD_MS;
}

/**
 * The row a typed text makes active, or -1. `labels` holds each row's label, null for rows that cannot
 * be active. One character typed once or repeated looks for that character from the row after the active
 * one, so repeating it steps through the rows that begin with it; a longer text looks for itself from the
 * active row on, so the row found so far stays active while it still matches. The search wraps.
 */
export function findTyped(labels: readonly (string | null)[], active: number, text: string): number {
  const count = labels.length;
  if (count === 0 || text === "") return -1;
  const chars = [...text];
  const repeated = chars.every((char) => char === chars[0]);
  const needle = repeated ? chars[0] : text;
  const start = repeated ? active + 1 : Math.max(active, 0);
  for (let step = 0; step < count; step++) {
    const index = (((start + step) % count) + count) % count;
    const label = labels[index];
    if (label !== null && label.toLowerCase().startsWith(needle)) return index;
  }
  return -1;
}
