// The window's transfers: the panel, the operations dialog and the review dialogs, mounted once, and the
// transfer review through which the window's copies and moves start.

import { useState, type ReactNode } from "react";
import { locationCapabilities } from "../bridge/commands";
import { operationId } from "../bridge/operationIds";
import type { OperationOutcome } from "../bridge/types";
import { locationLabel } from "../pathbar/rules";
import { ReviewDialogs } from "./ConflictDialogs";
import { makeTransferReview, type ReviewDialogRequest, type TransferRequest } from "./review";
import { TransfersPanel } from "./TransfersPanel";

export interface TransfersHost {
  review: (request: TransferRequest) => Promise<void>;
  openHistory: () => void;
  element: ReactNode;
}

interface Options {
  applyOutcome: (outcome: OperationOutcome, tabId?: string, path?: string) => void;
  onError: (error: unknown) => void;
}

export function useTransfers({ applyOutcome, onError }: Options): TransfersHost {
  const [dialog, setDialog] = useState<{ request: ReviewDialogRequest; serial: number } | null>(null);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [review] = useState(() => {
    let serial = 0;
    // Each dialog answers once: its first answer or close removes it before the review goes on.
    const show = (request: ReviewDialogRequest) => {
      let answered = false;
      const once =
        <A extends unknown[]>(handler: (...args: A) => void) =>
        (...args: A) => {
          if (answered) return;
          answered = true;
          setDialog(null);
          handler(...args);
        };
      serial += 1;
      const wrapped =
        request.kind === "conflict"
          ? { ...request, onResolve: once(request.onResolve), onClose: once(request.onClose) }
          : { ...request, onResolve: once(request.onResolve), onClose: once(request.onClose) };
      setDialog({ request: wrapped, serial });
    };
    return makeTransferReview({
      capabilities: locationCapabilities,
      label: (path) => locationLabel(path),
      review: show,
      applyOutcome: (outcome, tabId, path) => applyOutcome(outcome, tabId, path),
      onError: (error) => onError(error),
      newId: (prefix) => operationId(prefix),
    });
  });
  return {
    review,
    openHistory: () => setHistoryOpen(true),
    element: (
      <>
        <TransfersPanel
          onOutcome={(outcome) => applyOutcome(outcome)}
          onError={onError}
          historyOpen={historyOpen}
          setHistoryOpen={setHistoryOpen}
        />
        <ReviewDialogs request={dialog?.request ?? null} serial={dialog?.serial ?? 0} />
      </>
    ),
  };
}
