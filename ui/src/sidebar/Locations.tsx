// The Locations section: This computer, the local roots and volumes with their usage and unmount button,
// the network place, every known server with its state and menu, and "Connect to Server…".

import { ActionIcon } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import {
  IconAlertTriangle,
  IconDeviceDesktop,
  IconDeviceFloppy,
  IconDisc,
  IconDots,
  IconHome,
  IconNetwork,
  IconPlugConnectedX,
  IconPlus,
  IconPlayerEject,
  IconServer,
  IconUsb,
} from "@tabler/icons-react";
import type { ReactNode } from "react";
import { writeClipboardText } from "../bridge/clipboard";
import * as commands from "../bridge/commands";
import { displayPath } from "../bridge/location";
import { showFailure } from "../bridge/notice";
import type { Sidebar } from "../bridge/types";
import { byteSize, spaceLevel } from "../listing/texts";
import { useMenuHost, type MenuRow } from "../menu/model";
import { scpAddress } from "../pathbar/rules";
import { useServerDialogs } from "../servers/dialogs";
import { tileLetter } from "../servers/known";
import { cleanFolderRows, locationRows, openFrom, type SidebarEnv } from "./context";
import { placeToggleRow } from "../menus/places";
import type { Place } from "./places";
import { STATUS_LABELS, serverPathText, type KnownServer } from "./servers";
import type { ServerActions } from "./serverActions";

export const UNMOUNT_NOTICE_MS = 3000;

type Volume = Sidebar["volumes"][number];

function volumeIcon(kind: string): ReactNode {
  if (kind === "optical") return <IconDisc size={16} />;
  if (kind === "network") return <IconNetwork size={16} />;
  if (kind === "removable") return <IconUsb size={16} />;
  return <IconDeviceFloppy size={16} />;
}

/** The local roots in their order: home first, then the "root" kind, then the others as answered. */
export function localRoots(roots: readonly Place[], homeIsPlace: boolean): Place[] {
  const home = roots.filter((root) => root.kind === "home" && !homeIsPlace);
  const system = roots.filter((root) => root.kind === "root");
  const others = roots.filter((root) => root.kind !== "home" && root.kind !== "root");
  return [...home, ...system, ...others];
}

export function unmountVolume(env: SidebarEnv, path: string, name: string, eject = false): void {
  commands.unmount(path, eject).then(
    (state) => {
      env.app.applySnapshot(state);
      notifications.show({ message: `“${name}” can be safely removed`, autoClose: UNMOUNT_NOTICE_MS });
    },
    showFailure,
  ).finally(() => env.app.loadSidebar());
}

function UsageBar({ volume }: { volume: Volume }) {
  const total = volume.total ?? 0;
  if (total <= 0) return null;
  const level = spaceLevel(volume.free, total);
  const used = Math.min(100, Math.max(0, ((total - volume.free) / total) * 100));
  return (
    <span className="sidebar-row__usage">
      <span className={`usage-bar usage-bar--${level}`}>
        <span className="usage-bar__used" style={{ width: `${used}%` }} />
      </span>
      {level !== "fine" && <span className={`usage-text usage-text--${level}`}>{byteSize(volume.free)} free</span>}
    </span>
  );
}

