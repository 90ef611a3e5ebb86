// The window's properties dialog and the request that opens it for the active tab's selection.

import { Suspense, useCallback, useState } from "react";
import { lazyDialog } from "../dialogs/lazyDialog";
import { refreshAll } from "../bridge/commands";
import { showFailure } from "../bridge/notice";
import type { PaneId, Sidebar, TabState } from "../bridge/types";
import type { PropertiesRequest } from "./PropertiesDialog";
import type { VolumeFacts } from "./facts";

// The dialog's code loads with its first request. The dialog is mounted afresh for each opening and taken out
// when it closes, so nothing of one opening (a transition half run, an answer) outlives it.
const PropertiesDialog = lazyDialog(() => import("./PropertiesDialog").then((module) => ({ default: module.PropertiesDialog })));

interface Options {
  applyState: (state: Awaited<ReturnType<typeof refreshAll>>) => void;
}

/** The request for a tab's selected names: a volume when the one selected entry, or the folder, is one. */
export function propertiesRequest(paneId: PaneId, tab: TabState, names: readonly string[], sidebar: Sidebar | null, trashName: string): PropertiesRequest {
  const path = names.length === 0 ? tab.current_path : names.length === 1 ? tab.files.find((file) => file.name === names[0])?.path : undefined;
  const volume = path === undefined ? undefined : (sidebar?.volumes ?? []).find((each) => each.path === path);
  return { paneId, tabId: tab.id, names: [...names], volume: (volume as VolumeFacts | undefined) ?? null, trashName };
}

export function useProperties({ applyState }: Options) {
  const [opening, setOpening] = useState<{ request: PropertiesRequest; serial: number } | null>(null);
  const open = useCallback((request: PropertiesRequest) => {
    setOpening((current) => ({ request, serial: (current?.serial ?? 0) + 1 }));
  }, []);
  return {
    open,
    element: opening && (
      <Suspense fallback={null}>
        <PropertiesDialog
          key={opening.serial}
          request={opening.request}
          onClose={() => setOpening(null)}
          onError={showFailure}
          onChanged={() => void refreshAll().then(applyState, () => undefined)}
        />
      </Suspense>
    ),
  };
}
