// The summary of a folder or archive for the inspector: counts, the groups of file kinds, pictures, the
// readme, project labels, and whether its total size is measured by itself.

import type { FileMeta } from "../bridge/types";
import { fileKind, type FileKind } from "../listing/kinds";
import { countText } from "../listing/texts";

export interface KindGroup {
  kind: FileKind;
  count: number;
  bytes: number;
}

export interface Summary {
  dirs: number;
  files: number;
  hidden: number;
  bytes: number;
  kinds: KindGroup[];
  images: FileMeta[];
  readme: FileMeta | null;
  projects: string[];
}

export const GROUP_LABELS: Readonly<Record<FileKind, string>> = {
  folder: "Folders", image: "Images", video: "Videos", audio: "Audio", pdf: "PDFs", archive: "Archives", code: "Code",
  script: "Scripts", text: "Text", document: "Documents", spreadsheet: "Spreadsheets", presentation: "Presentations",
  font: "Fonts", disk: "Disk images", package: "Packages", ebook: "E-books", data: "Data", executable: "Programs", file: "Other",
};

const PROJECTS: readonly [string, (name: string) => boolean][] = [
  ["Git repository", (name) => name === ".git"],
  ["Node.js", (name) => name === "package.json"],
  ["Rust", (name) => name === "Cargo.toml"],
  ["Python", (name) => ["pyproject.toml", "requirements.txt", "setup.py", "Pipfile"].includes(name)],
  ["Go", (name) => name === "go.mod"],
  ["Java", (name) => ["pom.xml", "build.gradle", "build.gradle.kts"].includes(name)],
  ["Ruby", (name) => name === "Gemfile"],
  ["PHP", (name) => name === "composer.json"],
  [".NET", (name) => /\.(sln|csproj|fsproj)$/i.test(name)],
  ["Xcode", (name) => /\.xcodeproj$/i.test(name)],
  ["CMake", (name) => name === "CMakeLists.txt"],
  ["Docker", (name) => ["Dockerfile", "compose.yml", "compose.yaml", "docker-compose.yml", "docker-compose.yaml"].includes(name)],
  ["Obsidian vault", (name) => name === ".obsidian"],
];

const README = /^readme(\.(md|markdown|txt|rst|org))?$/i;

export function summarize(entries: readonly FileMeta[], showHidden: boolean): Summary {
  const visible = entries.filter((entry) => showHidden || !entry.hidden);
  const files = visible.filter((entry) => !entry.is_dir);
  const byKind = new Map<FileKind, KindGroup>();
  for (const file of files) {
    const kind = fileKind(file);
    const group = byKind.get(kind) ?? { kind, count: 0, bytes: 0 };
    group.count++;
    group.bytes += file.size;
    byKind.set(kind, group);
  }
  const sorted = [...byKind.values()].sort((a, b) => b.bytes - a.bytes || b.count - a.count);
  const kinds = sorted.slice(0, 5);
  const rest = sorted.slice(5);
  // The rest is always its own "Other" row, also when a group of kind "file" is among the first five.
  if (rest.length > 0) {
    kinds.push(rest.reduce((sum, group) => ({ kind: "file", count: sum.count + group.count, bytes: sum.bytes + group.bytes }), { kind: "file" as FileKind, count: 0, bytes: 0 }));
  }
  return {
    dirs: visible.length - files.length,
    files: files.length,
    hidden: entries.length - visible.length,
    bytes: files.reduce((sum, file) => sum + file.size, 0),
    kinds,
    images: files.filter((file) => fileKind(file) === "image").sort((a, b) => (b.modified ?? 0) - (a.modified ?? 0)).slice(0, 4),
    readme: files.find((file) => README.test(file.name)) ?? null,
    projects: PROJECTS.filter(([, matches]) => entries.some((entry) => matches(entry.name))).map(([label]) => label),
  };
}

