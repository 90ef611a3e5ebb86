// The Quick access section: the effective places in the user's order, reordered by a pointer drag or
// Alt+Up and Alt+Down, with their menus, the section's own menu and the empty state.

import {
  IconDeviceDesktop,
  IconDownload,
  IconFileText,
  IconFolder,
  IconHome,
  IconMovie,
  IconMusic,
  IconPhoto,
  IconTrash,
} from "@tabler/icons-react";
import { useCallback, useRef, useState, type KeyboardEvent, type MouseEvent, type PointerEvent, type ReactNode } from "react";
import { useStore } from "zustand";
import { createStore } from "zustand/vanilla";
import type { Sidebar } from "../bridge/types";
import type { DragView } from "../dnd/controller";
import { focusAfterOverlay } from "../dialogs/focus";
import { useDragAndDrop } from "../dnd/DragLayer";
import { useMenuHost, type MenuRow } from "../menu/model";
import { colorValue, IconDrawing } from "../workspaces/WorkspaceIcon";
import { hasArrangement, hiddenPlaces, quickAccess, type EffectivePlace, type PinEdge, type PlacesPref } from "./places";
import { cleanFolderRows, locationRows, moveRowFocus, openFrom, type SidebarEnv } from "./context";
import { PlaceStylePopover } from "./PlaceStylePopover";
import { useKeyedEffect } from "../hooks/useKeyedEffect";

const DRAG_START_PX = 6;
const EDGE_SCROLL_PX = 24;
const EDGE_SCROLL_STEP = 12;
export const ROW_SELECTOR = ".sidebar-row[data-nav]";

const PLACE_ICONS: Record<string, ReactNode> = {
  home: <IconHome size={16} />,
  desktop: <IconDeviceDesktop size={16} />,
  documents: <IconFileText size={16} />,
  downloads: <IconDownload size={16} />,
  pictures: <IconPhoto size={16} />,
  music: <IconMusic size={16} />,
  videos: <IconMovie size={16} />,
  trash: <IconTrash size={16} />,
};

const NO_DRAGS = createStore<DragView>(() => ({ dragging: false, pinOffer: false, preview: null }));

export function placeIcon(kind: string): ReactNode {
  return PLACE_ICONS[kind] ?? <IconFolder size={16} />;
}

interface Drag {
  path: string;
  name: string;
  x: number;
  y: number;
  active: boolean;
  target: { path: string; name: string; edge: PinEdge } | null;
}

