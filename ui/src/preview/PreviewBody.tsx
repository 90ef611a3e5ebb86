// The preview of one item: the loader under a request slot, and the picture, PDF-page, video, audio, text
// and no-viewer views. Object addresses live exactly as long as the preview that made them.

import { ActionIcon, Alert, Group, Skeleton, Text, Tooltip } from "@mantine/core";
import { IconAlertTriangle, IconChevronLeft, IconChevronRight, IconPlayerPlay } from "@tabler/icons-react";
import { useEffect, useRef, useState } from "react";
import { openPath, thumbnail } from "../bridge/commands";
import { fileUrl } from "../bridge/location";
import type { FileMeta } from "../bridge/types";
import { FileIcon } from "../icons/FileIcon";
import { extensionOf, fileKind, typeLabel } from "../listing/kinds";
import { byteSize } from "../listing/texts";
import { formatDuration, isTrashed, loadPreview, ObjectUrls, versionKey, viewerFor, type Loaded, type Viewer } from "./load";
import { useRequest } from "./requestSlot";
import type { DocumentData } from "./documents";
import { BookView, DocumentView, SheetView, SlideView } from "./DocumentViews";
import { TextView, type EditingHost } from "./TextView";
import { useKeyedEffect } from "../hooks/useKeyedEffect";

export interface Info {
  dimensions?: string;
  duration?: string;
  lines?: number;
  words?: number;
  pages?: number;
  slides?: number;
  sheets?: number;
  title?: string;
  author?: string;
  path?: string;
  version?: string;
}

const TALL_VIEWERS: ReadonlySet<Viewer> = new Set(["text", "document", "book", "presentation", "spreadsheet"]);

/** The facts a document gives its host. */
function documentInfo(data: DocumentData): Info {
  if (data.type === "document") return { words: data.words, pages: data.pages ?? undefined };
  if (data.type === "book") return { words: data.words, title: data.title ?? undefined, author: data.author ?? undefined };
  if (data.type === "slides") return { slides: data.total };
  return { sheets: data.total };
}

function failureText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String((error as { message?: unknown })?.message ?? error);
}

export function PreviewBody(props: {
  file: FileMeta | null;
  onInfo?(info: Info): void;
  onReady?(): void;
  editing?: EditingHost;
  generation?: number;
}) {
  if (!props.file) return null;
  return <LoadedBody key={`${versionKey(props.file)}\u0000${props.generation ?? 0}`} {...props} file={props.file} />;
}

