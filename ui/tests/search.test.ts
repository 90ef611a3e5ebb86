import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { IpcError } from "../src/bridge/ipc";
import type { Failure } from "../src/bridge/types";
import { nameFilter } from "../src/listing/filter";
import { localFilter, nameMarks, nameMatcher } from "../src/search/matching";
import { defaultQuery, filterChips, parseExtensions, type Query } from "../src/search/query";
import { searchWhere } from "../src/search/commands";
import { resultRows } from "../src/search/layout";
import { RESULTS_BATCH_MS, SEARCH_DELAY_MS, SearchStore, emptyProgress, type Progress, type SearchHit } from "../src/search/store";
import { emptyState, resultsHeader, resultsNotice, statusLine, timeLeftText } from "../src/search/texts";
import { entry } from "./records";

const query = (change: Partial<Query> = {}): Query => ({ ...defaultQuery(false), ...change });

describe("name matching", () => {
  it.each([
    { text: "resume q3", mode: "contains", name: "Q3-Résumé.pdf", matches: true },
    { text: "resume q4", mode: "contains", name: "Q3-Résumé.pdf", matches: false },
    { text: "Résumé", mode: "contains", name: "resume.txt", matches: true, case_sensitive: false },
    { text: "Résumé", mode: "contains", name: "resume.txt", matches: false, case_sensitive: true },
    { text: "prod-db", mode: "contains", name: "prod-db.conf", matches: true },
    { text: "IMG_????.png", mode: "glob", name: "IMG_0042.png", matches: true },
    { text: "IMG_????.png", mode: "glob", name: "IMG_42.png", matches: false },
    { text: "IMG_????.png", mode: "glob", name: "img_0042.PNG", matches: true },
    { text: "IMG_????.png", mode: "glob", name: "IMG_0042.png.bak", matches: false },
    { text: "*.md", mode: "glob", name: "notes (1).md", matches: true },
    { text: "^a.+z$", mode: "regex", name: "abcz", matches: true },
    { text: "[unbalanced", mode: "regex", name: "[unbalanced", matches: false },
  ] as const)("“$text” ($mode) against $name: $matches", ({ text, mode, name, matches, ...rest }) => {
    const caseSensitive = "case_sensitive" in rest ? (rest.case_sensitive ?? false) : false;
    expect(nameMatcher({ text, mode, case_sensitive: caseSensitive })(name)).toBe(matches);
  });

  it("highlights the words, the glob's literal pieces and nothing for a tag", () => {
    const marked = (text: string, mode: Query["mode"], name: string) =>
      nameMarks({ text, mode, case_sensitive: false }, name).map(({ start, end }) => name.slice(start, end));
    expect(marked("resume q3", "contains", "Q3-Résumé.pdf")).toEqual(["Q3", "Résumé"]);
    expect(marked("IMG_*.png", "glob", "IMG_0042.png")).toEqual(["IMG_", ".png"]);
    expect(marked("tag:work", "contains", "work.txt")).toEqual([]);
  });

  it("lets a view filter hold a hyphen", () => {
    expect(nameFilter("prod-db")?.matches("prod-db.conf")).toBe(true);
  });
});

describe("the local filter", () => {
  const files = [
    { ...entry("Q3-Résumé.pdf"), size: 20_000, modified: 1_000 },
    { ...entry("report.pdf"), tags: ["Work", "2024"] },
    { ...entry("notes.md"), tags: ["homework"] },
    { ...entry("IMG_0001.png"), modified: 5_000 },
    { ...entry("IMG_12.png") },
    { ...entry("photos", undefined, { is_dir: true }) },
    { ...entry(".hidden.pdf") },
  ];
  const names = (change: Partial<Query>, showHidden = false) => localFilter(files, query(change), showHidden).map((file) => file.name);

  it.each([
    { what: "accents and case folded", change: { text: "resume" }, found: ["Q3-Résumé.pdf"] },
    { what: "a tag containing the text", change: { text: "tag:work" }, found: ["report.pdf", "notes.md"] },
    { what: "a tag in any case, trimmed", change: { text: "TAG:  WORK " }, found: ["report.pdf", "notes.md"] },
    { what: "a bad regular expression", change: { text: "(a", mode: "regex" as const }, found: [] },
    { what: "a glob of four characters", change: { text: "IMG_????.png", mode: "glob" as const }, found: ["IMG_0001.png"] },
    { what: "folders only", change: { kind: "folders" as const }, found: ["photos"] },
    { what: "an extension", change: { extensions: ["pdf"] }, found: ["Q3-Résumé.pdf", "report.pdf"] },
    { what: "hidden entries when asked", change: { extensions: ["pdf"], hidden: true }, found: ["Q3-Résumé.pdf", "report.pdf", ".hidden.pdf"] },
    { what: "a size bound", change: { min_size: 10_000 }, found: ["Q3-Résumé.pdf"] },
    { what: "a date range needing a known time", change: { after: 2_000 }, found: ["IMG_0001.png"] },
  ])("keeps $what", ({ change, found }) => {
    expect(names(change)).toEqual(found);
  });
});

