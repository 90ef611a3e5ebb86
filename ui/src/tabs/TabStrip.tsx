// The tab strip above a pane's content: the tabs with their tooltips, keys, menu and drag to reorder or
// to the other pane, the scroll buttons of the scrollable mode, and the "New tab" button.

import { ActionIcon, Loader, Tooltip } from "@mantine/core";
import { IconChevronLeft, IconChevronRight, IconFolder, IconPlus, IconX } from "@tabler/icons-react";
import { useEffect, useEffectEvent, useLayoutEffect, useRef, useState, type DragEvent, type KeyboardEvent, type MouseEvent , type ReactNode } from "react";
import { useStore } from "zustand";
import type { PaneState, Sidebar, TabState } from "../bridge/types";
import { usePrefs } from "../prefs/PrefsProvider";
import { isConnecting, type TabNavigator } from "./navigator";
import { useMenuHost } from "../menu/model";
import { expansion, insertionMark, isLost, reorderIndex, tabAccessibleName, tabLink, tabTitle, tabTooltip } from "./rules";
import "./tabs.css";
import { withKeys } from "../keys/chords";

export const TAB_DRAG_TYPE = "application/x-plovik-tab";

const SCROLL_SHARE = 0.8;
const EXPAND_DELAY_MS = 150;

/** Focus that came from the keyboard (a focus ring shows), not from a press. */
function isKeyboardFocus(element: Element): boolean {
  try {
    return element.matches(":focus-visible");
  } catch {
    return false;
  }
}
const SCROLL_MIN_PX = 160;
const NO_OVERFLOW = { left: false, right: false, any: false };

export interface TabStripProps {
  pane: PaneState;
  navigator: TabNavigator;
  sidebar: Sidebar | null;
  /** The shortcut text of an action, empty when it has none. */
  shortcut: (action: string) => string;
  /** A mark after a tab's title, such as that the tab has terminals. */
  tabMark?: (tabId: string) => ReactNode;
}

