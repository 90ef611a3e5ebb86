// The sidebar down the window's left side: Quick access, Locations and the Folders tree, the divider below
// the places and the width resizer at its right edge.

import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import "./sidebar.css";
import { useStore } from "zustand";
import { useFileActions } from "../actions/types";
import { sameLocation } from "../bridge/location";
import type { Dialogs } from "../dialogs/store";
import { usePrefs } from "../prefs/PrefsProvider";
import { activeTab, paneOf } from "../store/apply";
import type { AppStore } from "../store/store";
import type { TabNavigator } from "../tabs/navigator";
import type { SidebarEnv } from "./context";
import { FolderTree } from "./FolderTree";
import { Locations, localRoots } from "./Locations";
import type { PlaceActions } from "./placeActions";
import { effectivePlaces, normalPlaces, type Place } from "./places";
import { QuickAccess, onRowKeys } from "./QuickAccess";
import { Section } from "./Section";
import { makeServerActions } from "./serverActions";
import { knownServers, sidebarDevices } from "./servers";
import { useFrameState } from "../store/frameState";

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

export function Sidebar(props: { app: AppStore; navigator: TabNavigator; dialogs: Dialogs; places: PlaceActions; shortcut(action: string): string }) {
  const { app, navigator, dialogs } = props;
  const { prefs, setPrefs, controller } = usePrefs();
  const fileActions = useFileActions();
  const sidebar = useStore(app.store, (current) => current.sidebar);
  const state = useFrameState(app);
  const attempts = useStore(navigator.view, (view) => view.attempts);
  const nav = useRef<HTMLElement>(null);
  const [height, setHeight] = useState(800);
  const [announcement, setAnnouncement] = useState("");
  // Servers seen connected and those the user disconnected, for as long as the window lives.
  const [seen] = useState(() => new Set<string>());
  const [disconnected] = useState(() => new Set<string>());
  const [disconnects, setDisconnects] = useState(0);

  const paneId = state?.active_pane ?? "left";
  const tab = state ? activeTab(paneOf(state, paneId)) : undefined;
  const env: SidebarEnv = { app, navigator, dialogs, places: props.places, fileActions, paneId, tab, shortcut: props.shortcut };
  const pref = normalPlaces(prefs.sidebarPlaces);

  const servers = useMemo(() => {
    // The count of disconnects is read so that one recomputes the states.
    void disconnects;
    const known = knownServers({ servers: prefs.servers, reopen: prefs.serverReopen, sidebar, state, attempts, seen, disconnected });
    // A server that becomes connected leaves the set of those the user disconnected.
    for (const server of known) {
      if (!server.connected) continue;
      seen.add(server.target);
      disconnected.delete(server.target);
    }
    return known;
  }, [prefs.servers, prefs.serverReopen, sidebar, state, attempts, seen, disconnected, disconnects]);

  const serverActions = useMemo(
    () =>
      makeServerActions({
        app,
        navigator,
        dialogs,
        controller,
        disconnectedByUser: (target) => {
          disconnected.add(target);
          setDisconnects((count) => count + 1);
        },
      }),
    [app, navigator, dialogs, controller, disconnected],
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
  const rootRows: Place[] = local ? localRoots(local.roots, homeIsPlace) : [];
  const treeRoots = useMemo(
    () => [...devices.flatMap((device) => device.roots), ...servers.flatMap((server) => server.device.roots)],
    [devices, servers],
  );

  const location = tab?.current_path ?? "";
  const candidates = [...places.map((place) => place.path), ...rootRows.map((root) => root.path), ...servers.flatMap((server) => server.device.roots.map((root) => root.path))];
  const current = location === "" ? null : containingLocation(location, candidates);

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
      <FolderTree env={env} roots={treeRoots} showHidden={prefs.showHidden} />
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
