// File kinds: every entry the interface shows gets one of nineteen kinds, which decides its type label,
// the colour and icon of its built-in glyph, its place when sorting by type and its quick-filter group.

import type { FileMeta } from "../bridge/types";

export const FILE_KINDS = [
  "folder", "image", "video", "audio", "pdf", "archive", "code", "script", "text", "document", "spreadsheet",
  "presentation", "font", "disk", "package", "ebook", "data", "executable", "file",
] as const;

export type FileKind = (typeof FILE_KINDS)[number];

/** The parts of an entry the kind rules look at. */
export type KindSource = Pick<FileMeta, "name" | "is_dir"> & Partial<Pick<FileMeta, "is_symlink" | "mode">>;

const EXTENSIONS: Partial<Record<FileKind, string>> = {
  image: "png jpg jpeg gif webp bmp svg avif ico tif tiff heic heif raw cr2 nef xcf psd kra",
  video: "mp4 mkv webm avi mov wmv flv m4v mpg mpeg ogv 3gp",
  audio: "mp3 flac ogg oga opus wav m4a aac wma aiff mid midi",
  pdf: "pdf",
  archive: "zip tar gz tgz tbz tbz2 txz tzst bz2 xz zst 7z rar lz lzma cab",
  code:
    "rs ts tsx js jsx mjs cjs c h cpp hpp cc cxx hh hxx go java kt kts groovy gradle swift m mm rb php cs fs vb lua " +
    "zig dart scala clj hs ml ex exs erl elm jl nim r pl pm py pyi html htm css scss sass less vue svelte graphql gql " +
    "proto sol tf hcl nix cmake mk vim el",
  script: "sh bash zsh fish ksh csh tcsh awk ps1 psm1 bat cmd",
  text: "txt text md markdown mdx rst adoc asciidoc log nfo org tex diff patch srt vtt",
  document: "doc docx odt rtf pages",
  spreadsheet: "xls xlsx ods numbers",
  presentation: "ppt pptx odp key",
  font: "ttf otf woff woff2",
  disk: "iso img dmg qcow2 vdi vmdk",
  package: "deb rpm appimage flatpak snap apk msi pkg",
  ebook: "epub mobi azw3 djvu cbz cbr",
  data:
    "json jsonc json5 jsonl ndjson yaml yml toml xml xsd xsl ini conf cfg properties csv tsv sql db sqlite lock env " +
    "reg service socket timer desktop csproj vcxproj sln tfvars",
  executable: "exe bin run out",
};

const WHOLE_NAMES: Partial<Record<FileKind, string>> = {
  code: "makefile gnumakefile dockerfile containerfile cmakelists.txt rakefile gemfile podfile vagrantfile jenkinsfile justfile .vimrc",
  script:
    ".bashrc .bash_profile .bash_login .bash_logout .bash_aliases .profile .zshrc .zprofile .zshenv .zlogin .zlogout " +
    ".kshrc .xinitrc .xprofile",
  text: "readme licence license copying authors contributors changelog changes notice todo install",
  data:
    ".gitignore .gitattributes .gitmodules .gitconfig .dockerignore .npmignore .editorconfig .env .npmrc .yarnrc " +
    ".nvmrc .tool-versions .prettierrc .eslintrc .babelrc .htaccess .inputrc .tmux.conf .screenrc .wgetrc .curlrc " +
    "procfile config known_hosts authorized_keys hosts fstab crontab",
};

const NAME_PREFIXES: readonly [string, FileKind][] = [
  ["dockerfile.", "code"],
  ["containerfile.", "code"],
  [".env.", "data"],
];

function table(source: Partial<Record<FileKind, string>>): Map<string, FileKind> {
  const map = new Map<string, FileKind>();
  for (const [kind, words] of Object.entries(source) as [FileKind, string][]) {
    for (const word of words.split(" ")) map.set(word, kind);
  }
  return map;
}

const BY_EXTENSION = table(EXTENSIONS);
const BY_NAME = table(WHOLE_NAMES);

/** The text after the last dot, in lower case, when that dot is not the first character; else "". */
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
}

