// One menu on screen, the whole menu or one of its submenus: it places itself, moves its active row by
// keys, type-ahead and the pointer, and opens one submenu at a time beside the row that holds it.

import { useId, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import type { MenuRows } from "./model";
import { MenuRowView } from "./MenuRowView";
import { placeMenu, submenuAnchor, type MenuAnchor } from "./placement";
import { firstRow, isSelectable, lastRow, openingRow, shownItems, stepRow } from "./rows";
import { findTyped, isTyping, typeKey, type TypedText } from "./typeAhead";
import { usePendingRows } from "./usePendingRows";

export interface PanelProps {
  rows: MenuRows;
  emptyLabel?: string;
  label?: string;
  header?: ReactNode;
  anchor: MenuAnchor;
  /** Whether the menu takes the keyboard focus; a menu that already shows takes it when this turns true. */
  focus: boolean;
  /** 0 for the whole menu, 1 for its submenus, and so on. */
  depth: number;
  /** Closes every menu, then runs `run`. */
  onChoose(run: () => void): void;
  onEscape(): void;
  onLeft(): void;
  /** ArrowRight on a row without a submenu. */
  onRight(): void;
}

interface OpenSubmenu {
  index: number;
  anchor: MenuAnchor;
  focus: boolean;
  /** The parent's anchor when the submenu opened: once the parent moves, the submenu is gone. */
  parentAnchor: MenuAnchor;
}

/** The depth of the menu that holds the focus, or -1 outside every menu. */
function focusedDepth(): number {
  const holder = document.activeElement?.closest<HTMLElement>("[data-menu-depth]");
  return holder ? Number(holder.dataset.menuDepth) : -1;
}

/** Whether the focus rests where an opening menu leaves it: in a menu, a text field or a dialog. */
function focusStaysPut(): boolean {
  const focused = document.activeElement;
  if (!(focused instanceof HTMLElement)) return false;
  const field = focused instanceof HTMLInputElement || focused instanceof HTMLTextAreaElement || focused instanceof HTMLSelectElement;
  return field || focused.isContentEditable || focused.closest("[data-menu-depth], [role=dialog]") !== null;
}

function isPrintable(event: KeyboardEvent): boolean {
  return [...event.key].length === 1 && !event.ctrlKey && !event.altKey && !event.metaKey;
}

export function MenuPanel(props: PanelProps) {
  const { anchor, depth, focus, onChoose } = props;
  const rowsState = usePendingRows(props.rows);
  const items = useMemo(() => shownItems(rowsState, props.emptyLabel), [rowsState, props.emptyLabel]);
  const baseId = useId();
  const rowId = (index: number) => `${baseId}-row-${index}`;
  const box = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const typed = useRef<TypedText | null>(null);
  // Rows the keys reach are scrolled into view; rows under the pointer are already in view.
  const reveal = useRef(true);

  // The active row belongs to the rows it was chosen among: new rows start at their opening row.
  const [chosen, setChosen] = useState({ items, index: openingRow(items) });
  const active = chosen.items === items ? chosen.index : openingRow(items);
  const [opened, setOpened] = useState<OpenSubmenu | null>(null);
  const submenu = opened !== null && opened.parentAnchor === anchor ? opened : null;

  const activate = (index: number, byKeys: boolean) => {
    reveal.current = byKeys;
    setChosen({ items, index });
  };

  // A closing submenu that holds the focus hands it back to this menu first, so it never falls to the page.
  const closeSubmenu = () => {
    if (submenu === null) return;
    if (focusedDepth() > depth) list.current?.focus({ preventScroll: true });
    setOpened(null);
  };

  const openSubmenu = (index: number, withFocus: boolean) => {
    if (submenu?.index === index) {
      if (withFocus && !submenu.focus) setOpened({ ...submenu, focus: true });
      return;
    }
    const row = document.getElementById(rowId(index));
    if (!row) return;
    if (focusedDepth() > depth) list.current?.focus({ preventScroll: true });
    const rect = row.getBoundingClientRect();
    setOpened({ index, anchor: submenuAnchor(rect), focus: withFocus, parentAnchor: anchor });
  };

  const choose = (index: number, newTab: boolean) => {
    const item = items[index];
    if (item === undefined || !isSelectable(item)) return;
    if (item.type === "submenu") {
      activate(index, false);
      openSubmenu(index, true);
    } else onChoose(() => item.onClick?.({ newTab }));
  };

  const hover = (index: number) => {
    if (submenu !== null && submenu.index !== index) closeSubmenu();
    const item = items[index];
    if (!isSelectable(item)) return;
    activate(index, false);
    if (item.type === "submenu") openSubmenu(index, false);
  };

  const move = (index: number) => {
    if (index < 0) return;
    closeSubmenu();
    activate(index, true);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.target !== event.currentTarget) return;
    const now = event.timeStamp;
    const key = event.key;
    if (key === "ArrowDown" || key === "ArrowUp") move(stepRow(items, active, key === "ArrowDown" ? 1 : -1));
    else if (key === "Home") move(firstRow(items));
    else if (key === "End") move(lastRow(items));
    else if (key === "Enter" || (key === " " && !isTyping(typed.current, now))) choose(active, event.ctrlKey);
    else if (key === "ArrowRight") {
      if (items[active]?.type === "submenu") openSubmenu(active, true);
      else props.onRight();
    } else if (key === "ArrowLeft") props.onLeft();
    else if (key === "Escape") props.onEscape();
    else if (isPrintable(event)) {
      typed.current = typeKey(typed.current, key, now);
      const labels = items.map((item) => (isSelectable(item) ? item.label ?? "" : null));
      move(findTyped(labels, active, typed.current.text));
    } else return;
    event.preventDefault();
    event.stopPropagation();
  };

  // The rows take every key; Escape from the header's controls closes the menu as well.
  const escapeFromHeader = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    event.stopPropagation();
    props.onEscape();
  };

  // Measured before it shows: the box is laid out hidden, placed, then shown. It is measured at the
  // window's left edge, where its width is its own and not what room is left beside its last place.
  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    element.style.left = "0px";
    const place = placeMenu({ width: innerWidth, height: innerHeight }, { width: element.offsetWidth, height: element.offsetHeight }, anchor);
    element.style.left = `${place.left}px`;
    element.style.top = `${place.top}px`;
    element.style.maxHeight = `${place.maxHeight}px`;
    element.style.visibility = "visible";
  }, [anchor, items, props.header]);

  // The rows take the focus as the menu shows. While a stylesheet is still loading, the web view focuses
  // without applying the style set since the last frame, so the box placed above still counts as hidden and
  // refuses the focus; the window's rules may meanwhile hand the focus to the view. The rows ask again each
  // frame until they hold it, or the focus rests in a menu, a text field or a dialog.
  useLayoutEffect(() => {
    const rows = list.current;
    if (!focus || !rows) return;
    rows.focus({ preventScroll: true });
    let frame = requestAnimationFrame(function retry() {
      if (!rows.isConnected || focusStaysPut()) return;
      rows.focus({ preventScroll: true });
      frame = requestAnimationFrame(retry);
    });
    return () => cancelAnimationFrame(frame);
  }, [focus]);

  // Rows that arrive start at their opening row, which is brought into view like the first rows were.
  useLayoutEffect(() => {
    reveal.current = true;
  }, [items]);

  useLayoutEffect(() => {
    const rows = list.current;
    const row = active >= 0 ? document.getElementById(rowId(active)) : null;
    if (!reveal.current || !rows || !row) return;
    reveal.current = false;
    if (active === firstRow(items)) rows.scrollTop = 0;
    else if (row.offsetTop < rows.scrollTop) rows.scrollTop = row.offsetTop;
    else if (row.offsetTop + row.offsetHeight > rows.scrollTop + rows.clientHeight) rows.scrollTop = row.offsetTop + row.offsetHeight - rows.clientHeight;
  });

  const subItem = submenu !== null ? items[submenu.index] : undefined;
  return (
    <>
      <div ref={box} className="context-menu" data-menu-depth={depth} onKeyDown={escapeFromHeader}>
        {props.header !== undefined && <div className="context-menu__header">{props.header}</div>}
        <div
          ref={list}
          role="menu"
          aria-label={props.label}
          aria-activedescendant={active >= 0 ? rowId(active) : undefined}
          tabIndex={-1}
          className="context-menu__rows"
          onKeyDown={onKeyDown}
        >
          {items.map((item, index) => (
            <MenuRowView
              key={index}
              item={item}
              id={rowId(index)}
              active={index === active}
              expanded={submenu?.index === index}
              onHover={() => hover(index)}
              onPress={(newTab) => choose(index, newTab)}
              onAside={() => item.aside && onChoose(item.aside.onClick)}
            />
          ))}
        </div>
      </div>
      {submenu !== null && subItem !== undefined && (
        <MenuPanel
          key={submenu.index}
          rows={subItem.items ?? []}
          emptyLabel={subItem.emptyLabel}
          label={subItem.label}
          anchor={submenu.anchor}
          focus={submenu.focus}
          depth={depth + 1}
          onChoose={onChoose}
          onEscape={closeSubmenu}
          onLeft={closeSubmenu}
          onRight={props.onRight}
        />
      )}
    </>
  );
}
