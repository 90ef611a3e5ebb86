// The bar across the top of a pane whose folder cannot be shown: a failure in words that say what to do,
// with the raw message under "Details" and the button that tries again, or the states of a server tab
// (connecting, cancelled, connection lost or failed, not connected yet).

import { Alert, Button, Group, Loader, Text } from "@mantine/core";
import { IconAlertTriangle, IconHome, IconPlugConnected, IconRefresh } from "@tabler/icons-react";
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useStore } from "zustand";
import { displayMessage, serverHome, serverTarget } from "../bridge/location";
import { CopyableError } from "../bridge/notice";
import { useServerDialogs } from "../servers/dialogs";
import { connectedServers } from "../bridge/connected";
import type { AppStore } from "../store/store";
import { useLiveTab } from "../store/frameState";
import type { Failure, PaneId, TabState } from "../bridge/types";
import { failureAdvice } from "./failureAdvice";
import type { ConnectionAttempt, TabNavigator } from "../tabs/navigator";

export type BarAction = "Cancel" | "Try Again" | "Reconnect" | "Connect";

export interface FolderBarState {
  tone: "warning" | "busy" | "quiet";
  title: string;
  message: string | null;
  /** The failure's own message, behind "Details" on a server, shown as copyable text elsewhere. */
  details: string | null;
  action: BarAction;
  /** The server's location with an empty start folder, when the advice offers "Open Home". */
  home: string | null;
  /** The advice offers "Edit Server…". */
  edit: boolean;
  /** The bar of an attempt that only opens a folder on a connected server: it waits before it shows. */
  delayed: boolean;
}

const STILL_HERE = "Your folder and history are still here.";

/** Failures the server itself reports about a folder: the connection to it stands. */
const SERVER_ANSWERED: ReadonlySet<string> = new Set(["missing_folder", "permission", "ambiguous_access"]);

/** The connection of a tab's server, from the server list: whether it stands, and when not, whether it failed
 * (a connection attempt of one of its tabs failed) or was lost (seen connected in this window, and not
 * disconnected by the user since). */
export interface ServerLink {
  connected: boolean;
  failed: boolean;
  lost: boolean;
}

/** What the bar of a tab shows, from the tab, its connection attempt and its server's connection; null when it
 * shows nothing. Without a server record the tab's own state stands for it. */
export function folderBar(
  tab: TabState,
  attempt: ConnectionAttempt | undefined,
  link: ServerLink = { connected: tab.unavailable === null, failed: false, lost: false },
): FolderBarState | null {
  const target = serverTarget(tab.current_path);
  // The saved server's own name, as the sidebar and the path bar give it, never its connection id.
  const name = target === null ? null : displayMessage(target);
  const current = attempt && attempt.path === tab.current_path ? attempt : undefined;
  if (name === null) {
    if (!tab.unavailable) return null;
    return { tone: "warning", title: "Can’t open this folder", message: null, details: tab.unavailable.message, action: "Try Again", home: null, edit: false, delayed: false };
  }
  const connected = link.connected;
  const running = current !== undefined && current.error === null && !current.cancelled;
  if (running) {
    // A tab that has not listed its folder yet is still connecting.
    const opening = connected && !tab.loading && !tab.needs_listing;
    return {
      tone: "busy",
      title: opening ? `Opening folder on ${name}…` : `Connecting to ${name}…`,
      message: "You can keep working in other tabs and panes.",
      details: null,
      action: "Cancel",
      home: null,
      edit: false,
      delayed: opening,
    };
  }
  if (current?.cancelled) {
    const title = connected ? `Opening folder on ${name} cancelled` : `Connection attempt to ${name} cancelled`;
    return { tone: "quiet", title, message: STILL_HERE, details: null, action: connected ? "Try Again" : "Reconnect", home: null, edit: false, delayed: false };
  }
  const failed: Failure | null = current?.error ?? null;
  // The failure bar: a failed attempt, or a folder a connected server could not show.
  const failure = failed ?? (connected ? tab.unavailable : null);
  if (failure) {
    // A server that answered about the folder itself is connected, whatever became of the folder.
    const answered = connected || SERVER_ANSWERED.has(failure.kind);
    const advice = failureAdvice(failure, name, answered, "folder");
    return {
      tone: "warning",
      title: advice.title,
      message: advice.message,
      details: failure.message,
      action: answered ? "Try Again" : "Reconnect",
      home: advice.home ? serverHome(tab.current_path) : null,
      edit: advice.edit,
      delayed: false,
    };
  }
  if (connected) return null;
  // A tab that shows its folder on a server never seen connected has only come before the server list.
  if (!tab.unavailable && !link.lost) return null;
  const details = tab.unavailable?.message ?? null;
  const warning = (title: string, message: string): FolderBarState => ({
    tone: "warning", title, message, details, action: "Reconnect", home: null, edit: false, delayed: false,
  });
  if (link.failed) return warning(`Couldn’t connect to ${name}`, "Check your connection and SSH settings, then try again.");
  if (link.lost) return warning(`Connection to ${name} was lost`, "Files shown may be out of date.");
  // Never connected in this window: a tab restored from a saved session.
  return {
    tone: "quiet",
    title: `Not connected to ${name}`,
    message: "Saved sessions don’t sign in automatically.",
    details,
    action: "Connect",
    home: null,
    edit: false,
    delayed: false,
  };
}

/** The connection of the tab's server: the sidebar's device for it, the attempts of its tabs, and whether this
 * window saw it connected. */
