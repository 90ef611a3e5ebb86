// The status bar's button that shows or hides the tab's bottom panel.

import { ActionIcon, Tooltip } from "@mantine/core";
import { IconLayoutBottombar } from "@tabler/icons-react";
import { useStore } from "zustand";
import { createStore } from "zustand/vanilla";
import type { TabState } from "../bridge/types";
import { useBottomPanel } from "./context";
import { emptyPanelState, type BottomPanelState } from "./state";

const NO_PANEL = createStore<BottomPanelState>(() => ({ panel: emptyPanelState, status: {}, slots: {} }));

export function BottomPanelButton({ tab }: { tab: TabState }) {
  const link = useBottomPanel();
  const shown = useStore(link?.panel.store ?? NO_PANEL, (state) => (state.panel.tabs[tab.id]?.shown ?? null) !== null);
  if (!link) return null;
  const label = shown ? "Hide bottom panel" : "Show bottom panel";
  return (
    <Tooltip label={label}>
      <ActionIcon size="sm" aria-label="Show bottom panel" aria-pressed={shown} onClick={() => link.panel.toggleBottomPanel(tab)}>
        <IconLayoutBottombar size={16} />
      </ActionIcon>
    </Tooltip>
  );
}
