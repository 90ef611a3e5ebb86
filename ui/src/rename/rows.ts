// The rows of the batch rename dialog: each entry's new name from the rules or typed by hand, its
// problem, and the status line made from them.

import { computeNames, type RenameEntry, type Rule } from "./rules";

export interface RenameFile extends RenameEntry {
  path: string;
  /** A search hit's reference, sent in place of the name. */
  reference?: string | null;
}

export interface Row {
  entry: RenameFile;
  name: string;
  skip: boolean;
  problem: string | null;
  changed: boolean;
  edited: boolean;
}

/** The interface's own test of a name. */
export function nameProblem(name: string): string | null {
  if (name.trim() === "") return "The name is empty";
  if (name === "." || name === "..") return "This is not a valid name";
  if (name.includes("/")) return "Names cannot contain “/”";
  return null;
}

/** One row per entry, in numbering order; only included entries are numbered. */
export function computeRows(
  ordered: RenameFile[],
  rules: Rule[],
  typed: ReadonlyMap<string, string>,
  skipped: ReadonlySet<string>,
  previewErrors: ReadonlyMap<string, string> | null,
  inLocale?: string,
): Row[] {
  const included = ordered.filter((entry) => !skipped.has(entry.path));
  const names = computeNames(included, rules, inLocale);
  const byPath = new Map(included.map((entry, index) => [entry.path, names[index]]));
  return ordered.map((entry) => {
    const skip = skipped.has(entry.path);
    const typedName = typed.get(entry.path);
    const name = skip ? entry.name : (typedName ?? byPath.get(entry.path)!);
    const problem = skip ? null : (nameProblem(name) ?? previewErrors?.get(entry.path) ?? null);
    return { entry, name, skip, problem, changed: !skip && name !== entry.name, edited: typedName !== undefined };
  });
}

export interface Counts {
  changed: number;
  problems: number;
  unchanged: number;
  skipped: number;
}

export function countRows(rows: Row[]): Counts {
  const counts = { changed: 0, problems: 0, unchanged: 0, skipped: 0 };
  for (const row of rows) {
    if (row.skip) counts.skipped++;
    else if (row.changed) counts.changed++;
    else counts.unchanged++;
    if (row.problem) counts.problems++;
  }
  return counts;
}

export interface StatusInput {
  applyError: string | null;
  rows: Row[];
  previewFailure: string | null;
  checking: boolean;
  slow: boolean;
}

/** The footer's status: the first rule that applies, and whether it reads as an error. */
export function statusLine({ applyError, rows, previewFailure, checking, slow }: StatusInput): { text: string; error: boolean } | null {
  if (applyError) return { text: applyError, error: true };
  const problems = rows.filter((row) => row.problem);
  if (problems.length === 1) return { text: `“${problems[0].entry.name}”: ${problems[0].problem}`, error: true };
  if (problems.length > 1) return { text: `Fix ${problems.length} problems to continue`, error: true };
  if (previewFailure) return { text: previewFailure, error: true };
  if (checking) return slow ? { text: "Checking names…", error: false } : null;
  if (!rows.some((row) => row.changed)) return { text: "No names change yet", error: false };
  return null;
}
