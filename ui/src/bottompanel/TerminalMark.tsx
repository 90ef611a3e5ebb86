// The mark on a tab that has terminals.

import { IconTerminal2 } from "@tabler/icons-react";
import { useStore } from "zustand";
import { useBottomPanel } from "./context";
import type { BottomPanel } from "./panel";

function Mark({ panel, tabId }: { panel: BottomPanel; tabId: string }) {
  const count = useStore(panel.store, (state) => state.panel.tabs[tabId]?.terminals.length ?? 0);
  return count > 0 ? <IconTerminal2 size={12} className="tab__terminal" aria-label="Has terminals" /> : null;
}

export function TerminalMark({ tabId }: { tabId: string }) {
  const panel = useBottomPanel()?.panel;
  return panel ? <Mark panel={panel} tabId={tabId} /> : null;
}
