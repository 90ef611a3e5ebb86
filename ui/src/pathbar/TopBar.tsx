// A pane's top bar: Back, Forward and Parent folder, the location button with its menu, and the path bar
// or, while editing, the location field.

import { ActionIcon, Loader, Menu, Tooltip, UnstyledButton } from "@mantine/core";
import { IconArrowLeft, IconArrowRight, IconArrowUp, IconDeviceDesktop, IconDisc, IconFolder, IconHome, IconNetwork, IconPin, IconPinnedFilled, IconPlus, IconSearch, IconUsb } from "@tabler/icons-react";
import { memo, useDeferredValue, useState, type MouseEvent } from "react";
import { useStore } from "zustand";
import { displayMessage, serverTarget } from "../bridge/location";
import type { Crumb, PaneId, Sidebar, TabState } from "../bridge/types";
import { useMenuHost } from "../menu/model";
import { useServerDialogs } from "../servers/dialogs";
import { isConnecting, type TabNavigator } from "../tabs/navigator";
import { homePlace, wantsNewTab } from "../tabs/rules";
import { LocationField } from "./LocationField";
import { PathBar } from "./PathBar";
import { historyRows } from "./rules";
import "./pathbar.css";

export interface TopBarProps {
  paneId: PaneId;
  tab: TabState;
  navigator: TabNavigator;
  sidebar: Sidebar | null;
  showHidden: boolean;
  shortcut: (action: string) => string;
  notify: (error: unknown) => void;
  focusFileList: () => void;
  /** Opens the tab's names search; absent where the window has no searches. */
  onSearch?: () => void;
  /** The pin button, when the location can be pinned to Quick access. */
  pin?: { pinned: boolean; onToggle(): void } | null;
  /** The folders the tab came up from, which its path bar shows after its crumbs. */
  ghosts: readonly Crumb[] | undefined;
}

const isNetwork = (location: string) => location.startsWith("network://");

function VolumeIcon({ kind }: { kind: string }) {
  if (kind === "optical") return <IconDisc size={14} />;
  if (kind === "network") return <IconNetwork size={14} />;
  if (kind === "removable") return <IconUsb size={14} />;
  if (kind === "home") return <IconHome size={14} />;
  return <IconFolder size={14} />;
}

/** The sidebar's local roots: its volumes. */
function localRoots(sidebar: Sidebar | null) {
  return (sidebar?.volumes ?? []).map((volume) => ({ name: volume.name, path: volume.path, kind: volume.kind }));
}

function contains(root: string, location: string): boolean {
  if (location === root) return true;
  const base = root.endsWith("/") ? root : `${root}/`;
  return location.startsWith(base);
}

function LocationButton({ paneId, tab, navigator, sidebar }: Pick<TopBarProps, "paneId" | "tab" | "navigator" | "sidebar">) {
  const [opened, setOpened] = useState(false);
  const serverDialogs = useServerDialogs();
  const connecting = useStore(navigator.view, (view) => isConnecting(view.attempts[tab.id]));
  const target = serverTarget(tab.current_path);
  const network = isNetwork(tab.current_path);
  // A saved server reads under the name it was saved with, never its connection id.
  const name = target !== null ? displayMessage(target) : network ? "Network" : "This computer";
  const status = target === null ? "" : connecting ? "connecting" : tab.unavailable === null ? "connected" : "disconnected";
  const label = connecting && target === null ? "Connecting…" : target !== null ? `${name}, ${status}` : name;
  const places = sidebar?.places ?? [];
  const computer = places.find((place) => place.path === "computer:///");
  const networkPlace = places.find((place) => place.path === "network:///");
  const roots = target !== null || network ? [] : localRoots(sidebar);
  const home = homePlace(sidebar);
  const currentRoot = roots
    .filter((root) => contains(root.path, tab.current_path))
    .sort((a, b) => b.path.length - a.path.length)[0]?.path;
  const computerTarget = computer?.path ?? home ?? localRoots(sidebar)[0]?.path ?? null;

  const go = (path: string, event: MouseEvent) => {
    setOpened(false);
    if (wantsNewTab(event)) void navigator.openNewTab(paneId, path, false);
    else if (path !== tab.current_path) void navigator.navigate(paneId, tab.id, path);
  };
  const row = (key: string, text: string, path: string | null, current: boolean, icon: React.ReactNode) => (
    <Menu.Item
      key={key}
      leftSection={icon}
      disabled={path === null}
      aria-current={current ? "location" : undefined}
      className={current ? "crumb-menu__current" : undefined}
      onClick={(event) => path !== null && go(path, event)}
      onAuxClick={(event) => path !== null && event.button === 1 && go(path, event)}
    >
      {text}
    </Menu.Item>
  );

  return (
    <Menu opened={opened} onChange={setOpened} position="bottom-start" offset={4} withinPortal>
      <Menu.Target>
        <Tooltip label={target !== null ? `${name}\n${status}` : name} multiline>
          <UnstyledButton className="location-button" aria-label={`Location: ${label}`}>
            {target !== null ? (
              <span className="tab__tile">{name.replace(/^.*@/, "").charAt(0).toUpperCase()}</span>
            ) : connecting ? (
              <Loader size={14} />
            ) : network ? (
              <IconNetwork size={16} />
            ) : (
              <IconDeviceDesktop size={16} />
            )}
            {target !== null && <span className="location-button__name">{name}</span>}
          </UnstyledButton>
        </Tooltip>
      </Menu.Target>
      <Menu.Dropdown aria-label="Locations">
        {row("computer", "This computer", computerTarget, target === null && !network, <IconDeviceDesktop size={14} />)}
        {networkPlace && row("network", networkPlace.name, networkPlace.path, network, <IconNetwork size={14} />)}
        {roots.length > 0 && (
          <>
            <Menu.Divider />
            <Menu.Label>On this computer</Menu.Label>
            {roots.map((root) => row(`root:${root.path}`, root.name, root.path, root.path === currentRoot, <VolumeIcon kind={root.kind} />))}
          </>
        )}
        {serverDialogs && (
          <>
            <Menu.Divider />
            <Menu.Item leftSection={<IconPlus size={14} />} onClick={() => serverDialogs.connect(paneId)}>
              Connect to Server…
            </Menu.Item>
            <Menu.Item leftSection={<IconNetwork size={14} />} onClick={() => serverDialogs.network(paneId)}>
              Connect Network Folder…
            </Menu.Item>
          </>
        )}
      </Menu.Dropdown>
    </Menu>
  );
}

