// The bottom panel of one tab: the resizer at its top edge, the header with the view tabs, the caption and
// the actions, and the body with the terminal slot and list, or the info card.

import { ActionIcon, Tooltip } from "@mantine/core";
import {
  IconArrowBarToDown,
  IconFolderShare,
  IconLayoutSidebarRight,
  IconLink,
  IconPlus,
  IconSearch,
  IconTerminal2,
  IconX,
} from "@tabler/icons-react";
import { useCallback, useRef, type KeyboardEvent, type PointerEvent, type ReactNode } from "react";
import { useStore } from "zustand";
import type { PaneId, TabState } from "../bridge/types";
import { usePrefs } from "../prefs/PrefsProvider";
import { PreviewCaption, PreviewStrip } from "../preview/PreviewStrip";
import { InfoView, infoSubject } from "../properties/InfoView";
import { tabView } from "../selection/store";
import { useBottomPanel } from "./context";
import { terminalDisplay } from "./shellText";
import { bottomTabOf, type BottomView, type TerminalSlot } from "./state";
import { TerminalList } from "./TerminalList";

const DEFAULT_HEIGHT = 260;

/** The panel's height after a drag, clamped between 120 and the parent's height less 160. */
export function clampHeight(height: number, parentHeight: number): number {
  return Math.min(Math.max(120, Math.round(height)), Math.max(120, parentHeight - 160));
}

function Resizer({ height, onChange }: { height: number; onChange(height: number): void }) {
  const dragging = useRef(false);
  const ref = useRef<HTMLDivElement>(null);
  const move = (event: PointerEvent) => {
    if (!dragging.current) return;
    const panel = ref.current?.parentElement;
    const parent = panel?.parentElement;
    if (!panel || !parent) return;
    onChange(clampHeight(panel.getBoundingClientRect().bottom - event.clientY, parent.getBoundingClientRect().height));
  };
  const key = (event: KeyboardEvent) => {
    const step = event.shiftKey ? 80 : 20;
    const parent = ref.current?.parentElement?.parentElement;
    const limit = parent ? parent.getBoundingClientRect().height : Infinity;
    const next = event.key === "Home" ? DEFAULT_HEIGHT : event.key === "ArrowUp" ? height + step : event.key === "ArrowDown" ? height - step : null;
    if (next === null) return;
    event.preventDefault();
    onChange(clampHeight(next, limit));
  };
  return (
    <Tooltip label="Drag to resize · double-click for the default height">
      <div
        ref={ref}
        className="bottom-panel__resizer"
        role="separator"
        aria-orientation="horizontal"
        aria-label="Resize panel"
        aria-valuenow={height}
        tabIndex={0}
        onPointerDown={(event) => {
          if (event.button !== 0) return;
          dragging.current = true;
          (event.target as Element).setPointerCapture?.(event.pointerId);
        }}
        onPointerMove={move}
        onPointerUp={() => (dragging.current = false)}
        onPointerCancel={() => (dragging.current = false)}
        onDoubleClick={() => onChange(DEFAULT_HEIGHT)}
        onKeyDown={key}
      />
    </Tooltip>
  );
}

function Action(props: { label: string; tooltip?: string; onClick(): void; disabled?: boolean; pressed?: boolean; children: ReactNode }) {
  return (
    <Tooltip label={props.tooltip ?? props.label}>
      <ActionIcon
        size="sm"
        variant={props.pressed ? "light" : "subtle"}
        aria-label={props.label}
        aria-pressed={props.pressed}
        data-disabled={props.disabled || undefined}
        aria-disabled={props.disabled || undefined}
        onClick={() => {
          if (!props.disabled) props.onClick();
        }}
      >
        {props.children}
      </ActionIcon>
    </Tooltip>
  );
}

const withShortcut = (label: string, shortcut: string) => (shortcut ? `${label} (${shortcut})` : label);

