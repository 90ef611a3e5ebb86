// Paths printed in a terminal, found in a line's text and resolved against the shell's folder. Local
// terminals are POSIX shells, so "\" is a character of a name there, never a separator.

export interface PathCandidate {
  /** Where the candidate starts and ends (exclusive) in the text. */
  start: number;
  end: number;
  /** The paths it offers, in the order they are tried. */
  paths: string[];
  /** Quoted, or shaped like a path: only such candidates become links in SSH terminals. */
  strong: boolean;
}

const NAME = /^[\p{L}\p{N} _.~@+\-/\\]+$/u;
const WORDY = /[\p{L}\p{N}_]/u;
const WITH_EXTENSION = /^[\p{L}\p{N}_@+-][\p{L}\p{N}_@+.-]*\.\p{L}[\p{L}\p{N}]{0,9}$/u;
const QUOTED = /"([^"\r\n]*)"|'([^'\r\n]*)'|`([^`\r\n]*)`/g;
const BARE = /[^\s"'`<>|()[\]{},;]+/g;
const MARKS = /[.:!?]+$/;
const POSITION = /(?::\d+){1,2}:?$/;

/** Drops trailing marks, a position such as ":12:5:", and trailing marks again. */
function stripTail(text: string): string {
  return text.replace(MARKS, "").replace(POSITION, "").replace(MARKS, "");
}

/** Whether a text reads as a path: it holds "/", starts with "~/" or is a file name with an extension. */
export function isPathLike(text: string): boolean {
  if (!NAME.test(text)) return false;
  return text.includes("/") || text.startsWith("~/") || WITH_EXTENSION.test(text);
}

/** A difference listing's "a/x" and "b/x" also offer "x". */
function offered(path: string): string[] {
  return /^[ab]\/./.test(path) ? [path, path.slice(2)] : [path];
}

/** The path candidates of a text, ordered by position. */
export function pathCandidates(text: string): PathCandidate[] {
  const found: PathCandidate[] = [];
  const quoted: [number, number][] = [];
  for (const match of text.matchAll(QUOTED)) {
    const inner = match[1] ?? match[2] ?? match[3] ?? "";
    const start = match.index + 1;
    const path = stripTail(inner);
    if (path === "" || path.includes("://") || !isPathLike(path)) continue;
    quoted.push([match.index, match.index + match[0].length]);
    found.push({ start, end: start + path.length, paths: offered(path), strong: true });
  }
  const insideQuote = (index: number) => quoted.some(([from, to]) => index >= from && index < to);
  for (const match of text.matchAll(BARE)) {
    if (insideQuote(match.index) || match[0].includes("://")) continue;
    const cut = match[0].lastIndexOf("=") + 1;
    const word = match[0].slice(cut);
    const path = word === ".." ? word : stripTail(word);
    if (path === "" || !NAME.test(path) || (path !== ".." && !WORDY.test(path))) continue;
    const start = match.index + cut;
    found.push({ start, end: start + path.length, paths: offered(path), strong: isPathLike(path) });
  }
  return found.sort((a, b) => a.start - b.start);
}

/** Joins segments onto a base, dropping empty and "." ones; null when ".." climbs above a fixed first one. */
function normalise(base: string[], segments: string[], fixedFirst: boolean): string[] | null {
  const out = [...base];
  for (const segment of segments) {
    if (segment === "" || segment === ".") continue;
    if (segment !== "..") out.push(segment);
    else if (out.length > (fixedFirst ? 1 : 0)) out.pop();
    else if (fixedFirst) return null;
  }
  return out;
}

const SSH = /^ssh:\/\/([^/]*)(.*)$/;

/**
 * The location a printed path names, for a shell whose folder is `folder` (a location) and a home folder
 * `home` (a local location, or null when unknown); null when it names none.
 */
export function resolvePath(path: string, folder: string, home: string | null): string | null {
  if (path.startsWith("~") && path !== "~" && !path.startsWith("~/")) return null;
  const fromHome = path.startsWith("~");
  const rest = fromHome ? path.slice(1) : path;
  const ssh = SSH.exec(folder);
  if (ssh) {
    const [, host, folderPath] = ssh;
    const base = path.startsWith("/") ? [] : fromHome ? ["~"] : (folderPath === "" ? "/~" : folderPath).split("/").filter(Boolean);
    const segments = normalise(base, rest.split("/"), base[0] === "~");
    return segments === null ? null : `ssh://${host}/${segments.join("/")}`;
  }
  if (!folder.startsWith("local://")) return null;
  let base: string[];
  if (path.startsWith("/")) base = [];
  else if (fromHome) {
    if (home === null || !home.startsWith("local://")) return null;
    base = home.slice("local://".length).split("/").filter(Boolean);
  } else base = folder.slice("local://".length).split("/").filter(Boolean);
  const segments = normalise(base, rest.split("/"), false);
  return segments === null ? null : `local:///${segments.join("/")}`;
}

/** One candidate with the locations of its paths that resolved. */
export interface ResolvedCandidate {
  candidate: PathCandidate;
  locations: string[];
}

/**
 * The candidates of a text worth checking in a terminal: SSH terminals take only strong ones; every path
 * is resolved against the folder, and candidates without a resolved path are dropped.
 */
export function resolvedCandidates(text: string, folder: string, home: string | null): ResolvedCandidate[] {
  const remote = SSH.test(folder);
  return pathCandidates(text)
    .filter((candidate) => candidate.end > candidate.start && (!remote || candidate.strong))
    .map((candidate) => ({
      candidate,
      locations: candidate.paths.map((path) => resolvePath(path, folder, home)).filter((location) => location !== null),
    }))
    .filter((resolved) => resolved.locations.length > 0);
}
