// Disconnecting and removing known servers: one action per server at a time, a question first when
// transfers on the server are running, the connection attempts of its tabs cancelled, and the sidebar
// reloaded whatever happens.

import * as commands from "../bridge/commands";
import { serverTarget } from "../bridge/location";
import { showFailure } from "../bridge/notice";
import type { OperationProgress } from "../bridge/types";
import type { Dialogs } from "../dialogs/store";
import { countText } from "../listing/texts";
import type { PrefsController } from "../prefs/controller";
import type { AppStore } from "../store/store";
import type { TabNavigator } from "../tabs/navigator";
import type { KnownServer } from "./servers";

export interface ServerActionDeps {
  app: AppStore;
  navigator: TabNavigator;
  dialogs: Dialogs;
  controller: Pick<PrefsController, "snapshot" | "setPrefs">;
  /** The server now counts as disconnected by the user. */
  disconnectedByUser(target: string): void;
}

export interface ServerActions {
  disconnect(server: KnownServer): Promise<void>;
  remove(server: KnownServer): Promise<void>;
  cancelAttempts(server: KnownServer): void;
  /** Closes the server's tabs in both panes, then runs `then`. */
  closeTabs(server: KnownServer, then?: () => void): Promise<void>;
}

function onServer(location: string, target: string): boolean {
  return serverTarget(location) === target;
}

/** The unfinished operations whose source or destination lies on the server. */
export function activeTransfers(history: readonly unknown[], target: string): number {
  return history.filter((record) => {
    const operation = record as Partial<OperationProgress> & { finished?: unknown };
    if (operation.finished !== undefined && operation.finished !== null && operation.finished !== false) return false;
    const places = [...(operation.source_locations ?? []), ...(operation.destination ? [operation.destination] : [])];
    return places.some((location) => typeof location === "string" && onServer(location, target));
  }).length;
}

/** The question before a disconnect or removal with running transfers. */
export function serverQuestion(action: "disconnect" | "remove", server: KnownServer, transfers: number) {
  const used = `${countText(transfers, "active transfer")} ${transfers === 1 ? "uses" : "use"} this server and may be interrupted.`;
  const tabs = countText(server.tabs.length, "open tab");
  if (action === "disconnect") {
    return {
      title: `Disconnect from ${server.name}?`,
      message: `${used} ${tabs} will need to reconnect. You can pause or cancel transfers in Operations before disconnecting.`,
      confirmLabel: "Disconnect",
    };
  }
  return {
    title: `Remove ${server.name}?`,
    message: `${used} ${tabs} will need this server to be added again before reconnecting. You can pause or cancel transfers in Operations before removing this server.`,
    confirmLabel: server.kind === "gdrive" ? "Remove and Sign Out" : "Remove",
  };
}

export function makeServerActions(deps: ServerActionDeps): ServerActions {
  const running = new Set<string>();
  const { app, navigator, dialogs, controller } = deps;

  const cancelAttempts = (server: KnownServer) => {
    for (const { tab } of server.tabs) void navigator.cancelRetry(tab.id);
  };

  const dropSaved = (target: string) => {
    const servers = controller.snapshot().prefs.servers;
    controller.setPrefs({
      servers: {
        saved: servers.saved.filter((record) => (record as { target?: unknown } | null)?.target !== target),
        recent: servers.recent.filter((record) => record.target !== target),
      },
    });
  };

  const act = async (action: "disconnect" | "remove", server: KnownServer) => {
    if (action === "remove" && server.kind === "ssh") {
      dropSaved(server.target);
      return;
    }
    if (running.has(server.target)) return;
    running.add(server.target);
    try {
      const history = await commands.operationHistory().catch(() => []);
      const transfers = activeTransfers(history, server.target);
      if (transfers > 0 && !(await dialogs.ask({ ...serverQuestion(action, server, transfers), danger: true }))) return;
      cancelAttempts(server);
      if (action === "disconnect") await commands.disconnectSsh(server.target);
      else if (server.kind === "ftp") await commands.ftpForget(server.target);
      else if (server.kind === "s3") await commands.s3Forget(server.target);
      else if (server.kind === "webdav") await commands.webdavForget(server.target);
      else if (server.kind === "gdrive") await commands.googleDriveSignOut(server.target.slice("gdrive:".length));
      if (action === "remove") dropSaved(server.target);
      deps.disconnectedByUser(server.target);
      navigator.clearServerRetries(server.target);
    } catch (error) {
      showFailure(error);
    } finally {
      running.delete(server.target);
      app.loadSidebar();
    }
  };

  return {
    disconnect: (server) => act("disconnect", server),
    remove: (server) => act("remove", server),
    cancelAttempts,
    closeTabs: async (server, then) => {
      const byPane = new Map<"left" | "right", string[]>();
      for (const { pane, tab } of server.tabs) byPane.set(pane, [...(byPane.get(pane) ?? []), tab.id]);
      for (const [pane, ids] of byPane) await navigator.closeTabs(pane, ids);
      then?.();
    },
  };
}
