import { describe, expect, it } from "vitest";
import {
  computeNames,
  defaultRule,
  numberingOrder,
  rulePattern,
  ruleSummary,
  type RenameEntry,
  type Rule,
} from "../src/rename/rules";

const file = (name: string, extra: Partial<RenameEntry> = {}): RenameEntry => ({ name, is_dir: false, modified: null, size: 0, ...extra });
const folder = (name: string): RenameEntry => ({ name, is_dir: true, modified: null, size: 0 });
const rule = <K extends Rule["kind"]>(kind: K, fields: Partial<Extract<Rule, { kind: K }>> = {}): Rule =>
  ({ ...defaultRule(kind), ...fields }) as Rule;
const many = (count: number) => Array.from({ length: count }, (_, index) => file(`f${index}.jpg`));

describe("batch rename rules", () => {
  const cases: { what: string; entries: RenameEntry[]; rules: Rule[]; expected: string[] | ((names: string[]) => void) }[] = [
    {
      what: "numbers at the end over 120 entries run 001 to 120 after a space",
      entries: many(120),
      rules: [rule("number")],
      expected: (names) => {
        expect(names[0]).toBe("f0 001.jpg");
        expect(names[119]).toBe("f119 120.jpg");
      },
    },
    { what: "numbers over 9 entries have one digit", entries: many(9), rules: [rule("number")], expected: (names) => expect(names[8]).toBe("f8 9.jpg") },
    {
      what: "start 10 and step -5 give 10, 05, 00",
      entries: many(3),
      rules: [rule("number", { start: 10, increment: -5, at: "name" })],
      expected: ["10.jpg", "05.jpg", "00.jpg"],
    },
    { what: "negative numbers keep their sign in front of the padding", entries: many(2), rules: [rule("number", { start: 0, increment: -10, at: "name" })], expected: ["00.jpg", "-10.jpg"] },
    { what: "Title case", entries: [file("my (first) file_name.txt")], rules: [rule("case", { to: "title" })], expected: ["My (First) File_Name.txt"] },
    { what: "Sentence case finds the first letter wherever it stands", entries: [file("01 HELLO World.txt")], rules: [rule("case", { to: "sentence" })], expected: ["01 Hello world.txt"] },
    { what: "clean with tidy", entries: [file("a  b__c--d")], rules: [rule("clean")], expected: ["a b_c-d"] },
    { what: "clean removes accents and turns spaces into underscores", entries: [file("café crème.txt")], rules: [rule("clean", { accents: true, spaces: "underscore" })], expected: ["cafe_creme.txt"] },
    { what: "a literal $ in the replacement without regex", entries: [file("price.txt")], rules: [rule("replace", { find: "price", replace: "$& $1 $$" })], expected: ["$& $1 $$.txt"] },
    { what: "group references with regex", entries: [file("IMG_1234.jpg")], rules: [rule("replace", { find: "IMG_(\\d+)", replace: "photo-$1", regex: true })], expected: ["photo-1234.jpg"] },
    { what: "find text is escaped and matched without case by default", entries: [file("a.b.A.B.txt")], rules: [rule("replace", { find: "a.", replace: "x" })], expected: ["xb.xB.txt"] },
    { what: "first match only with match case", entries: [file("aAaA")], rules: [rule("replace", { find: "a", replace: "-", matchCase: true, all: false })], expected: ["-AaA"] },
    {
      what: "Include extension that removes the dot leaves no extension for later rules",
      entries: [file("report.txt")],
      rules: [rule("replace", { find: ".", replace: "_", extension: true }), rule("extension", { to: "upper" })],
      expected: ["report_txt"],
    },
    {
      what: "dotfiles and folders with a dot have no extension",
      entries: [file(".htaccess"), folder("photos.2024")],
      rules: [rule("extension", { to: "set", value: "bak" }), rule("replace", { find: "2024", replace: "2025" })],
      expected: [".htaccess.bak", "photos.2025"],
    },
    { what: "extension set trims dots; remove empties it", entries: [file("a.JPG"), file("b.tar")], rules: [rule("extension", { to: "set", value: " ..png " })], expected: ["a.png", "b.png"] },
    { what: "insert at a position counts code points", entries: [file("😀b.txt")], rules: [rule("insert", { text: "X", at: "index", index: 2 })], expected: ["😀Xb.txt"] },
    { what: "insert beyond the end appends", entries: [file("ab")], rules: [rule("insert", { text: "!", at: "index", index: 99 })], expected: ["ab!"] },
    { what: "remove from a position stops at the end", entries: [file("abcdef.txt")], rules: [rule("remove", { from: "index", index: 5, count: 9 })], expected: ["abcd.txt"] },
    { what: "remove at the end", entries: [file("abcdef.txt")], rules: [rule("remove", { from: "end", count: 2 })], expected: ["abcd.txt"] },
    { what: "a blank base takes the number without a separator", entries: [file(".txt"), file("x.txt")], rules: [rule("remove", { count: 9 }), rule("number", { at: "start" })], expected: ["1", "2.txt"] },
    {
      what: "date in local time; an entry without a time keeps its base",
      entries: [file("a.jpg", { modified: Date.UTC(2024, 2, 5, 7, 8, 9) }), file("b.jpg")],
      rules: [rule("date", { format: "YYYY-MM-DD_hhmmss", separator: "_" })],
      expected: ["2024-03-05_070809_a.jpg", "b.jpg"],
    },
    { what: "rules that are off change nothing", entries: [file("a.txt")], rules: [{ ...rule("case", { to: "upper" }), enabled: false }], expected: ["a.txt"] },
    { what: "a pattern that does not compile changes nothing", entries: [file("a(b")], rules: [rule("replace", { find: "(", regex: true, replace: "x" })], expected: ["a(b"] },
  ];
  it.each(cases)("$what", ({ entries, rules, expected }) => {
    const names = computeNames(entries, rules, "en-US");
    if (typeof expected === "function") expected(names);
    else expect(names).toEqual(expected);
  });

  it("reports a pattern error without its prefix, and nothing without find text", () => {
    const error = rulePattern(rule("replace", { find: "(", regex: true }) as never);
    expect(typeof error).toBe("string");
    expect(error).not.toMatch(/^Invalid regular expression/);
    expect(error).not.toBe("");
    expect(rulePattern(rule("replace") as never)).toBeNull();
  });

  it("numbers entries in the chosen order, ties by name and then stable", () => {
    const entries = [file("b10", { size: 1 }), file("B2", { size: 1 }), file("a", { size: 5, modified: 3 }), file("c", { size: 0 })];
    expect(numberingOrder(entries, "name", false, "en-US").map((each) => each.name)).toEqual(["a", "B2", "b10", "c"]);
    expect(numberingOrder(entries, "size", false, "en-US").map((each) => each.name)).toEqual(["c", "B2", "b10", "a"]);
    expect(numberingOrder(entries, "modified", true, "en-US").map((each) => each.name)).toEqual(["a", "c", "b10", "B2"]);
    expect(numberingOrder(entries, "listed", true, "en-US").map((each) => each.name)).toEqual(["c", "a", "B2", "b10"]);
  });

  it("summarises switched-off rules", () => {
    expect(
      [
        rule("replace", { find: "a", replace: "b" }),
        rule("replace"),
        rule("insert", { text: "x", at: "index", index: 3 }),
        rule("remove", { count: 1, from: "end" }),
        rule("remove", { count: 2, from: "index", index: 4 }),
        rule("number", { start: 5, increment: 2, at: "name" }),
        rule("date"),
        rule("clean", { spaces: "underscore", accents: true }),
        rule("clean", { tidy: false }),
        rule("extension", { to: "set", value: "" }),
      ].map(ruleSummary),
    ).toEqual([
      "“a” → “b”",
      "Nothing to find yet",
      "“x” at position 3",
      "1 character at the end",
      "2 characters from position 4",
      "5, 7, … as the name",
      "YYYY-MM-DD at the start",
      "spaces → _ · tidy spaces · remove accents",
      "No changes",
      ".…",
    ]);
  });
});
