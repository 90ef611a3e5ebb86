// The window's preferences dialog, whose code loads with its first opening. It opens at the page it last
// showed unless a page is asked for; closing takes it out, with its search and its editors' state.

import { Suspense, useCallback, useState } from "react";
import { lazyDialog } from "../dialogs/lazyDialog";
import type { PageId } from "./catalogue";

const PreferencesDialog = lazyDialog(() => import("./PreferencesDialog").then((module) => ({ default: module.PreferencesDialog })));

export function usePreferences({ onCheckUpdates, onManageWorkspaces }: { onCheckUpdates: () => void; onManageWorkspaces?: () => void }) {
  const [page, setPage] = useState<PageId>("general");
  const [opened, setOpened] = useState(false);
  const open = useCallback((at?: PageId) => {
    if (at) setPage(at);
    setOpened(true);
  }, []);
  return {
    open,
    element: opened && (
      <Suspense fallback={null}>
        <PreferencesDialog opened page={page} onPage={setPage} onClose={() => setOpened(false)} onCheckUpdates={onCheckUpdates}
          onManageWorkspaces={onManageWorkspaces && (() => {
            setOpened(false);
            onManageWorkspaces();
          })} />
      </Suspense>
    ),
  };
}
