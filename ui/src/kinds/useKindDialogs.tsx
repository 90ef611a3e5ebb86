// The window's kind-action dialogs (Extract To, PDF and image reduction), whose code loads with their first
// opening. `showDialog` resolves with the dialog's answer, or null when it is closed or replaced.

import { Suspense, useCallback, useRef, useState } from "react";
import { lazyDialog } from "../dialogs/lazyDialog";
import type { KindDialogAnswers, KindDialogRequest, ShowKindDialog } from "./run";

const ExtractToDialog = lazyDialog(() => import("./ExtractToDialog").then((module) => ({ default: module.ExtractToDialog })));
const PdfDialog = lazyDialog(() => import("./PdfDialog").then((module) => ({ default: module.PdfDialog })));
const ImageDialog = lazyDialog(() => import("./ImageDialog").then((module) => ({ default: module.ImageDialog })));

type Answer = KindDialogAnswers[keyof KindDialogAnswers];

interface Opening {
  request: KindDialogRequest;
  serial: number;
  resolve(answer: Answer | null): void;
}

export function useKindDialogs() {
  const [opening, setOpening] = useState<Opening | null>(null);
  const held = useRef<Opening | null>(null);
  const showDialog = useCallback<ShowKindDialog>(
    (request) =>
      new Promise((resolve) => {
        held.current?.resolve(null);
        const next: Opening = { request, serial: (held.current?.serial ?? 0) + 1, resolve: resolve as Opening["resolve"] };
        held.current = next;
        setOpening(next);
      }),
    [],
  );
  const answer = (answer: Answer | null) => {
    const current = held.current;
    if (!current) return;
    held.current = null;
    setOpening(null);
    current.resolve(answer);
  };
  const element = (() => {
    if (!opening) return null;
    const { request } = opening;
    switch (request.kind) {
      case "extract-to":
        return <ExtractToDialog key={opening.serial} files={request.files} onAnswer={answer} />;
      case "pdf":
        return <PdfDialog key={opening.serial} files={request.files} onAnswer={answer} />;
      case "image":
        return <ImageDialog key={opening.serial} paneId={request.paneId} tabId={request.tabId} files={request.files} onAnswer={answer} />;
    }
  })();
  return { showDialog, element: element && <Suspense fallback={null}>{element}</Suspense> };
}
