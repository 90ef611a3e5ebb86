// The window's batch rename dialog, opened for the selected entries of a tab, and what its outcome does:
// the state is applied and, when nothing failed, a notice offers Undo.

import { Button } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { useState } from "react";
import { undo } from "../bridge/commands";
import { showFailure } from "../bridge/notice";
import { formatCount } from "../bridge/platform";
import type { OperationOutcome, PaneId, StateDelta, TabState, UiState } from "../bridge/types";
import { BatchRenameDialog } from "./BatchRenameDialog";
import type { RenameFile } from "./rows";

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
  return {
    /** Opens the dialog for the named entries of the tab; false when none is listed. */
    open: (paneId: PaneId, tab: TabState, names: readonly string[]) => {
      const wanted = new Set(names);
      const files = tab.files.filter((file) => wanted.has(file.name));
      if (files.length === 0) return false;
      setTarget({ paneId, tabId: tab.id, files });
      return true;
    },
    element: target && (
      <BatchRenameDialog
        opened
        paneId={target.paneId}
        tabId={target.tabId}
        files={target.files}
        onClose={() => setTarget(null)}
        onOutcome={onOutcome}
      />
    ),
  };
}
