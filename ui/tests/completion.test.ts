import { describe, expect, it } from "vitest";
import { completeFromListing, completeFromTabs } from "../src/listing/completion";
import { entry, tab } from "./records";

describe("completion from the rows a tab holds", () => {
  const folder = "local:///home/u/d";
  const dir = (name: string) => entry(name, folder, { is_dir: true });
  const files = [dir("Sub-b"), dir("sub-a"), dir("SUB-c"), entry("sub-file", folder), dir(".sub-hidden"), dir("other"), dir("sübway")];
  const shown = tab("tab-1", 3, folder, files);
  const values = (answer: { value: string }[] | null) => answer?.map((option) => option.value) ?? null;

  it.each([
    // Exact-case matches first, then by lower-cased name; files and hidden folders left out.
    ["/home/u/d/sub-", false, ["/home/u/d/sub-a/", "/home/u/d/Sub-b/", "/home/u/d/SUB-c/"]],
    ["/home/u/d/SUB-", false, ["/home/u/d/SUB-c/", "/home/u/d/sub-a/", "/home/u/d/Sub-b/"]],
    ["/home/u/d/.sub", false, ["/home/u/d/.sub-hidden/"]],
    ["/home/u/d/", true, ["/home/u/d/.sub-hidden/", "/home/u/d/other/", "/home/u/d/sub-a/", "/home/u/d/Sub-b/", "/home/u/d/SUB-c/", "/home/u/d/sübway/"]],
    ["/home/u/d/SÜ", false, ["/home/u/d/sübway/"]],
    ["/home/u/d/x", false, []],
  ])("completes %s (hidden shown: %s)", (typed, showHidden, expected) => {
    expect(values(completeFromListing(shown, typed, showHidden))).toEqual(expected);
  });

  it.each([
    ["another folder", shown, "/home/u/other/sub"],
    ["a relative text", shown, "sub-"],
    ["a parent step", shown, "/home/u/d/.."],
    ["a listing still loading", { ...shown, loading: true }, "/home/u/d/sub-"],
    ["a server location", tab("tab-1", 3, "sftp://host/d", files), "sftp://host/d/sub-"],
  ])("leaves %s to the back end", (_, held, typed) => {
    expect(completeFromListing(held, typed, false)).toBeNull();
  });

  it("completes from whichever tab shows the folder whole, and leaves a folder no tab holds to the back end", () => {
    const elsewhere = tab("tab-2", 1, "local:///home/u", [entry("x", "local:///home/u", { is_dir: true })]);
    const loading = { ...tab("tab-3", 1, folder, [dir("sub-stale")]), loading: true };
    expect(values(completeFromTabs([elsewhere, loading, shown], "/home/u/d/sub-a", false))).toEqual(["/home/u/d/sub-a/"]);
    expect(values(completeFromTabs([elsewhere, shown], "/home/u/", false))).toEqual(["/home/u/x/"]);
    expect(completeFromTabs([elsewhere, loading], "/home/u/d/sub-", false)).toBeNull();
  });
});
