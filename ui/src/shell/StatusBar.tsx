import { ActionIcon, Divider, Slider } from "@mantine/core";
import { IconAlertTriangle, IconZoomIn, IconZoomOut } from "@tabler/icons-react";
import { useMemo } from "react";
import { useStore } from "zustand";
import { formatCount } from "../bridge/platform";
import type { DiskUsage, FileMeta, PaneId, TabState } from "../bridge/types";
import { usePrefs } from "../prefs/PrefsProvider";
import { paneView, zoomPatch, ZOOM_SIZES } from "../prefs/schema";
import { selectedEntries } from "../selection/controller";
import { tabView, type ViewStore } from "../selection/store";
import { byteSize } from "../listing/texts";
import { BottomPanelButton } from "../bottompanel/BottomPanelButton";
import { countText, spaceLevel } from "./layout";

export interface StatusInput {
  /** The entries the view shows. */
  visible: readonly FileMeta[];
  /** The shown entries that are selected. */
  selected: readonly FileMeta[];
  /** Hidden entries the view leaves out. */
  hidden: number;
  loading: boolean;
  /** The listing holds only part of the folder. */
  partial?: boolean;
  space: DiskUsage | null;
}

/** The notice of a listing that holds only what could be read of its folder. */
export const PARTIAL_LISTING = "Too large to read whole: only the start is listed";

/** What is selected, or what the view shows when nothing is. */
export function selectionText(visible: number, selected: readonly FileMeta[], hidden: number): string {
  if (selected.length === 1) {
    const [entry] = selected;
    const text = `“${entry.name}” selected`;
    if (!entry.is_dir) return `${text} (${byteSize(entry.size)})`;
    return entry.child_count === null ? text : `${text} (containing ${countText(entry.child_count, "item", formatCount)})`;
  }
  if (selected.length > 1) {
    const folders = selected.filter((entry) => entry.is_dir).length;
    const others = selected.filter((entry) => !entry.is_dir);
    const parts: string[] = [];
    if (folders > 0) parts.push(`${countText(folders, "folder", formatCount)} selected`);
    if (others.length > 0) {
      const total = others.reduce((sum, entry) => sum + entry.size, 0);
      parts.push(`${countText(others.length, "other item", formatCount)} selected (${byteSize(total)})`);
    }
    return parts.join(", ");
  }
  const count = countText(visible, "item", formatCount);
  return hidden > 0 ? `${count} (${formatCount(hidden)} hidden)` : count;
}

/** The status text of a pane: the selection or the shown count, loading, free space. */
export function statusText(input: StatusInput): string {
  let text = selectionText(input.visible.length, input.selected, input.hidden);
  if (input.partial) text += ` · ${PARTIAL_LISTING}`;
  if (input.loading) text += " · Loading…";
  else if (input.space) text += `${text ? ", " : ""}Free space: ${byteSize(input.space.free)}`;
  return text;
}

const NO_ENTRIES: readonly FileMeta[] = [];

/** The pane's shown list and the selected entries in it, while the view shows this tab. */
function useShownSelection(
  views: ViewStore,
  pane: PaneId,
  tabId: string,
): { visible: readonly FileMeta[] | null; selected: readonly FileMeta[] } {
  const shown = useStore(views.store, (state) => state.shown[pane]);
  const selection = useStore(views.store, (state) => tabView(tabId, state).selection.selected);
  const current = shown?.tabId === tabId ? shown : null;
  const selected = useMemo(
    () => (current ? selectedEntries(current.entries, current.order, selection) : NO_ENTRIES),
    [current, selection],
  );
  return { visible: current?.entries ?? null, selected };
}

export function StatusBar(props: {
  pane: PaneId;
  tab: TabState;
  loading: boolean;
  space: DiskUsage | null;
  width: number;
  views: ViewStore;
}) {
  const { prefs, setPrefs } = usePrefs();
  const view = paneView(prefs, props.pane);
  const last = ZOOM_SIZES[view.viewMode].length - 1;
  const level = props.space ? spaceLevel(props.space.free, props.space.total) : "fine";
  const space = props.width > 300 ? props.space : null;
  const shown = useShownSelection(props.views, props.pane, props.tab.id);
  const visible = shown.visible ?? props.tab.files.filter((entry) => prefs.showHidden || !entry.hidden);
  const hidden = prefs.showHidden ? 0 : props.tab.files.reduce((count, entry) => count + (entry.hidden ? 1 : 0), 0);
  const loading = props.loading || props.tab.loading || props.tab.needs_listing;
  const partial = props.tab.partial;
  const text = statusText({ visible, selected: shown.selected, hidden, loading, partial, space });
  const spaceTone = space ? level : "fine";
  const tone = partial && spaceTone === "fine" ? "low" : spaceTone;
  const warn = tone !== "fine";
  const title =
    space && space.total > 0 ? `${byteSize(space.free)} free of ${byteSize(space.total)}` : undefined;
  return (
    <div className="status-bar" onContextMenu={(event) => event.preventDefault()}>
      <span className={`status-bar__text status-bar__text--${tone}`} title={title}>
        {warn && <IconAlertTriangle size={14} aria-hidden="true" />}
        {text}
        {space && level !== "fine" && <span className="visually-hidden">, {level === "low" ? "running low" : "almost full"}</span>}
      </span>
      <span className="status-bar__tools">
        <BottomPanelButton tab={props.tab} />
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