describe("the filters", () => {
  it("reads extensions as typed", () => {
    expect(parseExtensions(" .PDF, jpg  md,pdf ..Tar")).toEqual(["pdf", "jpg", "md", "tar"]);
  });

  it.each([
    { change: { min_size: null, max_size: 16_383 }, label: "Size: Tiny" },
    { change: { kind: "files" as const }, label: "Files only" },
    { change: { extensions: ["pdf", "md"] }, label: ".pdf .md" },
    { change: { mode: "glob" as const }, label: "Wildcards" },
    { change: { case_sensitive: true }, label: "Match case & accents" },
    { change: { ignore: [] }, label: "Skipping nothing" },
    { change: { engine: "index" as const }, label: "Snapshot index" },
  ])("shows the chip $label", ({ change, label }) => {
    expect(filterChips(query(change), "names", true).map((chip) => chip.label)).toEqual([label]);
  });
});

const hit = (parent: string, name: string, score = 0, extra: Partial<SearchHit> = {}): SearchHit => ({
  file: entry(name, parent),
  parent,
  reference: `@search/op/${parent}/${name}`,
  lines: [],
  more: 0,
  score,
  ...extra,
});

describe("the result layouts", () => {
  const ROOT = "local:///r";
  it("folds a chain of single folders into one row with its count", () => {
    const rows = resultRows([hit(`${ROOT}/a/b/c`, "x.txt"), hit(`${ROOT}/a/b/c`, "y.txt"), hit(ROOT, "top.txt")], "tree", "names", ROOT, new Set());
    expect(rows.map((row) => [row.kind, row.kind === "folder" ? row.label : row.kind === "hit" ? row.hit.file.name : "", row.depth, row.kind === "folder" ? row.count : null])).toEqual([
      ["folder", "a / b / c", 0, 2],
      ["hit", "x.txt", 1, null],
      ["hit", "y.txt", 1, null],
      ["hit", "top.txt", 0, null],
    ]);
  });

  it("keeps a folder hit as its own row and hangs outside folders under the root", () => {
    const folder = hit(`${ROOT}/a`, "b", 0, { file: entry("b", `${ROOT}/a`, { is_dir: true }) });
    const rows = resultRows([folder, hit(`${ROOT}/a/b`, "z.txt"), hit("local:///elsewhere", "w.txt")], "tree", "names", ROOT, new Set());
    expect(rows.map((row) => (row.kind === "folder" ? `${row.label}${row.hit ? "*" : ""}:${row.count}` : row.kind))).toEqual([
      "a:2", "b*:1", "hit", "local:///elsewhere:1", "hit",
    ]);
  });

  it("groups names by folder and contents with their lines, and closes what is collapsed", () => {
    const content = hit(ROOT, "a.txt", 0, { lines: [{ line: 3, text: "x" }], more: 2 });
    expect(resultRows([content], "grouped", "contents", ROOT, new Set()).map((row) => row.kind)).toEqual(["hit", "line", "more"]);
    expect(resultRows([content], "grouped", "contents", ROOT, new Set([content.reference])).map((row) => row.kind)).toEqual(["hit"]);
    const grouped = resultRows([hit(ROOT, "a"), hit(`${ROOT}/s`, "b"), hit(ROOT, "c")], "grouped", "names", ROOT, new Set([`folder:${ROOT}/s`]));
    expect(grouped.map((row) => (row.kind === "folder" ? `${row.label}:${row.count}` : row.kind))).toEqual(["This folder:2", "hit", "hit", "s:1"]);
  });
});

