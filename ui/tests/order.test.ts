import v8 from "node:v8";
import vm from "node:vm";
import { describe, expect, it, vi } from "vitest";
import { ListingCollector, listingSource, readListingMessage } from "../src/bridge/listing";
import type { FileMeta, ListingUpdate } from "../src/bridge/types";
import { listingBytes, listingMessage } from "./listingBytes";
import { collationFor } from "../src/listing/collation";
import { plainEntry } from "../src/bridge/compactListing";
import {
  compareEntries,
  listingChanges,
  mergeSorted,
  nameOrder,
  sortEntries,
  sortRecord,
  type SortSettings,
  type ViewEntry,
} from "../src/listing/order";
import { locale } from "../src/bridge/platform";
import { OrderService, type OrderAnswer, type OrderRequest } from "../src/listing/orderService";
import { VisibleLists, type ListingOrders } from "../src/listing/visible";
import { entry, tab } from "./records";

/** A seeded choice of a number below `limit`, the same sequence for the same seed. */
function picker(seed: number): (limit: number) => number {
  let state = seed;
  return (limit) => {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    return (state >>> 8) % limit;
  };
}

// The interface's locale with the POSIX variant removed, as the page computes it under LANG=C.UTF-8.
const collation = collationFor("en-US");
const byName: SortSettings = { sortKey: "name", sortDesc: false, foldersFirst: true };
const names = (list: readonly FileMeta[]) => list.map((item) => item.name);
const folder = (name: string, extra: Partial<FileMeta> = {}) => entry(name, "local:///d", { is_dir: true, ...extra });
const file = (name: string, extra: Partial<FileMeta> = {}) => entry(name, "local:///d", extra);

function referenceSort(list: readonly ViewEntry[], settings: SortSettings): ViewEntry[] {
  const compare = compareEntries(settings, collation);
  return list
    .map((item) => sortRecord(item, settings.sortKey))
    .sort(compare)
    .map((record) => record.entry);
}

describe("the comparison", () => {
  it.each([
    ["numeric runs, case ignored", ["a10", "a2", "A1"], ["A1", "a2", "a10"]],
    ["the leading dot does not count", ["q", ".profile", "pz", "pa"], ["pa", ".profile", "pz", "q"]],
    ["File2 before file10", ["file10", "File2"], ["File2", "file10"]],
    ["punctuation before digits before letters", ["b", "1", "_x", "-y", " z"], [" z", "_x", "-y", "1", "b"]],
  ])("%s", (_label, input, expected) => {
    expect(names(sortEntries(input.map((name) => file(name)), byName, collation))).toEqual(expected);
  });

  it("compares résumé and resume equal by name and orders them by path", () => {
    const compare = compareEntries({ ...byName, foldersFirst: false }, collation);
    const accented = sortRecord(file("résumé"), "name");
    const plain = sortRecord(file("resume"), "name");
    expect(collation.compare(accented.name, plain.name)).toBe(0);
    expect(compare(plain, accented)).toBe(-1);
    expect(compare(accented, plain)).toBe(1);
    const reversed = compareEntries({ ...byName, sortDesc: true }, collation);
    expect(reversed(plain, accented)).toBe(1);
  });

  it("sorts by size with folders first in both directions", () => {
    const list = [
      file("big", { size: 900 }),
      folder("many", { child_count: 30 }),
      file("small", { size: 5 }),
      folder("unknown"),
      folder("few", { child_count: 2 }),
      file("mid", { size: 50 }),
    ];
    const up = sortEntries(list, { sortKey: "size", sortDesc: false, foldersFirst: true }, collation);
    expect(names(up)).toEqual(["unknown", "few", "many", "small", "mid", "big"]);
    const down = sortEntries(list, { sortKey: "size", sortDesc: true, foldersFirst: true }, collation);
    expect(names(down)).toEqual(["many", "few", "unknown", "big", "mid", "small"]);
  });

  it("groups entries by type label in collator order, by name within a group", () => {
    const list = ["b.png", "notes.txt", "a.png", "c.mp3", "A.PNG", "sub"].map((name) =>
      name === "sub" ? folder(name) : file(name),
    );
    const sorted = sortEntries(list, { sortKey: "type", sortDesc: false, foldersFirst: false }, collation);
    // Folder, MP3 audio, Plain text, PNG image.
    expect(names(sorted)).toEqual(["sub", "c.mp3", "notes.txt", "A.PNG", "a.png", "b.png"]);
  });
});

// Random names rich in what the key sort must get right: accents, digit runs with leading zeros, leading
// dots, "_", "-", ".", case, and letters above U+00FF.
function randomNames(count: number, seed: number): string[] {
  let state = seed >>> 0;
  const next = (limit: number) => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state % limit;
  };
  const pieces = [
    "a", "B", "c", "é", "E", "ö", "z", "Z", "ß", "ł", "Ж", "λ", "中", "_", "-", ".", " ", "0", "007", "12", "3",
    "résumé", "resume", "file", "File", "x", "😀", "ǅ", "e\u0301", "ﬁ", "Ω",
  ];
  const out = new Set<string>();
  while (out.size < count) {
    let name = next(6) === 0 ? "." : "";
    const parts = 1 + next(5);
    for (let index = 0; index < parts; index++) name += pieces[next(pieces.length)];
    if (next(3) === 0) name += String(next(5000));
    out.add(name);
  }
  return [...out];
}

