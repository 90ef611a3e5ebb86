// Renaming in place: the field, once the `rename` action opened it on one entry, commits through the back
// end, and Tab or Shift+Tab moves it to the neighbouring entry.

import { useCallback, useLayoutEffect, useRef } from "react";
import type { PaneId, TabState } from "../../bridge/types";
import { finishRename } from "../../actions/naming";
import type { ViewEntry } from "../../listing/order";
import { entryId, type Order } from "../../selection/controller";
import type { ViewStore } from "../../selection/store";
import type { AppStore } from "../../store/store";
import type { TabNavigator } from "../../tabs/navigator";
import type { RenameEnd } from "../RenameField";

export function useFileViewRename(input: {
  paneId: PaneId;
  tab: TabState;
  app: AppStore;
  views: ViewStore;
  navigator: TabNavigator;
  entries: readonly ViewEntry[];
  order: Order;
}) {
  const { paneId, tab, app, views, navigator, entries, order } = input;

  const onRenameEnd = (entry: ViewEntry, end: RenameEnd) => {
    const at = order.position(entryId(entry));
    const next = at === undefined || end.next === 0 ? undefined : entries[at + end.next];
    const typed = end.kind === "commit" ? end.name : null;
    void finishRename({ app, views, navigator }, { paneId, tab, entry, typed, next });
  };
  // The rows are memoised: they get one callback for the view's life that calls the current one.
  const onRenameEndRef = useRef(onRenameEnd);
  useLayoutEffect(() => {
    onRenameEndRef.current = onRenameEnd;
  });
  const stableRenameEnd = useCallback((entry: ViewEntry, end: RenameEnd) => onRenameEndRef.current(entry, end), []);

  return { onRenameEnd: stableRenameEnd };
}
