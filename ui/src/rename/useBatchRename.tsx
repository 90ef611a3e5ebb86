// The window's batch rename dialog, opened for the selected entries of a tab, and what its outcome does:
// the state is applied and, when nothing failed, a notice offers Undo.

import { lazy, Suspense, useCallback, useState } from "react";
import { runUndo, showUndoNotice } from "../actions/undo";
import type { OperationOutcome, PaneId, StateUpdate, TabState } from "../bridge/types";
import { countText } from "../listing/texts";
import type { RenameFile } from "./rows";

// The dialog's code loads on first use.
const BatchRenameDialog = lazy(() => import("./BatchRenameDialog").then((module) => ({ default: module.BatchRenameDialog })));

interface Target {
  paneId: PaneId;
  tabId: string;
  files: RenameFile[];
}

interface Options {
  applyOutcome: (outcome: OperationOutcome, tabId: string) => void;
  applyState: (state: StateUpdate) => void;
}

export function useBatchRename({ applyOutcome, applyState }: Options) {
  const [target, setTarget] = useState<Target | null>(null);
  const onOutcome = (outcome: OperationOutcome, changed: number) => {
    if (!target) return;
    applyOutcome(outcome, target.tabId);
    if (outcome.errors.length > 0) return;
    showUndoNotice(`Renamed ${countText(changed, "item")}`, outcome.state.undo_label ? () => void runUndo({ applyOutcome: (answer) => applyState(answer.state) }) : null);
  };
  /** Opens the dialog for the named entries of the tab; false when none is listed. */
  const open = useCallback((paneId: PaneId, tab: TabState, names: readonly string[]) => {
    const wanted = new Set(names);
    const files = tab.files.filter((file) => wanted.has(file.name));
    if (files.length === 0) return false;
    setTarget({ paneId, tabId: tab.id, files });
    return true;
  }, []);
  return {
    open,
    element: target && (
      <Suspense fallback={null}>
        <BatchRenameDialog
          opened
          paneId={target.paneId}
          tabId={target.tabId}
          files={target.files}
          onClose={() => setTarget(null)}
          onOutcome={onOutcome}
        />
      </Suspense>
    ),
  };
}
