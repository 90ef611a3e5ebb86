import { describe, expect, it } from "vitest";
import type { FileMeta } from "../src/bridge/types";
import {
  countsLine, emptyText, GROUP_LABELS, measuresBySelf, moreNote, readmeExcerpt, showsImageStrip, summarize, unpackedText,
} from "../src/preview/summary";
import { stripItem } from "../src/preview/PreviewStrip";
import { entry } from "./records";

const file = (name: string, size = 1, extra: Partial<FileMeta> = {}) => entry(name, "local:///home/u/f", { size, is_dir: false, ...extra });
const folder = (name: string, extra: Partial<FileMeta> = {}) => entry(name, "local:///home/u/f", { is_dir: true, size: 0, ...extra });

describe("folder summary", () => {
  it("gives eight kinds five groups and an Other row that also sums the files of kind file", () => {
    const entries = [
      file("a.mp4", 800), file("b.png", 700), file("c.mp3", 600), file("d.pdf", 500), file("e.zip", 400),
      file("f.rs", 300), file("g.unknownkind", 200), file("h.txt", 100), folder("sub"),
    ];
    const summary = summarize(entries, false);
    expect(summary.kinds.map((group) => GROUP_LABELS[group.kind])).toEqual(["Videos", "Images", "Audio", "PDFs", "Archives", "Other"]);
    expect(summary.kinds[5]).toEqual({ kind: "file", count: 3, bytes: 600 });
    expect(countsLine(summary, null)).toBe("1 folder · 8 files");
    expect(summary.bytes).toBe(3600);
  });

  it("badges a Git repository before Rust, counting hidden entries, and shows no image strip then", () => {
    const summary = summarize([folder(".git", { hidden: true }), file("Cargo.toml"), file("a.png"), file("b.png"), file("c.png")], false);
    expect(summary.projects).toEqual(["Git repository", "Rust"]);
    expect(summary.hidden).toBe(1);
    expect(showsImageStrip(summary, "local:///home/u/f")).toBe(false);
  });

  it("shows the image strip from 30 % pictures, newest first and at most four", () => {
    const pictures = [1, 2, 3].map((at) => file(`p${at}.jpg`, 1, { modified: at }));
    const others = Array.from({ length: 7 }, (_, index) => file(`n${index}.txt`));
    expect(showsImageStrip(summarize([...pictures, ...others], false), "local:///home/u/f")).toBe(true);
    expect(showsImageStrip(summarize([...pictures.slice(0, 2), ...others], false), "local:///home/u/f")).toBe(false);
    expect(showsImageStrip(summarize([...pictures, ...others], false), "sftp://host/home/u/f")).toBe(false);
    expect(summarize(pictures, false).images.map((image) => image.name)).toEqual(["p3.jpg", "p2.jpg", "p1.jpg"]);
  });

  it("names an empty folder or archive with its hidden items, and the inside folder of an archive", () => {
    expect(emptyText(true, 0)).toBe("Empty archive.");
    expect(emptyText(false, 2)).toBe("Nothing here yet — 2 hidden items.");
    expect(countsLine(summarize([file("x.txt")], false), "top")).toBe("In top/ · 0 folders · 1 file");
  });

  it("finds a readme and makes a plain excerpt of it", () => {
    expect(summarize([file("README.md"), file("readme.rs")], false).readme?.name).toBe("README.md");
    expect(readmeExcerpt("[![build](x.svg)](ci)\n#  ")).toBe("");
    expect(readmeExcerpt("<!-- note -->\n# Title\n\n\n\n- one **bold**\n* [link](http://x) `code`\n<b>tag</b>")).toBe(
      "Title\n\n• one bold\n• link code\ntag",
    );
    expect(readmeExcerpt("x".repeat(2000))).toHaveLength(900);
  });

  it("lists 1,000 of 1,500 entries with a note", () => {
    expect(moreNote(1500)).toBe("500 more items not shown");
    expect(moreNote(1000)).toBeNull();
  });

  it.each([
    [{ bytes: 5000, files: 3, partial: false }, 1000, "5 KB", "3 files · 5.0× compressed"],
    [{ bytes: 1050, files: 1, partial: false }, 1000, "1 KB", "1 file · barely compressed"],
    [{ bytes: 9000, files: 4, partial: true }, 1000, "over 9 KB", "at least 4 files"],
  ])("writes the Unpacked fact of %o", (total, packed, main, detail) => {
    expect(unpackedText(total, packed, (bytes) => `${Math.round(bytes / 1000)} KB`)).toEqual({ main, detail });
  });

  it("measures a folder by itself only off network volumes, on request in the quick view", () => {
    const volumes = [{ path: "/", kind: "fixed" }, { path: "/mnt/share", kind: "network" }, { path: "/mnt/share/usb", kind: "removable" }];
    expect(measuresBySelf("local:///home/u", false, true, volumes)).toBe(true);
    expect(measuresBySelf("local:///mnt/share/docs", false, true, volumes)).toBe(false);
    expect(measuresBySelf("local:///mnt/share/usb/x", false, true, volumes)).toBe(true);
    expect(measuresBySelf("local:///home/u", false, false, volumes)).toBe(false);
    expect(measuresBySelf("zip:///home/u/a.zip::/", true, false, volumes)).toBe(true);
    expect(measuresBySelf("ssh://host/home", false, true, volumes)).toBe(false);
  });
});

describe("the bottom panel's preview strip", () => {
  it.each([
    ["several selected items", { cursor: "a.txt", selected: ["a.txt", "b.txt"] }, "several"],
    ["no cursor", { cursor: null, selected: [] }, null],
    ["the cursor on a file", { cursor: "b.txt", selected: ["b.txt"] }, "b.txt"],
  ])("shows one item only: %s", (_, selection, wanted) => {
    const files = [file("a.txt"), file("b.txt")];
    const shown = stripItem(selection, files);
    expect(typeof shown === "object" && shown !== null ? shown.name : shown).toBe(wanted);
  });
});