export function useServerLink(app: AppStore, navigator: TabNavigator, tab: TabState): ServerLink | undefined {
  const target = serverTarget(tab.current_path);
  const connected = useStore(
    app.store,
    (state) => target !== null && connectedServers(state.sidebar).includes(target),
  );
  const failed = useStore(navigator.view, (view) =>
    Object.values(view.attempts).some((held) => held.error !== null && !held.cancelled && serverTarget(held.path) === target),
  );
  const lost = useStore(navigator.view, (view) => target !== null && view.seenServers.has(target) && !view.closedServers.has(target));
  return useMemo(() => (target === null ? undefined : { connected, failed, lost }), [target, connected, failed, lost]);
}

/** A bar for an attempt that only opens a folder shows this long after the attempt starts… */
export const BUSY_BAR_DELAY_MS = 400;
/** …and then stays at least this long, so quick openings never flash a bar. */
export const BUSY_BAR_MIN_MS = 600;

export interface BarButton {
  label: string;
  onClick(): void;
  variant: "filled" | "light" | "default";
  icon?: ReactNode;
}

/** The bar across a pane: a tone, a title, an optional message and details, the advice's buttons. */
export function PaneBar(props: {
  tone: FolderBarState["tone"];
  title: string;
  message: string | null;
  /** The raw message: under "Details", or shown as it stands when `plainDetails`. */
  details: string | null;
  plainDetails?: boolean;
  /** "Open Home" stands first when offered. */
  home?: (() => void) | null;
  /** "Edit Server…", shown when the failure fits it and the pane can edit the server. */
  edit?: (() => void) | null;
  action: BarButton;
}) {
  const picture =
    props.tone === "busy" ? <Loader size="xs" /> : props.tone === "quiet" ? <IconPlugConnected size={18} /> : <IconAlertTriangle size={18} />;
  return (
    <Alert
      className="folder-bar"
      role={props.tone === "warning" ? "alert" : "status"}
      color={props.tone === "warning" ? "red" : "gray"}
      icon={picture}
      title={props.title}
      radius={0}
    >
      {props.message && <Text size="sm">{props.message}</Text>}
      {props.details && props.plainDetails && <CopyableError text={displayMessage(props.details)} />}
      {props.details && !props.plainDetails && (
        <details>
          <summary>Details</summary>
          <CopyableError text={displayMessage(props.details)} />
        </details>
      )}
      <Group mt="xs" gap="xs">
        {props.home && (
          <Button size="xs" variant="filled" leftSection={<IconHome size={14} />} onClick={props.home}>
            Open Home
          </Button>
        )}
        {props.edit && (
          <Button size="xs" variant="default" onClick={props.edit}>
            Edit Server…
          </Button>
        )}
        <Button size="xs" variant={props.home ? "default" : props.action.variant} leftSection={props.action.icon} onClick={props.action.onClick}>
          {props.action.label}
        </Button>
      </Group>
    </Alert>
  );
}

/** The folder bar of a pane's tab, from the tab's current record: whether the folder is still listing comes
 * with its listing, which the pane's record of the tab may not hold yet. */
export function LiveFolderBar({ app, tab, ...props }: { paneId: PaneId; app: AppStore; tab: TabState; navigator: TabNavigator; link?: ServerLink }) {
  return <FolderBar tab={useLiveTab(app, tab)} {...props} />;
}

export function FolderBar({ paneId, tab, navigator, link }: { paneId: PaneId; tab: TabState; navigator: TabNavigator; link?: ServerLink }) {
  const attempt = useStore(navigator.view, (view) => view.attempts[tab.id]);
  const serverDialogs = useServerDialogs();
  const bar = folderBar(tab, attempt, link);
  const delayed = bar?.delayed === true;
  // The running attempt whose delay has passed.
  const [lateFor, setLateFor] = useState<ConnectionAttempt | null>(null);
  useEffect(() => {
    if (!delayed || !attempt) return;
    const timer = setTimeout(() => setLateFor(attempt), BUSY_BAR_DELAY_MS);
    return () => clearTimeout(timer);
  }, [delayed, attempt]);
  const shownDelayed = delayed && lateFor === attempt ? bar : null;
  // A delayed bar once shown stays its least time even when its attempt ends sooner.
  const shown = useRef<{ bar: FolderBarState; at: number } | null>(null);
  const [kept, setKept] = useState<FolderBarState | null>(null);
  const gone = bar === null;
  useLayoutEffect(() => {
    if (shownDelayed) {
      shown.current ??= { bar: shownDelayed, at: performance.now() };
      return;
    }
    const last = shown.current;
    shown.current = null;
    if (!last || !gone) return;
    const left = BUSY_BAR_MIN_MS - (performance.now() - last.at);
    if (left <= 0) return;
    setKept(last.bar);
    const timer = setTimeout(() => setKept(null), left);
    return () => clearTimeout(timer);
  }, [shownDelayed, gone]);
  const showing = bar && (!delayed || shownDelayed) ? bar : gone ? kept : null;
  if (!showing) return null;
  const target = serverTarget(tab.current_path);
  const onServer = target !== null;
  const home = showing.home;
  const act = () => {
    if (showing.action === "Cancel") void navigator.cancelRetry(tab.id);
    else if (onServer) void navigator.retryTab(paneId, tab.id);
    else void navigator.navigate(paneId, tab.id, tab.current_path);
  };
  return (
    <PaneBar
      tone={showing.tone}
      title={showing.title}
      message={showing.message}
      details={showing.details}
      plainDetails={!onServer}
      home={home !== null ? () => void navigator.navigate(paneId, tab.id, home) : null}
      edit={showing.edit && serverDialogs && target !== null ? () => serverDialogs.edit(paneId, target) : null}
      action={{
        label: showing.action,
        onClick: act,
        variant: showing.action === "Try Again" || showing.action === "Cancel" ? "light" : "filled",
        icon: showing.action === "Connect" ? <IconPlugConnected size={14} /> : showing.action === "Cancel" ? null : <IconRefresh size={14} />,
      }}
    />
  );
}
