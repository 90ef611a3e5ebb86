// The preview panel at the window's right side: the cursor item of the active pane's active tab, with a
// resizer on its left edge. In narrow windows it floats over the panes' right edge.

import { ActionIcon, Group, Stack, Text, Tooltip } from "@mantine/core";
import { IconLayoutBottombar, IconX } from "@tabler/icons-react";
import { useEffect, useState, type KeyboardEvent, type PointerEvent } from "react";
import { useStore } from "zustand";
import type { FileMeta, TabState } from "../bridge/types";
import { usePrefs } from "../prefs/PrefsProvider";
import { entryId } from "../selection/controller";
import type { ViewStore } from "../selection/store";
import { activeTab, paneOf } from "../store/apply";
import type { AppStore } from "../store/store";
import { Inspector } from "./lazyViews";
import "./preview.css";

export const MIN_WIDTH = 240;
export const MAX_WIDTH = 640;
export const DEFAULT_WIDTH = 320;
export const FLOATING_BELOW = 1000;

export const clampWidth = (width: number) => Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, Math.round(width)));

/** The panel's shown width in a window `windowWidth` wide. */
export function shownWidth(width: number, windowWidth: number): number {
  const docked = Math.min(width, Math.max(MIN_WIDTH, windowWidth * 0.28));
  return windowWidth < FLOATING_BELOW ? Math.min(docked, 420, windowWidth - 20) : docked;
}

/** The item under the cursor of a tab, looked up in its listing. */
export function cursorItem(tab: TabState | undefined, views: ViewStore): FileMeta | null {
  if (!tab) return null;
  const cursor = views.tabView(tab.id).selection.cursor;
  if (cursor === null) return null;
  return tab.files.find((file) => entryId(file) === cursor) ?? null;
}

function useWindowWidth(): number {
  const [width, setWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const onResize = () => setWidth(window.innerWidth);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return width;
}

export function PreviewPanel(props: { app: AppStore; views: ViewStore; shortcut(action: string): string; runAction(action: string): boolean }) {
  const { prefs, setPrefs } = usePrefs();
  const state = useStore(props.app.store, (current) => current.state);
  useStore(props.views.store, (current) => current.tabs);
  const tab = state ? activeTab(paneOf(state, state.active_pane)) : undefined;
  const item = cursorItem(tab, props.views);
  const windowWidth = useWindowWidth();
  const width = shownWidth(prefs.previewWidth, windowWidth);
  const sidebar = useStore(props.app.store, (current) => current.sidebar);

  const setWidth = (next: number) => setPrefs({ previewWidth: clampWidth(next) });
  const startDrag = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    const startX = event.clientX;
    const startWidth = prefs.previewWidth;
    const move = (moved: globalThis.PointerEvent) => setWidth(startWidth + (startX - moved.clientX));
    const end = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", end);
      window.removeEventListener("pointercancel", end);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", end);
    window.addEventListener("pointercancel", end);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const step = event.shiftKey ? 40 : 10;
    if (event.key === "Home" || event.key === "Enter") setWidth(DEFAULT_WIDTH);
    else if (event.key === "ArrowLeft") setWidth(prefs.previewWidth + step);
    else if (event.key === "ArrowRight") setWidth(prefs.previewWidth - step);
    else return;
    event.preventDefault();
  };

  const close = props.shortcut("previewPanel");
  const placement = props.shortcut("previewPlacement");
  return (
    <aside
      className={`preview-panel${windowWidth < FLOATING_BELOW ? " preview-panel--floating" : ""}`}
      role="region"
      aria-label="Preview panel"
      style={{ width }}
    >
      <Tooltip label="Drag to resize · double-click to reset">
        <div
          className="preview-panel__resizer"
          role="separator"
          aria-orientation="vertical"
          aria-label="Resize preview panel"
          aria-valuenow={prefs.previewWidth}
          aria-valuemin={MIN_WIDTH}
          aria-valuemax={MAX_WIDTH}
          tabIndex={0}
          onPointerDown={startDrag}
          onDoubleClick={() => setWidth(DEFAULT_WIDTH)}
          onKeyDown={onKeyDown}
        />
      </Tooltip>
      <Group className="preview-panel__header" justify="space-between" wrap="nowrap">
        <Text fw={600} size="sm">Preview</Text>
        <Group gap={2} wrap="nowrap">
          <Tooltip label={placement ? `Move to bottom panel (${placement})` : "Move to bottom panel"}>
            <ActionIcon variant="subtle" aria-label="Move preview to bottom panel" onClick={() => props.runAction("previewPlacement")}>
              <IconLayoutBottombar size={16} />
            </ActionIcon>
          </Tooltip>
          <Tooltip label={`Close preview (${close})`}>
            <ActionIcon variant="subtle" aria-label="Close preview panel" onClick={() => setPrefs({ previewPanel: false })}>
              <IconX size={16} />
            </ActionIcon>
          </Tooltip>
        </Group>
      </Group>
      <div className="preview-panel__body" tabIndex={-1}>
        {item ? (
          <Inspector
            key={item.path}
            item={item}
            showHidden={prefs.showHidden}
            volumes={sidebar?.volumes ?? []}
            auto
            thumbnails={prefs.thumbnails}
            trashName={sidebar?.places.find((place) => place.kind === "trash")?.name}
            listedIn={state && tab ? { paneId: state.active_pane, tabId: tab.id } : undefined}
          />
        ) : (
          <Stack gap={4} className="preview-panel__empty" align="center">
            <Text size="sm" fw={600}>Nothing selected</Text>
            <Text size="xs" c="dimmed" ta="center">Move the cursor onto a file to see its preview and details.</Text>
          </Stack>
        )}
      </div>
    </aside>
  );
}
