// The sidebar down the window's left side: Quick access, Locations and the Folders tree, the divider below
// the places and the width resizer at its right edge.

import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import "./sidebar.css";
import { useStore } from "zustand";
import { useFileActions } from "../actions/types";
import { sameLocation, serverTarget } from "../bridge/location";
import type { PaneId, TabState, UiState } from "../bridge/types";
import type { Dialogs } from "../dialogs/store";
import { usePrefs } from "../prefs/PrefsProvider";
import { activeTab, paneOf, sameTabApartFromListing } from "../store/apply";
import type { AppStore } from "../store/store";
import type { TabNavigator } from "../tabs/navigator";
import type { SidebarEnv } from "./context";
import { FolderTree } from "./FolderTree";
import { Locations as LocationRows, localRoots } from "./Locations";
import type { PlaceActions } from "./placeActions";
import { effectivePlaces, normalPlaces, type Place } from "./places";
import { QuickAccess as QuickAccessRows, onRowKeys } from "./QuickAccess";
import { Section } from "./Section";
import { makeServerActions } from "./serverActions";
import { knownServers, sidebarDevices } from "./servers";

export const SIDEBAR_WIDTH = { min: 160, max: 420, default: 232 };
export const PLACES_HEIGHT = { min: 80, default: 360, reserve: 160 };
const STEP = 10;
const SHIFT_STEP = 40;

/** The location among `candidates` with the longest path that holds `location`. */
export function containingLocation(location: string, candidates: readonly string[]): { path: string; exact: boolean } | null {
  let best: string | null = null;
  for (const path of candidates) {
    const holds = sameLocation(path, location) || location.startsWith(path.endsWith("/") ? path : `${path}/`);
    if (holds && (best === null || path.length > best.length)) best = path;
  }
  return best === null ? null : { path: best, exact: sameLocation(best, location) };
}

/** A divider that changes a size by dragging or by arrow keys; Home or Enter sets the default. */
function Resizer(props: {
  className: string;
  label: string;
  vertical: boolean;
  value: number;
  min: number;
  max: number;
  initial: number;
  disabled?: boolean;
  onChange(value: number): void;
}) {
  const { value, min, max, onChange } = props;
  const start = useRef<{ at: number; value: number } | null>(null);
  const clamp = (next: number) => Math.round(Math.min(max, Math.max(min, next)));
  const position = (event: PointerEvent) => (props.vertical ? event.clientY : event.clientX);
  const onKeyDown = (event: KeyboardEvent) => {
    const step = event.shiftKey ? SHIFT_STEP : STEP;
    const keys: Record<string, number> = props.vertical
      ? { ArrowUp: value - step, ArrowDown: value + step }
      : { ArrowLeft: value - step, ArrowRight: value + step };
    if (event.key in keys) onChange(clamp(keys[event.key]));
    else if (event.key === "Home" || event.key === "Enter") onChange(clamp(props.initial));
    else return;
    event.preventDefault();
  };
  return (
    <div
      className={props.className}
      role="separator"
      aria-orientation={props.vertical ? "horizontal" : "vertical"}
      aria-label={props.label}
      aria-valuenow={value}
      aria-valuemin={min}
      aria-valuemax={max}
      title="Drag or use arrow keys to resize · Home to reset"
      tabIndex={props.disabled ? -1 : 0}
      onKeyDown={props.disabled ? undefined : onKeyDown}
      onPointerDown={(event) => {
        if (props.disabled || event.button !== 0) return;
        event.preventDefault();
        event.currentTarget.setPointerCapture(event.pointerId);
        start.current = { at: position(event), value };
      }}
      onPointerMove={(event) => {
        if (start.current) onChange(clamp(start.current.value + position(event) - start.current.at));
      }}
      onPointerUp={() => {
        start.current = null;
      }}
      onPointerCancel={() => {
        start.current = null;
      }}
    />
  );
}

// Drawn only when their props change: a tab command that leaves the places, the servers and the location
// the active tab is in as they were draws neither list again.
const QuickAccess = memo(QuickAccessRows);
const Locations = memo(LocationRows);

/** The active pane and the frame's record of its active tab, held while only that tab's listing changes. */
function useActivePart(app: AppStore): { paneId: PaneId; tab: TabState | undefined } {
  const held = useRef<{ paneId: PaneId; tab: TabState | undefined } | null>(null);
  return useStore(app.store, (current) => {
    const paneId = current.state?.active_pane ?? "left";
    const tab = current.state ? activeTab(paneOf(current.state, paneId)) : undefined;
    const last = held.current;
    const same = last !== null && last.paneId === paneId && (last.tab === tab || (last.tab !== undefined && tab !== undefined && sameTabApartFromListing(last.tab, tab)));
    if (same) return last;
    const next = { paneId, tab };
    held.current = next;
    return next;
  });
}

/** The state, held while the tabs on servers (all `knownServers` reads of it) keep their panes, ids and locations. */
function useServerTabsState(app: AppStore): UiState | null {
  const held = useRef<{ key: string; state: UiState | null } | null>(null);
  return useStore(app.store, (current) => {
    const state = current.state;
    const onServers = (pane: PaneId) =>
      paneOf(state!, pane).tabs.filter((tab) => serverTarget(tab.current_path) !== null).map((tab) => [pane, tab.id, tab.current_path]);
    const key = state ? JSON.stringify([...onServers("left"), ...onServers("right")]) : null;
    const last = held.current;
    if (last !== null && last.key === key && (last.state === null) === (current.state === null)) return last.state;
    held.current = { key: key ?? "", state: current.state };
    return current.state;
  });
}