/** The counts line of a summary. */
export function countsLine(summary: Summary, inside: string | null): string {
  const parts: string[] = [];
  if (inside !== null) parts.push(`In ${inside}/`);
  parts.push(countText(summary.dirs, "folder"), countText(summary.files, "file"));
  if (summary.hidden > 0) parts.push(`${summary.hidden} hidden`);
  return parts.join(" · ");
}

/** The text of an empty folder or archive, with its hidden entries. */
export function emptyText(archive: boolean, hidden: number): string {
  const base = archive ? "Empty archive" : "Nothing here yet";
  return hidden > 0 ? `${base} — ${countText(hidden, "hidden item")}.` : `${base}.`;
}

/** A picture folder: no project, a local, archive or virtual location, and 3 pictures or 30 % of the files. */
export function showsImageStrip(summary: Summary, location: string): boolean {
  if (summary.projects.length > 0 || summary.files === 0 || !AUTO_LOCATIONS.test(location)) return false;
  const images = summary.kinds.find((group) => group.kind === "image")?.count ?? 0;
  return images >= 3 || images / summary.files >= 0.3;
}

export const EXCERPT_LENGTH = 900;

/** A readme's text as a plain excerpt. */
export function readmeExcerpt(text: string): string {
  return text
    .replace(/<!--[\s\S]*?-->/g, "")
    .replace(/<[^>]+>/g, "")
    .split("\n")
    .filter((line) => !/^\s*(!\[|\[!\[)/.test(line))
    .map((line) =>
      line
        .replace(/^#{1,6}\s*/, "")
        .replace(/^(\s*)[-*+]\s+/, "$1• ")
        .replace(/\[([^\]]*)\]\([^)]*\)/g, "$1")
        .replace(/\*\*|__|`/g, ""),
    )
    .join("\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim()
    .slice(0, EXCERPT_LENGTH);
}

export const SHOWN_ENTRIES = 1000;

/** The note under a list cut at 1,000 entries; null when all show. */
export function moreNote(count: number): string | null {
  return count > SHOWN_ENTRIES ? `${countText(count - SHOWN_ENTRIES, "more item")} not shown` : null;
}

const AUTO_LOCATIONS = /^(local:\/\/|\/|zip:\/\/|device:\/\/|recycle-bin:\/\/|computer:\/\/\/|network:\/\/\/)/;

/** The mount point that holds a local path: the volume with the longest path that is a prefix of it. */
export function volumeOf<V extends { path: string }>(location: string, volumes: readonly V[]): V | null {
  const path = location.startsWith("local://") ? location.slice(8) : location;
  let best: V | null = null;
  let bestLength = -1;
  for (const volume of volumes) {
    const mount = volume.path.startsWith("local://") ? volume.path.slice(8) : volume.path;
    const inside = mount === "/" || path === mount || path.startsWith(mount.endsWith("/") ? mount : `${mount}/`);
    if (inside && mount.length > bestLength) {
      best = volume;
      bestLength = mount.length;
    }
  }
  return best;
}

/**
 * Whether a folder's total is measured without being asked: on local (not network), archive and virtual
 * locations, for an archive or in the automatic size mode. A network mount is a local path, but walking it
 * after every cursor stop would load the network.
 */
export function measuresBySelf(target: string, archive: boolean, auto: boolean, volumes: readonly { path: string; kind: string }[]): boolean {
  if (!(archive || auto) || !AUTO_LOCATIONS.test(target)) return false;
  if (target.startsWith("local://") || target.startsWith("/")) return volumeOf(target, volumes)?.kind !== "network";
  return true;
}

/** The "Unpacked" fact of an archive once its total is known. */
export function unpackedText(total: { bytes: number; files: number; partial: boolean }, packed: number, bytesText: (bytes: number) => string): { main: string; detail: string } {
  const main = `${total.partial ? "over " : ""}${bytesText(total.bytes)}`;
  let detail = `${total.partial ? "at least " : ""}${countText(total.files, "file")}`;
  if (!total.partial) {
    const ratio = total.bytes / Math.max(1, packed);
    detail += ` · ${ratio >= 1.1 ? `${ratio.toFixed(1)}× compressed` : "barely compressed"}`;
  }
  return { main, detail };
}
