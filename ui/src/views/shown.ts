// What each pane's view shows now, for the pane's other parts: the status bar counts and sums it.

import { createStore } from "zustand/vanilla";
import type { PaneId } from "../bridge/types";
import type { ViewEntry } from "../listing/order";
import type { Order } from "../selection/controller";

export interface ShownList {
  tabId: string;
  /** The visible list, in order. */
  entries: readonly ViewEntry[];
  order: Order;
}

export const shownLists = createStore<Partial<Record<PaneId, ShownList>>>(() => ({}));

export function showList(paneId: PaneId, list: ShownList): void {
  shownLists.setState({ [paneId]: list });
}