function LoadedBody(props: { file: FileMeta; onInfo?(info: Info): void; onReady?(): void; editing?: EditingHost }) {
  const { file } = props;
  const viewer = viewerFor(file);
  const [page, setPage] = useState(1);
  const [urls] = useState(() => new ObjectUrls());
  useEffect(() => () => urls.release(), [urls]);
  const readyOnce = useRef(false);
  const ready = () => {
    if (readyOnce.current) return;
    readyOnce.current = true;
    props.onReady?.();
  };
  const key = `${versionKey(file)}\u0000${viewer}\u0000${page}`;
  const request = useRequest<Loaded>(key, (signal) => loadPreview(file, viewer, page, signal, urls));

  // Reported once per result.
  useKeyedEffect(request.status, () => {
    if (request.status === "error") ready();
    if (request.status === "success") {
      const data = request.data;
      if (data.type === "text") props.onInfo?.({ path: data.info.path, version: data.info.version, lines: data.info.lines });
      if (data.type === "document") props.onInfo?.(documentInfo(data.data));
      if (data.type !== "media" || data.kind === "video" || data.kind === "audio") ready();
    }
  });

  const pager = viewer === "pdf" && (
    <Group role="group" aria-label="PDF pages" gap="xs" justify="center" className="preview-pager">
      <Tooltip label="Previous page">
        <ActionIcon variant="subtle" aria-label="Previous page" disabled={page === 1 || request.status === "pending"} onClick={() => setPage(page - 1)}>
          <IconChevronLeft size={16} />
        </ActionIcon>
      </Tooltip>
      <Text size="xs">Page {page}</Text>
      <Tooltip label="Next page">
        <ActionIcon variant="subtle" aria-label="Next page" disabled={request.status === "pending"} onClick={() => setPage(page + 1)}>
          <IconChevronRight size={16} />
        </ActionIcon>
      </Tooltip>
    </Group>
  );

  let body;
  if (viewer === "none") {
    body = <NoViewer file={file} facts={props.onInfo === undefined} />;
  } else if (request.status === "idle" || request.status === "pending") {
    body = <Skeleton height={TALL_VIEWERS.has(viewer) ? 260 : 200} aria-label="Loading preview" />;
  } else if (request.status === "error") {
    body = <Notice text={request.error} />;
  } else if (request.status === "cancelled") {
    body = null;
  } else {
    const data = request.data;
    if (data.type === "text") {
      const kind = fileKind(file);
      body = <TextView content={data.content} code={kind !== "text"} editing={props.editing} />;
    } else if (data.type === "media" && (data.kind === "image" || data.kind === "pdf")) {
      body = <PictureViewer file={file} url={data.url} page={data.kind === "pdf"} onInfo={props.onInfo} onReady={ready} />;
    } else if (data.type === "media" && data.kind === "video") {
      body = <VideoViewer file={file} url={data.url} onInfo={props.onInfo} />;
    } else if (data.type === "document") {
      const shown = data.data;
      if (shown.type === "document") body = <DocumentView preview={shown} />;
      else if (shown.type === "book") body = <BookView preview={shown} />;
      else if (shown.type === "slides") body = <SlideView preview={shown} />;
      else body = <SheetView preview={shown} />;
    } else if (data.type === "media" && data.kind === "audio") {
      body = <AudioViewer file={file} url={data.url} onInfo={props.onInfo} />;
    } else {
      body = <NoViewer file={file} facts={props.onInfo === undefined} />;
    }
  }
  return (
    <div className="preview-body" data-viewer={viewer}>
      {body}
      {pager}
    </div>
  );
}

function Notice({ text }: { text: string }) {
  return (
    <Alert color="orange" icon={<IconAlertTriangle size={16} />} className="preview-notice" role="alert">
      {text}
    </Alert>
  );
}

/** What a Recycle Bin item's preview says in place of its content: an ordinary state, not a failure. */
export const TRASHED_NOTE = "Restore this item to open or change it";

function NoViewer({ file, facts }: { file: FileMeta; facts: boolean }) {
  return (
    <div className="preview-none">
      <FileIcon entry={file} size={96} />
      {facts && (
        <Text size="xs" c="dimmed">
          {typeLabel(file)} · {file.is_dir ? `${file.child_count ?? "?"} entries` : byteSize(file.size)}
        </Text>
      )}
      {isTrashed(file) && <Text size="xs" c="dimmed" className="preview-none__note">{TRASHED_NOTE}</Text>}
    </div>
  );
}

function PictureViewer(props: { file: FileMeta; url: string; page: boolean; onInfo?(info: Info): void; onReady(): void }) {
  const [fallback, setFallback] = useState<"none" | "waiting" | "failed" | string>("none");
  const { file, onReady } = props;
  useEffect(() => {
    if (fallback !== "waiting") return;
    const controller = new AbortController();
    thumbnail(file.path, controller.signal, true).then(
      (path) => setFallback(fileUrl(path)),
      () => {
        if (!controller.signal.aborted) setFallback("failed");
      },
    );
    return () => controller.abort();
  }, [fallback, file.path]);
  useEffect(() => {
    if (fallback === "failed") onReady();
  }, [fallback, onReady]);
  if (fallback === "waiting") return <Skeleton height={200} aria-label="Loading preview" />;
  if (fallback === "failed") return <Notice text={props.page ? "This page cannot be shown" : "This picture cannot be shown"} />;
  const src = fallback === "none" ? props.url : fallback;
  return (
    <div className={`preview-picture${props.page ? " preview-picture--page" : " preview-picture--checker"}`}>
      <img
        src={src}
        alt={file.name}
        onLoad={(event) => {
          const image = event.currentTarget;
          void image.decode().catch(() => undefined).then(() => {
            if (!props.page && fallback === "none") props.onInfo?.({ dimensions: `${image.naturalWidth} × ${image.naturalHeight}` });
            onReady();
          });
        }}
        onError={() => setFallback(props.page || fallback !== "none" ? "failed" : "waiting")}
      />
    </div>
  );
}

