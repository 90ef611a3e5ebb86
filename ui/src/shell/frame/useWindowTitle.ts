// The window's title: the active tab's title, its server and the workspace, on the page and the window.

import { useEffect } from "react";
import type { Sidebar, TabState } from "../../bridge/types";
import { setWindowTitle } from "../../bridge/window";
import { tabTitle } from "../../tabs/rules";
import { serverLabel, windowTitle } from "../layout";

/** The title names the tab as its tab and crumb do ("Home" for the home folder). */
export function useWindowTitle(shownTab: TabState | undefined, sidebar: Sidebar | null, workspace: string | null, workspaceCount: number) {
  const title = shownTab
    ? windowTitle({ tabTitle: tabTitle(shownTab, sidebar), server: serverLabel(shownTab.current_path), workspace, workspaceCount })
    : "Plovik";
  useEffect(() => {
    document.title = title;
    setWindowTitle(title);
  }, [title]);
}
