// Name matching of searches, shared by the local filter and the highlighting of results: words in any
// order, a wildcard pattern over the whole name, or the user's regular expression; without "match case"
// case and accents are ignored. A "tag:" text matches the entries' tags instead of their names.

import type { ViewEntry } from "../listing/order";
import { escape, filterWords, wordPattern } from "../listing/filter";
import type { Query } from "./query";

type Matching = Pick<Query, "text" | "mode" | "case_sensitive">;

/** The part after "tag:" (any case), trimmed; null when the text does not name a tag. */
export function tagText(text: string): string | null {
  const trimmed = text.trimStart();
  return /^tag:/iu.test(trimmed) ? trimmed.slice(4).trim() : null;
}

function literal(text: string, caseSensitive: boolean): string {
  if (caseSensitive) return [...text.normalize("NFC")].map(escape).join("");
  return wordPattern(text);
}

function compile(source: string, caseSensitive: boolean): RegExp | null {
  const flags = caseSensitive ? "gu" : "giu";
  try {
    return new RegExp(source, flags);
  } catch {
    return null;
  }
}

/** The patterns of a text: every one must match a name. Null when the text matches nothing at all. */
function patterns({ text, mode, case_sensitive }: Matching): RegExp[] | null {
  if (mode === "regex") {
    const pattern = compile(text, case_sensitive);
    return pattern ? [pattern] : null;
  }
  if (mode === "glob") {
    const source = [...text.trim()]
      .map((character) => (character === "*" ? ".*" : character === "?" ? "." : literal(character, case_sensitive)))
      .join("");
    const pattern = compile(`^(?:${source})$`, case_sensitive);
    return pattern ? [pattern] : null;
  }
  const words = filterWords(text).map((word) => compile(literal(word, case_sensitive), case_sensitive));
  return words.every((pattern) => pattern !== null) ? (words as RegExp[]) : null;
}

/** The test of a name against a search text; an invalid regular expression matches nothing. */
export function nameMatcher(matching: Matching): (name: string) => boolean {
  const compiled = patterns(matching);
  if (compiled === null) return () => false;
  return (name) => {
    const shown = name.normalize("NFC");
    return compiled.every((pattern) => {
      pattern.lastIndex = 0;
      return pattern.test(shown);
    });
  };
}

export interface Mark {
  start: number;
  end: number;
}

function marksOf(patternsToMark: RegExp[], text: string): Mark[] {
  const marks: Mark[] = [];
  for (const pattern of patternsToMark) {
    pattern.lastIndex = 0;
    for (const found of text.matchAll(pattern)) {
      if (found[0].length === 0) continue;
      marks.push({ start: found.index, end: found.index + found[0].length });
    }
  }
  marks.sort((a, b) => a.start - b.start || b.end - a.end);
  // Overlapping marks join into one.
  const joined: Mark[] = [];
  for (const mark of marks) {
    const last = joined.at(-1);
    if (last && mark.start <= last.end) last.end = Math.max(last.end, mark.end);
    else joined.push({ ...mark });
  }
  return joined;
}

/** The parts of a name to highlight for a search text. */
export function nameMarks(matching: Matching, name: string): Mark[] {
  if (tagText(matching.text) !== null) return [];
  let pieces: RegExp[] | null;
  if (matching.mode === "glob") {
    // The literal pieces between the wildcards.
    pieces = matching.text
      .split(/[*?]+/u)
      .filter((piece) => piece.trim() !== "")
      .map((piece) => compile(literal(piece, matching.case_sensitive), matching.case_sensitive))
      .filter((pattern): pattern is RegExp => pattern !== null);
  } else {
    pieces = patterns(matching);
  }
  return pieces ? marksOf(pieces, name.normalize("NFC")) : [];
}

/** The parts of a matching line to highlight: the content text as one piece. */
export function contentMarks(content: string, caseSensitive: boolean, line: string): Mark[] {
  if (content === "") return [];
  const pattern = compile(literal(content, caseSensitive), caseSensitive);
  return pattern ? marksOf([pattern], line) : [];
}

/** The entries of a folder a names search of this folder only keeps ("This folder"). */
export function localFilter(entries: readonly ViewEntry[], query: Query, showHidden: boolean): ViewEntry[] {
  const tag = tagText(query.text);
  const matches = tag !== null ? null : query.text.trim() === "" ? () => true : nameMatcher(query);
  const tagWord = tag?.toLowerCase() ?? "";
  const extensions = query.extensions;
  return entries.filter((entry) => {
    if (entry.hidden && !showHidden && !query.hidden) return false;
    if (query.kind === "files" && entry.is_dir) return false;
    if (query.kind === "folders" && !entry.is_dir) return false;
    if (extensions.length > 0) {
      const name = entry.name.toLowerCase();
      if (!extensions.some((extension) => name.endsWith(`.${extension}`))) return false;
    }
    if (query.min_size !== null && entry.size < query.min_size) return false;
    if (query.max_size !== null && entry.size > query.max_size) return false;
    if (query.after !== null || query.before !== null) {
      if (entry.modified === null) return false;
      if (query.after !== null && entry.modified < query.after) return false;
      if (query.before !== null && entry.modified > query.before) return false;
    }
    if (matches) return matches(entry.name);
    return (entry.tags ?? []).some((each) => each.toLowerCase().includes(tagWord));
  });
}