/**
 * The pane's top bar. The location field opens at once, so the keys typed next reach it; it closes a draw
 * later, once the draw that Enter or Escape started is done, so the folder opened from it is not kept
 * waiting for a path bar of the folder it leaves. A field that closes stays only in its own tab's bar: the
 * bar of another tab never shows it.
 */
export function TopBar(props: TopBarProps) {
  const { navigator, tab } = props;
  const editing = useStore(navigator.view, (view) => (view.editing?.tabId === tab.id ? view.editing : null));
  const closing = useDeferredValue(editing);
  const serial = editing?.serial ?? (closing?.tabId === tab.id ? closing.serial : null);
  return <DrawnTopBar {...props} editing={serial} />;
}

const DrawnTopBar = memo(function DrawnTopBar(props: TopBarProps & { editing: number | null }) {
  const { paneId, tab, navigator, shortcut, editing } = props;
  const menuHost = useMenuHost();
  const keys = (action: string) => (shortcut(action) ? ` (${shortcut(action)})` : "");
  const openHistory = (event: MouseEvent, forward: boolean) => {
    event.preventDefault();
    if ((forward ? tab.forward : tab.back).length === 0) return;
    menuHost.open({
      x: event.clientX,
      y: event.clientY,
      label: forward ? "Forward history" : "Back history",
      items: historyRows(tab, forward).map((row) => ({ label: row.label, onClick: () => void navigator.goHistory(paneId, tab.id, forward, row.steps) })),
    });
  };

  return (
    <div className="top-bar" onPointerDown={() => navigator.activatePane(paneId)} onFocus={() => navigator.activatePane(paneId)}>
      <Tooltip label={`Back${keys("back")} · right-click for history`}>
        <ActionIcon
          variant="subtle"
          aria-label="Back"
          disabled={tab.back.length === 0}
          onClick={() => void navigator.goHistory(paneId, tab.id, false)}
          onContextMenu={(event) => openHistory(event, false)}
        >
          <IconArrowLeft size={16} />
        </ActionIcon>
      </Tooltip>
      <Tooltip label={`Forward${keys("forward")}`}>
        <ActionIcon
          variant="subtle"
          aria-label="Forward"
          disabled={tab.forward.length === 0}
          onClick={() => void navigator.goHistory(paneId, tab.id, true)}
          onContextMenu={(event) => openHistory(event, true)}
        >
          <IconArrowRight size={16} />
        </ActionIcon>
      </Tooltip>
      <Tooltip label={`Parent folder${keys("parent")}`}>
        <ActionIcon variant="subtle" className="top-bar__parent" aria-label="Parent folder" disabled={tab.crumbs.length <= 1} onClick={() => void navigator.goUp(paneId, tab.id)}>
          <IconArrowUp size={16} />
        </ActionIcon>
      </Tooltip>
      <LocationButton {...props} />
      {editing !== null ? (
        <LocationField
          paneId={paneId}
          tab={tab}
          navigator={navigator}
          showHidden={props.showHidden}
          serial={editing}
          focusFileList={props.focusFileList}
        />
      ) : (
        <PathBar {...props} />
      )}
      {props.onSearch && (
        <Tooltip label={`Search${keys("search")}`}>
          <ActionIcon variant="subtle" aria-label="Search" onClick={props.onSearch}>
            <IconSearch size={16} />
          </ActionIcon>
        </Tooltip>
      )}
      {props.pin && (
        <Tooltip label={`${props.pin.pinned ? "Unpin from Quick access" : "Pin to Quick access"}${keys("bookmark")}`}>
          <ActionIcon
            variant="subtle"
            className="top-bar__pin"
            aria-label={`${props.pin.pinned ? "Unpin from Quick access" : "Pin to Quick access"}${keys("bookmark")}`}
            aria-pressed={props.pin.pinned}
            onClick={props.pin.onToggle}
          >
            {props.pin.pinned ? <IconPinnedFilled size={16} /> : <IconPin size={16} />}
          </ActionIcon>
        </Tooltip>
      )}
    </div>
  );
});
