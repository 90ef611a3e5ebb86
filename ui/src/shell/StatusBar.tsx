import { ActionIcon, Divider, Slider, Tooltip } from "@mantine/core";
import { IconAlertTriangle, IconLayoutBottombar, IconZoomIn, IconZoomOut } from "@tabler/icons-react";
import { formatCount } from "../bridge/platform";
import type { DiskUsage, TabState } from "../bridge/types";
import { usePrefs } from "../prefs/PrefsProvider";
import { paneView, zoomPatch, ZOOM_SIZES, type PaneKey } from "../prefs/schema";
import { byteSize, countText, spaceLevel } from "./layout";

/** The status text of a tab with nothing selected: visible items, hidden ones, loading, free space. */
export function statusText(tab: TabState, showHidden: boolean, loading: boolean, space: DiskUsage | null): string {
  // Counted, not filtered: this runs for every frame of a listing that streams in.
  let hidden = 0;
  if (!showHidden) for (const entry of tab.files) if (entry.hidden) hidden += 1;
  let text = countText(tab.files.length - hidden, "item", formatCount);
  if (!showHidden && hidden > 0) text += ` (${formatCount(hidden)} hidden)`;
  if (loading || tab.loading || tab.needs_listing) text += " · Loading…";
  else if (space) text += `${text ? ", " : ""}Free space: ${byteSize(space.free)}`;
  return text;
}

export function StatusBar(props: { pane: PaneKey; tab: TabState; loading: boolean; space: DiskUsage | null; width: number }) {
  const { prefs, setPrefs } = usePrefs();
  const view = paneView(prefs, props.pane);
  const last = ZOOM_SIZES[view.viewMode].length - 1;
  const level = props.space ? spaceLevel(props.space.free, props.space.total) : "fine";
  const space = props.width > 300 ? props.space : null;
  const text = statusText(props.tab, prefs.showHidden, props.loading, space);
  const title =
    space && space.total > 0 ? `${byteSize(space.free)} free of ${byteSize(space.total)}` : undefined;
  return (
    <div className="status-bar" onContextMenu={(event) => event.preventDefault()}>
      <span className={`status-bar__text status-bar__text--${space ? level : "fine"}`} title={title}>
        {space && level !== "fine" && <IconAlertTriangle size={14} aria-hidden="true" />}
        {text}
        {space && level !== "fine" && <span className="visually-hidden">, {level === "low" ? "running low" : "almost full"}</span>}
      </span>
      <span className="status-bar__tools">
        <Tooltip label="Show bottom panel">
          <ActionIcon size="sm" aria-label="Show bottom panel" aria-pressed={false}>
            <IconLayoutBottombar size={16} />
          </ActionIcon>
        </Tooltip>
        <Divider orientation="vertical" />
        <ActionIcon size="sm" aria-label="Zoom out" disabled={view.zoom <= 0} onClick={() => setPrefs((current) => zoomPatch(current, props.pane, -1))}>
          <IconZoomOut size={16} />
        </ActionIcon>
        {props.width > 420 && (
          <Slider
            className="status-bar__zoom"
            w={110}
            size="xs"
            min={0}
            max={last}
            step={1}
            value={view.zoom}
            label={null}
            aria-label="Zoom"
            onChange={(zoom) => setPrefs((current) => ({ paneViews: { ...current.paneViews, [props.pane]: { ...paneView(current, props.pane), zoom } } }))}
          />
        )}
        <ActionIcon size="sm" aria-label="Zoom in" disabled={view.zoom >= last} onClick={() => setPrefs((current) => zoomPatch(current, props.pane, 1))}>
          <IconZoomIn size={16} />
        </ActionIcon>
      </span>
    </div>
  );
}