export function TabStrip({ pane, navigator, sidebar, shortcut, tabMark }: TabStripProps) {
  const { prefs, setPrefs } = usePrefs();
  const attempts = useStore(navigator.view, (view) => view.attempts);
  const scroller = useRef<HTMLDivElement>(null);
  const tabRefs = useRef(new Map<string, HTMLDivElement>());
  const [overflow, setOverflow] = useState(NO_OVERFLOW);
  // What was measured last, which the state holds: a measure that finds the same sets nothing, as a state set
  // to its own value would still draw the strip once more before React could tell.
  const measured = useRef(NO_OVERFLOW);
  const [mark, setMark] = useState<number | null>(null);
  const menuHost = useMenuHost();
  const [menuOpen, setMenuOpen] = useState(false);
  const [dragging, setDragging] = useState(false);
  const [expanded, setExpanded] = useState<{ tabId: string; left: number; right: number } | null>(null);
  const hoverTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const hovered = useRef<string | null>(null);
  const keyboardFocus = useRef<string | null>(null);
  const selected = useRef<string | null>(null);
  const mode = prefs.tabDisplay;
  const paneId = pane.id;

  const measure = () => {
    const element = scroller.current;
    if (!element) return;
    const any = element.scrollWidth > element.clientWidth + 1;
    const next = {
      any,
      left: any && element.scrollLeft > 0,
      right: any && element.scrollLeft + element.clientWidth < element.scrollWidth - 1,
    };
    const held = measured.current;
    if (held.any === next.any && held.left === next.left && held.right === next.right) return;
    measured.current = next;
    setOverflow(next);
  };

  const stopHoverTimer = () => {
    if (hoverTimer.current !== null) clearTimeout(hoverTimer.current);
    hoverTimer.current = null;
  };
  const collapse = () => {
    stopHoverTimer();
    setExpanded((held) => (held === null ? held : null));
  };
  /** Widens a tab whose title is cut by the title's hidden width; never while something is dragged. */
  const expand = (tabId: string) => {
    stopHoverTimer();
    const element = tabRefs.current.get(tabId);
    const title = element?.querySelector<HTMLElement>(".tab__title");
    const strip = scroller.current;
    if (navigator.view.getState().draggedTab !== null || !element || !title || !strip) return;
    const grown = expansion(title.scrollWidth - title.clientWidth, element.getBoundingClientRect(), strip.getBoundingClientRect());
    setExpanded(grown ? { tabId, ...grown } : null);
  };
  useEffect(() => () => stopHoverTimer(), []);
  // Another mode collapses a widened tab.
  const [expandedMode, setExpandedMode] = useState(mode);
  if (expandedMode !== mode) {
    setExpandedMode(mode);
    setExpanded(null);
  }
  useEffect(() => stopHoverTimer(), [mode]);
  const collapseOnResize = useEffectEvent(collapse);

  // The active tab is kept fully in view after a change of the active tab, the tab list, the mode or the size.
  const tabKey = pane.tabs.map((tab) => tab.id).join(" ");
  useLayoutEffect(() => {
    tabRefs.current.get(pane.active_tab_id)?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
    measure();
  }, [pane.active_tab_id, tabKey, mode]);

  useEffect(() => {
    const element = scroller.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      collapseOnResize();
      tabRefs.current.get(pane.active_tab_id)?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
      measure();
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [pane.active_tab_id]);

  const scrollBy = (direction: -1 | 1) => {
    const element = scroller.current;
    if (!element) return;
    const distance = Math.max(SCROLL_MIN_PX, element.clientWidth * SCROLL_SHARE);
    element.scrollBy?.({ left: direction * distance, behavior: "smooth" });
  };

  const activeLocation = pane.tabs.find((tab) => tab.id === pane.active_tab_id)?.current_path;
  const openNewTab = () => {
    if (activeLocation !== undefined) void navigator.openNewTab(paneId, activeLocation);
  };

  const focusTab = (index: number) => {
    const target = pane.tabs[(index + pane.tabs.length) % pane.tabs.length];
    navigator.selectTab(paneId, target.id);
    selected.current = target.id;
    tabRefs.current.get(target.id)?.focus();
  };

  const onTabKey = (event: KeyboardEvent, index: number, tab: TabState, lost: boolean) => {
    if (event.ctrlKey || event.altKey || event.metaKey) return;
    const handled = () => {
      event.preventDefault();
      event.stopPropagation();
    };
    if (event.key === "ArrowLeft") {
      handled();
      focusTab(index - 1);
    } else if (event.key === "ArrowRight") {
      handled();
      focusTab(index + 1);
    } else if (event.key === "Home") {
      handled();
      focusTab(0);
    } else if (event.key === "End") {
      handled();
      focusTab(pane.tabs.length - 1);
    } else if (event.key === "Escape") {
      collapse();
    } else if ((event.key === "Enter" || event.key === " ") && event.target === event.currentTarget) {
      handled();
      if (lost) void navigator.retryTab(paneId, tab.id);
    }
  };

  const draggedTab = () => navigator.view.getState().draggedTab;
  const isTabDrag = (event: DragEvent) => Array.from(event.dataTransfer.types).includes(TAB_DRAG_TYPE) && draggedTab() !== null;

  const onDragOver = (event: DragEvent) => {
    collapse();
    if (!isTabDrag(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = "move";
    const middles = pane.tabs.map((tab) => {
      const box = tabRefs.current.get(tab.id)?.getBoundingClientRect();
      return box ? box.left + box.width / 2 : 0;
    });
    const dragged = draggedTab()!;
    const from = dragged.pane === paneId ? pane.tabs.findIndex((tab) => tab.id === dragged.tabId) : -1;
    setMark(insertionMark(middles, event.clientX, from < 0 ? null : from));
  };

  const onDrop = (event: DragEvent) => {
    if (!isTabDrag(event)) return;
    event.preventDefault();
    const dragged = draggedTab()!;
    const at = mark;
    setMark(null);
    if (at === null) return;
    if (dragged.pane === paneId) {
      const from = pane.tabs.findIndex((tab) => tab.id === dragged.tabId);
      if (from >= 0) void navigator.reorderTab(paneId, dragged.tabId, reorderIndex(at, from));
    } else {
      void navigator.moveTab(dragged.pane, dragged.tabId, at);
    }
  };

  const openTabMenu = (event: MouseEvent, tab: TabState) => {
    const isServer = tabLink(tab, false).server !== null;
    const compact = mode === "compact";
    const serverName = prefs.serverTabLabel === "name";
    menuHost.open({
      x: event.clientX,
      y: event.clientY,
      label: "Tab menu",
      onClose: () => setMenuOpen(false),
      items: [
        { label: "New Tab", shortcut: shortcut("newTab"), onClick: () => void navigator.openNewTab(paneId, tab.current_path) },
        { label: "Duplicate Tab", onClick: () => void navigator.openNewTab(paneId, tab.current_path) },
        { label: "Reopen Closed Tab", shortcut: shortcut("reopenTab"), onClick: () => void navigator.reopenTab(paneId) },
        { label: "Open in Other Pane", onClick: () => void navigator.openLocation(paneId, tab.current_path, "other-pane") },
        { label: "Move to Other Pane", shortcut: shortcut("moveTabToOtherPane"), onClick: () => void navigator.moveTab(paneId, tab.id) },
        { type: "separator" },
        { label: "Close Tab", shortcut: shortcut("closeTab"), onClick: () => void navigator.closeTab(paneId, tab.id) },
        pane.tabs.length > 1 && {
          label: "Close Other Tabs",
          onClick: () => void navigator.closeTabs(paneId, pane.tabs.filter((other) => other.id !== tab.id).map((other) => other.id)),
        },
        { type: "separator" },
        { label: "Compact Tabs", checked: compact, onClick: () => setPrefs({ tabDisplay: compact ? "scrollable" : "compact" }) },
        isServer && { label: "Show Server Name", checked: serverName, onClick: () => setPrefs({ serverTabLabel: serverName ? "tile" : "name" }) },
      ],
    });
    // After opening: the menu this one replaced reports its closing first.
    setMenuOpen(true);
  };

  const onStripDoubleClick = (event: MouseEvent) => {
    const target = event.target as HTMLElement;
    if (target === event.currentTarget || target.classList.contains("tab-strip__space") || target === scroller.current) openNewTab();
  };

  return (
    <div
      className={`tab-strip tab-strip--${mode}`}
      onDoubleClick={onStripDoubleClick}
      onDragOver={onDragOver}
      onDrop={onDrop}
      onDragLeave={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setMark(null);
      }}
    >
      {mode === "scrollable" && overflow.any && (
        <ActionIcon size="sm" variant="subtle" aria-label="Scroll tabs left" disabled={!overflow.left} onClick={() => scrollBy(-1)}>
          <IconChevronLeft size={14} />
        </ActionIcon>
      )}
      <div ref={scroller} className="tab-strip__tabs" role="tablist" aria-label={`${paneId} pane tabs`} onScroll={() => {
          collapse();
          measure();
        }}>
        {pane.tabs.map((tab, index) => {
          const title = tabTitle(tab, sidebar);
          const connecting = isConnecting(attempts[tab.id]);
          const link = tabLink(tab, connecting);
          const lost = isLost(link);
          const active = tab.id === pane.active_tab_id;
          const classes = ["tab", active && "tab--active", link.server !== null && "tab--remote", lost && "tab--lost"];
          return [
            mark === index && <span key={`mark-${tab.id}`} className="tab-strip__mark" data-testid="tab-mark" />,
            <Tooltip
              key={tab.id}
              label={<span className="tab__tooltip">{tabTooltip(title, tab, link).join("\n")}</span>}
              position="bottom"
              offset={8}
              openDelay={500}
              closeDelay={150}
              disabled={dragging || menuOpen}
              events={{ hover: true, focus: true, touch: false }}
            >
              <div
                ref={(element) => {
                  if (element) tabRefs.current.set(tab.id, element);
                  else tabRefs.current.delete(tab.id);
                }}
                className={classes.filter(Boolean).join(" ")}
                role="tab"
                aria-selected={active}
                aria-label={tabAccessibleName(title, link)}
                tabIndex={active ? 0 : -1}
                draggable
                data-tab-id={tab.id}
                data-drop-path={tab.current_path}
                onPointerDown={(event) => {
                  if (event.button !== 0) return;
                  selected.current = tab.id;
                  navigator.selectTab(paneId, tab.id);
                }}
                onClick={() => {
                  if (lost) void navigator.retryTab(paneId, tab.id);
                }}
                onAuxClick={(event) => {
                  if (event.button === 1) {
                    event.preventDefault();
                    void navigator.closeTab(paneId, tab.id);
                  }
                }}
                onContextMenu={(event) => {
                  event.preventDefault();
                  openTabMenu(event, tab);
                }}
                onFocus={(event) => {
                  if (event.target !== event.currentTarget) return;
                  // A press or an arrow key has selected the tab already; other focus (Tab key, F6) selects it here.
                  if (!active && selected.current !== tab.id) navigator.selectTab(paneId, tab.id);
                  selected.current = null;
                  if (isKeyboardFocus(event.currentTarget)) {
                    keyboardFocus.current = tab.id;
                    expand(tab.id);
                  }
                }}
                onBlur={() => {
                  keyboardFocus.current = null;
                  if (hovered.current !== tab.id) collapse();
                }}
                onPointerMove={(event) => {
                  if (event.pointerType !== "mouse") return;
                  hovered.current = tab.id;
                  if ((event.target as HTMLElement).closest(".tab__close")) {
                    if (expanded?.tabId !== tab.id) stopHoverTimer();
                    return;
                  }
                  if (expanded?.tabId !== tab.id && hoverTimer.current === null && !dragging) {
                    hoverTimer.current = setTimeout(() => expand(tab.id), EXPAND_DELAY_MS);
                  }
                }}
                onPointerLeave={() => {
                  hovered.current = null;
                  if (keyboardFocus.current !== tab.id) collapse();
                }}
                onKeyDown={(event) => onTabKey(event, index, tab, lost)}
                onDragStart={(event) => {
                  collapse();
                  navigator.view.setState({ draggedTab: { pane: paneId, tabId: tab.id } });
                  event.dataTransfer.setData(TAB_DRAG_TYPE, tab.id);
                  event.dataTransfer.effectAllowed = "copyMove";
                  setDragging(true);
                }}
                onDragEnd={() => {
                  navigator.view.setState({ draggedTab: null });
                  setDragging(false);
                  setMark(null);
                }}
              >
                <div
                  className={`tab__surface${expanded?.tabId === tab.id ? " tab__surface--expanded" : ""}`}
                  style={expanded?.tabId === tab.id ? { left: -expanded.left, right: -expanded.right } : undefined}
                >
                  {connecting ? (
                    <Loader size={14} aria-hidden="true" />
                  ) : link.server !== null ? (
                    <span className="tab__tile" aria-hidden="true">
                      {link.server.replace(/^.*@/, "").charAt(0).toUpperCase()}
                    </span>
                  ) : (
                    <IconFolder size={16} aria-hidden="true" />
                  )}
                  <span className="tab__title">{title}</span>
                  {link.server !== null && prefs.serverTabLabel === "name" && <span className="tab__server">{link.server}</span>}
                  {tabMark?.(tab.id)}
                  <ActionIcon
                    className="tab__close"
                    size="xs"
                    variant="subtle"
                    aria-label={`Close ${title}`}
                    tabIndex={-1}
                    onPointerDown={(event) => event.stopPropagation()}
                    onClick={(event) => {
                      event.stopPropagation();
                      void navigator.closeTab(paneId, tab.id);
                    }}
                  >
                    <IconX size={12} />
                  </ActionIcon>
                </div>
              </div>
            </Tooltip>,
          ];
        })}
        {mark === pane.tabs.length && <span className="tab-strip__mark" data-testid="tab-mark" />}
      </div>
      {mode === "scrollable" && overflow.any && (
        <ActionIcon size="sm" variant="subtle" aria-label="Scroll tabs right" disabled={!overflow.right} onClick={() => scrollBy(1)}>
          <IconChevronRight size={14} />
        </ActionIcon>
      )}
      <Tooltip label={withKeys("New tab", shortcut("newTab"))}>
        <ActionIcon size="sm" variant="subtle" aria-label="New tab" onClick={openNewTab}>
          <IconPlus size={14} />
        </ActionIcon>
      </Tooltip>
      <div className="tab-strip__space" />
    </div>
  );
}
