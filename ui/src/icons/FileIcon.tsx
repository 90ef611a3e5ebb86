// The picture of an entry: the system icon from the back end for a local file, else the built-in glyph;
// in the grid layout a thumbnail for pictures, documents and videos.

import { IconCheck, IconCloud, IconRefresh } from "@tabler/icons-react";
import { memo, useEffect, useState, useSyncExternalStore } from "react";
import * as commands from "../bridge/commands";
import { entryUrl, fileUrl } from "../bridge/location";
import type { FileMeta } from "../bridge/types";
import { extensionOf } from "../listing/kinds";
import { useIconCaches } from "./caches";
import { DETAILS_TTL_MS, detailsKey, type Details, type HeldDetails } from "./details";
import { FileGlyph, type VolumeLike } from "./glyphs";

function subscribeRatio(listener: () => void): () => void {
  if (typeof window.matchMedia !== "function") return () => undefined;
  const query = window.matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`);
  query.addEventListener?.("change", listener);
  return () => query.removeEventListener?.("change", listener);
}

/** The device pixel ratio, re-read when the display's resolution changes. */
export function useDevicePixelRatio(): number {
  return useSyncExternalStore(subscribeRatio, () => window.devicePixelRatio || 1);
}

/** The icon size in device pixels: the CSS size times the ratio, up to the next whole pixel. */
export function devicePixels(size: number, ratio: number): number {
  return Math.ceil(size * ratio);
}

function CloudEmblem({ state, size }: { state: string; size: number }) {
  const emblem = Math.max(12, Math.round(0.3 * size));
  const Emblem = state === "Available online" ? IconCloud : state === "Sync pending" ? IconRefresh : IconCheck;
  return (
    <span className="file-icon__cloud" role="img" aria-label={state} title={state} style={{ width: emblem, height: emblem }}>
      <Emblem size={emblem} stroke={2} />
    </span>
  );
}

export const FileIcon = memo(function FileIcon(props: { entry: FileMeta; size: number; volume?: VolumeLike | null }) {
  const { entry, size, volume } = props;
  const ratio = useDevicePixelRatio();
  const pixels = devicePixels(size, ratio);
  const source = useIconCaches().details;
  const wanted = entry.path.startsWith("local://") && !entry.is_dir;
  const key = detailsKey(entry, pixels);
  const [details, setDetails] = useState<{ key: string; value: Details } | null>(null);
  const [failed, setFailed] = useState<string | null>(null);

  useEffect(() => {
    if (!wanted) return;
    let live = true;
    let holding: HeldDetails | null = null;
    const ask = () => {
      const held = source.request(entry, pixels);
      if (holding) source.release(holding);
      holding = held;
      if (held.settled) setDetails({ key, value: held.settled });
      else void held.answer.then((value) => live && setDetails({ key, value }));
    };
    ask();
    const timer = setInterval(ask, DETAILS_TTL_MS);
    const stop = source.invalidations.subscribe(() => {
      source.forget(key);
      ask();
    });
    return () => {
      live = false;
      if (holding) source.release(holding);
      clearInterval(timer);
      stop();
    };
  }, [source, wanted, key, entry, pixels]);

  const shown = details && details.key === key ? details.value : null;
  const icon = shown?.icon && failed !== shown.icon ? shown.icon : null;
  return (
    <span className="file-icon" style={{ width: size, height: size }}>
      {icon ? (
        <img className="file-icon__img" src={fileUrl(icon)} width={size} height={size} alt="" draggable={false} onError={() => setFailed(icon)} />
      ) : (
        <FileGlyph entry={entry} size={size} volume={volume} />
      )}
      {shown?.cloud && <CloudEmblem state={shown.cloud} size={size} />}
    </span>
  );
});

// Thumbnails.

const THUMBNAIL_EXTENSIONS = new Set(["png", "jpg", "jpeg", "gif", "webp", "bmp", "svg", "avif", "ico", "pdf", "epub", "mkv", "mp4", "m4v", "mov"]);
export const OWN_PICTURE_LIMIT = 4_194_304;

export function qualifiesForThumbnail(entry: Pick<FileMeta, "name" | "is_dir">): boolean {
  return !entry.is_dir && THUMBNAIL_EXTENSIONS.has(extensionOf(entry.name));
}

/** A picture the page may show from the file itself: svg, gif or webp of at most 4 MiB. */
export function showsOwnPicture(entry: Pick<FileMeta, "name" | "size" | "is_dir">): boolean {
  return !entry.is_dir && /\.(svg|gif|webp)$/i.test(entry.name) && entry.size <= OWN_PICTURE_LIMIT;
}

export function thumbnailKey(entry: Pick<FileMeta, "path" | "modified" | "size">): string {
  return `${entry.path}:${entry.modified}:${entry.size}`;
}

export const Thumbnail = memo(function Thumbnail({ entry, size }: { entry: FileMeta; size: number }) {
  const key = thumbnailKey(entry);
  const thumbnails = useIconCaches().thumbnails;
  const [, setVersion] = useState(0);
  const [broken, setBroken] = useState<string | null>(null);

  useEffect(() => {
    if (thumbnails.has(key)) return;
    const controller = new AbortController();
    commands.thumbnail(entry.path, controller.signal).then(
      (path) => {
        thumbnails.store(key, fileUrl(path));
        setVersion((version) => version + 1);
      },
      () => {
        if (controller.signal.aborted) return;
        thumbnails.store(key, null);
        setVersion((version) => version + 1);
      },
    );
    return () => controller.abort();
  }, [thumbnails, key, entry.path]);

  const cached = thumbnails.get(key);
  const own = showsOwnPicture(entry) ? entryUrl(entry.path) : null;
  const source = cached ?? own;
  if (!source || broken === source) return <FileIcon entry={entry} size={size} />;
  const book = extensionOf(entry.name) === "epub";
  return (
    <span className={`thumbnail${book ? " thumbnail--book" : " thumbnail--checker"}`} style={{ maxWidth: Math.round(1.15 * size), height: size }}>
      <img
        className="thumbnail__img"
        src={source}
        alt=""
        loading="lazy"
        decoding="async"
        draggable={false}
        style={{ maxWidth: Math.round(1.15 * size), maxHeight: size }}
        onError={() => setBroken(source)}
      />
    </span>
  );
});
