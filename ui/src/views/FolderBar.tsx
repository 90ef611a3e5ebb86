// The bar across the top of a pane whose folder cannot be shown: a failure in words that say what to do,
// with the raw message under "Details" and the button that tries again, or the lighter states of a server
// tab (connecting, cancelled, not connected yet).

import { Alert, Button, Group, Loader, Text } from "@mantine/core";
import { IconAlertTriangle, IconHome, IconPlugConnected, IconRefresh } from "@tabler/icons-react";
import { useEffect, useState } from "react";
import { useStore } from "zustand";
import { serverHome, serverTarget } from "../bridge/location";
import { CopyableError } from "../bridge/notice";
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
}

const STILL_HERE = "Your folder and history are still here.";

/** What the bar of a tab shows, from the tab and its connection attempt; null when it shows nothing. */
export function folderBar(tab: TabState, attempt: ConnectionAttempt | undefined): FolderBarState | null {
  const name = serverTarget(tab.current_path);
  const current = attempt && attempt.path === tab.current_path ? attempt : undefined;
  if (name === null) {
    if (!tab.unavailable) return null;
    return { tone: "warning", title: "Can’t open this folder", message: null, details: tab.unavailable.message, action: "Try Again", home: null };
  }
  const connected = tab.unavailable === null;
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
    };
  }
  if (current?.cancelled) {
    const title = connected ? `Opening folder on ${name} cancelled` : `Connection attempt to ${name} cancelled`;
    return { tone: "quiet", title, message: STILL_HERE, details: null, action: connected ? "Try Again" : "Reconnect", home: null };
  }
  const failure: Failure | null = current?.error ?? null;
  if (failure) {
    const advice = failureAdvice(failure, name, connected, "folder");
    return {
      tone: "warning",
      title: advice.title,
      message: advice.message,
      details: failure.message,
      action: connected ? "Try Again" : "Reconnect",
      home: advice.home ? serverHome(tab.current_path) : null,
    };
  }
  if (!tab.unavailable) return null;
  // Unavailable without an attempt of this window: a tab restored from a saved session.
  return { tone: "quiet", title: `Not connected to ${name}`, message: "Saved sessions don’t sign in automatically.", details: tab.unavailable.message, action: "Connect", home: null };
}

/** A busy bar shows this long after its attempt starts, so quick openings never flash a bar. */
export const BUSY_BAR_DELAY_MS = 400;

export function FolderBar({ paneId, tab, navigator }: { paneId: PaneId; tab: TabState; navigator: TabNavigator }) {
  const attempt = useStore(navigator.view, (view) => view.attempts[tab.id]);
  const bar = folderBar(tab, attempt);
  const busy = bar?.tone === "busy";
  // The running attempt whose delay has passed.
  const [lateFor, setLateFor] = useState<ConnectionAttempt | null>(null);
  useEffect(() => {
    if (!busy || !attempt) return;
    const timer = setTimeout(() => setLateFor(attempt), BUSY_BAR_DELAY_MS);
    return () => clearTimeout(timer);
  }, [busy, attempt]);
  if (!bar || (busy && lateFor !== attempt)) return null;
  const onServer = serverTarget(tab.current_path) !== null;
  const home = bar.home;
  const act = () => {
    if (bar.action === "Cancel") void navigator.cancelRetry(tab.id);
    else if (onServer) void navigator.retryTab(paneId, tab.id);
    else void navigator.navigate(paneId, tab.id, tab.current_path);
  };
  const picture =
    bar.tone === "busy" ? <Loader size="xs" /> : bar.tone === "quiet" ? <IconPlugConnected size={18} /> : <IconAlertTriangle size={18} />;
  return (
    <Alert
      className="folder-bar"
      role={bar.tone === "warning" ? "alert" : "status"}
      color={bar.tone === "warning" ? "red" : "gray"}
      icon={picture}
      title={bar.title}
      radius={0}
    >
      {bar.message && <Text size="sm">{bar.message}</Text>}
      {bar.details && !onServer && <CopyableError text={bar.details} />}
      {bar.details && onServer && (
        <details>
          <summary>Details</summary>
          <CopyableError text={bar.details} />
        </details>
      )}
      <Group mt="xs" gap="xs">
        {home !== null && (
          <Button size="xs" variant="filled" leftSection={<IconHome size={14} />} onClick={() => void navigator.navigate(paneId, tab.id, home)}>
            Open Home
          </Button>
        )}
        <Button
          size="xs"
          variant={home !== null ? "default" : bar.action === "Try Again" || bar.action === "Cancel" ? "light" : "filled"}
          leftSection={bar.action === "Connect" ? <IconPlugConnected size={14} /> : bar.action === "Cancel" ? null : <IconRefresh size={14} />}
          onClick={act}
        >
          {bar.action}
        </Button>
      </Group>
    </Alert>
  );
}
