// Pure rules of the window frame: the splitter's limits, the status bar's texts and the window title.

export const SPLITTER_KEY_MIN = 0.15;
export const SPLITTER_KEY_MAX = 0.85;
const PANE_MIN_PX = 220;

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

/** The split ratio for a pointer at `x` pixels into panes `width` pixels wide. */
export function dragRatio(x: number, width: number): number {
  const margin = clamp(PANE_MIN_PX / width, 0.15, 0.5);
  return clamp(x / width, margin, 1 - margin);
}

/** The split ratio after a key press on the splitter, or null when the key does nothing. */
export function keyRatio(ratio: number, key: string, shift: boolean): number | null {
  if (key === "Home" || key === "Enter") return 0.5;
  const step = shift ? 0.1 : 0.02;
  if (key === "ArrowLeft") return clamp(Math.round((ratio - step) * 1000) / 1000, SPLITTER_KEY_MIN, SPLITTER_KEY_MAX);
  if (key === "ArrowRight") return clamp(Math.round((ratio + step) * 1000) / 1000, SPLITTER_KEY_MIN, SPLITTER_KEY_MAX);
  return null;
}

export { spaceLevel, type SpaceLevel } from "../listing/texts";

/** "1 item", "2 items"; words whose plural is not the word and "s" pass it ("match", "matches"). */
export function countText(count: number, word: string, format: (value: number) => string, plural = `${word}s`): string {
  return `${format(count)} ${count === 1 ? word : plural}`;
}

/** The window title: tab, server, workspace (when there are several), then the program's name. */
export function windowTitle(parts: {
  tabTitle: string;
  server: string | null;
  workspace: string | null;
  workspaceCount: number;
}): string {
  const pieces = [parts.tabTitle];
  if (parts.server) pieces.push(parts.server);
  if (parts.workspace && parts.workspaceCount > 1) pieces.push(parts.workspace);
  pieces.push("Plovik");
  return pieces.join(" — ");
}

/** The label of a tab's server for the window title. */
export function serverLabel(location: string): string | null {
  const match = /^([a-z0-9+.-]+):\/\/([^/]+)/i.exec(location);
  if (!match) return null;
  switch (match[1]) {
    case "ftp":
      return "FTP / FTPS";
    case "s3":
      return "S3";
    case "webdav":
      return "WebDAV";
    case "gdrive":
      return match[2];
    case "ssh":
      return match[2];
    default:
      return null;
  }
}
