// The side list of a tab's terminals: select, rename, reorder by dragging, close, and the keys of a tab.

import { ActionIcon, TextInput, Tooltip } from "@mantine/core";
import { IconServer, IconTerminal2, IconX } from "@tabler/icons-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useStore } from "zustand";
import type { TabState } from "../bridge/types";
import { usePrefs } from "../prefs/PrefsProvider";
import { useMenuHost } from "../menu/model";
import { useBottomPanel } from "./context";
import { sshHost, terminalDisplay } from "./shellText";
import { terminalMenuRows } from "./terminalMenu";
import { clampListWidth, ListResizer } from "./ListResizer";

const DRAG_THRESHOLD_PX = 4;
/** Below this panel width the list shows only its icons. */
const NARROW_PANEL_PX = 480;

export function TerminalList({ tab }: { tab: TabState }) {
  const { panel, shortcut } = useBottomPanel()!;
  const menuHost = useMenuHost();
  const { prefs, setPrefs } = usePrefs();
  const [panelWidth, setPanelWidth] = useState(Infinity);
  const tabPanel = useStore(panel.store, (state) => state.panel.tabs[tab.id]);
  const status = useStore(panel.store, (state) => state.status);
  const [renaming, setRenaming] = useState<string | null>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const drag = useRef<{ id: string; startY: number; moved: boolean } | null>(null);
  const canShell = tab.capabilities.shell === true && tab.unavailable === null;
  // The panel's width decides the list's largest width and whether it shows only icons.
  useEffect(() => {
    const panelElement = listRef.current?.closest(".bottom-panel");
    if (!panelElement || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setPanelWidth(panelElement.clientWidth));
    observer.observe(panelElement);
    setPanelWidth(panelElement.clientWidth);
    return () => observer.disconnect();
  }, []);
  if (!tabPanel) return null;
  const narrow = panelWidth < NARROW_PANEL_PX;
  const terminals = tabPanel.terminals;

  const focusTab = (id: string) => requestAnimationFrame(() => listRef.current?.querySelector<HTMLElement>(`[data-terminal="${CSS.escape(id)}"]`)?.focus());
  const key = (event: KeyboardEvent, index: number) => {
    const id = terminals[index].id;
    const to = (next: number) => {
      const target = terminals[(next + terminals.length) % terminals.length];
      panel.selectTerminal(tab.id, target.id, false);
      focusTab(target.id);
    };
    const ctrlShift = event.ctrlKey && event.shiftKey;
    if (ctrlShift && (event.key === "ArrowUp" || event.key === "ArrowDown")) panel.moveTerminal(tab.id, id, index + (event.key === "ArrowUp" ? -1 : 1));
    else if (event.ctrlKey || event.altKey || event.metaKey) return;
    else if (event.key === "ArrowUp") to(index - 1);
    else if (event.key === "ArrowDown") to(index + 1);
    else if (event.key === "Home") to(0);
    else if (event.key === "End") to(terminals.length - 1);
    else if (event.key === "Enter") panel.selectTerminal(tab.id, id, true);
    else if (event.key === "F2") setRenaming(id);
    else if (event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey)) {
      // Opened from the keyboard, the menu stands under the tab.
      const box = event.currentTarget.getBoundingClientRect();
      openMenu(id, index, { x: box.left, y: box.bottom });
    }
    else if (event.key === "Delete") panel.busy.closeTerminalTab(tab.id, id);
    else return;
    event.preventDefault();
    event.stopPropagation();
  };
  const openMenu = (id: string, index: number, point: { x: number; y: number }) => {
    menuHost.open({
      ...point,
      label: "Terminal menu",
      items: terminalMenuRows(
        {
          index,
          count: terminals.length,
          active: id === tabPanel.activeTerminalId,
          changeBlocked: panel.folders.changeFolderBlocked(id, tab.current_path),
          canAdd: canShell,
          shortcut,
        },
        {
          rename: () => setRenaming(id),
          move: (to) => panel.moveTerminal(tab.id, id, to),
          showFolder: () => panel.folders.showTerminalFolder(id),
          changeFolder: () => void panel.folders.changeTerminalFolder(id),
          add: () => panel.addTerminal(tab),
          close: () => panel.busy.closeTerminalTab(tab.id, id),
        },
      ),
    });
  };
  const dropIndex = (clientY: number, id: string) =>
    [...(listRef.current?.querySelectorAll<HTMLElement>("[data-terminal]") ?? [])].filter((element) => {
      if (element.dataset.terminal === id) return false;
      const box = element.getBoundingClientRect();
      return box.top + box.height / 2 < clientY;
    }).length;

  const width = narrow ? 40 : clampListWidth(prefs.terminalListWidth, panelWidth);
  return (
    <div className="terminal-list-area" style={{ width }}>
      {!narrow && <ListResizer width={width} panelWidth={panelWidth} onChange={(terminalListWidth) => setPrefs({ terminalListWidth })} />}
      <div
        ref={listRef}
        role="tablist"
        aria-orientation="vertical"
        aria-label="Terminals"
        className={`terminal-list${narrow ? " terminal-list--icons" : ""}`}
        onDoubleClick={(event) => {
          if (event.target === event.currentTarget && canShell) panel.addTerminal(tab);
        }}
      >
        {terminals.map((terminal, index) => {
          const state = status[terminal.id];
          const label = panel.terminals.labelOf(terminal.id);
          const remote = sshHost(terminal.path) !== null;
          const note = state?.exited ? ", ended" : state?.unread ? ", new output" : "";
          const folder = terminalDisplay(state?.folder ?? terminal.path);
          if (renaming === terminal.id)
            return (
              <TextInput
                key={terminal.id}
                size="xs"
                aria-label="Terminal name"
                maxLength={80}
                defaultValue={terminal.name}
                autoFocus
                onFocus={(event) => event.currentTarget.select()}
                onKeyDown={(event) => {
                  if (event.key === "Enter") panel.renameTerminal(tab.id, terminal.id, event.currentTarget.value);
                  if (event.key !== "Enter" && event.key !== "Escape") return;
                  event.preventDefault();
                  event.stopPropagation();
                  setRenaming(null);
                  focusTab(terminal.id);
                }}
                onBlur={(event) => {
                  panel.renameTerminal(tab.id, terminal.id, event.currentTarget.value);
                  setRenaming(null);
                }}
              />
            );
          return (
            <Tooltip
              key={terminal.id}
              position="left"
              openDelay={600}
              multiline
              label={[label, folder, state?.exited ? "Ended — press Enter in it to start again" : null, "Double-click to rename · Middle-click to close · Drag to reorder"]
                .filter(Boolean)
                .join("\n")}
            >
              <div
                role="tab"
                data-terminal={terminal.id}
                className="terminal-list__tab"
                aria-selected={terminal.id === tabPanel.activeTerminalId}
                aria-label={`${label}${note}`}
                tabIndex={terminal.id === tabPanel.activeTerminalId ? 0 : -1}
                onKeyDown={(event) => key(event, index)}
                onPointerDown={(event) => {
                  if (event.button === 1) {
                    event.preventDefault();
                    panel.busy.closeTerminalTab(tab.id, terminal.id);
                    return;
                  }
                  if (event.button !== 0) return;
                  drag.current = { id: terminal.id, startY: event.clientY, moved: false };
                  event.currentTarget.setPointerCapture?.(event.pointerId);
                }}
                onPointerMove={(event) => {
                  const held = drag.current;
                  if (!held || held.id !== terminal.id) return;
                  if (!held.moved && Math.abs(event.clientY - held.startY) < DRAG_THRESHOLD_PX) return;
                  held.moved = true;
                  const to = dropIndex(event.clientY, terminal.id);
                  if (to !== index) panel.moveTerminal(tab.id, terminal.id, to);
                }}
                onPointerUp={() => {
                  const held = drag.current;
                  drag.current = null;
                  if (held && !held.moved) panel.selectTerminal(tab.id, terminal.id, false);
                }}
                onDoubleClick={() => setRenaming(terminal.id)}
                onContextMenu={(event) => {
                  event.preventDefault();
                  openMenu(terminal.id, index, { x: event.clientX, y: event.clientY });
                }}
              >
                {remote ? <IconServer size={14} /> : <IconTerminal2 size={14} />}
                <span className="terminal-list__label">{label}</span>
                <span className={`terminal-list__dot${state?.exited ? " terminal-list__dot--ended" : state?.unread ? " terminal-list__dot--unread" : ""}`} />
                <Tooltip label="Close (Delete)">
                  <ActionIcon
                    size="xs"
                    variant="subtle"
                    aria-label={`Close ${label}`}
                    onPointerDown={(event) => event.stopPropagation()}
                    onClick={() => panel.busy.closeTerminalTab(tab.id, terminal.id)}
                  >
                    <IconX size={12} />
                  </ActionIcon>
                </Tooltip>
              </div>
            </Tooltip>
          );
        })}
      </div>
    </div>
  );
}
