// The rows of a menu as they arrive: a list at once, a pending answer once it settles. An answer that
// settles after the menu closed is dropped.

import { useEffect, useState } from "react";
import { cleanMenu } from "./clean";
import type { MenuRows } from "./model";
import { isPending, type RowsState } from "./rows";

function stateOf(rows: MenuRows): RowsState {
  return isPending(rows) ? { kind: "loading" } : { kind: "ready", items: cleanMenu(rows) };
}

/** The state of `rows`; a menu gets new rows only by being shown anew. */
export function usePendingRows(rows: MenuRows): RowsState {
  const [state, setState] = useState<RowsState>(() => stateOf(rows));
  useEffect(() => {
    if (!isPending(rows)) return;
    let shown = true;
    rows.then(
      (items) => shown && setState({ kind: "ready", items: cleanMenu(items) }),
      () => shown && setState({ kind: "failed" }),
    );
    return () => {
      shown = false;
    };
  }, [rows]);
  return state;
}
