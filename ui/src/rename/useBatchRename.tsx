// The window's batch rename dialog, opened for the selected entries of a tab, and what its outcome does:
// the state is applied and, when nothing failed, a notice offers Undo.

import { Button } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { lazy, Suspense, useCallback, useState } from "react";
import { undo } from "../bridge/commands";
import { showFailure } from "../bridge/notice";
import { formatCount } from "../bridge/platform";
import type { OperationOutcome, PaneId, StateDelta, TabState, UiState } from "../bridge/types";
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
  applyState: (state: UiState | StateDelta) => void;
}

export function useBatchRename({ applyOutcome, applyState }: Options) {
  const [target, setTarget] = useState<Target | null>(null);
  const onOutcome = (outcome: OperationOutcome, changed: number) => {
    if (!target) return;
    applyOutcome(outcome, target.tabId);
    if (outcome.errors.length > 0) return;
    const id = `rename-${Date.now()}`;
    const text = `Renamed ${formatCount(changed)} ${changed === 1 ? "item" : "items"}`;
    notifications.show({
      id,
      autoClose: 6000,
      message: outcome.state.undo_label ? (
        <>
          {text}{" "}
          <Button
            size="compact-xs"
            variant="subtle"
            onClick={() => {
              notifications.hide(id);
              undo().then((answer) => applyState(answer.state), showFailure);
            }}
          >
            Undo
          </Button>
        </>
      ) : (
        text
      ),
    });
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