describe("the search texts", () => {
  it("names a shown collection, not the tab's folder, as where the results come from", () => {
    const store = new SearchStore({ searchStream: () => Promise.resolve(null), stopSearch: () => Promise.resolve(null), cancelOperation: () => Promise.resolve(null) } as never);
    store.showHits("left", "t1", "Docs", [], defaultQuery(true));
    const shown = store.get("t1")!;
    const tab = { current_path: "local:///home/u/Docs", title: "Docs" };
    expect(searchWhere(shown, tab, "local:///home/u")).toBe("collection “Docs”");
    expect(emptyState(shown, shown.options, searchWhere(shown, tab, null), false)).toEqual({ title: "No items in collection “Docs”", lines: [], buttons: [] });
  });

  it.each([
    { elapsed: 1_000, searched: 50, left: null },
    { elapsed: 4_000, searched: 980, left: "a few seconds left" },
    { elapsed: 4_000, searched: 250, left: "about 15 s left" },
    { elapsed: 4_000, searched: 200, left: "about 20 s left" },
    { elapsed: 10_000, searched: 100, left: "about 2 min left" },
  ])("after $elapsed ms with $searched of 1000 files: $left", ({ elapsed, searched, left }) => {
    expect(timeLeftText({ at: 0, searched: 0 }, { searched, to_search: 1000 }, elapsed)).toBe(left);
  });

  const finished = (status: Progress["status"], hits: number) => ({
    busy: false,
    status: { ...emptyProgress("op", "tab-1"), status },
    hits: Array.from({ length: hits }, (_, index) => hit("local:///r", `f${index}`)),
    target: "names" as const,
    contentStart: null,
  });

  it("speaks of the result limit in the header and after the last row", () => {
    const search = finished("result_limit", 5000);
    expect(resultsHeader(search)).toBe("5,000 results in 1 folder · first results only");
    expect(resultsNotice(search)).toBe("Only the first 5,000 results are listed. Add words, a file type or a date in Filters to find the rest.");
  });

  it("shows failures with their first warning except for a server root", () => {
    const search = { ...finished("error", 0), status: { ...emptyProgress("op", "t"), status: "error" as const, warnings: ["No such folder"] } };
    expect(statusLine(search, false, 0)).toEqual({ text: "Search failed: No such folder", tone: "error" });
    expect(statusLine(search, true, 0).text).toBe("Search failed");
  });

  it("offers the next steps when nothing matched", () => {
    const state = emptyState({ ...finished("complete", 0), query: "zz" }, query(), "Home", false);
    expect(state).toEqual({
      title: "No results for “zz”",
      lines: ["No names match in Home."],
      buttons: ["Include subfolders", "Also search hidden files and folders", "Search inside files"],
    });
  });
});

