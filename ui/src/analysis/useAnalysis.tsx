// The window's analysis dialogs, whose code loads with their first opening; each opening mounts a fresh
// dialog and closing takes it out. The last-size memory of the clean-folder scans lives as long as the page.

import { Suspense, useCallback, useState } from "react";
import { lazyDialog } from "../dialogs/lazyDialog";
import type { OperationOutcome, PaneId } from "../bridge/types";
import { LastSizes } from "./usageScan";

const DuplicatesDialog = lazyDialog(() => import("./DuplicatesDialog").then((module) => ({ default: module.DuplicatesDialog })));
const CompareDialog = lazyDialog(() => import("./CompareDialog").then((module) => ({ default: module.CompareDialog })));
const CleanFolderDialog = lazyDialog(() => import("./CleanFolderDialog").then((module) => ({ default: module.CleanFolderDialog })));

export type AnalysisRequest =
  | { kind: "duplicates"; paneId: PaneId; tabId: string }
  | { kind: "compare"; source: string; destination: string }
  | { kind: "clean"; path: string; pick: boolean };

export interface AnalysisDeps {
  /** The outcome of a sync, applied to the window's state. */
  onOutcome(outcome: OperationOutcome): void;
  /** Items went to the trash from the clean-folder dialog: the outcome, “<name>” or "<n> items", and whether Undo can restore them. */
  onTrashed(outcome: OperationOutcome, items: string, restorable: boolean): void;
  /** Opens a folder in the active tab with the named entry selected. */
  reveal(folder: string, name: string | null): void;
}

export function useAnalysis(deps: AnalysisDeps) {
  const [opening, setOpening] = useState<{ request: AnalysisRequest; serial: number } | null>(null);
  const [lastSizes] = useState(() => new LastSizes());
  const open = useCallback((request: AnalysisRequest) => {
    setOpening((current) => ({ request, serial: (current?.serial ?? 0) + 1 }));
  }, []);
  const close = () => setOpening(null);
  const dialog = (request: AnalysisRequest, key: number) => {
    switch (request.kind) {
      case "duplicates":
        return <DuplicatesDialog key={key} paneId={request.paneId} tabId={request.tabId} onClose={close} />;
      case "compare":
        return <CompareDialog key={key} source={request.source} destination={request.destination} onClose={close} onOutcome={deps.onOutcome} />;
      case "clean":
        return (
          <CleanFolderDialog
            key={key}
            path={request.path}
            pick={request.pick}
            lastSizes={lastSizes}
            onClose={close}
            onTrashed={deps.onTrashed}
            onReveal={(folder, name) => {
              close();
              deps.reveal(folder, name);
            }}
          />
        );
    }
  };
  return {
    open,
    element: opening && <Suspense fallback={null}>{dialog(opening.request, opening.serial)}</Suspense>,
  };
}