function randomListing(count: number, seed: number): FileMeta[] {
  let state = seed;
  const next = (limit: number) => {
    state = (Math.imul(state, 22695477) + 1) >>> 0;
    return state % limit;
  };
  return randomNames(count, seed).map((name) => {
    const dir = next(5) === 0;
    return entry(name, "local:///d", {
      is_dir: dir,
      hidden: name.startsWith("."),
      size: next(40) * 1000,
      modified: 1_700_000_000_000 + next(30) * 86_400_000,
      child_count: dir && next(2) === 0 ? next(20) : null,
      mode: next(4) === 0 ? 0o755 : 0o644,
    });
  });
}

// Names of printable ASCII only, with case twins ("File7", "file7") whose keys are equal.
function asciiListing(count: number, seed: number): FileMeta[] {
  const next = picker(seed);
  const pieces = ["a", "B", "file", "File", "_", "-", ".", " ", "0", "007", "12", "x", "Z"];
  const names = new Set<string>();
  while (names.size < count) {
    let name = next(8) === 0 ? "." : "";
    for (let part = 1 + next(4); part > 0; part--) name += pieces[next(pieces.length)];
    names.add(name + next(400));
  }
  return [...names].map((name) =>
    entry(name, "local:///d", { is_dir: next(5) === 0, size: next(30) * 100, modified: 1_700_000_000_000 + next(20) * 86_400_000 }),
  );
}

function isSortedPermutation(result: readonly ViewEntry[], input: readonly ViewEntry[], settings: SortSettings) {
  // The comparison is a total order (paths differ), so a permutation of the input that is ascending
  // under it is exactly what sorting with it gives.
  expect(result.length).toBe(input.length);
  expect(new Set(result.map((item) => item.path)).size).toBe(input.length);
  const compare = compareEntries(settings, collation);
  const records = result.map((item) => sortRecord(item, settings.sortKey));
  let bad = -1;
  for (let index = 1; index < records.length && bad < 0; index++) if (compare(records[index - 1], records[index]) > 0) bad = index;
  expect(bad).toBe(-1);
}

const SETTINGS: SortSettings[] = (["name", "size", "type", "modified"] as const).flatMap((sortKey) =>
  [false, true].flatMap((sortDesc) => [true, false].map((foldersFirst) => ({ sortKey, sortDesc, foldersFirst }))),
);

describe("the key sort", () => {
  it("gives the comparison's order for 600 mixed names under every key and direction", () => {
    const listing = randomListing(600, 7);
    for (const settings of SETTINGS) {
      expect(names(sortEntries(listing, settings, collation))).toEqual(names(referenceSort(listing, settings)));
    }
  }, 60_000);

  it("gives the comparison's order for 10,000 mixed names under every key and direction", () => {
    const listing = randomListing(10_000, 11);
    for (const settings of SETTINGS) {
      expect(names(sortEntries(listing, settings, collation))).toEqual(names(referenceSort(listing, settings)));
    }
  }, 120_000);

  it("gives the comparison's order for 300,000 mixed names under every key and direction", () => {
    const listing = randomListing(300_000, 13);
    // Each key in both directions; folders first alternates so both settings are covered.
    for (const settings of SETTINGS.filter((item, index) => item.foldersFirst === (index % 4 < 2))) isSortedPermutation(sortEntries(listing, settings, collation), listing, settings);
  }, 240_000);

  it("gives the comparison's order for 10,000 names of printable ASCII, digit runs too long for their key included", () => {
    const listing = asciiListing(10_000, 17);
    const digits = (first: string, count: number) => first + "1".repeat(count - 1);
    for (const name of [digits("9", 224), digits("1", 225), digits("5", 225), `a${digits("2", 230)}b`, `a${digits("3", 229)}b`]) {
      listing.push(file(name), folder(`${name}.d`));
    }
    for (const settings of SETTINGS) {
      expect(names(sortEntries(listing, settings, collation))).toEqual(names(referenceSort(listing, settings)));
    }
  }, 120_000);

  it("sorts 1,000 files that all differ in size by the comparison alone", () => {
    const listing = Array.from({ length: 1000 }, (_, index) => file(`f${index}`, { size: (index * 7919) % 1000 }));
    const settings: SortSettings = { sortKey: "size", sortDesc: false, foldersFirst: true };
    expect(names(sortEntries(listing, settings, collation))).toEqual(names(referenceSort(listing, settings)));
  });
});

