// The name collation: the locale's default order with numeric digit runs and base sensitivity (case and
// accents ignored), and the rank of each printable ASCII character under it, which the key sort uses.

import { locale as interfaceLocale } from "../bridge/platform";

export interface Collation {
  readonly locale: string;
  readonly compare: (a: string, b: string) => number;
  /** Rank characters (code 32 + rank) of the printable ASCII characters, indexed by code − 32. */
  readonly rankChars: readonly string[];
}

const collations = new Map<string, Collation>();

function rankCharacters(compare: (a: string, b: string) => number): string[] {
  const characters = Array.from({ length: 95 }, (_, index) => String.fromCharCode(32 + index));
  const ordered = characters.slice().sort(compare);
  const ranks: string[] = new Array(95);
  let rank = 0;
  for (let index = 0; index < ordered.length; index++) {
    if (index > 0 && compare(ordered[index - 1], ordered[index]) !== 0) rank += 1;
    ranks[ordered[index].charCodeAt(0) - 32] = String.fromCharCode(32 + rank);
  }
  return ranks;
}

/** The collation of a locale; built once per locale because ranking the characters costs a sort. */
export function collationFor(locale: string = interfaceLocale): Collation {
  let found = collations.get(locale);
  if (!found) {
    const compare = new Intl.Collator(locale, { numeric: true, sensitivity: "base" }).compare;
    found = { locale, compare, rankChars: rankCharacters(compare) };
    collations.set(locale, found);
  }
  return found;
}
