// The folder a shell reports through OSC 7 ("file://host/path") or OSC 9 ("9;path"), turned into a location,
// and the rule that keeps one terminal's reports to one host.

export interface FolderReport {
  /** The reporting host, lower-cased; empty for this machine. */
  host: string;
  path: string;
}

const LOOPBACK = new Set(["localhost", "127.0.0.1", "::1", "[::1]"]);
const broken = (path: string) => path.includes("\0") || path.includes("\r") || path.includes("\n");

function decode(text: string): string | null {
  try {
    return decodeURIComponent(text);
  } catch {
    return null;
  }
}

/** Reads an OSC 7 text; null when it is not a folder report. `localHost` is this machine's name. */
export function parseOsc7(text: string, localHost = ""): FolderReport | null {
  const match = /^(file|kitty-shell-cwd):\/\/([^/]*)(\/.*)$/.exec(text);
  if (!match) return null;
  const rawHost = decode(match[2]);
  const path = match[1] === "file" ? decode(match[3]) : match[3];
  if (rawHost === null || path === null || broken(path)) return null;
  let host = rawHost.toLowerCase();
  if (LOOPBACK.has(host) || (localHost !== "" && host === localHost.toLowerCase())) host = "";
  return { host, path };
}

/** Reads an OSC 9 "9;path" text (the path optionally in double quotes); null otherwise. */
export function parseOsc9(text: string): FolderReport | null {
  if (!text.startsWith("9;")) return null;
  let path = text.slice(2);
  if (path.length >= 2 && path.startsWith('"') && path.endsWith('"')) path = path.slice(1, -1);
  if (path === "" || broken(path)) return null;
  return { host: "", path };
}

/** The location of a reported path for a terminal started at `start`; null when it has none. */
export function reportLocation(start: string, path: string): string | null {
  if (!path.startsWith("/")) return null;
  const ssh = /^ssh:\/\/([^/]*)/.exec(start);
  if (ssh) return `ssh://${ssh[1]}${path}`;
  return start.startsWith("local://") ? `local://${path}` : null;
}

/** Accepts reports from the first host that reported, or from reports without a host. */
export class FolderTracker {
  current: string;
  private pinned: string | null = null;

  constructor(start: string) {
    this.current = start;
  }

  /** The new folder when the report is accepted and moves the folder, else null. */
  accept(start: string, report: FolderReport): string | null {
    if (report.host !== "" && this.pinned !== null && report.host !== this.pinned) return null;
    if (this.pinned === null) this.pinned = report.host;
    const location = reportLocation(start, report.path);
    if (location === null || location === this.current) return null;
    this.current = location;
    return location;
  }
}