export function fileKind(entry: KindSource): FileKind {
  if (entry.is_dir) return "folder";
  const lower = entry.name.toLowerCase();
  const named = BY_NAME.get(lower);
  if (named) return named;
  for (const [prefix, kind] of NAME_PREFIXES) if (lower.startsWith(prefix)) return kind;
  const extension = extensionOf(entry.name);
  if (extension !== "") {
    const kind = BY_EXTENSION.get(extension);
    if (kind) return kind;
  } else if (isRegularFile(entry.mode) && (entry.mode & 0o111) !== 0) {
    return "executable";
  }
  return "file";
}

const FILE_TYPE_BITS = 0o170000;
const REGULAR_FILE = 0o100000;

/**
 * Whether a known mode belongs to a regular file: its type bits say so, or it carries no type bits at all.
 * Sockets, pipes, device nodes and links that lead nowhere have execute bits too, yet run nothing.
 */
function isRegularFile(mode: number | null | undefined): mode is number {
  if (mode === null || mode === undefined) return false;
  const type = mode & FILE_TYPE_BITS;
  return type === 0 || type === REGULAR_FILE;
}

export interface KindStyle {
  label: string;
  /** A palette colour with its shade, or "folder" for the theme's own folder colour. */
  color: string;
}

export const KIND_STYLES: Readonly<Record<FileKind, KindStyle>> = {
  folder: { label: "Folder", color: "folder" },
  image: { label: "Image", color: "grape.5" },
  video: { label: "Video", color: "pink.5" },
  audio: { label: "Audio", color: "orange.5" },
  pdf: { label: "PDF document", color: "red.6" },
  archive: { label: "Archive", color: "yellow.6" },
  code: { label: "Source code", color: "cyan.6" },
  script: { label: "Shell script", color: "teal.6" },
  text: { label: "Plain text", color: "gray.6" },
  document: { label: "Document", color: "blue.6" },
  spreadsheet: { label: "Spreadsheet", color: "green.6" },
  presentation: { label: "Presentation", color: "orange.6" },
  font: { label: "Font", color: "violet.5" },
  disk: { label: "Disk image", color: "indigo.5" },
  package: { label: "Package", color: "lime.7" },
  ebook: { label: "E-book", color: "teal.5" },
  data: { label: "Data", color: "cyan.7" },
  executable: { label: "Program", color: "indigo.6" },
  file: { label: "File", color: "gray.5" },
};

const COMPOUND_ARCHIVES: readonly [RegExp, string][] = [
  [/\.(tar\.gz|tgz)$/i, "TAR.GZ"],
  [/\.(tar\.bz2|tbz|tbz2)$/i, "TAR.BZ2"],
  [/\.(tar\.xz|txz)$/i, "TAR.XZ"],
  [/\.(tar\.zst|tzst)$/i, "TAR.ZST"],
  [/\.tar\.lz$/i, "TAR.LZ"],
  [/\.tar\.lzma$/i, "TAR.LZMA"],
];

/** The archive format shown in a type label: a compound tar format, else the extension in upper case. */
export function archiveFormat(name: string): string {
  for (const [pattern, format] of COMPOUND_ARCHIVES) if (pattern.test(name)) return format;
  return extensionOf(name).toUpperCase();
}

export function typeLabel(entry: KindSource): string {
  const extension = entry.is_dir ? "" : extensionOf(entry.name);
  let label: string;
  if (!entry.is_dir && extension === "lnk") {
    label = "Shortcut";
  } else {
    const kind = fileKind(entry);
    label = KIND_STYLES[kind].label;
    if (kind === "archive" && extension !== "") label = `${archiveFormat(entry.name)} ${label.toLowerCase()}`;
    else if ((kind === "image" || kind === "video" || kind === "audio") && extension !== "") {
      label = `${extension.toUpperCase()} ${label.toLowerCase()}`;
    }
  }
  return entry.is_symlink ? `Link to ${label.toLowerCase()}` : label;
}

/** Volume kinds of This PC rows, with their labels. */
export const VOLUME_KINDS: Readonly<Record<string, string>> = {
  system: "Local disk",
  fixed: "Local disk",
  removable: "Removable drive",
  optical: "Optical drive",
  network: "Network drive",
};

export function volumeLabel(kind: string): string {
  return VOLUME_KINDS[kind] ?? "Local disk";
}
