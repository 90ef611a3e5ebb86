// What the bottom panel's components reach through the page: the panel, the views' selections, and the
// window's action runner and shortcut texts.

import { createContext, useContext } from "react";
import type { ViewStore } from "../selection/store";
import type { BottomPanel } from "./panel";

export interface BottomPanelLink {
  panel: BottomPanel;
  views: ViewStore;
  runAction(id: string): boolean;
  shortcut(action: string): string;
}

export const BottomPanelContext = createContext<BottomPanelLink | null>(null);

export const useBottomPanel = (): BottomPanelLink | null => useContext(BottomPanelContext);
