// The known servers the sidebar, the tab strip and the path bar share: one per server target, from the
// saved servers, the sidebar's connected devices and the servers of open tabs, with their names, colours,
// folders and connection states.

import { serverTarget } from "../bridge/location";
import type { PaneId, Sidebar, TabState, UiState } from "../bridge/types";
import {
  KIND_LABELS,
  defaultServerName,
  savedServers,
  serverColor,
  serverRoot,
  startFolder,
  targetKind,
  type ServerKind,
  type ServersPref,
} from "../servers/known";
import { allTabs } from "../store/apply";
import type { ConnectionAttempt } from "../tabs/navigator";
import type { Place } from "./places";

export type ServerStatus = "connected" | "connecting" | "failed" | "lost" | "not_connected";

export const STATUS_LABELS: Readonly<Record<ServerStatus, string>> = {
  connected: "Connected",
  connecting: "Connecting…",
  failed: "Connection failed",
  lost: "Connection lost",
  not_connected: "Not connected",
};

export interface SidebarDevice {
  kind: string;
  id: string;
  name: string;
  connected: boolean;
  roots: Place[];
}

export interface KnownServer {
  kind: ServerKind;
  target: string;
  name: string;
  startPath: string;
  color: string;
  icon?: string;
  saved: boolean;
  connected: boolean;
  status: ServerStatus;
  lastPath: string;
  path: string;
  startFolder: string;
  startLocation: string;
  description: string;
  device: SidebarDevice;
  tabs: { pane: PaneId; tab: TabState }[];
}

export interface ServerSources {
  servers: ServersPref;
  reopen: "last" | "start";
  sidebar: Sidebar | null;
  state: UiState | null;
  attempts: Record<string, ConnectionAttempt>;
  /** Targets seen connected in this window, and those the user disconnected. */
  seen: ReadonlySet<string>;
  disconnected: ReadonlySet<string>;
}

const ROOT_NAMES: Readonly<Record<ServerKind, string>> = {
  ssh: "File System",
  gdrive: "Google Drive",
  webdav: "WebDAV",
  s3: "S3",
  ftp: "FTP / FTPS",
};

export function sidebarDevices(sidebar: Sidebar | null): SidebarDevice[] {
  return (sidebar?.devices ?? []).filter(
    (device): device is SidebarDevice =>
      typeof device === "object" && device !== null && typeof (device as SidebarDevice).id === "string" && Array.isArray((device as SidebarDevice).roots),
  );
}

function description(kind: ServerKind, name: string): string {
  if (kind === "ssh") return `${name} · SSH / SFTP`;
  if (kind === "gdrive") return `${name} · Google Drive`;
  return { webdav: "WebDAV server", s3: "S3 bucket", ftp: "FTP / FTPS server" }[kind];
}

export function knownServers(sources: ServerSources): KnownServer[] {
  const saved = savedServers(sources.servers);
  const devices = sidebarDevices(sources.sidebar).filter((device) => device.kind !== "local");
  const tabs = sources.state
    ? (["left", "right"] as const).flatMap((pane) => (pane === "left" ? sources.state!.left_pane : sources.state!.right_pane).tabs.map((tab) => ({ pane, tab })))
    : [];
  const targets: string[] = [];
  const add = (target: string | null) => {
    if (target !== null && target !== "" && !targets.includes(target)) targets.push(target);
  };
  saved.forEach((server) => add(server.target));
  devices.forEach((device) => add(device.id));
  tabs.forEach(({ tab }) => add(serverTarget(tab.current_path)));

  return targets.map((target) => {
    const record = saved.find((server) => server.target === target);
    const kind = record?.kind ?? targetKind(target);
    const name = record?.name ?? defaultServerName(target);
    const startPath = record?.startPath ?? "";
    const device = devices.find((held) => held.id === target) ?? {
      kind,
      id: target,
      name,
      connected: false,
      roots: [{ kind: "folder", name: ROOT_NAMES[kind], path: `${serverRoot(target)}/` }],
    };
    const own = tabs.filter(({ tab }) => serverTarget(tab.current_path) === target);
    const attempts = own.map(({ tab }) => sources.attempts[tab.id]).filter((attempt) => attempt !== undefined);
    const connected = device.connected;
    const status: ServerStatus =
      connected ? "connected"
      : attempts.some((attempt) => attempt.error === null && !attempt.cancelled) ? "connecting"
      : attempts.some((attempt) => attempt.error !== null) ? "failed"
      : sources.seen.has(target) && !sources.disconnected.has(target) ? "lost"
      : "not_connected";
    const folder = startFolder(target, startPath);
    const home = device.connected ? device.roots.find((root) => root.kind === "home")?.path : undefined;
    const startLocation = startPath.replace(/^\/+/, "") !== "" ? folder : (home ?? folder);
    const recent = sources.servers.recent.find((entry) => entry.target === target)?.path;
    const lastPath = recent ?? own[0]?.tab.current_path ?? startLocation;
    return {
      kind,
      target,
      name,
      startPath,
      color: record?.color ?? serverColor(name),
      icon: record?.icon,
      saved: record !== undefined,
      connected,
      status,
      lastPath,
      path: sources.reopen === "start" ? startLocation : lastPath,
      startFolder: folder,
      startLocation,
      description: description(kind, name),
      device,
      tabs: own,
    };
  });
}

/** A server row's path text: after the root location for WebDAV, S3 and FTP, the whole location otherwise. */
export function serverPathText(server: KnownServer): string {
  if (server.kind === "ssh" || server.kind === "gdrive") return server.path;
  const rest = server.path.slice(serverRoot(server.target).length);
  return rest === "" ? "/" : rest;
}

export function kindLabel(kind: ServerKind): string {
  return KIND_LABELS[kind];
}

/** Every tab of the state on the server, in both panes. */
export function serverTabs(state: UiState | null, target: string): TabState[] {
  return state ? allTabs(state).filter((tab) => serverTarget(tab.current_path) === target) : [];
}
