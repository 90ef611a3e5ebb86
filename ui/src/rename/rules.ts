// Batch rename rules: pure functions from the included entries, in numbering order, and an ordered rule
// list to one new name per entry. Everything here runs on every change in the dialog, for up to 5,000
// entries, so nothing allocates more than the names themselves.

import { locale } from "../bridge/platform";

export type RuleKind = "replace" | "insert" | "number" | "date" | "case" | "remove" | "clean" | "extension";
export type Place = "start" | "end";

export interface ReplaceRule { id: string; kind: "replace"; enabled: boolean; find: string; replace: string; regex: boolean; matchCase: boolean; all: boolean; extension: boolean }
export interface InsertRule { id: string; kind: "insert"; enabled: boolean; text: string; at: Place | "index"; index: number }
export interface NumberRule { id: string; kind: "number"; enabled: boolean; start: number; increment: number; digits: number; at: Place | "name"; separator: string }
export interface DateRule { id: string; kind: "date"; enabled: boolean; format: string; at: Place; separator: string }
export interface CaseRule { id: string; kind: "case"; enabled: boolean; to: "title" | "lower" | "upper" | "sentence" }
export interface RemoveRule { id: string; kind: "remove"; enabled: boolean; from: Place | "index"; index: number; count: number }
export interface CleanRule { id: string; kind: "clean"; enabled: boolean; spaces: "keep" | "underscore" | "dash" | "fromUnderscore" | "fromDots"; tidy: boolean; accents: boolean }
export interface ExtensionRule { id: string; kind: "extension"; enabled: boolean; to: "lower" | "upper" | "set" | "remove"; value: string }

export type Rule = ReplaceRule | InsertRule | NumberRule | DateRule | CaseRule | RemoveRule | CleanRule | ExtensionRule;

/** What the rules read of an entry. */
export interface RenameEntry {
  name: string;
  is_dir: boolean;
  modified: number | null;
  size: number;
}

export const RULE_KINDS: { kind: RuleKind; label: string; hint: string }[] = [
  { kind: "replace", label: "Replace text", hint: "Find and replace, with regular expressions" },
  { kind: "insert", label: "Add text", hint: "Prefix, suffix or text at a position" },
  { kind: "number", label: "Number", hint: "Sequence like 01, 02, 03…" },
  { kind: "date", label: "Date", hint: "When each item was last modified" },
  { kind: "case", label: "Change case", hint: "lowercase, UPPERCASE, Title Case…" },
  { kind: "remove", label: "Remove characters", hint: "From the start, the end or a position" },
  { kind: "clean", label: "Clean up", hint: "Spaces, underscores and accents" },
  { kind: "extension", label: "Extension", hint: "Change case, replace or remove it" },
];

export function ruleLabel(kind: RuleKind): string {
  return RULE_KINDS.find((each) => each.kind === kind)!.label;
}

export const DATE_FORMATS = ["YYYY-MM-DD", "YYYYMMDD", "YYYY-MM-DD hh.mm", "YYYY-MM-DD_hhmmss", "DD-MM-YYYY", "YYYY-MM"];

export const SEPARATORS: { label: string; value: string }[] = [
  { label: "Space", value: " " },
  { label: "_", value: "_" },
  { label: "-", value: "-" },
  { label: "Space - space", value: " - " },
  { label: ".", value: "." },
  { label: "None", value: "" },
];

let ruleCounter = 0;

export function defaultRule(kind: RuleKind): Rule {
  ruleCounter += 1;
  const base = { id: `step-${ruleCounter}`, enabled: true };
  switch (kind) {
    case "replace":
      return { ...base, kind, find: "", replace: "", regex: false, matchCase: false, all: true, extension: false };
    case "insert":
      return { ...base, kind, text: "", at: "start", index: 1 };
    case "number":
      return { ...base, kind, start: 1, increment: 1, digits: 0, at: "end", separator: " " };
    case "date":
      return { ...base, kind, format: "YYYY-MM-DD", at: "start", separator: " " };
    case "case":
      return { ...base, kind, to: "title" };
    case "remove":
      return { ...base, kind, from: "start", index: 1, count: 1 };
    case "clean":
      return { ...base, kind, spaces: "keep", tidy: true, accents: false };
    case "extension":
      return { ...base, kind, to: "lower", value: "" };
  }
}

