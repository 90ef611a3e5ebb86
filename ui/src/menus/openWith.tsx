// The Open With submenu of the item menu: the recommended applications, loaded while the menu is open.

import { IconAppWindow } from "@tabler/icons-react";
import type { ActionContext } from "../actions/types";
import * as commands from "../bridge/commands";
import { fileUrl } from "../bridge/location";
import { showFailure } from "../bridge/notice";
import type { MenuItem, MenuRow } from "../menu/model";
import type { OpenWithApp } from "../bridge/types";
import type { OpenWithSource } from "./rows";

export const OPEN_WITH_LIMIT = 12;

/** The back end's application list and launcher. */
export const OPEN_WITH_COMMANDS: OpenWithSource = {
  list: (paneId, tabId, fileNames) => commands.openWithApps(paneId, tabId, fileNames) as Promise<{ apps: OpenWithApp[] }>,
  open: (paneId, tabId, fileNames, appId) => commands.openWith(paneId, tabId, fileNames, appId, false, false),
  iconUrl: (path) => (window.__PLOVIK_IPC__ ? fileUrl(path) : null),
};

function appIcon(source: OpenWithSource, app: OpenWithApp) {
  const url = app.icon ? source.iconUrl(app.icon) : null;
  return url ? <img src={url} alt="" width={16} height={16} /> : <IconAppWindow size={16} />;
}

/** The application rows of an answer: the recommended ones, at most twelve, in the answered order. */
export function openWithRows(source: OpenWithSource, context: ActionContext, apps: readonly OpenWithApp[]): MenuRow[] {
  const names = context.files.map((entry) => entry.reference ?? entry.name);
  return apps
    .filter((app) => app.recommended)
    .slice(0, OPEN_WITH_LIMIT)
    .map((app) => ({
      label: app.name,
      icon: appIcon(source, app),
      shortcut: app.default ? "Default" : undefined,
      onClick: () => void source.open(context.paneId, context.tab.id, names, app.id).catch(showFailure),
    }));
}

/** The submenu: shown disabled and empty where the tab cannot open files in applications. "Other
 *  Application…" ends it where the window has the open-with dialog. */
export function openWithSubmenu(source: OpenWithSource, context: ActionContext, other?: (context: ActionContext) => void): MenuItem {
  if (!context.tab.capabilities.open_external) return { type: "submenu", label: "Open With", disabled: true, items: [] };
  const names = context.files.map((entry) => entry.reference ?? entry.name);
  const otherRows: MenuRow[] = other ? [{ type: "separator" }, { label: "Other Application…", onClick: () => other(context) }] : [];
  const rows = source
    .list(context.paneId, context.tab.id, names)
    .then((answer) => [...openWithRows(source, context, answer.apps), ...otherRows]);
  // The menu shows a failure when the submenu opens; one that never opens must not report it as unhandled.
  rows.catch(() => undefined);
  return { type: "submenu", label: "Open With", items: rows };
}