export function Locations(props: {
  env: SidebarEnv;
  sidebar: Sidebar | null;
  localRootRows: Place[];
  servers: KnownServer[];
  serverActions: ServerActions;
  current: { path: string; exact: boolean } | null;
}) {
  const { env, sidebar, localRootRows, servers, serverActions, current } = props;
  const menuHost = useMenuHost();
  const serverDialogs = useServerDialogs();
  const computer = sidebar?.places.find((place) => place.path === "computer:///");
  const network = sidebar?.places.find((place) => place.path === "network:///");
  const volumeOf = (path: string) => sidebar?.volumes.find((volume) => volume.path === path || `local://${volume.path}` === path);

  const rootMenu = (place: Place, volume: Volume | undefined): MenuRow[] => {
    const virtual = place.path === "computer:///" || place.path === "network:///";
    return [
      ...locationRows(env, place.path),
      !virtual && { type: "separator" },
      !virtual && !env.places.isPlace(place.path) && placeToggleRow(env.places, place.path, place.name, env.shortcut("bookmark")),
      ...cleanFolderRows(env, place.path),
      volume?.removable &&
        sidebar?.can_unmount && {
          label: volume.kind === "optical" ? "Eject" : "Safely Remove",
          onClick: () => unmountVolume(env, place.path, place.name, volume.kind === "optical"),
        },
      volume?.kind === "network" && { label: "Disconnect Network Drive", onClick: () => unmountVolume(env, place.path, place.name) },
    ];
  };

  const row = (place: Place, icon: ReactNode, extra?: ReactNode, title?: string, volume?: Volume) => {
    const marked = current?.path === place.path;
    return (
      <div role="listitem" key={place.path} className="sidebar__item">
        <button
          type="button"
          className={`sidebar-row${marked ? (current.exact ? " sidebar-row--current" : " sidebar-row--contains") : ""}`}
          data-nav=""
          data-location={place.path}
          data-drop-path={place.path}
          title={title ?? place.path}
          aria-current={marked && current.exact ? "location" : undefined}
          onClick={(event) => openFrom(env, place.path, event.ctrlKey || event.metaKey)}
          onAuxClick={(event) => {
            if (event.button === 1) openFrom(env, place.path, true);
          }}
          onContextMenu={(event) => {
            event.preventDefault();
            menuHost.open({ x: event.clientX, y: event.clientY, label: `${place.name} menu`, items: rootMenu(place, volume) });
          }}
        >
          <span className="sidebar-row__icon">{icon}</span>
          <span className="sidebar-row__text">
            <span className="sidebar-row__name">{place.name}</span>
            {volume && <UsageBar volume={volume} />}
          </span>
        </button>
        {extra}
      </div>
    );
  };

  const serverMenu = (server: KnownServer): MenuRow[] => {
    const scp = scpAddress(server.path);
    const copy = (text: string) => writeClipboardText(text).catch(showFailure);
    const count = server.tabs.length;
    const connecting = server.status === "connecting";
    return [
      { type: "label", label: `${server.name} · ${STATUS_LABELS[server.status]}` },
      { type: "label", label: server.description },
      { label: "Open Last Folder", onClick: (choice) => openFrom(env, server.lastPath, choice.newTab) },
      { label: "Open in New Tab", onClick: () => openFrom(env, server.path, true) },
      { label: "Open in Other Pane", onClick: () => void env.navigator.openLocation(env.paneId, server.path, "other-pane") },
      { label: "Open Starting Folder", onClick: (choice) => openFrom(env, server.startFolder, choice.newTab) },
      { type: "separator" },
      { label: "Copy Path", onClick: () => void copy(displayPath(server.path)) },
      server.kind === "ssh" && scp !== null && { label: "Copy scp Address", onClick: () => void copy(scp) },
      { type: "separator" },
      serverDialogs && { label: server.saved ? "Edit Saved Server…" : "Save Server…", onClick: () => serverDialogs.edit(env.paneId, server.target) },
      connecting && { label: "Cancel Connection Attempts", onClick: () => serverActions.cancelAttempts(server) },
      server.connected && {
        label: count > 1 ? `Disconnect Server (${count} tabs)` : "Disconnect Server",
        onClick: () => void serverActions.disconnect(server),
      },
      server.saved && {
        label: server.kind === "gdrive" ? "Remove and Sign Out" : "Remove Saved Server",
        danger: true,
        onClick: () => void serverActions.remove(server),
      },
      !server.saved && {
        label: count === 0 ? "Remove from Sidebar" : count === 1 ? "Remove from Sidebar (Close 1 Tab)" : `Remove from Sidebar (Close ${count} Tabs)`,
        onClick: () =>
          void serverActions.closeTabs(server, () => {
            if (server.connected) void serverActions.disconnect(server);
          }),
      },
    ];
  };

  const serverRow = (server: KnownServer) => {
    const status = STATUS_LABELS[server.status];
    const marked = current?.path === server.target;
    const tileText = server.color === "yellow" || server.color === "lime" ? "dark" : "light";
    return (
      <div role="listitem" key={server.target} className="sidebar__item">
        <button
          type="button"
          className={`sidebar-row sidebar-row--server sidebar-row--${server.status}${marked ? " sidebar-row--contains" : ""}`}
          data-nav=""
          data-server={server.target}
          title={`${server.name} · ${status}`}
          aria-label={`Open ${server.name}, ${status.toLowerCase()}`}
          aria-busy={server.status === "connecting" || undefined}
          onClick={(event) => openFrom(env, server.path, event.ctrlKey || event.metaKey)}
          onAuxClick={(event) => {
            if (event.button === 1) openFrom(env, server.path, true);
          }}
          onContextMenu={(event) => {
            event.preventDefault();
            menuHost.open({ x: event.clientX, y: event.clientY, label: `${server.name} menu`, items: serverMenu(server) });
          }}
        >
          <span
            className={`server-tile server-tile--${tileText} server-tile--${server.status}`}
            style={{ background: `var(--mantine-color-${server.color}-6)` }}
            aria-hidden="true"
          >
            {tileLetter(server.name)}
          </span>
          <span className="sidebar-row__text">
            <span className="sidebar-row__name">{server.name}</span>
            <span className="sidebar-row__detail">{server.description}</span>
            <span className="sidebar-row__detail">{serverPathText(server)}</span>
          </span>
        </button>
        {(server.status === "lost" || server.status === "failed") && (
          <IconAlertTriangle size={14} className="sidebar-row__warning" aria-label={status} />
        )}
        <ActionIcon
          variant="subtle"
          size="sm"
          aria-label={`Options for ${server.name}`}
          title={`Options for ${server.name}`}
          onClick={(event) => {
            const box = event.currentTarget.getBoundingClientRect();
            menuHost.toggle({ x: box.left, y: box.bottom, owner: `server-menu:${server.target}`, label: `${server.name} menu`, items: serverMenu(server) });
          }}
        >
          <IconDots size={14} />
        </ActionIcon>
        {server.connected && (
          <ActionIcon
            variant="subtle"
            size="sm"
            aria-label={`Disconnect ${server.name}`}
            title={`Disconnect ${server.name}`}
            onClick={() => void serverActions.disconnect(server)}
          >
            <IconPlugConnectedX size={14} />
          </ActionIcon>
        )}
      </div>
    );
  };

  const connectKeys = env.shortcut("connectSsh");
  return (
    <div className="sidebar__list" role="list" aria-label="Locations">
      {computer && row(computer, <IconDeviceDesktop size={16} />)}
      {localRootRows.map((root) => {
        const volume = volumeOf(root.path);
        const title =
          volume && (volume.total ?? 0) > 0 ? `${root.path}\n${byteSize(volume.free)} free of ${byteSize(volume.total!)}` : root.path;
        const eject =
          volume?.removable && sidebar?.can_unmount ? (
            <ActionIcon
              variant="subtle"
              size="sm"
              aria-label={`Unmount ${root.name}`}
              title="Unmount"
              onClick={() => unmountVolume(env, root.path, root.name, volume.kind === "optical")}
            >
              <IconPlayerEject size={14} />
            </ActionIcon>
          ) : undefined;
        const icon = root.kind === "home" ? <IconHome size={16} /> : root.kind === "root" ? <IconServer size={16} /> : volumeIcon(volume?.kind ?? "");
        return row(root, icon, eject, title, volume);
      })}
      {network && row(network, <IconNetwork size={16} />)}
      {servers.map(serverRow)}
      {serverDialogs && (
        <div role="listitem" className="sidebar__item">
          <button
            type="button"
            className="sidebar-row"
            data-nav=""
            title={`Connect to Server${connectKeys ? ` (${connectKeys})` : ""}`}
            onClick={() => serverDialogs.connect(env.paneId)}
          >
            <span className="sidebar-row__icon">
              <IconPlus size={16} />
            </span>
            <span className="sidebar-row__name">Connect to Server…</span>
          </button>
        </div>
      )}
    </div>
  );
}
