// Keeps one session view alive for every terminal of every tab, attaches each to its slot (or detaches it),
// hands out focus requests, and shows the find bar of the attached terminals.

import { useEffect, useState } from "react";
import { createPortal } from "react-dom";
import { useStore } from "zustand";
import type { BottomPanel } from "../bottompanel/panel";
import { keyPressOf, modeBindings, resolve } from "../keys/chords";
import { TERMINAL_ACTIONS } from "../keys/defaults";
import { usePrefs } from "../prefs/PrefsProvider";
import type { AppStore } from "../store/store";
import { homePlace } from "../tabs/rules";
import { FindBar } from "./FindBar";
import { TerminalSession } from "./TerminalSession";

/** The id of the last focus request handed out. */
class FocusRequests {
  private last = 0;
  isNew(id: number): boolean {
    return id !== this.last;
  }
  handed(id: number): void {
    this.last = id;
  }
}

export default function TerminalHost({ panel, app }: { panel: BottomPanel; app: AppStore }) {
  const { prefs, controller } = usePrefs();
  // The session views by terminal id, and the last focus request handed out; both outlive renders.
  const [sessions] = useState(() => new Map<string, TerminalSession>());
  const [handled] = useState(() => new FocusRequests());
  const panelState = useStore(panel.store, (state) => state.panel);
  const slots = useStore(panel.store, (state) => state.slots);
  const uiState = useStore(app.store, (state) => state.state);
  const attached = Object.entries(panelState.tabs).flatMap(([tabId, tabPanel]) =>
    tabPanel.terminals.flatMap((terminal) => {
      const slotName = panel.terminalSlotOf(tabId, terminal.id);
      const slot = slotName ? slots[slotName] : undefined;
      return slot ? [{ terminalId: terminal.id, slot }] : [];
    }),
  );

  // Make and end session views as terminals come and go, and attach each to its slot.
  useEffect(() => {
    const live = new Set<string>();
    for (const [tabId, tabPanel] of Object.entries(panelState.tabs)) {
      for (const terminal of tabPanel.terminals) {
        live.add(terminal.id);
        let view = sessions.get(terminal.id);
        const slotName = panel.terminalSlotOf(tabId, terminal.id);
        const slot = slotName ? slots[slotName] : undefined;
        if (!view) {
          if (!slot) continue;
          view = new TerminalSession({
            terminalId: terminal.id,
            tabId,
            start: terminal.path,
            restored: terminal.restored,
            panel,
            isAppKey: (event) => {
              const snapshot = controller.snapshot();
              const action = resolve(keyPressOf(event), modeBindings(snapshot.keymaps, snapshot.prefs.keyMode));
              return action !== null && TERMINAL_ACTIONS.has(action);
            },
            gpu: () => controller.snapshot().prefs.terminalGpu,
            home: () => homePlace(app.store.getState().sidebar),
            onOpenPath: (location, isFolder) => panel.folders.openTerminalPath(tabId, location, isFolder),
          });
          sessions.set(terminal.id, view);
        }
        if (slot) view.attach(slot);
        else view.detach();
      }
    }
    for (const [id, view] of sessions) {
      if (live.has(id)) continue;
      view.dispose();
      sessions.delete(id);
    }
    const focus = panelState.focus;
    // A request for a terminal whose view is not made yet (its panel shows on this render, its slot on the
    // next) waits for that view instead of being used up.
    if (focus && handled.isNew(focus.id)) {
      const view = focus.terminalId ? sessions.get(focus.terminalId) : undefined;
      if (!focus.terminalId || view) {
        handled.handed(focus.id);
        if (view) requestAnimationFrame(() => view.focus());
      }
    }
  }, [panel, app.store, panelState, slots, uiState, prefs.terminalPlacement, prefs.split, prefs.terminalGpu, controller, sessions, handled]);

  // A new palette or style takes effect on the page first; the terminals read it on the next frame.
  useEffect(() => {
    const frame = requestAnimationFrame(() => {
      for (const view of sessions.values()) view.readColours();
    });
    return () => cancelAnimationFrame(frame);
  }, [prefs.palette, prefs.theme, sessions]);

  useEffect(
    () => () => {
      for (const view of sessions.values()) view.dispose();
      sessions.clear();
    },
    [sessions],
  );

  return (
    <>
      {attached.map(({ terminalId, slot }) => {
        return createPortal(<FindBar key={terminalId} panel={panel} terminalId={terminalId} view={() => sessions.get(terminalId)} />, slot, terminalId);
      })}
    </>
  );
}
