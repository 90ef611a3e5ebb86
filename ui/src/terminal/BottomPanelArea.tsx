// The window's bottom panel: the context its parts reach it through, the panel below both panes (placement
// "full"), and the terminals' session views, whose code loads the first time any terminal exists.

import { Suspense, useEffect, useMemo, type ReactNode } from "react";
import { lazyDialog } from "../dialogs/lazyDialog";
import { useStore } from "zustand";
import type { UiState } from "../bridge/types";
import type { ViewStore } from "../selection/store";
import type { AppStore } from "../store/store";
import { BottomPanelContext, useBottomPanel } from "../bottompanel/context";
import type { BottomPanel } from "../bottompanel/panel";
import { FullBottomPanel } from "../bottompanel/Placement";

const TerminalHost = lazyDialog(() => import("./TerminalHost"));

export function BottomPanelProvider(props: {
  model: { bottomPanel: BottomPanel; views: ViewStore; app: AppStore };
  runAction(id: string): boolean;
  shortcut(action: string): string;
  children: ReactNode;
}) {
  const { bottomPanel: panel, views, app } = props.model;
  const { runAction, shortcut } = props;
  const link = useMemo(() => ({ panel, views, runAction, shortcut }), [panel, views, runAction, shortcut]);
  useEffect(() => {
    panel.start();
    return () => panel.stop();
  }, [panel]);
  const anyTerminal = useStore(panel.store, (state) => Object.values(state.panel.tabs).some((tab) => tab.terminals.length > 0));
  return (
    <BottomPanelContext.Provider value={link}>
      {props.children}
      {anyTerminal && (
        <Suspense fallback={null}>
          <TerminalHost panel={panel} app={app} />
        </Suspense>
      )}
    </BottomPanelContext.Provider>
  );
}

export function BottomPanelArea({ state }: { state: UiState }) {
  return useBottomPanel() ? <FullBottomPanel state={state} /> : null;
}
