import { ActionIcon, Divider, Slider } from "@mantine/core";
import { IconAlertTriangle, IconZoomIn, IconZoomOut } from "@tabler/icons-react";
import { memo, useEffect, useMemo, useState } from "react";
import { useStore } from "zustand";
import { formatCount } from "../bridge/platform";
import type { DiskUsage, FileMeta, PaneId, TabState } from "../bridge/types";
import { usePrefs } from "../prefs/PrefsProvider";
import { paneView, zoomPatch, ZOOM_SIZES } from "../prefs/schema";
import { selectedEntries } from "../selection/controller";
import { tabView, type ViewStore } from "../selection/store";
import { byteSize } from "../listing/texts";
import { hiddenCount } from "../listing/visible";
import { showsResults } from "../search/query";
import { useTabSearch } from "../views/SearchArea";
import { BottomPanelButton } from "../bottompanel/BottomPanelButton";
import { countText, spaceLevel } from "./layout";
import { useKeyedEffect } from "../hooks/useKeyedEffect";
import { useLiveTab } from "../store/frameState";
import type { AppStore } from "../store/store";

export interface StatusInput {
  /** How many entries the view shows. */
  visible: number;
  /** The shown entries that are selected. */
  selected: readonly FileMeta[];
  /** Hidden entries the view leaves out. */
  hidden: number;
  loading: boolean;
  /** The listing holds only part of the folder. */
  partial?: boolean;
  space: DiskUsage | null;
  /** A server tab whose server is not connected: how long ago its listing was loaded, when known. */
  offline?: { age: number | null } | null;
}

export const OFFLINE_REFRESH_MS = 30_000;

/** "last loaded just now", "… 5 min ago", "… 2 hr ago", "… 3 d ago"; each rounded down. */
export function lastLoadedText(age: number): string {
  const minutes = Math.floor(age / 60_000);
  if (minutes < 1) return "last loaded just now";
  if (minutes < 60) return `last loaded ${minutes} min ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `last loaded ${hours} hr ago`;
  return `last loaded ${Math.floor(hours / 24)} d ago`;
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
      parts.push(`${countText(others.length, "file", formatCount)} selected (${byteSize(total)})`);
    }
    return parts.join(", ");
  }
  const count = countText(visible, "item", formatCount);
  return hidden > 0 ? `${count} (${formatCount(hidden)} hidden)` : count;
}

/** The status text of a pane: the selection or the shown count, loading, free space. */
export function statusText(input: StatusInput): string {
  let text = selectionText(input.visible, input.selected, input.hidden);
  if (input.partial) text += ` · ${PARTIAL_LISTING}`;
  if (input.loading) text += " · Loading…";
  else if (input.offline) {
    text += `${text ? " · " : ""}Offline`;
    if (input.offline.age !== null) text += `, ${lastLoadedText(input.offline.age)}`;
  } else if (input.space) text += `${text ? ", " : ""}Free space: ${byteSize(input.space.free)}`;
  return text;
}

const NO_ENTRIES: readonly FileMeta[] = [];

/** While a server tab that shows entries is offline, how long ago its listing last arrived while connected
 * (null when this window never saw it arrive), renewed every 30 seconds. */
function useOfflineAge(tab: TabState, offline: boolean): { age: number | null } | null {
  const [loaded, setLoaded] = useState<{ key: string; at: number } | null>(null);
  const [now, setNow] = useState(0);
  const key = `${tab.id}:${tab.revision}`;
  // The time a listing arrived is read when it arrives: once per listing shown while connected.
  useKeyedEffect(offline || tab.loading ? null : key, () => {
    if (!offline && !tab.loading && loaded?.key !== key) setLoaded({ key, at: Date.now() });
  });
  useEffect(() => {
    if (!offline) return;
    const tick = () => setNow(Date.now());
    const timer = setInterval(tick, OFFLINE_REFRESH_MS);
    const first = setTimeout(tick, 0);
    return () => {
      clearInterval(timer);
      clearTimeout(first);
    };
  }, [offline]);
  if (!offline || tab.files.length === 0) return null;
  const at = loaded?.key.startsWith(`${tab.id}:`) ? loaded.at : null;
  return { age: at === null || now === 0 ? null : Math.max(0, now - at) };
}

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
  /** The tab's record apart from its listing: what the bar's buttons act on. */
  tab: TabState;
  app: AppStore;
  loading: boolean;
  space: DiskUsage | null;
  width: number;
  views: ViewStore;
  /** The tab is on a server that is not connected. */
  offline?: boolean;
}) {
  return (
    <div className="status-bar" onContextMenu={(event) => event.preventDefault()}>
      <StatusCount
        pane={props.pane}
        tab={props.tab}
        app={props.app}
        loading={props.loading}
        space={props.width > 300 ? props.space : null}
        views={props.views}
        offline={props.offline === true}
      />
      <StatusTools pane={props.pane} tab={props.tab} width={props.width} />
    </div>
  );
}

/** The folder's hidden items the count mentions: none while they are shown, or while the tab shows search
 * results in place of the folder, which the results' count is not of. */
export function hiddenShown(files: readonly FileMeta[], showHidden: boolean, results: boolean): number {
  return showHidden || results ? 0 : hiddenCount(files);
}

/**
 * The bar's text: the count of the tab's current listing (or its selection), loading and free space. The
 * one part of the bar that a listing streaming in draws again, with every slice.
 */
function StatusCount(props: {
  pane: PaneId;
  tab: TabState;
  app: AppStore;
  loading: boolean;
  /** The free space to show: none when the bar is too narrow for it. */
  space: DiskUsage | null;
  views: ViewStore;
  offline: boolean;
}) {
  const { prefs } = usePrefs();
  const tab = useLiveTab(props.app, props.tab);
  const space = props.space;
  const level = space ? spaceLevel(space.free, space.total) : "fine";
  const shown = useShownSelection(props.views, props.pane, tab.id);
  const files = tab.files;
  const showHidden = prefs.showHidden;
  const search = useTabSearch(tab.id);
  const results = search !== undefined && showsResults(search.target, search.options);
  // Counted once per listing, whichever tab or pane shows it: the text is drawn again for every change of
  // the selection as well. Until the view has shown this tab's list, its count is that of the listing.
  const hidden = hiddenShown(files, showHidden, results);
  const visible = shown.visible?.length ?? files.length - hidden;
  const loading = props.loading || tab.loading || tab.needs_listing;
  const partial = tab.partial;
  const offline = useOfflineAge(tab, props.offline);
  const text = statusText({ visible, selected: shown.selected, hidden, loading, partial, space, offline });
  const tone = partial && level === "fine" ? "low" : level;
  const warn = tone !== "fine";
  const title = space && space.total > 0 ? `${byteSize(space.free)} free of ${byteSize(space.total)}` : undefined;
  return (
    <span className={`status-bar__text status-bar__text--${tone}`} title={title}>
      {warn && <IconAlertTriangle size={14} aria-hidden="true" />}
      {text}
      {space && level !== "fine" && <span className="visually-hidden">, {level === "low" ? "running low" : "almost full"}</span>}
    </span>
  );
}

/**
 * The bar's buttons and zoom slider. They draw from the pane's view settings and the tab's record apart
 * from its listing, so a listing streaming in, which draws the bar's text again with every slice, leaves
 * them as they were.
 */
const StatusTools = memo(function StatusTools(props: { pane: PaneId; tab: TabState; width: number }) {
  const { prefs, setPrefs } = usePrefs();
  const view = paneView(prefs, props.pane);
  const last = ZOOM_SIZES[view.viewMode].length - 1;
  return (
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
  );
});