/** A number field's value, or its fallback when empty or not finite. */
export function numberOr(value: unknown, fallback: number): number {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

/** A folder keeps its whole name as base; a file is cut at its last dot unless that dot comes first. */
export function splitName(name: string, isDir: boolean): [string, string] {
  if (isDir) return [name, ""];
  const dot = name.lastIndexOf(".");
  if (dot <= 0) return [name, ""];
  return [name.slice(0, dot), name.slice(dot)];
}

const SPECIAL = /[.*+?^${}()|[\]\\]/g;

/** The compiled pattern of a replace rule, null without find text, or the compile error's text. */
export function rulePattern(rule: ReplaceRule): RegExp | null | string {
  if (rule.find === "") return null;
  const source = rule.regex ? rule.find : rule.find.replace(SPECIAL, "\\$&");
  const flags = `${rule.all ? "g" : ""}u${rule.matchCase ? "" : "i"}`;
  try {
    return new RegExp(source, flags);
  } catch (error) {
    const text = error instanceof Error ? error.message : String(error);
    return text.replace(/^Invalid regular expression: /, "");
  }
}

function place(base: string, text: string, at: Place, separator: string): string {
  if (text === "") return base;
  if (at === "start") return base === "" ? text : `${text}${separator}${base}`;
  return base === "" ? text : `${base}${separator}${text}`;
}

function clampPosition(index: number, length: number): number {
  return Math.min(Math.max(Math.trunc(numberOr(index, 1)), 1), length + 1);
}

const pad = (value: number) => String(value).padStart(2, "0");

export function formatDate(time: number, format: string): string {
  const date = new Date(time);
  const tokens: Record<string, string> = {
    YYYY: String(date.getFullYear()),
    MM: pad(date.getMonth() + 1),
    DD: pad(date.getDate()),
    hh: pad(date.getHours()),
    mm: pad(date.getMinutes()),
    ss: pad(date.getSeconds()),
  };
  return format.replace(/YYYY|MM|DD|hh|mm|ss/g, (token) => tokens[token]);
}

const TITLE_START = /[\s_\-.([{]/u;

function titleCase(text: string, inLocale: string): string {
  const chars = Array.from(text.toLocaleLowerCase(inLocale));
  return chars.map((char, index) => (index === 0 || TITLE_START.test(chars[index - 1]) ? char.toLocaleUpperCase(inLocale) : char)).join("");
}

function sentenceCase(text: string, inLocale: string): string {
  const lower = text.toLocaleLowerCase(inLocale);
  return lower.replace(/\p{L}/u, (letter) => letter.toLocaleUpperCase(inLocale));
}

function cleanBase(base: string, rule: CleanRule): string {
  let text = base;
  if (rule.accents) text = text.normalize("NFD").replace(/\p{M}/gu, "").normalize("NFC");
  if (rule.spaces === "underscore") text = text.replaceAll(" ", "_");
  else if (rule.spaces === "dash") text = text.replaceAll(" ", "-");
  else if (rule.spaces === "fromUnderscore") text = text.replaceAll("_", " ");
  else if (rule.spaces === "fromDots") text = text.replaceAll(".", " ");
  if (rule.tidy) text = text.replace(/\s+/gu, " ").replace(/_+/g, "_").replace(/-+/g, "-").trim();
  return text;
}

function numberWidth(value: number): number {
  return String(Math.abs(Math.trunc(value))).length;
}

interface Position {
  entry: RenameEntry;
  index: number;
  count: number;
}

function applyRule(rule: Rule, [base, extension]: [string, string], at: Position, inLocale: string): [string, string] {
  switch (rule.kind) {
    case "replace": {
      const pattern = rulePattern(rule);
      if (!(pattern instanceof RegExp)) return [base, extension];
      const replace = (text: string) =>
        rule.regex ? text.replace(pattern, rule.replace) : text.replace(pattern, () => rule.replace);
      if (!rule.extension) return [replace(base), extension];
      return splitName(replace(base + extension), at.entry.is_dir);
    }
    case "insert": {
      if (rule.at !== "index") return [rule.at === "start" ? rule.text + base : base + rule.text, extension];
      const chars = Array.from(base);
      const position = clampPosition(rule.index, chars.length) - 1;
      return [[...chars.slice(0, position), rule.text, ...chars.slice(position)].join(""), extension];
    }
    case "remove": {
      const chars = Array.from(base);
      const count = Math.min(Math.max(Math.trunc(numberOr(rule.count, 0)), 0), chars.length);
      if (rule.from === "start") return [chars.slice(count).join(""), extension];
      if (rule.from === "end") return [chars.slice(0, chars.length - count).join(""), extension];
      const position = clampPosition(rule.index, chars.length) - 1;
      return [[...chars.slice(0, position), ...chars.slice(position + count)].join(""), extension];
    }
    case "case": {
      if (rule.to === "lower") return [base.toLocaleLowerCase(inLocale), extension];
      if (rule.to === "upper") return [base.toLocaleUpperCase(inLocale), extension];
      if (rule.to === "title") return [titleCase(base, inLocale), extension];
      return [sentenceCase(base, inLocale), extension];
    }
    case "number": {
      const step = numberOr(rule.increment, 1);
      const first = numberOr(rule.start, 1);
      const last = first + step * Math.max(at.count - 1, 0);
      const digits = numberOr(rule.digits, 0);
      const width = digits > 0 ? Math.min(Math.max(Math.trunc(digits), 1), 12) : Math.max(numberWidth(first), numberWidth(last));
      const value = first + step * at.index;
      const text = `${value < 0 ? "-" : ""}${String(Math.abs(value)).padStart(width, "0")}`;
      if (rule.at === "name") return [text, extension];
      return [place(base, text, rule.at, rule.separator), extension];
    }
    case "date": {
      if (at.entry.modified === null) return [base, extension];
      return [place(base, formatDate(at.entry.modified, rule.format), rule.at, rule.separator), extension];
    }
    case "clean":
      return [cleanBase(base, rule), extension];
    case "extension": {
      if (at.entry.is_dir) return [base, extension];
      if (rule.to === "remove") return [base, ""];
      if (rule.to === "set") {
        const value = rule.value.trim().replace(/^\.+/, "");
        return [base, value === "" ? "" : `.${value}`];
      }
      return [base, rule.to === "lower" ? extension.toLocaleLowerCase(inLocale) : extension.toLocaleUpperCase(inLocale)];
    }
  }
}

/** One new name per included entry, in the same order. */
export function computeNames(entries: RenameEntry[], rules: Rule[], inLocale: string = locale): string[] {
  const active = rules.filter((rule) => rule.enabled);
  return entries.map((entry, index) => {
    let pair = splitName(entry.name, entry.is_dir);
    for (const rule of active) pair = applyRule(rule, pair, { entry, index, count: entries.length }, inLocale);
    return pair[0] + pair[1];
  });
}

export type NumberingOrder = "listed" | "name" | "modified" | "size";

/** The entries in numbering order: a stable sort, ties by name, reversed as a whole when descending. */
export function numberingOrder<T extends RenameEntry>(entries: T[], order: NumberingOrder, descending: boolean, inLocale: string = locale): T[] {
  const collator = new Intl.Collator(inLocale, { numeric: true, sensitivity: "base" });
  const byName = (a: T, b: T) => collator.compare(a.name, b.name);
  const sorted = [...entries];
  if (order === "name") sorted.sort(byName);
  else if (order === "modified") sorted.sort((a, b) => (a.modified ?? 0) - (b.modified ?? 0) || byName(a, b));
  else if (order === "size") sorted.sort((a, b) => a.size - b.size || byName(a, b));
  if (descending) sorted.reverse();
  return sorted;
}

const PLACES: Record<string, string> = { start: "at the start", end: "at the end", name: "as the name" };

/** The text after "Off · " on a switched-off rule. */
export function ruleSummary(rule: Rule): string {
  switch (rule.kind) {
    case "replace":
      return rule.find === "" ? "Nothing to find yet" : `“${rule.find}” → “${rule.replace}”`;
    case "insert":
      if (rule.text === "") return "Nothing to add yet";
      return `“${rule.text}” ${rule.at === "index" ? `at position ${numberOr(rule.index, 1)}` : PLACES[rule.at]}`;
    case "remove": {
      const count = numberOr(rule.count, 0);
      const what = `${count} character${count === 1 ? "" : "s"}`;
      return rule.from === "index" ? `${what} from position ${numberOr(rule.index, 1)}` : `${what} ${PLACES[rule.from]}`;
    }
    case "case":
      return { lower: "lowercase", upper: "UPPERCASE", title: "Title Case", sentence: "Sentence case" }[rule.to];
    case "number": {
      const start = numberOr(rule.start, 1);
      return `${start}, ${start + numberOr(rule.increment, 1)}, … ${PLACES[rule.at]}`;
    }
    case "date":
      return `${rule.format} ${PLACES[rule.at]}`;
    case "clean": {
      const parts = [
        { keep: "", underscore: "spaces → _", dash: "spaces → -", fromUnderscore: "_ → spaces", fromDots: ". → spaces" }[rule.spaces],
        rule.tidy ? "tidy spaces" : "",
        rule.accents ? "remove accents" : "",
      ].filter((part) => part !== "");
      return parts.length === 0 ? "No changes" : parts.join(" · ");
    }
    case "extension": {
      if (rule.to === "set") return `.${rule.value.replace(/^\.+/, "") || "…"}`;
      return { lower: "lowercase", upper: "UPPERCASE", remove: "remove" }[rule.to];
    }
  }
}
