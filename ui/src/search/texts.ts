// The words of a search: its status line with the time left, the results header, the notice after the
// last row and the empty states.

import { formatCount } from "../bridge/platform";
import { countText } from "../listing/texts";
import type { Query, SearchTarget } from "./query";
import type { ContentStart, Progress, TabSearch } from "./store";

/** The time left of a content search from its rate since `start`; null until 2 s of progress are known. */
export function timeLeftText(start: ContentStart | null, progress: Pick<Progress, "searched" | "to_search">, now: number): string | null {
  if (!start) return null;
  const elapsed = (now - start.at) / 1000;
  const done = progress.searched - start.searched;
  if (elapsed < 2 || done <= 0) return null;
  const seconds = (progress.to_search - progress.searched) / (done / elapsed);
  if (seconds < 10) return "a few seconds left";
  if (seconds < 60) return `about ${Math.ceil(seconds / 5) * 5} s left`;
  return `about ${Math.round(seconds / 60)} min left`;
}

export const NOT_SEARCHED_INSIDE =
  "Text files are searched inside. PDFs, images, Office documents and other binary files are skipped, as are unreadable files and files over 256 MB (16 MB on a remote host, where one search downloads at most 256 MB).";

export interface StatusLine {
  text: string;
  tone: "plain" | "warning" | "error";
}

const count = (value: number) => formatCount(value);

/** The status line of a search run in the back end; `serverRoot` when the search root is on a server. */
export function statusLine(search: Pick<TabSearch, "busy" | "status" | "contentStart">, serverRoot: boolean, now: number): StatusLine {
  const status = search.status;
  let line: StatusLine;
  if (search.busy) {
    if (!status) line = { text: "Searching…", tone: "plain" };
    else if (status.walk_done && status.to_search > 0) {
      const left = timeLeftText(search.contentStart, status, now);
      line = { text: `Searching inside ${count(status.searched)} of ${count(status.to_search)} files${left ? ` · ${left}` : ""}`, tone: "plain" };
    } else if (status.to_search > 0) {
      line = { text: `Listing · ${count(status.scanned)} scanned · ${count(status.searched)} of ${count(status.to_search)} files searched so far`, tone: "plain" };
    } else line = { text: `Searching… ${count(status.scanned)} scanned`, tone: "plain" };
  } else if (status?.status === "cancelled") line = { text: "Stopped", tone: "plain" };
  else if (status?.status === "scan_limit") line = { text: "Scan limit reached — partial results", tone: "warning" };
  else if (status?.status === "error") {
    line = { text: serverRoot || status.warnings.length === 0 ? "Search failed" : `Search failed: ${status.warnings[0]}`, tone: "error" };
  } else line = { text: "", tone: "plain" };
  if (status && status.content_skipped > 0) line = { ...line, text: `${line.text} · ${count(status.content_skipped)} not searched inside` };
  return line;
}

/**
 * The lines of the information mark; `localRoot` when the search root is on this computer, where the
 * back end finds tagged items too.
 */
export function statusDetails(search: Pick<TabSearch, "busy" | "status" | "options">, localRoot: boolean): string[] {
  const status = search.status;
  const lines: string[] = [];
  if (status && !search.busy) lines.push(`Looked at ${count(status.scanned)} entries.`);
  if (status?.on_host) lines.push("Searched by the host itself, with its find and grep.");
  if (status && status.unreadable > 0) lines.push(`${count(status.unreadable)} folders could not be read.`);
  if (search.options.engine === "index") lines.push("Snapshot results may miss files added since the index was built.");
  if (!localRoot && /^\s*tag:/iu.test(search.options.text)) lines.push("tag: only works when searching This folder.");
  for (const warning of status?.warnings ?? []) if (!warning.startsWith("Index snapshot")) lines.push(warning);
  return lines;
}

/** The results header: what was found, " so far" while busy, " · first results only" after the limit. */
export function resultsHeader(search: Pick<TabSearch, "busy" | "status" | "hits" | "target">): string {
  const hits = search.hits;
  if (!hits || hits.length === 0) return "";
  let text: string;
  if (search.target === "contents") text = `${countText(hits.length, "file")} · ${countText(hits.lines, "matching line")}`;
  else text = `${countText(hits.length, "result")} in ${countText(hits.folders, "folder")}`;
  if (search.busy) return `${text} so far`;
  if (search.status?.status === "result_limit") return `${text} · first results only`;
  return text;
}

/** The notice after the last row, by how the run ended. */
export function resultsNotice(search: Pick<TabSearch, "busy" | "status" | "hits">): string | null {
  if (search.busy) return null;
  switch (search.status?.status) {
    case "result_limit":
      return `Only the first ${count(search.hits?.length ?? 0)} results are listed. Add words, a file type or a date in Filters to find the rest.`;
    case "scan_limit":
      return "The search stopped before looking everywhere, so some results may be missing.";
    case "error":
      return "The search could not finish. These results are incomplete.";
    case "cancelled":
      return "The search stopped. These results may be incomplete.";
    default:
      return null;
  }
}

/** The local filter's status. */
export function matchCount(n: number): string {
  return `${count(n)} ${n === 1 ? "match" : "matches"}`;
}

export interface EmptyState {
  title: string;
  lines: string[];
  /** The buttons of a search that found nothing. */
  buttons: ("Include subfolders" | "Also search hidden files and folders" | "Search inside files" | "Search names instead" | "Clear filters")[];
}

/** What an empty results view says; null while there are hits. */
export function emptyState(
  search: Pick<TabSearch, "busy" | "status" | "hits" | "target" | "query" | "collection">,
  options: Query,
  where: string,
  filtersActive: boolean,
): EmptyState | null {
  if ((search.hits?.length ?? 0) > 0) return null;
  // A collection's items were chosen, not searched for: none of a search's hints apply.
  if (search.collection !== undefined) return { title: `No items in ${where}`, lines: [], buttons: [] };
  if (search.busy) return { title: `Searching ${where}…`, lines: [], buttons: [] };
  const status = search.status?.status;
  if (status === "error") return { title: "Search could not finish", lines: ["Resolve the problem above, then search again."], buttons: [] };
  if (status === "cancelled") return { title: "Search stopped", lines: ["Search again to look through the remaining files."], buttons: [] };
  const target: SearchTarget = search.target;
  if (!search.status) {
    if (target === "contents") {
      return {
        title: `Find text inside files in ${where}`,
        lines: ["Searches UTF-8 and BOM-marked UTF-16 text files", "PDFs, Office documents and binary files are skipped", "Narrow by file name or extension in Filters"],
        buttons: [],
      };
    }
    return { title: `Search names in ${where}`, lines: [], buttons: [] };
  }
  const text = search.query.trim();
  const what = target === "contents" ? "No files contain this text" : "No names match";
  const buttons: EmptyState["buttons"] = [];
  if (!options.recursive) buttons.push("Include subfolders");
  if (!options.hidden) buttons.push("Also search hidden files and folders");
  buttons.push(target === "contents" ? "Search names instead" : "Search inside files");
  if (filtersActive) buttons.push("Clear filters");
  return {
    title: text !== "" ? `No results for “${text}”` : "No matches",
    lines: [`${what} in ${where}${options.recursive ? " or its subfolders" : ""}.`],
    buttons,
  };
}
