// The window's batch rename dialog, opened for the selected entries of a tab, and what its outcome does:
// the state is applied and, when nothing failed, a notice offers Undo.

import { Suspense, useCallback, useState } from "react";
import { lazyDialog } from "../dialogs/lazyDialog";
import { runUndo, showUndoNotice } from "../actions/undo";
import type { OperationOutcome, PaneId, StateUpdate, TabState } from "../bridge/types";
import { countText } from "../listing/texts";
import { entryId } from "../selection/controller";
import type { RenameFile } from "./rows";

// The dialog's code loads on first use.
const BatchRenameDialog = lazyDialog(() => import("./BatchRenameDialog").then((module) => ({ default: module.BatchRenameDialog })));

interface Target {
  paneId: PaneId;
  tabId: string;
  files: RenameFile[];
}

interface Options {
  applyOutcome: (outcome: OperationOutcome, tabId: string) => void;
  applyState: (state: StateUpdate) => void;
}

/**
 * The tab's files that the names (a search hit's reference, else the name) stand for, in the order of the
 * names: the order the pane shows them in, which "As listed" numbers by.
 */
export function renameTargets(tab: TabState, names: readonly string[]): RenameFile[] {
  const byId = new Map(tab.files.map((file) => [entryId(file), file]));
  const files: RenameFile[] = [];
  for (const name of new Set(names)) {
    const file = byId.get(name);
    if (file) files.push(file);
  }
  return files;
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
    const files = renameTargets(tab, names);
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