describe("the incremental merge", () => {
  it("equals a full sort after random additions, removals and changes", () => {
    let state = 99;
    const next = (limit: number) => {
      state = (Math.imul(state, 1103515245) + 12345) >>> 0;
      return state % limit;
    };
    const pool = randomListing(3000, 5);
    for (const settings of SETTINGS.filter((_, index) => index % 3 === 0)) {
      let listing = pool.slice(0, 2000);
      let sorted = sortEntries(listing, settings, collation);
      for (let round = 0; round < 10; round++) {
        const nextListing = listing
          .filter(() => next(50) !== 0)
          .map((item) => (next(40) === 0 ? { ...item, size: next(100_000), modified: next(9) * 1e11 } : item));
        for (let index = 0; index < 20; index++) nextListing.push(pool[2000 + next(1000)]);
        const unique = [...new Map(nextListing.map((item) => [item.path, item])).values()];
        const changes = listingChanges(listing, unique);
        sorted = mergeSorted(sorted, changes.added, new Set(changes.removed), settings, collation);
        expect(names(sorted)).toEqual(names(referenceSort(unique, settings)));
        listing = unique;
      }
    }
  }, 60_000);

  it("counts a changed field as removed and added, and later entries as added", () => {
    const a = file("a");
    const b = file("b");
    const changed = { ...b, size: 2 };
    const c = file("c");
    expect(listingChanges([a, b], [a, changed, c])).toEqual({ added: [changed, c], removed: [b] });
    expect(listingChanges([a, b, c], [a, c])).toEqual({ added: [], removed: [b] });
    expect(listingChanges([a, b, c], [changed], 1)).toBeNull();
    expect(listingChanges([a, b, c], [a, changed, c], 1)).toEqual({ added: [changed], removed: [b] });
  });
});

describe("the visible list", () => {
  const tags = {};
  const base = { showHidden: false, tags, sort: byName, filterText: "", quickFilter: null, day: 0 };

  it("drops hidden entries unless shown, and sorts .profile among the p names when shown", () => {
    const lists = new VisibleLists(collation);
    const files = [file("q"), file(".profile"), file("pa"), file("pz")];
    expect(names(lists.visible({ ...base, tab: { id: "t", files } }).entries)).toEqual(["pa", "pz", "q"]);
    expect(names(lists.visible({ ...base, tab: { id: "t", files }, showHidden: true }).entries)).toEqual([
      "pa", ".profile", "pz", "q",
    ]);
  });

  it("narrows the list as a filter text is typed, and widens it again as it is shortened", () => {
    const files = randomListing(3000, 29);
    const lists = new VisibleLists(collation);
    // Typed on, with accents, blanks and a digit, then shortened by backspace and a whole word.
    const texts = ["r", "re", "res", "resu", "resu ", "resu f", "resu fi", "resu fi", "resu f", "résumé", "résumé 1", "résumé", "r", ""];
    for (const filterText of texts) {
      const input = { ...base, showHidden: true, tab: { id: "t", files }, filterText };
      const expected = new VisibleLists(collation).visible(input);
      const shown = lists.visible(input);
      expect(names(shown.entries)).toEqual(names(expected.entries));
      expect(shown.total).toBe(expected.total);
    }
  });

  it("moves one renamed entry in a folder of 10,000 by merging, keeping every other entry object", () => {
    const lists = new VisibleLists(collation);
    const files = Array.from({ length: 10_000 }, (_, index) => file(`n${String(index).padStart(5, "0")}`));
    const first = lists.visible({ ...base, tab: { id: "t", files } }).entries;
    const renamed = files.slice();
    renamed[10] = file("zzz");
    const second = lists.visible({ ...base, tab: { id: "t", files: renamed } }).entries;
    expect(second[second.length - 1].name).toBe("zzz");
    expect(second.length).toBe(10_000);
    expect(second[0]).toBe(first[0]);
    expect(names(second)).toEqual(names(referenceSort(renamed, byName)));
  }, 30_000);

  it("sorts another folder's listing anew without walking the listing the tab left", () => {
    const lists = new VisibleLists(collation);
    let pathsRead = 0;
    const left = Array.from({ length: 3000 }, (_, index) => {
      const entry = file(`n${String(index).padStart(5, "0")}`);
      const path = entry.path;
      return Object.defineProperty(entry, "path", { get: () => (pathsRead++, path) });
    });
    lists.visible({ ...base, tab: { id: "t", files: left } });
    pathsRead = 0;
    const next = [file("b"), file("a")];
    expect(names(lists.visible({ ...base, tab: { id: "t", files: next } }).entries)).toEqual(["a", "b"]);
    expect(pathsRead).toBeLessThan(10);
  });

  it("keeps the list of every order picked for a listing until the listing changes", () => {
    const lists = new VisibleLists(collation);
    const files = randomListing(2000, 17);
    const bySize: SortSettings = { sortKey: "size", sortDesc: true, foldersFirst: false };
    const sorted = (list: FileMeta[], sort: SortSettings) => lists.sortedEntries({ tab: { id: "t", files: list }, showHidden: true, tags: {}, sort });
    const first = sorted(files, byName);
    const second = sorted(files, bySize);
    expect(names(second)).toEqual(names(referenceSort(files, bySize)));
    expect(sorted(files, byName)).toBe(first);
    expect(sorted(files, bySize)).toBe(second);
    const changed = [...files.slice(1), file("zz-new")];
    const merged = sorted(changed, bySize);
    expect(names(merged)).toEqual(names(referenceSort(changed, bySize)));
    const again = sorted(changed, byName);
    expect(again).not.toBe(first);
    expect(names(again)).toEqual(names(referenceSort(changed, byName)));
  });

  it("gives a tab showing another tab's listing that tab's sorted list, and keeps each tab's later changes its own", () => {
    const lists = new VisibleLists(collation);
    const files = randomListing(2000, 23);
    const tagged = { [files[3].path]: ["work"] };
    const sorted = (id: string, list: FileMeta[], sort = byName, loading = false) =>
      lists.sortedEntries({ tab: { id, files: list, loading }, showHidden: true, tags: tagged, sort });
    const first = sorted("a", files);
    expect(sorted("b", files)).toBe(first);
    // Another order, a listing still streaming in, or another array: sorted for the tab itself.
    const bySize: SortSettings = { sortKey: "size", sortDesc: false, foldersFirst: true };
    expect(names(sorted("c", files, bySize))).toEqual(names(referenceSort(files, bySize)));
    expect(sorted("d", files, byName, true)).not.toBe(first);
    expect(sorted("e", files.slice())).not.toBe(first);
    // A change merged into one tab leaves the other tab's list as it was.
    const changed = [...files.slice(0, 3), ...files.slice(4), file("zz-new")];
    expect(names(sorted("b", changed))).toEqual(names(referenceSort(changed, byName)));
    expect(sorted("a", files)).toBe(first);
    expect(first.find((item) => item.path === files[3].path)?.tags).toEqual(["work"]);
    expect(names(sorted("a", changed))).toEqual(names(referenceSort(changed, byName)));
  });

  it("attaches tags, applies the view filter, and counts the quick filter's total", () => {
    const lists = new VisibleLists(collation);
    const files = [file("Budget.xlsx"), file("Old report.txt"), file("Report.pdf"), folder("reports")];
    const tab = { id: "t", files };
    const tagged = { [files[2].path]: ["work"] };
    const filtered = lists.visible({ ...base, tab, tags: tagged, filterText: "rep" });
    expect(names(filtered.entries)).toEqual(["reports", "Old report.txt", "Report.pdf"]);
    expect(filtered.entries[2].tags).toEqual(["work"]);
    expect(filtered.total).toBe(4);
    const quick = lists.visible({ ...base, tab, tags: tagged, filterText: "rep", quickFilter: { kind: "documents", modified: "all" } });
    expect(names(quick.entries)).toEqual(["Old report.txt", "Report.pdf"]);
    expect(names(quick.base)).toEqual(["reports", "Old report.txt", "Report.pdf"]);
    expect(quick.total).toBe(3);
  });
});

