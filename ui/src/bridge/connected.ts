// Which servers the back end's sidebar answer names connected: the one reading of it that the pane's bars,
// the status bar and the navigator's memory of seen servers share.

import type { Sidebar } from "./types";

/** The targets of the server connections that the sidebar answer shows connected. */
export function connectedServers(sidebar: Sidebar | null): string[] {
  const found: string[] = [];
  for (const device of sidebar?.devices ?? []) {
    if (typeof device !== "object" || device === null) continue;
    const { kind, id, connected } = device as { kind?: unknown; id?: unknown; connected?: unknown };
    if (kind !== "local" && typeof id === "string" && connected === true) found.push(id);
  }
  return found;
}
