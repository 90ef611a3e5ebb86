// The window's analysis dialogs, whose code loads with their first opening; each opening mounts a fresh
// dialog and closing takes it out.

import { Suspense, useCallback, useState } from "react";
import { lazyDialog } from "../dialogs/lazyDialog";
import type { PaneId } from "../bridge/types";

const DuplicatesDialog = lazyDialog(() => import("./DuplicatesDialog").then((module) => ({ default: module.DuplicatesDialog })));

export type AnalysisRequest = { kind: "duplicates"; paneId: PaneId; tabId: string };

export function useAnalysis() {
  const [opening, setOpening] = useState<{ request: AnalysisRequest; serial: number } | null>(null);
  const open = useCallback((request: AnalysisRequest) => {
    setOpening((current) => ({ request, serial: (current?.serial ?? 0) + 1 }));
  }, []);
  const close = () => setOpening(null);
  const request = opening?.request;
  return {
    open,
    element: opening && request && (
      <Suspense fallback={null}>
        <DuplicatesDialog key={opening.serial} paneId={request.paneId} tabId={request.tabId} onClose={close} />
      </Suspense>
    ),
  };
}
