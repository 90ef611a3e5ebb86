// The window's transfers: the panel and the review dialogs, mounted once, the operations dialog, mounted afresh
// for each opening, and the transfer review through which the window's copies and moves start.

import { useCallback, useRef, useState, type ReactNode } from "react";
import { locationCapabilities } from "../bridge/commands";
import { operationId } from "../bridge/operationIds";
import type { OperationOutcome } from "../bridge/types";
import { locationLabel } from "../pathbar/rules";
import { ReviewDialogs } from "./ConflictDialogs";
import { makeTransferReview, RESTORE_NEVER_REPLACES, type ReviewDialogRequest, type TransferRequest } from "./review";
import { TransfersPanel } from "./TransfersPanel";

export interface TransfersHost {
  review: (request: TransferRequest) => Promise<void>;
  /** The paste's name-conflict dialog for names taken in `destination`, without Replace: the choice, or null. */
  askTakenNames: (names: string[], destination: string) => Promise<"skip" | "keep_both" | null>;
  openHistory: () => void;
  element: ReactNode;
}

interface Options {
  applyOutcome: (outcome: OperationOutcome, tabId?: string, path?: string) => void;
  onError: (error: unknown) => void;
}

export function useTransfers({ applyOutcome, onError }: Options): TransfersHost {
  const [dialog, setDialog] = useState<{ request: ReviewDialogRequest; serial: number } | null>(null);
  // The serial of the operations dialog's opening while it is open: each opening mounts a dialog of its own,
  // so nothing of an earlier one (a transition half run, an old list) outlives it.
  const [historyOpening, setHistoryOpening] = useState<number | null>(null);
  const openings = useRef(0);
  // Stable, so that the window's actions, which hold it, are not made anew on every render.
  const openHistory = useCallback(() => setHistoryOpening((current) => current ?? ++openings.current), []);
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
    const ask = (names: string[], destination: string) =>
      new Promise<"skip" | "keep_both" | null>((resolve) =>
        show({
          kind: "conflict",
          names,
          details: [],
          destination,
          sourceLocations: [],
          canReplace: false,
          noReplace: RESTORE_NEVER_REPLACES,
          onResolve: (policy) => resolve(policy === "skip" || policy === "keep_both" ? policy : null),
          onClose: () => resolve(null),
        }),
      );
    const run = makeTransferReview({
      capabilities: locationCapabilities,
      label: (path) => locationLabel(path),
      review: show,
      applyOutcome: (outcome, tabId, path) => applyOutcome(outcome, tabId, path),
      onError: (error) => onError(error),
      newId: (prefix) => operationId(prefix),
    });
    return { ask, run };
  });
  return {
    review: review.run,
    askTakenNames: review.ask,
    openHistory,
    element: (
      <>
        <TransfersPanel
          onOutcome={(outcome) => applyOutcome(outcome)}
          onError={onError}
          historyOpening={historyOpening}
          openHistory={openHistory}
          closeHistory={() => setHistoryOpening(null)}
        />
        <ReviewDialogs request={dialog?.request ?? null} serial={dialog?.serial ?? 0} />
      </>
    ),
  };
}