describe("the search store", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const store = (answer: (opId: string) => Promise<unknown> = () => new Promise(() => undefined)) => {
    const calls: { op: string; query: Query }[] = [];
    const cancelled: string[] = [];
    const searches = new SearchStore({
      searchStream: (_pane, _tab, sent, opId) => {
        calls.push({ op: opId, query: sent });
        return answer(opId);
      },
      stopSearch: () => Promise.resolve(),
      cancelOperation: (opId) => {
        cancelled.push(opId);
        return Promise.resolve();
      },
      listening: () => Promise.resolve(),
    });
    return { searches, calls, cancelled };
  };
  const request = (text: string) => ({ query: text, target: "contents" as const, options: { ...query({ recursive: true }), content: text }, busy: true });

  it("starts one run 220 ms after the last of five keys", async () => {
    const { searches, calls } = store();
    for (const text of ["h", "he", "hel", "hell", "hello"]) {
      searches.startSearch("left", "tab-1", request(text), true);
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS - 100 - 1);
    expect(calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.map((call) => call.query.content)).toEqual(["hello"]);
  });

  it("cancels the older run and drops its late events; ranks the hits when the run ends", async () => {
    const { searches, calls, cancelled } = store();
    searches.startSearch("left", "tab-1", request("one"), true);
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    const first = calls[0].op;
    searches.startSearch("left", "tab-1", request("two"), true);
    expect(cancelled).toEqual([first]);
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    const second = calls[1].op;
    const event = (op: string, hits: SearchHit[], status: Progress["status"] = "running"): Progress => ({ ...emptyProgress(op, "tab-1"), hits, status });
    searches.receive(event(first, [hit("local:///r", "late")]));
    searches.receive(event(second, [hit("local:///r", "low", 1), hit("local:///r", "high", 9)]));
    expect(searches.get("tab-1")?.hits?.map((each) => each.file.name)).toEqual(["low", "high"]);
    searches.receive(event(second, [], "complete"));
    expect(searches.get("tab-1")).toMatchObject({ busy: false, ranked: true });
    expect(searches.get("tab-1")?.hits?.map((each) => each.file.name)).toEqual(["high", "low"]);
  });

  it("shows running events at most every tenth of a second, and an ending one at once after those before it", async () => {
    const { searches, calls } = store();
    searches.startSearch("left", "tab-1", request("x"), true);
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    const op = calls[0].op;
    const event = (hits: SearchHit[], status: Progress["status"] = "running", searched = 0): Progress => ({
      ...emptyProgress(op, "tab-1"), hits, status, searched, to_search: 10,
    });
    const names = () => searches.get("tab-1")?.hits?.map((each) => each.file.name);
    searches.arrive({ ...event([], "running", 0), to_search: 0 });
    expect(searches.get("tab-1")).toMatchObject({ busy: true, contentStart: null });
    searches.arrive(event([hit("local:///r", "a", 1)], "running", 1));
    searches.arrive({ ...event([hit("local:///r", "late")]), op_id: "search-old" });
    searches.arrive(event([hit("local:///r", "b", 2), hit("local:///r", "c", 3)], "running", 4));
    expect(names()).toEqual([]);
    await vi.advanceTimersByTimeAsync(RESULTS_BATCH_MS);
    expect(names()).toEqual(["a", "b", "c"]);
    expect(searches.get("tab-1")).toMatchObject({ busy: true, contentStart: { searched: 1 }, status: { searched: 4 } });

    searches.arrive(event([hit("local:///r", "d", 4)], "running", 6));
    searches.arrive(event([], "complete", 10));
    expect(searches.get("tab-1")).toMatchObject({ busy: false, ranked: true, status: { status: "complete", searched: 10 } });
    expect(names()).toEqual(["d", "c", "b", "a"]);
    await vi.advanceTimersByTimeAsync(RESULTS_BATCH_MS);
    expect(names()).toEqual(["d", "c", "b", "a"]);
  });

  it("keeps the arrival order once the user held the results", async () => {
    const { searches, calls } = store();
    searches.startSearch("left", "tab-1", request("x"), true);
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    const op = calls[0].op;
    searches.receive({ ...emptyProgress(op, "tab-1"), hits: [hit("local:///r", "low", 1), hit("local:///r", "high", 9)] });
    searches.hold("tab-1");
    searches.receive({ ...emptyProgress(op, "tab-1"), status: "complete" });
    expect(searches.get("tab-1")?.hits?.map((each) => each.file.name)).toEqual(["low", "high"]);
  });

  it("ends a failed call as an error with the failure", async () => {
    const failure: Failure = { kind: "missing_folder", service: "ssh", message: "No such file" };
    const { searches } = store(() => Promise.reject(new IpcError(failure)));
    searches.startSearch("left", "tab-1", request("x"), true);
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    expect(searches.get("tab-1")).toMatchObject({ busy: false, failure, status: { status: "error", warnings: ["No such file"] } });
  });

  it("ends a search cancelled before its call as cancelled", () => {
    const { searches, calls } = store();
    searches.startSearch("left", "tab-1", request("x"), true);
    searches.cancelSearch("tab-1");
    vi.advanceTimersByTime(SEARCH_DELAY_MS * 2);
    expect(calls).toHaveLength(0);
    expect(searches.get("tab-1")).toMatchObject({ busy: false, status: { status: "cancelled" } });
  });
});