function SidebarPanel(props: { app: AppStore; navigator: TabNavigator; dialogs: Dialogs; places: PlaceActions; shortcut(action: string): string }) {
  const { app, navigator, dialogs } = props;
  const { prefs, setPrefs, controller } = usePrefs();
  const fileActions = useFileActions();
  const sidebar = useStore(app.store, (current) => current.sidebar);
  const active = useActivePart(app);
  const state = useServerTabsState(app);
  const attempts = useStore(navigator.view, (view) => view.attempts);
  const nav = useRef<HTMLElement>(null);
  const [height, setHeight] = useState(800);
  const [announcement, setAnnouncement] = useState("");
  // Servers seen connected and those the user disconnected, for as long as the window lives.
  const seen = useStore(navigator.view, (view) => view.seenServers);
  const disconnected = useStore(navigator.view, (view) => view.closedServers);

  // The rows open from the active pane and tab as they are when a row is used, so they need not be drawn
  // again when only those change.
  const { tab } = active;
  const activeRef = useRef(active);
  useLayoutEffect(() => {
    activeRef.current = active;
  });
  const placeActions = props.places;
  const shortcut = props.shortcut;
  const env = useMemo<SidebarEnv>(
    () => ({
      app,
      navigator,
      dialogs,
      places: placeActions,
      fileActions,
      shortcut,
      get paneId() {
        return activeRef.current.paneId;
      },
      get tab() {
        return activeRef.current.tab;
      },
    }),
    [app, navigator, dialogs, placeActions, fileActions, shortcut],
  );
  const pref = useMemo(() => normalPlaces(prefs.sidebarPlaces), [prefs.sidebarPlaces]);

  const servers = useMemo(
    () => knownServers({ servers: prefs.servers, reopen: prefs.serverReopen, sidebar, state, attempts, seen, disconnected }),
    [prefs.servers, prefs.serverReopen, sidebar, state, attempts, seen, disconnected],
  );

  const serverActions = useMemo(
    () =>
      makeServerActions({
        app,
        navigator,
        dialogs,
        controller,
        disconnectedByUser: (target) => navigator.markDisconnected(target),
      }),
    [app, navigator, dialogs, controller],
  );

  useEffect(() => {
    const element = nav.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setHeight(element.clientHeight));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const places = sidebar?.places ?? [];
  const devices = useMemo(() => sidebarDevices(sidebar), [sidebar]);
  const local = devices.find((device) => device.kind === "local");
  const homeIsPlace = effectivePlaces(places, pref).some((place) => place.kind === "home");
  const rootRows: Place[] = useMemo(() => (local ? localRoots(local.roots, homeIsPlace) : []), [local, homeIsPlace]);
  const treeRoots = useMemo(
    () => [...devices.flatMap((device) => device.roots), ...servers.flatMap((server) => server.device.roots)],
    [devices, servers],
  );

  const location = tab?.current_path ?? "";
  const candidates = [...places.map((place) => place.path), ...rootRows.map((root) => root.path), ...servers.flatMap((server) => server.device.roots.map((root) => root.path))];
  const found = location === "" ? null : containingLocation(location, candidates);
  const currentPath = found?.path ?? null;
  const currentExact = found?.exact ?? false;
  const current = useMemo(() => (currentPath === null ? null : { path: currentPath, exact: currentExact }), [currentPath, currentExact]);

  const placesHeightMax = Math.max(PLACES_HEIGHT.min, height - PLACES_HEIGHT.reserve);
  const placesHeight = Math.min(placesHeightMax, Math.max(PLACES_HEIGHT.min, prefs.sidebarPlacesHeight));
  const placesCollapsed = prefs.collapsed.includes("places");
  const width = Math.min(600, Math.max(140, prefs.sidebarWidth));

  return (
    <nav ref={nav} className="sidebar" aria-label="Sidebar" style={{ width }} onKeyDown={(event) => onRowKeys(event, nav.current)}>
      <Section id="places" title="Quick access">
        <div className="sidebar__places" style={{ maxHeight: placesHeight }}>
          <QuickAccess env={env} sidebar={sidebar} pref={pref} current={current} announce={setAnnouncement} />
        </div>
      </Section>
      <Resizer
        className="sidebar__divider"
        label="Resize Quick access"
        vertical
        value={placesHeight}
        min={PLACES_HEIGHT.min}
        max={placesHeightMax}
        initial={PLACES_HEIGHT.default}
        disabled={placesCollapsed}
        onChange={(sidebarPlacesHeight) => setPrefs({ sidebarPlacesHeight })}
      />
      <Section id="locations" title="Locations" className="sidebar__section--locations">
        <Locations env={env} sidebar={sidebar} localRootRows={rootRows} servers={servers} serverActions={serverActions} current={current} />
      </Section>
      <FolderTree env={env} tab={tab} roots={treeRoots} showHidden={prefs.showHidden} />
      <div className="visually-hidden" role="status" aria-live="polite">
        {announcement}
      </div>
      <Resizer
        className="sidebar__resizer"
        label="Resize sidebar"
        vertical={false}
        value={width}
        min={SIDEBAR_WIDTH.min}
        max={SIDEBAR_WIDTH.max}
        initial={SIDEBAR_WIDTH.default}
        onChange={(sidebarWidth) => setPrefs({ sidebarWidth })}
      />
    </nav>
  );
}

/** The sidebar, drawn again only when its own props or the parts of the store it reads change. */
export const Sidebar = memo(SidebarPanel);
