// The built-in glyphs: a tinted document page (or a small tile) with the kind's icon, the filled folder,
// and the volume icons of This PC.

import {
  IconAppWindow, IconBook, IconCode, IconDatabase, IconDeviceDesktop, IconDeviceFloppy, IconDisc, IconFile,
  IconFileSpreadsheet, IconFileText, IconFileTypePdf, IconFileZip, IconFolderFilled, IconLink, IconMovie, IconMusic,
  IconPackage, IconPhoto, IconPresentation, IconTerminal2, IconTypography, IconUsb, IconWorld, type Icon,
} from "@tabler/icons-react";
import { extensionOf, fileKind, KIND_STYLES, type FileKind, type KindSource } from "../listing/kinds";

export const KIND_ICONS: Readonly<Record<FileKind, Icon>> = {
  folder: IconFolderFilled,
  image: IconPhoto,
  video: IconMovie,
  audio: IconMusic,
  pdf: IconFileTypePdf,
  archive: IconFileZip,
  code: IconCode,
  script: IconTerminal2,
  text: IconFileText,
  document: IconFileText,
  spreadsheet: IconFileSpreadsheet,
  presentation: IconPresentation,
  font: IconTypography,
  disk: IconDeviceFloppy,
  package: IconPackage,
  ebook: IconBook,
  data: IconDatabase,
  executable: IconAppWindow,
  file: IconFile,
};

export const VOLUME_ICONS: Readonly<Record<string, Icon>> = {
  system: IconDeviceDesktop,
  fixed: IconDeviceFloppy,
  removable: IconUsb,
  optical: IconDisc,
  network: IconWorld,
};

/** The CSS colour of a kind: a palette shade, or the theme's folder colour. */
export function kindColor(kind: FileKind): string {
  const color = KIND_STYLES[kind].color;
  if (color === "folder") return "var(--folder-color)";
  const [name, shade] = color.split(".");
  return `var(--mantine-color-${name}-${shade})`;
}

export interface GlyphMeasures {
  /** The kind icon's size. */
  icon: number;
  stroke: number;
  /** The icon's top as a share of the page's height, or null for the tile. */
  top: number | null;
  /** The extension pill's text and font size, when printed. */
  label: { text: string; font: number } | null;
  emblem: number | null;
}

/** The sizes a glyph is drawn with at `size` pixels. */
export function glyphMeasures(entry: KindSource, size: number): GlyphMeasures {
  const extension = entry.is_dir ? "" : extensionOf(entry.name);
  const linked = !!entry.is_symlink || (!entry.is_dir && extension === "lnk");
  const emblem = linked ? Math.max(10, Math.round(0.28 * size)) : null;
  if (size < 40) return { icon: Math.round(0.66 * size), stroke: 1.8, top: null, label: null, emblem };
  const label =
    size >= 52 && extension.length >= 1 && extension.length <= 5
      ? { text: extension.toUpperCase(), font: Math.max(8, Math.round(0.12 * size)) }
      : null;
  return { icon: Math.round(0.36 * size), stroke: size > 80 ? 1.5 : 1.8, top: label ? 0.31 : 0.36, label, emblem };
}

export interface VolumeLike {
  kind: string;
}

export function FileGlyph({ entry, size, volume }: { entry: KindSource; size: number; volume?: VolumeLike | null }) {
  if (volume) {
    const VolumeIcon = VOLUME_ICONS[volume.kind] ?? IconDeviceFloppy;
    return (
      <span className="glyph glyph--volume" style={{ width: size, height: size }} aria-hidden="true">
        <VolumeIcon size={size} stroke={1.4} />
      </span>
    );
  }
  const kind = fileKind(entry);
  const measures = glyphMeasures(entry, size);
  const emblem = measures.emblem !== null && (
    <span className="glyph__emblem" style={{ width: measures.emblem, height: measures.emblem }}>
      <IconLink size={measures.emblem} stroke={2} />
    </span>
  );
  if (kind === "folder") {
    return (
      <span className="glyph glyph--folder" style={{ width: size, height: size, color: kindColor(kind) }} aria-hidden="true">
        <IconFolderFilled size={size} />
        {emblem}
      </span>
    );
  }
  const KindIcon = KIND_ICONS[kind];
  const color = kindColor(kind);
  if (measures.top === null) {
    return (
      <span className="glyph glyph--tile" style={{ width: size, height: size, color, ["--kind-color" as string]: color }} aria-hidden="true">
        <KindIcon size={measures.icon} stroke={measures.stroke} />
        {emblem}
      </span>
    );
  }
  return (
    <span className="glyph glyph--page" style={{ width: size, height: size, ["--kind-color" as string]: color }} aria-hidden="true">
      <svg className="glyph__page" viewBox="0 0 64 64" width={size} height={size}>
        <path d="M14 4h26l14 14v40a2 2 0 0 1-2 2H14a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2z" />
        <path className="glyph__fold" d="M40 4v12a2 2 0 0 0 2 2h12" />
      </svg>
      <span className="glyph__icon" style={{ top: `${measures.top * 100}%`, color }}>
        <KindIcon size={measures.icon} stroke={measures.stroke} />
      </span>
      {measures.label && (
        <span className="glyph__label" style={{ fontSize: measures.label.font }}>
          {measures.label.text}
        </span>
      )}
      {emblem}
    </span>
  );
}
