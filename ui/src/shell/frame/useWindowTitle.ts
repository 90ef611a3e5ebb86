// The window's title: the active tab's title, its server and the workspace, on the page and the window.

import { useEffect } from "react";
import type { TabState } from "../../bridge/types";
import { setWindowTitle } from "../../bridge/window";
import { serverLabel, windowTitle } from "../layout";

export function useWindowTitle(shownTab: TabState | undefined, workspace: string | null, workspaceCount: number) {
  const title = shownTab
    ? windowTitle({ tabTitle: shownTab.title, server: serverLabel(shownTab.current_path), workspace, workspaceCount })
    : "Plovik";
  useEffect(() => {
    document.title = title;
    setWindowTitle(title);
  }, [title]);
}
