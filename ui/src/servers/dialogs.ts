// How the window's parts open the server dialogs: the sidebar, the path bar, the folder bars and the menus
// reach them through this context, which the window provides once the dialogs are there.

import { createContext, useContext } from "react";

export type DialogPane = "left" | "right";

export interface ServerDialogs {
  /** The server dialog's start page, for a pane. */
  connect(paneId: DialogPane): void;
  /** The edit form of a server (its saved record, or a new record of its target). */
  edit(paneId: DialogPane, target: string): void;
  /** The network folder dialog, with an address to start from. */
  network(paneId: DialogPane, address?: string): void;
}

export const ServerDialogsContext = createContext<ServerDialogs | null>(null);

/** The window's server dialogs; null outside a window that has them. */
export function useServerDialogs(): ServerDialogs | null {
  return useContext(ServerDialogsContext);
}
