// The rules of the text view and its editor: which lines show, find counts, code tokens, line breaks,
// and the page-wide store of unsaved edits.

export const SHOWN_LINES = 10_000;

/** Two texts are the same file content when they agree after every CR LF became LF. */
export function sameText(a: string, b: string): boolean {
  return a.replace(/\r\n/g, "\n") === b.replace(/\r\n/g, "\n");
}

/**
 * Whether the text's line breaks would survive an edit: the text area hands back LF only and a save writes
 * every break as CR LF when the file had one, so a lone CR, or CR LF mixed with bare LF, would rewrite lines
 * the user never touched.
 */
export function mixedLineBreaks(text: string): boolean {
  if (/\r(?!\n)/.test(text)) return true;
  return text.includes("\r\n") && /(^|[^\r])\n/.test(text);
}

/** Whether the editor may open for a previewed text. */
export function editable(content: { truncated: boolean; revision: string | null; text: string }): boolean {
  return content.revision !== null && !content.truncated && !mixedLineBreaks(content.text);
}

/** Why the editor cannot open for a previewed text, as the view says it; null when it can. */
export function notEditableReason(content: { truncated: boolean; revision: string | null; text: string; reason?: string | null }): string | null {
  if (editable(content)) return null;
  if (content.revision === null) return content.reason ?? "This file cannot be edited here.";
  if (content.truncated) return "Only the first 256 KiB of this file are shown, so it cannot be edited here.";
  return "This file mixes its line breaks, so it cannot be edited here.";
}

export function shownLines(text: string): string[] {
  return text.split("\n").slice(0, SHOWN_LINES).map((line) => line.replace(/\r$/, ""));
}

/** Case-insensitive occurrences of `needle` in `text`. */
export function countMatches(text: string, needle: string): number {
  if (needle === "") return 0;
  const haystack = text.toLowerCase();
  const wanted = needle.toLowerCase();
  let count = 0;
  for (let at = haystack.indexOf(wanted); at >= 0; at = haystack.indexOf(wanted, at + wanted.length)) count++;
  return count;
}

export type TokenKind = "plain" | "string" | "comment" | "number" | "keyword" | "match";

export interface Token {
  text: string;
  kind: TokenKind;
}

const KEYWORDS =
  "const|let|var|fn|pub|async|await|return|if|else|class|def|import|from|export|function|true|false|null|None|use|struct|impl|match";
const CODE_TOKEN = new RegExp(`//.*$|#.*$|"(?:[^"\\\\]|\\\\.)*"|'(?:[^'\\\\]|\\\\.)*'|\\b(?:${KEYWORDS})\\b|\\b\\d+(?:\\.\\d+)?\\b`, "g");

function tokenKind(token: string): TokenKind {
  if (token.startsWith('"') || token.startsWith("'")) return "string";
  if (token.startsWith("//") || token.startsWith("#")) return "comment";
  if (/^\d/.test(token)) return "number";
  return "keyword";
}

function split(line: string, pattern: RegExp, kindOf: (token: string) => TokenKind): Token[] {
  const tokens: Token[] = [];
  let last = 0;
  for (const match of line.matchAll(pattern)) {
    const at = match.index ?? 0;
    if (match[0] === "") continue;
    if (at > last) tokens.push({ text: line.slice(last, at), kind: "plain" });
    tokens.push({ text: match[0], kind: kindOf(match[0]) });
    last = at + match[0].length;
  }
  if (last < line.length) tokens.push({ text: line.slice(last), kind: "plain" });
  return tokens;
}

/** One shown line as tokens: find matches while finding, else code colours for code kinds. */
export function lineTokens(line: string, code: boolean, find: string): Token[] {
  if (find !== "") {
    const escaped = find.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
    return split(line, new RegExp(escaped, "gi"), () => "match");
  }
  return code ? split(line, CODE_TOKEN, tokenKind) : [{ text: line, kind: "plain" }];
}

export interface StoredEdit {
  revision: string;
  /** The unsaved text; null while the editor holds no change. */
  text: string | null;
}

/** The page's unsaved edits by item path; nothing reaches the disk before a save. */
export const editStore = {
  entries: new Map<string, StoredEdit>(),
  get(path: string): StoredEdit | undefined {
    return this.entries.get(path);
  },
  set(path: string, edit: StoredEdit): void {
    this.entries.set(path, edit);
  },
  drop(path: string): void {
    this.entries.delete(path);
  },
  hasUnsaved(path: string): boolean {
    return (this.entries.get(path)?.text ?? null) !== null;
  },
};