export function QuickAccess(props: {
  env: SidebarEnv;
  sidebar: Sidebar | null;
  pref: PlacesPref;
  /** The location the active tab is in or below, to mark. */
  current: { path: string; exact: boolean } | null;
  announce(text: string): void;
}) {
  const { env, sidebar, pref, current, announce } = props;
  const menuHost = useMenuHost();
  const list = useRef<HTMLDivElement>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  /** The place whose icon and colour panel is open. */
  const [styling, setStyling] = useState<{ path: string; row: HTMLElement } | null>(null);
  const dragRef = useRef<Drag | null>(null);
  const endedDrag = useRef(false);
  const places = quickAccess(sidebar?.places ?? [], pref);
  const bookmarkKeys = env.shortcut("bookmark");
  const pinOffer = useStore(useDragAndDrop()?.view ?? NO_DRAGS, (view) => view.pinOffer);

  const focusPlace = useCallback((path: string) => {
    requestAnimationFrame(() => list.current?.querySelector<HTMLElement>(`[data-place="${CSS.escape(path)}"]`)?.focus());
  }, []);

  const update = (next: Drag | null) => {
    dragRef.current = next;
    setDrag(next);
  };

  // While a press is tracked, the window's pointer moves decide the drag and its target.
  // The listeners read the drag through its ref; they are set once per press.
  useKeyedEffect(String(drag !== null), () => {
    if (!drag) return;
    const move = (event: globalThis.PointerEvent) => {
      const held = dragRef.current;
      if (!held) return;
      if ((event.buttons & 1) === 0) {
        update(null);
        return;
      }
      const active = held.active || Math.hypot(event.clientX - held.x, event.clientY - held.y) >= DRAG_START_PX;
      let target: Drag["target"] = null;
      const row = document.elementFromPoint(event.clientX, event.clientY)?.closest<HTMLElement>(".sidebar-row[data-place]");
      if (row && row.dataset.place !== held.path && list.current?.contains(row)) {
        const box = row.getBoundingClientRect();
        target = { path: row.dataset.place!, name: row.dataset.name ?? "", edge: event.clientY < box.top + box.height / 2 ? "before" : "after" };
      }
      const scroller = list.current?.closest<HTMLElement>(".sidebar__places");
      if (active && scroller) {
        const box = scroller.getBoundingClientRect();
        if (event.clientY < box.top + EDGE_SCROLL_PX) scroller.scrollTop -= EDGE_SCROLL_STEP;
        else if (event.clientY > box.bottom - EDGE_SCROLL_PX) scroller.scrollTop += EDGE_SCROLL_STEP;
      }
      update({ ...held, active, target, x: active ? event.clientX : held.x, y: active ? event.clientY : held.y });
    };
    const up = () => {
      const held = dragRef.current;
      update(null);
      if (!held?.active) return;
      endedDrag.current = true;
      if (held.target) {
        env.places.reorder(held.path, held.target.path, held.target.edge);
        announce(`Moved ${held.name} ${held.target.edge} ${held.target.name}.`);
      }
    };
    const cancel = () => update(null);
    const key = (event: globalThis.KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        cancel();
      }
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("blur", cancel);
    window.addEventListener("keydown", key, true);
    return () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("blur", cancel);
      window.removeEventListener("keydown", key, true);
    };
  });

  const placeMenu = (place: EffectivePlace, row: HTMLElement): MenuRow[] => [
    ...locationRows(env, place.path),
    { type: "separator" },
    {
      label: "Rename…",
      onClick: () =>
        env.dialogs.prompt({
          title: "Rename Shortcut",
          label: "Display name",
          initial: place.name,
          confirmLabel: "Rename",
          onSubmit: (name) => env.places.rename(place.path, name),
        }),
    },
    { label: "Icon and Color…", onClick: () => setStyling({ path: place.path, row }) },
    { label: "Unpin from Quick access", onClick: () => env.places.remove(place.path, place.name) },
    ...cleanFolderRows(env, place.path),
    place.kind === "trash" &&
      sidebar?.can_restore_trash && { type: "separator" },
    place.kind === "trash" &&
      sidebar?.can_restore_trash && { label: `Empty ${place.name}`, danger: true, onClick: () => env.fileActions?.emptyTrash() },
  ];

  const sectionMenu = (event: MouseEvent) => {
    if ((event.target as HTMLElement).closest(".sidebar-row")) return;
    event.preventDefault();
    const hidden = hiddenPlaces(sidebar?.places ?? [], pref);
    menuHost.open({
      x: event.clientX,
      y: event.clientY,
      label: "Quick access menu",
      items: [
        {
          type: "submenu",
          label: "Show Hidden",
          disabled: hidden.length === 0,
          items: hidden.map((place) => ({ label: place.name, onClick: () => env.places.show(place.path) })),
        },
        { label: "Restore Defaults", disabled: !hasArrangement(pref), onClick: () => env.places.restoreDefaults() },
      ],
    });
  };

  const onPointerDown = (event: PointerEvent, place: EffectivePlace) => {
    if (event.button !== 0 || event.altKey || event.ctrlKey || event.metaKey) return;
    endedDrag.current = false;
    update({ path: place.path, name: place.name, x: event.clientX, y: event.clientY, active: false, target: null });
  };

  const onKeyDown = (event: KeyboardEvent, place: EffectivePlace, index: number) => {
    if (event.altKey && (event.key === "ArrowUp" || event.key === "ArrowDown")) {
      event.preventDefault();
      const neighbour = places[index + (event.key === "ArrowUp" ? -1 : 1)];
      if (!neighbour) return;
      const edge = event.key === "ArrowUp" ? "before" : "after";
      env.places.reorder(place.path, neighbour.path, edge);
      announce(`Moved ${place.name} ${edge} ${neighbour.name}.`);
      focusPlace(place.path);
    }
  };

  const dragging = drag?.active ? drag : null;
  const styledPlace = styling === null ? undefined : places.find((place) => place.path === styling.path);
  return (
    <>
      <div ref={list} className={`sidebar__list${dragging ? " sidebar__list--dragging" : ""}`} role="list" aria-label="Quick access" data-pin-list="" onContextMenu={sectionMenu}>
        {places.length === 0 && !pinOffer && (
          <div className="sidebar__empty">
            <div>Keep favorite folders close.</div>
            <small>Drag a folder here{bookmarkKeys ? ` or press ${bookmarkKeys}` : ""}.</small>
          </div>
        )}
        {places.map((place, index) => {
          const classes = [
            "sidebar-row",
            current?.path === place.path && (current.exact ? "sidebar-row--current" : "sidebar-row--contains"),
            dragging?.path === place.path && "sidebar-row--moving",
            dragging?.target?.path === place.path && `sidebar-row--drop-${dragging.target.edge}`,
          ];
          return (
            <div role="listitem" key={place.path}>
              <button
                type="button"
                className={classes.filter(Boolean).join(" ")}
                data-nav=""
                data-place={place.path}
                data-drop-path={place.path}
                data-name={place.name}
                title={`${place.path}\nDrag to reorder · Right-click for options`}
                aria-description="Drag to reorder. Alt+Up or Alt+Down also moves this shortcut."
                aria-current={current?.path === place.path && current.exact ? "location" : undefined}
                onPointerDown={(event) => onPointerDown(event, place)}
                onClick={(event) => {
                  if (endedDrag.current) {
                    endedDrag.current = false;
                    return;
                  }
                  openFrom(env, place.path, event.ctrlKey || event.metaKey);
                }}
                onAuxClick={(event) => {
                  if (event.button === 1) openFrom(env, place.path, true);
                }}
                onContextMenu={(event) => {
                  event.preventDefault();
                  menuHost.open({ x: event.clientX, y: event.clientY, label: `${place.name} menu`, items: placeMenu(place, event.currentTarget) });
                }}
                onKeyDown={(event) => onKeyDown(event, place, index)}
              >
                <span className="sidebar-row__icon" style={place.style?.color ? { color: colorValue(place.style.color) } : undefined}>
                  {place.style?.icon ? <IconDrawing icon={place.style.icon} /> : placeIcon(place.kind)}
                </span>
                <span className="sidebar-row__name">{place.name}</span>
              </button>
            </div>
          );
        })}
        {pinOffer && (
          <div className="sidebar__pin-hint" role="note">
            {places.length === 0 ? "Drop to add to Quick access" : "Drop to add here, or between shortcuts"}
          </div>
        )}
        {dragging && (
          <div className="sidebar-row sidebar-row--ghost" style={{ left: dragging.x + 12, top: dragging.y + 12 }} aria-hidden="true">
            {dragging.name}
          </div>
        )}
      </div>
      {styledPlace && styling && (
        <PlaceStylePopover
          place={styledPlace}
          row={styling.row}
          onChange={(style) => env.places.restyle(styledPlace.path, style)}
          onClose={(refocus) => {
            setStyling(null);
            const row = refocus ? list.current?.querySelector<HTMLElement>(`[data-place="${CSS.escape(styledPlace.path)}"]`) : null;
            if (row) focusAfterOverlay(row);
          }}
        />
      )}
    </>
  );
}

/** Keys between the rows of Quick access and Locations. */
export function onRowKeys(event: KeyboardEvent<HTMLElement>, container: HTMLElement | null): void {
  if (event.altKey || event.ctrlKey || event.metaKey || event.defaultPrevented) return;
  if (!(event.target as HTMLElement).matches(ROW_SELECTOR)) return;
  if (moveRowFocus(container, event.key, ROW_SELECTOR)) event.preventDefault();
}