/** The refusal a media address answers with, when the server gives one; null for any other failure. */
async function refusalOf(url: string): Promise<string | null> {
  if (!url.startsWith("http://127.0.0.1")) return null;
  try {
    const answer = await fetch(url, { method: "GET", headers: { Range: "bytes=0-0" } });
    return answer.status === 400 ? (await answer.text()).trim() : null;
  } catch {
    return null;
  }
}

const POSTER_EXTENSIONS = new Set(["png", "jpg", "jpeg", "gif", "webp", "bmp", "svg", "avif", "ico", "pdf", "epub", "mkv", "mp4", "m4v", "mov"]);

function VideoViewer(props: { file: FileMeta; url: string; onInfo?(info: Info): void }) {
  const { file } = props;
  const [poster, setPoster] = useState<string | null>(null);
  const [playing, setPlaying] = useState(false);
  const [failed, setFailed] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  useEffect(() => {
    if (!POSTER_EXTENSIONS.has(extensionOf(file.name))) return;
    const controller = new AbortController();
    thumbnail(file.path, controller.signal, true).then((path) => setPoster(fileUrl(path)), () => undefined);
    return () => controller.abort();
  }, [file.path, file.name]);
  const openInApp = () => openPath(file.path).catch((error) => setNotice(failureText(error)));
  const stage = (
    <div className="preview-video__stage">
      {poster ? <img src={poster} alt="" /> : <FileIcon entry={file} size={88} />}
      <ActionIcon size="xl" radius="xl" aria-label="Play" className="preview-video__play" onClick={() => (failed ? void openInApp() : setPlaying(true))}>
        <IconPlayerPlay size={20} />
      </ActionIcon>
    </div>
  );
  return (
    <div className="preview-video">
      {notice !== null && <Notice text={notice} />}
      {failed || (poster !== null && !playing) ? (
        stage
      ) : (
        <video
          src={props.url}
          controls
          preload="metadata"
          poster={poster ?? undefined}
          autoPlay={playing}
          onLoadedMetadata={(event) => {
            const video = event.currentTarget;
            props.onInfo?.({ dimensions: video.videoWidth ? `${video.videoWidth} × ${video.videoHeight}` : undefined, duration: formatDuration(video.duration) });
          }}
          onError={() => {
            if (playing) void openInApp();
            setFailed(true);
            void refusalOf(props.url).then((text) => text !== null && setNotice(text));
          }}
        />
      )}
    </div>
  );
}

function AudioViewer(props: { file: FileMeta; url: string; onInfo?(info: Info): void }) {
  const [notice, setNotice] = useState<string | null>(null);
  const [duration, setDuration] = useState<string | null>(null);
  const report = props.onInfo;
  return (
    <div className="preview-audio">
      {notice !== null && <Notice text={notice} />}
      <FileIcon entry={props.file} size={88} />
      <audio
        src={props.url}
        controls
        preload="metadata"
        onLoadedMetadata={(event) => {
          const text = formatDuration(event.currentTarget.duration);
          setDuration(text);
          report?.({ duration: text });
        }}
        onError={() => void refusalOf(props.url).then((text) => text !== null && setNotice(text))}
      />
      {duration !== null && report === undefined && <Text size="xs" c="dimmed">{duration}</Text>}
    </div>
  );
}
