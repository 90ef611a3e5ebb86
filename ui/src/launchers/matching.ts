// What the command palette finds for a text, in which order, and which characters of a shown text are
// marked as matched. Pure functions, shared by the palette and the jump dialog.

import type { ReactNode } from "react";

/** One row of the palette: an action of the registry, a workspace or the operations history. */
export interface PaletteCommand {
  id: string;
  label: string;
  /** The display text of the command's keys ("" without any). */
  shortcut: string;
  enabled: boolean;
  /** The command changes files at once when run (it copies, moves, links or deletes the selection). */
  changesFiles?: boolean;
  icon?: ReactNode;
  run(): unknown;
}

/** The field's words: lower case, split at white space, empty pieces dropped. */
export function paletteTerms(text: string): string[] {
  return text.toLowerCase().split(/\s+/).filter((term) => term !== "");
}

const WORD_CHARACTER = /[\p{L}\p{N}]/u;

/** Whether `term` occurs in `text` right after a word boundary (or at its start). */
function startsWord(text: string, term: string): boolean {
  for (let at = text.indexOf(term); at >= 0; at = text.indexOf(term, at + 1)) {
    if (at === 0 || !WORD_CHARACTER.test(text[at - 1])) return true;
  }
  return false;
}

/** Whether every term occurs in the command's label, a space and its id, all in lower case. */
export function commandMatches(command: Pick<PaletteCommand, "id" | "label">, terms: readonly string[]): boolean {
  const haystack = `${command.label} ${command.id}`.toLowerCase();
  return terms.every((term) => haystack.includes(term));
}

/**
 * 0: no terms, or the label begins with the terms joined by single spaces; 1: every term begins a word of the
 * label; 2: otherwise (a term found only inside a word or in the id).
 */
export function matchClass(command: Pick<PaletteCommand, "label">, terms: readonly string[]): 0 | 1 | 2 {
  const label = command.label.toLowerCase();
  if (terms.length === 0 || label.startsWith(terms.join(" "))) return 0;
  return terms.every((term) => startsWord(label, term)) ? 1 : 2;
}

/**
 * The order of a match: its class, except that a command that changes files at once, found by one typed
 * word, comes after every command of class 1 that does not: one word typed and Enter never copies, moves or
 * deletes the selection while another command fits that word as well ("duplicate" opens "Find duplicate
 * files" before it runs "Duplicate selected files").
 */
function matchRank(command: Pick<PaletteCommand, "label" | "changesFiles">, terms: readonly string[]): number {
  const rank = matchClass(command, terms);
  return command.changesFiles === true && terms.length === 1 && rank < 2 ? 1.5 : rank;
}

/** The matching commands: enabled before disabled, then by match rank, then in the list's order. */
export function rankCommands<T extends PaletteCommand>(commands: readonly T[], text: string): T[] {
  const terms = paletteTerms(text);
  return commands
    .map((command, index) => ({ command, index }))
    .filter(({ command }) => commandMatches(command, terms))
    .map((held) => ({ ...held, rank: matchRank(held.command, terms) }))
    .sort((a, b) => Number(b.command.enabled) - Number(a.command.enabled) || a.rank - b.rank || a.index - b.index)
    .map(({ command }) => command);
}

/** "<n> match" or "<n> matches". */
export function matchCount(count: number, noun = "match"): string {
  return `${count} ${count === 1 ? noun : `${noun}es`}`;
}

export interface HighlightRun {
  text: string;
  marked: boolean;
}

/** Half-open character ranges [start, end). */
export type MatchRanges = readonly (readonly [number, number])[];

function runsOf(text: string, marked: readonly boolean[]): HighlightRun[] {
  const runs: HighlightRun[] = [];
  for (let index = 0; index < text.length; index++) {
    const last = runs[runs.length - 1];
    if (last && last.marked === marked[index]) last.text += text[index];
    else runs.push({ text: text[index], marked: marked[index] });
  }
  return runs;
}

/** The text in runs, marked where a character lies inside any of the ranges. */
export function highlightRanges(text: string, ranges: MatchRanges): HighlightRun[] {
  const marked = Array.from(text, () => false);
  for (const [start, end] of ranges) {
    for (let index = Math.max(0, start); index < Math.min(end, text.length); index++) marked[index] = true;
  }
  return runsOf(text, marked);
}

/** The text in runs, marked at each occurrence of each term in its lower-case form, searched from the left. */
export function highlightTerms(text: string, terms: readonly string[]): HighlightRun[] {
  const lower = text.toLowerCase();
  const marked = Array.from(text, () => false);
  for (const term of terms) {
    for (let at = lower.indexOf(term); at >= 0 && term !== ""; at = lower.indexOf(term, at + term.length)) {
      for (let index = at; index < at + term.length && index < text.length; index++) marked[index] = true;
    }
  }
  return runsOf(text, marked);
}
