// The window's analysis dialogs, whose code loads with their first opening; each opening mounts a fresh
// dialog and closing takes it out.

import { lazy, Suspense, useCallback, useState } from "react";
import type { OperationOutcome, PaneId } from "../bridge/types";

const DuplicatesDialog = lazy(() => import("./DuplicatesDialog").then((module) => ({ default: module.DuplicatesDialog })));
const CompareDialog = lazy(() => import("./CompareDialog").then((module) => ({ default: module.CompareDialog })));

export type AnalysisRequest =
  | { kind: "duplicates"; paneId: PaneId; tabId: string }
  | { kind: "compare"; source: string; destination: string };

export function useAnalysis({ applyOutcome }: { applyOutcome(outcome: OperationOutcome): void }) {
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
        {request.kind === "duplicates" ? (
          <DuplicatesDialog key={opening.serial} paneId={request.paneId} tabId={request.tabId} onClose={close} />
        ) : (
          <CompareDialog key={opening.serial} source={request.source} destination={request.destination} onClose={close} onOutcome={applyOutcome} />
        )}
      </Suspense>
    ),
  };
}
