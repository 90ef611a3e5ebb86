import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { IpcError } from "../src/bridge/ipc";
import type { Failure } from "../src/bridge/types";
import { nameFilter } from "../src/listing/filter";
import { localFilter, nameMarks, nameMatcher } from "../src/search/matching";
import { defaultQuery, filterChips, parseExtensions, type Query } from "../src/search/query";
import { searchWhere } from "../src/search/commands";
import { resultRowList, resultRows, rowOffsets, type ResultLayout, type ResultRow } from "../src/search/layout";
import { HitList, RESULTS_BATCH_MS, SEARCH_DELAY_MS, SearchStore, emptyProgress, type Progress, type SearchHit } from "../src/search/store";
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

  // The rows read one at a time, from a list grown batch by batch, against every row made at once.
  const shape = (row: ResultRow) =>
    row.kind === "folder" ? `${row.key}|${row.label}|${row.count}|${row.depth}|${row.open}` : `${row.kind}|${row.key}|${row.depth}`;
  const spread = [
    hit(ROOT, "a"), hit(`${ROOT}/s`, "b"), hit("local:///elsewhere", "c"), hit(ROOT, "d"), hit(`${ROOT}/s/t`, "e"),
    hit(`${ROOT}/s`, "f"), hit(ROOT, "g"), hit("ssh://host/x", "h"), hit(`${ROOT}/s/t`, "i"),
  ];
  it.each([
    { layout: "flat" as ResultLayout, collapsed: [] as string[] },
    { layout: "grouped" as ResultLayout, collapsed: [] },
    { layout: "grouped" as ResultLayout, collapsed: [`folder:${ROOT}/s`, `folder:${ROOT}`] },
    { layout: "grouped" as ResultLayout, collapsed: [`folder:${ROOT}/s/t`, "folder:ssh://host/x"] },
  ])("reads the same $layout rows and places from a list that grew in batches (closed: $collapsed)", ({ layout, collapsed }) => {
    const closed = new Set(collapsed);
    let list = HitList.of([]);
    const earlier: { list: HitList; rows: string[] }[] = [];
    for (const size of [1, 3, 4, 9]) {
      list = list.append(spread.slice(list.length, size));
      const whole = resultRows(list.toArray(), layout, "names", ROOT, closed);
      const offsets = rowOffsets(whole, layout, "names");
      const rows = resultRowList(list, layout, "names", ROOT, closed);
      expect(Array.from({ length: rows.count }, (_, index) => shape(rows.row(index)))).toEqual(whole.map(shape));
      expect(Array.from({ length: rows.count + 1 }, (_, index) => rows.top(index))).toEqual(offsets);
      for (let index = 0; index < whole.length; index += 1) {
        expect(rows.indexAt(offsets[index])).toBe(index);
        expect(rows.indexAt(offsets[index + 1] - 1)).toBe(index);
      }
      earlier.push({ list, rows: whole.map(shape) });
    }
    // A list taken before later batches still reads as it did, though its hits share their array.
    for (const { list: before, rows } of earlier) {
      const again = resultRowList(before, layout, "names", ROOT, closed);
      expect(Array.from({ length: again.count }, (_, index) => shape(again.row(index)))).toEqual(rows);
    }
  });

  it("keeps a list's own hits and counts when an earlier list of the same array takes other hits", () => {
    const first = HitList.of([hit(ROOT, "a", 0, { lines: [{ line: 1, text: "x" }], more: 2 })]);
    const second = first.append([hit(`${ROOT}/s`, "b"), hit("ssh://host/x", "c")]);
    const other = first.append([hit(ROOT, "z")]);
    expect(second.toArray().map((each) => each.file.name)).toEqual(["a", "b", "c"]);
    expect({ folders: second.folders, places: second.placeCount, lines: second.lines }).toEqual({ folders: 3, places: 2, lines: 3 });
    expect(other.toArray().map((each) => each.file.name)).toEqual(["a", "z"]);
    expect({ folders: other.folders, places: other.placeCount }).toEqual({ folders: 1, places: 1 });
    expect(first.toArray().map((each) => each.file.name)).toEqual(["a"]);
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
    hits: HitList.of(Array.from({ length: hits }, (_, index) => hit("local:///r", `f${index}`))),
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
    expect(searches.get("tab-1")?.hits?.toArray().map((each) => each.file.name)).toEqual(["low", "high"]);
    searches.receive(event(second, [], "complete"));
    expect(searches.get("tab-1")).toMatchObject({ busy: false, ranked: true });
    expect(searches.get("tab-1")?.hits?.toArray().map((each) => each.file.name)).toEqual(["high", "low"]);
  });

  it("shows running events at most every tenth of a second, and an ending one at once after those before it", async () => {
    const { searches, calls } = store();
    searches.startSearch("left", "tab-1", request("x"), true);
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    const op = calls[0].op;
    const event = (hits: SearchHit[], status: Progress["status"] = "running", searched = 0): Progress => ({
      ...emptyProgress(op, "tab-1"), hits, status, searched, to_search: 10,
    });
    const names = () => searches.get("tab-1")?.hits?.toArray().map((each) => each.file.name);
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

  // A stream's steps: an event of the tab's run (or of an older run, or of another tab), the user holding the
  // results, then a pause before the next step.
  type Step = { hits?: [string, string, number, number?][]; status?: Progress["status"]; from?: "older run" | "other tab"; hold?: true; wait: number };
  const many = (count: number, wait: number): Step[] =>
    Array.from({ length: count }, (_, index) => ({
      hits: Array.from({ length: (index % 3) + 1 }, (_, each) => [`local:///r/p${index % 4}`, `h${index}-${each}`, (index * 7 + each) % 5] as [string, string, number]),
      wait,
    }));
  it.each([
    { name: "many small events close together, then the end", steps: [...many(40, 3), { status: "complete", wait: 0 }] as Step[] },
    { name: "bursts apart from each other", steps: [...many(8, 1), { wait: 250 }, ...many(8, 40), { wait: 500 }, ...many(5, 0), { status: "complete", wait: 0 }] as Step[] },
    {
      name: "events of an older run and of another tab among them",
      steps: [...many(5, 2), { hits: [["local:///r", "old", 9]], from: "older run", wait: 1 }, { hits: [["local:///r", "tab", 9]], from: "other tab", wait: 1 }, ...many(5, 30), { status: "complete", wait: 0 }] as Step[],
    },
    { name: "held by the user midway", steps: [...many(6, 10), { hold: true, wait: 0 }, ...many(6, 10), { status: "complete", wait: 0 }] as Step[] },
    { name: "ending at the limit with hits in the last event", steps: [...many(10, 20), { hits: [["local:///r/q", "last", 3]], status: "result_limit", wait: 0 }] as Step[] },
    {
      name: "contents with their matching lines",
      steps: [
        { hits: [["local:///r", "a.txt", 1, 2], ["local:///r/s", "b.txt", 4, 1]], wait: 5 },
        { hits: [["local:///r", "c.txt", 2, 3]], wait: 5 },
        { status: "cancelled", wait: 0 },
      ] as Step[],
    },
  ])("shows the same hits, order and counts batched as event by event: $name", async ({ steps }) => {
    const one = store();
    const batched = store();
    for (const { searches } of [one, batched]) searches.startSearch("left", "tab-1", request("x"), true);
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    const event = (op: string, step: Step): Progress => ({
      ...emptyProgress(step.from === "older run" ? "search-older" : op, step.from === "other tab" ? "tab-2" : "tab-1"),
      status: step.status ?? "running",
      hits: (step.hits ?? []).map(([parent, name, score, lines]) =>
        hit(parent, name, score, lines ? { lines: Array.from({ length: lines }, (_, line) => ({ line, text: "x" })), more: 1 } : {})),
    });
    const shown = (searches: SearchStore) => {
      const held = searches.get("tab-1")!;
      return {
        names: held.hits?.toArray().map((each) => each.file.name),
        folders: held.hits?.folders,
        lines: held.hits?.lines,
        busy: held.busy,
        ranked: held.ranked,
        status: held.status?.status,
      };
    };
    let updates = 0;
    batched.searches.store.subscribe(() => (updates += 1));
    for (const step of steps) {
      if (step.hold) {
        one.searches.hold("tab-1");
        batched.searches.hold("tab-1");
      } else {
        one.searches.receive(event(one.calls[0].op, step));
        batched.searches.arrive(event(batched.calls[0].op, step));
      }
      await vi.advanceTimersByTimeAsync(step.wait);
      // Once a batch's time has passed, the batched store shows what the event by event one shows.
      if (step.wait >= RESULTS_BATCH_MS || step.status) expect(shown(batched.searches)).toEqual(shown(one.searches));
    }
    await vi.advanceTimersByTimeAsync(RESULTS_BATCH_MS);
    expect(shown(batched.searches)).toEqual(shown(one.searches));
    // A run's events make one change of the store at once after a quiet stretch, at most one more for each
    // batch's time, and one at the end.
    const elapsed = steps.reduce((sum, step) => sum + step.wait, 0);
    expect(updates).toBeLessThanOrEqual(Math.ceil(elapsed / RESULTS_BATCH_MS) + 2 + steps.filter((step) => step.hold || step.wait >= RESULTS_BATCH_MS).length);
  });

  it("keeps the arrival order once the user held the results", async () => {
    const { searches, calls } = store();
    searches.startSearch("left", "tab-1", request("x"), true);
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    const op = calls[0].op;
    searches.receive({ ...emptyProgress(op, "tab-1"), hits: [hit("local:///r", "low", 1), hit("local:///r", "high", 9)] });
    searches.hold("tab-1");
    searches.receive({ ...emptyProgress(op, "tab-1"), status: "complete" });
    expect(searches.get("tab-1")?.hits?.toArray().map((each) => each.file.name)).toEqual(["low", "high"]);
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