describe("the ASCII path of the name comparison", () => {
  it("agrees with the collation on names of printable ASCII, digit runs and case included", () => {
    const next = picker(3);
    const pieces = ["a", "A", "b", "Z", "0", "00", "7", "10", "007", "99", " ", "-", "_", ".", "~", "!", "(", "[", "{", "'", "@", "`"];
    const name = () => Array.from({ length: 1 + next(6) }, () => pieces[next(pieces.length)]).join("");
    const order = nameOrder(collation);
    const disagreements: string[] = [];
    for (let round = 0; round < 20_000; round++) {
      const a = name();
      const b = next(4) === 0 ? a.toUpperCase() : name();
      if (Math.sign(order(a, b)) !== Math.sign(collation.compare(a, b))) disagreements.push(`${a} | ${b}`);
    }
    expect(disagreements.slice(0, 10)).toEqual([]);
    // Other names take the collation's own path.
    expect(Math.sign(order("résumé", "resume"))).toBe(0);
    expect(Math.sign(order("e\u0301", "e"))).toBe(Math.sign(collation.compare("e\u0301", "e")));
  });
});

describe("a listing that streams in", () => {
  // Messages as the back end sends them: rows appended, and now and then rows sent again (a folder's
  // child count), named by their row. Some names share their shown path, as names that are not valid
  // UTF-8 do once shown with U+FFFD.
  function stream(seed: number, count: number, ascii = false) {
    const next = picker(seed);
    const pool = ascii ? asciiListing(count, seed) : randomListing(count, seed);
    for (let index = 0; index < 40; index++) {
      const twin = pool[next(pool.length)];
      pool.splice(next(pool.length), 0, { ...twin, size: next(1000) });
    }
    const messages: ListingUpdate[] = [];
    let sent = 0;
    let revision = 1;
    while (sent < pool.length) {
      const size = Math.min(pool.length - sent, 1 + next(700));
      const entries = pool.slice(sent, sent + size);
      const rows = entries.map((_, index) => sent + index);
      for (let again = next(4); again > 0 && sent > 0; again--) {
        const row = next(sent);
        entries.push({ ...pool[row], child_count: next(50), size: pool[row].size + 1 });
        rows.push(row);
      }
      messages.push({
        ...(sent === 0 ? { tab: tab("tab-1", revision, "local:///d") } : {}),
        revision,
        entries,
        ...(entries.length > size ? { rows } : {}),
        complete: false,
        error: null,
      });
      sent += size;
      revision += 1;
    }
    return messages;
  }

  const key = (list: readonly ViewEntry[]) => list.map((item) => `${item.name}|${item.size}|${item.child_count}`);

  it("merges each frame's batch into the same order a full sort gives, keeping every row", () => {
    const noTags = {};
    for (const [settings, ascii] of SETTINGS.flatMap((settings) => [[settings, false], [settings, true]] as const)) {
      const collector = new ListingCollector();
      const lists = new VisibleLists(collation);
      const messages = stream(21, 3000, ascii);
      let frame = 0;
      for (const message of messages) {
        collector.take(listingMessage(message));
        // Frames come after one to three messages; skipped snapshots leave steps a consumer never saw.
        if (++frame % 3 !== 0 && message !== messages[messages.length - 1]) continue;
        if (frame % 7 === 0) collector.snapshot();
        const files = collector.snapshot()!.files;
        // Merge keys are kept while the listing loads; without them each frame merges by the comparison.
        const loading = frame % 2 === 0;
        const merged = lists.sortedEntries({ tab: { id: "t", files, loading }, showHidden: true, tags: noTags, sort: settings });
        expect(key(merged)).toEqual(key(sortEntries(files, settings, collation)));
        expect(new Set(merged).size).toBe(files.length);
      }
    }
  }, 60_000);

  it("gives the same rows from the compact listing as from plain records, in every sort order", () => {
    for (const ascii of [false, true]) {
      const next = picker(ascii ? 5 : 6);
      // Every field in every form: unknown times, modes and counts, links, and paths outside the folder.
      const messages = stream(ascii ? 31 : 32, 2500, ascii).map((message) => ({
        ...message,
        entries: message.entries.map((item) => ({
          ...item,
          path: next(50) === 0 ? `local:///elsewhere/${next(9)}/${item.name}` : item.path,
          is_symlink: next(9) === 0,
          modified: next(6) === 0 ? null : item.modified,
          mode: next(3) === 0 ? null : 0o100000 + next(0o777),
          child_count: item.is_dir && next(2) === 0 ? next(100_000) : item.child_count,
          size: next(10) === 0 ? 2 ** 40 + next(1000) : item.size,
        })),
      }));
      const plain: FileMeta[] = [];
      const collector = new ListingCollector();
      for (const message of messages) {
        message.entries.forEach((item, index) => {
          const row = message.rows ? message.rows[index] : plain.length;
          if (row < plain.length) plain[row] = item;
          else plain.push(item);
        });
        collector.take(listingMessage(message));
      }
      const compact = collector.snapshot()!.files;
      expect(compact.map(plainEntry)).toEqual(plain);
      // Bytes made again from what the page read give the same listing to another reader.
      const again = new ListingCollector();
      for (const message of messages) {
        const { entries, ...head } = listingMessage(message);
        again.take(readListingMessage(entries.encode(head)));
      }
      expect(again.snapshot()!.files.map(plainEntry)).toEqual(plain);
      for (const settings of SETTINGS) {
        for (const showHidden of [false, true]) {
          const shown = new VisibleLists(collation).sortedEntries({ tab: { id: "t", files: compact }, showHidden, tags: {}, sort: settings });
          const expected = new VisibleLists(collation).sortedEntries({ tab: { id: "t", files: plain }, showHidden, tags: {}, sort: settings });
          expect(shown.map(plainEntry)).toEqual(expected.map(plainEntry));
        }
      }
    }
  }, 60_000);

  it("lets go of a listing once its tab shows another folder: its rows, its lists in other orders and its merge keys", async () => {
    v8.setFlagsFromString("--expose-gc");
    const collect = vm.runInNewContext("gc") as () => void;
    const lists = new VisibleLists(collation);
    const bySize: SortSettings = { sortKey: "size", sortDesc: true, foldersFirst: false };
    const sorted = (files: readonly FileMeta[], sort: SortSettings, loading = false) =>
      lists.sortedEntries({ tab: { id: "t", files: files as FileMeta[], loading }, showHidden: true, tags: {}, sort });
    // The big folder streams in (merge keys kept while it loads), is shown in a second order, then left.
    const visit = () => {
      const collector = new ListingCollector();
      const messages = stream(41, 3000, true);
      messages[messages.length - 1] = { ...messages[messages.length - 1], complete: true };
      for (const message of messages) {
        collector.take(listingMessage(message));
        sorted(collector.snapshot()!.files, byName, message !== messages[messages.length - 1]);
      }
      const files = collector.snapshot()!.files;
      sorted(files, bySize);
      sorted(files, byName);
      return { row: new WeakRef(files[0]), files: new WeakRef(files), list: new WeakRef(sorted(files, byName)) };
    };
    const left = visit();
    expect(names(sorted([file("big", { is_dir: true })], byName))).toEqual(["big"]);
    // A WeakRef's target is kept until the current job ends, and a collection on a loaded machine may still
    // find one of them reachable from work the engine has not finished: the test waits, a bounded number of
    // collections, for all three to go, and a listing that is truly held keeps failing it.
    const held = () => [left.row.deref(), left.files.deref(), left.list.deref()];
    for (let tries = 0; tries < 50 && held().some((target) => target !== undefined); tries += 1) {
      await new Promise((resolve) => setTimeout(resolve, 10));
      collect();
    }
    expect(held()).toEqual([undefined, undefined, undefined]);
  });

  it("keeps two entries that share a shown path as two rows through batches, merges and changes", () => {
    const first = file("caf\uFFFD", { size: 1 });
    const second = file("caf\uFFFD", { size: 2 });
    const collector = new ListingCollector();
    collector.take(listingMessage({ tab: tab("t", 1, "local:///d"), revision: 1, entries: [first, file("a")], complete: false, error: null }));
    const lists = new VisibleLists(collation);
    const before = collector.snapshot()!.files;
    lists.sortedEntries({ tab: { id: "t", files: before }, showHidden: false, tags: {}, sort: byName });
    const counted = { ...second, child_count: 4 };
    collector.take(listingMessage({ revision: 2, entries: [second], complete: false, error: null }));
    collector.take(listingMessage({ revision: 3, entries: [counted], rows: [2], complete: true, error: null }));
    const files = collector.snapshot()!.files;
    expect(files.map(plainEntry)).toEqual([first, file("a"), counted]);
    const sorted = lists.sortedEntries({ tab: { id: "t", files }, showHidden: false, tags: {}, sort: byName });
    expect(sorted).toHaveLength(3);
    expect(sorted.filter((item) => item.path === first.path).map((item) => item.size)).toEqual([1, 2]);
    expect(listingChanges(files, [files[0], files[1], { ...counted, size: 3 }]).removed.map(plainEntry)).toEqual([counted]);
  });
  /** Orders from a service in this thread, as the page's worker gives them: each answer waits for `flush`. */
  function ordersFrom(service: OrderService) {
    const queued: (() => void)[] = [];
    const orders: ListingOrders = {
      ask: (job, _bytes, done) => queued.push(() => done(service.handle({ kind: "order", request: 0, ...job })!.order)),
      keep: (listings) => service.handle({ kind: "keep", listings: [...listings] }),
    };
    const flush = () => {
      const count = queued.length;
      for (const answer of queued.splice(0)) answer();
      return count;
    };
    return { orders, flush };
  }

  it("orders a listing elsewhere exactly as the page's comparison does, in every order, with hidden rows and tags", () => {
    // Rows that share a name and a path compare equal, and their order among themselves follows how the
    // listing was merged: the order is checked by what the comparison sees, the rows by their records.
    const showing = (item: ViewEntry) => `${item.name}|${item.path}|${item.tags?.join(",") ?? ""}`;
    const record = (item: ViewEntry) => `${item.name}|${item.size}|${item.child_count}|${item.tags?.join(",") ?? ""}`;
    for (const [index, settings] of SETTINGS.entries()) {
      const ascii = index % 2 === 1;
      const showHidden = index % 3 !== 0;
      const service = new OrderService("en-US");
      const { orders, flush } = ordersFrom(service);
      let ordered = 0;
      const lists = new VisibleLists(collation, orders, 400);
      lists.onOrdered = () => (ordered += 1);
      const collector = new ListingCollector();
      const messages = stream(50 + index, 2500, ascii);
      messages[messages.length - 1] = { ...messages[messages.length - 1], complete: true };
      const tags = { [messages[0].entries[3].path]: ["red"], [messages[1].entries[0].path]: ["blue", "green"] };
      // Halfway, the order changes as a header click changes it.
      const later: SortSettings = { ...settings, sortDesc: !settings.sortDesc };
      let asked = 0;
      for (const [frame, message] of messages.entries()) {
        const bytes = listingBytes(message);
        collector.take(listingMessage(message));
        service.handle({ kind: "message", listing: collector.id, bytes });
        const files = collector.snapshot()!.files;
        const sort = frame < messages.length / 2 ? settings : later;
        const input = { tab: { id: "t", files, loading: message.complete === false }, showHidden, tags, sort };
        const shown = lists.sortedEntries(input);
        asked += flush();
        const expected = new VisibleLists(collation).sortedEntries({ ...input, tab: { id: "t", files } });
        const placed = lists.sortedEntries(input);
        expect(placed.map(showing)).toEqual(expected.map(showing));
        expect(placed.map(record).sort()).toEqual(expected.map(record).sort());
        // Until its order comes, the tab shows a list it showed before.
        if (placed !== shown) expect(shown.length).toBeLessThanOrEqual(placed.length + files.length);
      }
      expect(asked).toBeGreaterThan(messages.length / 2);
      expect(ordered).toBe(asked);
    }
  }, 60_000);

  it("never shows the order of a folder the tab has left, even when it comes after", () => {
    const service = new OrderService("en-US");
    const { orders, flush } = ordersFrom(service);
    const lists = new VisibleLists(collation, orders, 1);
    const feed = (collector: ListingCollector, message: ListingUpdate) => {
      collector.take(listingMessage(message));
      service.handle({ kind: "message", listing: collector.id, bytes: listingBytes(message) });
      const files = collector.snapshot()!.files;
      return lists.sortedEntries({ tab: { id: "t", files, loading: true }, showHidden: true, tags: {}, sort: byName });
    };
    const left = new ListingCollector();
    const [firstLeft, secondLeft] = stream(81, 1200, true);
    feed(left, firstLeft);
    // The left folder's order is asked for, and the tab moves on before it comes.
    feed(left, secondLeft);
    const shown = new ListingCollector();
    const messages = stream(82, 1200, false).map((message) => ({ ...message, entries: message.entries.map((item) => ({ ...item, path: `local:///e/${item.name}` })) }));
    for (const message of messages) {
      const list = feed(shown, message);
      expect(list.every((item) => item.path.startsWith("local:///e/"))).toBe(true);
      flush();
    }
    const files = shown.snapshot()!.files;
    expect(key(lists.sortedEntries({ tab: { id: "t", files, loading: true }, showHidden: true, tags: {}, sort: byName }))).toEqual(
      key(sortEntries(files, byName, collation)),
    );
  });

  it("orders a large folder's second snapshot elsewhere and a folder of ten thousand entries here", () => {
    // As a folder arrives: its first message drawn alone, then the rest up to a snapshot's first limit.
    for (const [count, elsewhere] of [[16_384, true], [10_003, false]] as const) {
      const asked: number[] = [];
      const orders: ListingOrders = { ask: (job) => asked.push(job.length), keep: () => undefined };
      const lists = new VisibleLists(collation, orders);
      const collector = new ListingCollector();
      const pool = asciiListing(count, 7);
      collector.take(listingMessage({ tab: tab("t", 1, "local:///d"), revision: 1, entries: pool.slice(0, 256), complete: false, error: null }));
      lists.sortedEntries({ tab: { id: "t", files: collector.snapshot()!.files, loading: true }, showHidden: true, tags: {}, sort: byName });
      collector.take(listingMessage({ revision: 2, entries: pool.slice(256), complete: false, error: null }));
      const files = collector.snapshot()!.files;
      const shown = lists.sortedEntries({ tab: { id: "t", files, loading: true }, showHidden: true, tags: {}, sort: byName });
      expect({ count, asked }).toEqual({ count, asked: elsewhere ? [count] : [] });
      // Until the order comes, the tab shows the list it has; merged here, the whole folder.
      expect({ count, shown: shown.length }).toEqual({ count, shown: elsewhere ? 256 : count });
    }
  });

  it("lets the orders go of a folder the tab left while its order was asked", () => {
    const kept: number[][] = [];
    const orders: ListingOrders = { ask: () => undefined, keep: (listings) => kept.push([...listings]) };
    const lists = new VisibleLists(collation, orders, 1);
    const collector = new ListingCollector();
    const [first, second] = stream(91, 1200, true);
    for (const message of [first, second]) {
      collector.take(listingMessage(message));
      lists.sortedEntries({ tab: { id: "t", files: collector.snapshot()!.files, loading: true }, showHidden: true, tags: {}, sort: byName });
    }
    expect(kept[kept.length - 1]).toEqual([collector.id]);
    // The order never comes; the tab shows a small folder of plain records.
    lists.sortedEntries({ tab: { id: "t", files: [file("a")] }, showHidden: true, tags: {}, sort: byName });
    expect(kept[kept.length - 1]).toEqual([]);
  });

  it("orders a listing on the main thread when no order can come for it", () => {
    const collector = new ListingCollector();
    const messages = stream(61, 1500, false);
    // The service never saw the listing's messages, as with a worker started after it: it answers no order.
    const { orders, flush } = ordersFrom(new OrderService("en-US"));
    const lists = new VisibleLists(collation, orders, 400);
    for (const message of messages) {
      collector.take(listingMessage(message));
      const files = collector.snapshot()!.files;
      const input = { tab: { id: "t", files, loading: true }, showHidden: true, tags: {}, sort: byName };
      lists.sortedEntries(input);
      flush();
      expect(key(lists.sortedEntries(input))).toEqual(key(sortEntries(files, byName, collation)));
    }
  });

  it("lets the service drop a listing once no list may be asked of it", () => {
    const service = new OrderService("en-US");
    const collector = new ListingCollector();
    const messages = stream(71, 600, true);
    for (const message of messages) {
      collector.take(listingMessage(message));
      service.handle({ kind: "message", listing: collector.id, bytes: listingBytes(message) });
    }
    const files = collector.snapshot()!.files;
    const job = { kind: "order" as const, request: 1, listing: collector.id, asker: "t", messages: messages.length, length: files.length, sort: byName, showHidden: true };
    const order = service.handle(job)!.order!;
    expect(key([...order].map((row) => files[row]))).toEqual(key(sortEntries(files, byName, collation)));
    service.handle({ kind: "keep", listings: [collector.id] });
    expect(service.handle(job)!.order).not.toBeNull();
    service.handle({ kind: "keep", listings: [] });
    expect(service.handle(job)!.order).toBeNull();
  });
  /** The order worker run in this thread: what it is posted crosses as to a worker, transferred bytes detached. */
  class ThreadWorker {
    static started: ThreadWorker[] = [];
    onmessage: ((event: MessageEvent<OrderAnswer>) => void) | null = null;
    onerror: ((event: Event) => void) | null = null;
    service: OrderService | null = null;
    terminated = false;

    constructor() {
      ThreadWorker.started.push(this);
    }

    postMessage(message: unknown, transfer: Transferable[] = []): void {
      const request = structuredClone(message, { transfer }) as OrderRequest | { kind: "locale"; locale: string };
      if (request.kind === "locale") {
        this.service = new OrderService(request.locale);
        return;
      }
      const answer = this.service!.handle(request);
      if (answer) queueMicrotask(() => (this.terminated ? undefined : this.onmessage?.({ data: answer } as MessageEvent<OrderAnswer>)));
    }

    terminate(): void {
      this.terminated = true;
    }
  }

  it("hands each message's bytes to the order worker without a copy, and ends the worker with the folder", async () => {
    vi.stubGlobal("Worker", ThreadWorker);
    // A client of its own: the page's is made once for every test.
    vi.resetModules();
    try {
      const { pageListingOrders } = await import("../src/listing/orderClient");
      const pageCollation = collationFor(locale);
      const lists = new VisibleLists(pageCollation, pageListingOrders(), 1);
      const collector = new ListingCollector();
      const reference = new ListingCollector();
      const messages = stream(97, 2000, false);
      messages[messages.length - 1] = { ...messages[messages.length - 1], complete: true };
      const received: ArrayBuffer[] = [];
      const sortedNow = (id: string, loading: boolean, sort = byName) =>
        lists.sortedEntries({ tab: { id, files: collector.snapshot()!.files, loading }, showHidden: true, tags: {}, sort });
      for (const message of messages) {
        const bytes = listingBytes(message);
        received.push(bytes);
        collector.take(readListingMessage(bytes), bytes);
        reference.take(listingMessage(message));
        sortedNow("t", message.complete === false);
        // The worker answers in a microtask queued before this one.
        await Promise.resolve();
      }
      const files = collector.snapshot()!.files;
      expect(key(sortedNow("t", false))).toEqual(key(sortEntries(files, byName, pageCollation)));
      const [worker] = ThreadWorker.started;
      // Every message went to the worker whole: none is held in the page twice, and the rows never read them.
      expect(received.map((bytes) => bytes.byteLength)).toEqual(received.map(() => 0));
      expect(received).not.toContain(listingSource(files)!.bytes(0));
      expect(files.map(plainEntry)).toEqual(reference.snapshot()!.files.map(plainEntry));

      // The tab shows another folder: nothing may be asked of the listing, and the worker goes with it.
      lists.sortedEntries({ tab: { id: "t", files: [file("a")] }, showHidden: true, tags: {}, sort: byName });
      expect(worker.terminated).toBe(true);
      const job = { kind: "order" as const, request: 1, listing: collector.id, asker: "t", messages: messages.length, length: files.length, sort: byName, showHidden: true };
      expect(worker.service!.handle(job)!.order).toBeNull();

      // Another tab orders the listing anew: a new worker is given every message again, made from the rows.
      const bySize: SortSettings = { sortKey: "size", sortDesc: true, foldersFirst: false };
      sortedNow("u", false);
      sortedNow("u", false, bySize);
      await Promise.resolve();
      expect(ThreadWorker.started).toHaveLength(2);
      expect(key(sortedNow("u", false, bySize))).toEqual(key(sortEntries(files, bySize, pageCollation)));
    } finally {
      vi.unstubAllGlobals();
      ThreadWorker.started = [];
    }
  });

  /** A worker the page cannot start: its constructor throws, as where module workers are refused. */
  class UnstartableWorker {
    static tries = 0;

    constructor() {
      UnstartableWorker.tries += 1;
      throw new Error("workers are not allowed here");
    }
  }

  /** A worker that fails as it loads: its error comes after it was given the listing and asked an order. */
  class FailingWorker extends ThreadWorker {
    override postMessage(message: unknown, transfer: Transferable[] = []): void {
      super.postMessage(message, transfer);
      if ((message as OrderRequest).kind !== "order") return;
      // The answer the service queued is the one a worker that died never sends.
      this.onmessage = null;
      const event = new Event("error", { cancelable: true });
      queueMicrotask(() => this.onerror?.(event));
    }
  }

  it.each([
    ["cannot be started", UnstartableWorker],
    ["fails while an order waits on it", FailingWorker],
  ])("orders every list on the main thread when the order worker %s", async (_, Kind) => {
    vi.stubGlobal("Worker", Kind);
    vi.resetModules();
    UnstartableWorker.tries = 0;
    try {
      const { pageListingOrders } = await import("../src/listing/orderClient");
      const pageCollation = collationFor(locale);
      const lists = new VisibleLists(pageCollation, pageListingOrders(), 1);
      let ordered = 0;
      lists.onOrdered = () => (ordered += 1);
      /** Streams a listing into tab `id` as the page takes it, letting each answer come; answers its rows. */
      const streamInto = async (id: string, seed: number) => {
        const collector = new ListingCollector();
        const messages = stream(seed, 1500, false);
        messages[messages.length - 1] = { ...messages[messages.length - 1], complete: true };
        for (const message of messages) {
          const bytes = listingBytes(message);
          collector.take(readListingMessage(bytes), bytes);
          lists.sortedEntries({ tab: { id, files: collector.snapshot()!.files, loading: !message.complete }, showHidden: true, tags: {}, sort: byName });
          await Promise.resolve();
          await Promise.resolve();
        }
        return collector.snapshot()!.files;
      };
      const sortedNow = (id: string, files: FileMeta[], sort = byName) =>
        lists.sortedEntries({ tab: { id, files }, showHidden: true, tags: {}, sort });
      const files = await streamInto("t", 99);
      // The order asked of the worker was answered with none, so the view is drawn again, from here.
      expect(ordered).toBe(1);
      expect(key(sortedNow("t", files))).toEqual(key(sortEntries(files, byName, pageCollation)));
      // Another order of the listing is sorted here at once.
      const bySize: SortSettings = { sortKey: "size", sortDesc: true, foldersFirst: false };
      expect(key(sortedNow("t", files, bySize))).toEqual(key(sortEntries(files, bySize, pageCollation)));
      // So is the next folder, with no worker started for it.
      const next = await streamInto("u", 100);
      expect(key(sortedNow("u", next))).toEqual(key(sortEntries(next, byName, pageCollation)));
      if (Kind === UnstartableWorker) expect(UnstartableWorker.tries).toBe(1);
      else {
        expect(ThreadWorker.started).toHaveLength(1);
        expect(ThreadWorker.started[0].terminated).toBe(true);
      }
    } finally {
      vi.unstubAllGlobals();
      ThreadWorker.started = [];
    }
  });
});