export function BottomPanelFrame({ paneId, tab, slot }: { paneId: PaneId; tab: TabState; slot: TerminalSlot }) {
  const link = useBottomPanel()!;
  const { panel, runAction, shortcut } = link;
  const { prefs, setPrefs } = usePrefs();
  const tabPanel = useStore(panel.store, (state) => state.panel.tabs[tab.id]);
  const status = useStore(panel.store, (state) => state.status);
  const selection = useStore(link.views.store, (state) => tabView(tab.id, state).selection);
  const slotRef = useCallback((element: HTMLDivElement | null) => panel.setSlot(slot, element), [panel, slot]);
  const previewInPanel = prefs.previewPlace === "panel";
  const shown: BottomView | null = tabPanel ? bottomTabOf(tabPanel, previewInPanel) : null;
  if (!tabPanel || shown === null) return null;

  const terminals = tabPanel.terminals;
  const canShell = tab.capabilities.shell === true && tab.unavailable === null;
  const terminalUsable = terminals.length > 0 || canShell;
  const activeId = tabPanel.activeTerminalId;
  const active = terminals.find((terminal) => terminal.id === activeId) ?? null;
  const folder = active ? (status[active.id]?.folder ?? active.path) : null;

  const views: { view: BottomView; label: string; action: string }[] = [
    { view: "terminal", label: "Terminal", action: "terminalPanel" },
    ...(previewInPanel ? [{ view: "preview" as const, label: "Preview", action: "previewPanel" }] : []),
    { view: "info", label: "Info", action: "infoPanel" },
  ];
  const usable = views.filter((entry) => entry.view !== "terminal" || terminalUsable);
  const choose = (view: BottomView) => {
    if (view === "terminal") panel.showTerminal(tab);
    else panel.toggleView(tab, view);
  };
  const viewKey = (event: KeyboardEvent, view: BottomView) => {
    if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
    event.preventDefault();
    const index = usable.findIndex((entry) => entry.view === view);
    const next = usable[(index + (event.key === "ArrowRight" ? 1 : -1) + usable.length) % usable.length];
    if (next.view !== shown) choose(next.view);
    const list = (event.currentTarget as HTMLElement).parentElement;
    requestAnimationFrame(() => list?.querySelector<HTMLElement>(`[data-view="${next.view}"]`)?.focus());
  };

  const differs = folder !== null && folder !== tab.current_path;
  const blocked = active && differs ? panel.folders.changeFolderBlocked(active.id, tab.current_path) : null;
  const caption =
    shown === "terminal" && folder !== null ? (
      <Tooltip label={differs ? withShortcut("Show in pane", shortcut("terminalShowFolder")) : "The pane shows this folder"}>
        <button
          type="button"
          className="bottom-panel__caption"
          aria-label={`Terminal folder ${terminalDisplay(folder)}${differs ? ", show in pane" : ""}`}
          onClick={() => differs && active && panel.folders.showTerminalFolder(active.id)}
        >
          {terminalDisplay(folder)}
        </button>
      </Tooltip>
    ) : shown === "preview" ? (
      <PreviewCaption selection={selection} files={tab.files} />
    ) : null;

  return (
    <section
      className="bottom-panel"
      aria-label={shown === "terminal" ? "Terminal" : shown === "preview" ? "Preview" : "Info"}
      data-pane={paneId}
      style={{ height: prefs.terminalHeight }}
    >
      <Resizer height={prefs.terminalHeight} onChange={(terminalHeight) => setPrefs({ terminalHeight })} />
      <div className="bottom-panel__header">
        <div role="tablist" aria-label="Panel" className="bottom-panel__views">
          {views.map((entry) => {
            const unavailable = entry.view === "terminal" && !terminalUsable;
            const name = entry.view === "terminal" && terminals.length >= 2 ? `Terminal, ${terminals.length} sessions` : entry.label;
            return (
              <Tooltip key={entry.view} label={unavailable ? "No terminal for this location" : withShortcut(entry.label, shortcut(entry.action))}>
                <button
                  type="button"
                  role="tab"
                  data-view={entry.view}
                  className="bottom-panel__view"
                  aria-selected={shown === entry.view}
                  aria-disabled={unavailable || undefined}
                  aria-label={name}
                  tabIndex={shown === entry.view ? 0 : -1}
                  onClick={() => !unavailable && shown !== entry.view && choose(entry.view)}
                  onKeyDown={(event) => viewKey(event, entry.view)}
                >
                  {entry.label}
                  {entry.view === "terminal" && terminals.length >= 2 && <span className="bottom-panel__badge">{terminals.length}</span>}
                </button>
              </Tooltip>
            );
          })}
        </div>
        <div className="bottom-panel__caption-area">{caption}</div>
        <div className="bottom-panel__actions">
          {shown === "terminal" && active && (
            <>
              <Action
                label="Find in terminal"
                tooltip={`Find in terminal (${["Ctrl+Shift+F", shortcut("terminalFind")].filter(Boolean).join(" / ")})`}
                onClick={() => runAction("terminalFind")}
              >
                <IconSearch size={16} />
              </Action>
              <Action
                label="Pane follows the terminal"
                tooltip={prefs.terminalFollowFolder ? "Pane follows the terminal: on" : withShortcut("Pane follows the terminal", shortcut("terminalFollowFolder"))}
                pressed={prefs.terminalFollowFolder}
                onClick={() => runAction("terminalFollowFolder")}
              >
                <IconLink size={16} />
              </Action>
              {differs && (
                <Action
                  label="Change terminal to pane folder"
                  tooltip={blocked ?? withShortcut("Change terminal to pane folder", shortcut("terminalChangeFolder"))}
                  disabled={blocked !== null}
                  onClick={() => void panel.folders.changeTerminalFolder(active.id)}
                >
                  <IconFolderShare size={16} />
                </Action>
              )}
            </>
          )}
          {shown === "preview" && (
            <Action
              label="Move preview to right sidebar"
              tooltip={withShortcut("Move to right sidebar", shortcut("previewPlacement"))}
              onClick={() => runAction("previewPlacement")}
            >
              <IconLayoutSidebarRight size={16} />
            </Action>
          )}
          {shown === "terminal" && (
            <Action
              label="New terminal"
              tooltip={canShell ? withShortcut("New terminal", shortcut("newTerminal")) : "This location cannot start a terminal"}
              disabled={!canShell}
              onClick={() => panel.addTerminal(tab)}
            >
              <IconPlus size={16} />
            </Action>
          )}
          {prefs.split && (
            <Action
              label={prefs.terminalPlacement === "pane" ? "Move below both panes" : "Move below each pane"}
              onClick={() => panel.toggleTerminalPlacement()}
            >
              <IconArrowBarToDown size={16} />
            </Action>
          )}
          <Action label="Hide panel" tooltip={shown === "terminal" ? "Hide (keeps the session)" : "Hide"} onClick={() => panel.hideBottomPanel(tab)}>
            <IconX size={16} />
          </Action>
        </div>
      </div>
      <div className="bottom-panel__body">
        {shown === "terminal" && (
          <>
            <div
              role="tabpanel"
              aria-label={active ? panel.terminals.labelOf(active.id) : "Terminal"}
              className="terminal-slot"
              data-terminal-drop={active?.id}
              ref={slotRef}
            >
              {!active && (
                <div className="terminal-slot__empty">
                  <IconTerminal2 size={20} />
                </div>
              )}
            </div>
            {terminals.length >= 2 && <TerminalList tab={tab} />}
          </>
        )}
        {shown === "preview" && <PreviewStrip selection={selection} files={tab.files} showHidden={prefs.showHidden} thumbnails={prefs.thumbnails} />}
        {shown === "info" && (
          <InfoView
            paneId={paneId}
            tabId={tab.id}
            folder={tab.current_path}
            subject={infoSubject(selection, tab.files)}
            onProperties={() => runAction("properties")}
            propertiesShortcut={shortcut("properties")}
          />
        )}
      </div>
    </section>
  );
}
