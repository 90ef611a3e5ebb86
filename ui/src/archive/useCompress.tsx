// The window's compress dialog, whose code loads with its first opening; each opening mounts a fresh dialog,
// and closing takes it out, so a typed password never outlives the dialog.

import { notifications } from "@mantine/notifications";
import { Suspense, useCallback, useState } from "react";
import { lazyDialog } from "../dialogs/lazyDialog";
import type { OperationOutcome, PaneId } from "../bridge/types";
import type { ViewEntry } from "../listing/order";
import { compressedText } from "./compress";

/** How long the word after a finished compression stays. */
export const COMPRESSED_NOTICE_MS = 6000;

const CompressDialog = lazyDialog(() => import("./CompressDialog").then((module) => ({ default: module.CompressDialog })));

export interface CompressRequestOf {
  paneId: PaneId;
  tabId: string;
  files: readonly ViewEntry[];
}

export function useCompress({ onOutcome }: { onOutcome(outcome: OperationOutcome, tabId: string): void }) {
  const [opening, setOpening] = useState<{ request: CompressRequestOf; serial: number } | null>(null);
  const open = useCallback((request: CompressRequestOf) => {
    setOpening((current) => ({ request, serial: (current?.serial ?? 0) + 1 }));
  }, []);
  return {
    open,
    element: opening && (
      <Suspense fallback={null}>
        <CompressDialog
          key={opening.serial}
          opened
          {...opening.request}
          onClose={() => setOpening(null)}
          onOutcome={(outcome, tabId) => {
            onOutcome(outcome, tabId);
            const text = compressedText(outcome.names);
            if (text !== null) notifications.show({ message: text, autoClose: COMPRESSED_NOTICE_MS });
          }}
        />
      </Suspense>
    ),
  };
}
