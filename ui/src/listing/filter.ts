// Name matching of the view filter: every word of the text must occur in the name, without regard to
// case and accents.

const ACCENT_CLASSES = [
  "aàáâãäåāăą", "cçćĉċč", "dď", "eèéêëēĕėęě", "gĝğġģ", "iìíîïĩīĭįı", "lĺļľł", "nñńņň", "oòóôõöøōŏő", "rŕŗř",
  "sśŝşš", "tţť", "uùúûüũūŭůűų", "yýÿŷ", "zźżž",
];

const CLASS_OF = new Map<string, string>();
for (const letters of ACCENT_CLASSES) for (const letter of letters) CLASS_OF.set(letter, letters);

/** The character escaped for a pattern with the "u" flag, which refuses escapes of anything but syntax. */
export function escape(character: string): string {
  return character.replace(/[\\^$.*+?()[\]{}|/]/g, "\\$&");
}

/** A pattern matching `word` without regard to case and accents (with the "iu" flags). */
export function wordPattern(word: string): string {
  let pattern = "";
  for (const character of word.normalize("NFC")) {
    const letters = CLASS_OF.get(character.toLowerCase());
    pattern += letters ? `[${letters}][\\u0300-\\u036f]*` : escape(character);
  }
  return pattern;
}

export interface NameFilter {
  /** Every word occurs in the name. */
  matches(name: string): boolean;
  /** The name begins with the first word. */
  begins(name: string): boolean;
}

export function filterWords(text: string): string[] {
  return text.split(/\s+/u).filter((word) => word !== "");
}

/** The matcher of a filter text, or null when the text has no words. */
export function nameFilter(text: string): NameFilter | null {
  const words = filterWords(text);
  if (words.length === 0) return null;
  const patterns = words.map((word) => new RegExp(wordPattern(word), "iu"));
  const first = new RegExp(`^${wordPattern(words[0])}`, "iu");
  return {
    matches: (name) => patterns.every((pattern) => pattern.test(name)),
    begins: (name) => first.test(name),
  };
}

/** The text after Ctrl+Backspace: its last word and the blanks after it removed. */
export function withoutLastWord(text: string): string {
  return text.replace(/\S*\s*$/u, "");
}
