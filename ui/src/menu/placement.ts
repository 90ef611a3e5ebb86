// Where a menu goes: its size bounds and its place inside the window. A menu is measured before it is
// shown, so its place is known before anything is drawn.

export const MENU_MIN_WIDTH = 228;
export const MENU_MAX_WIDTH = 380;
export const MENU_ROW_HEIGHT = 30;
/** The least distance between a menu and the window's edges. */
const EDGE = 6;
/** A menu is at most the window's height less this. */
const HEIGHT_MARGIN = 24;
/** A submenu starts this far right of its parent row, or ends this far left of it. */
const SUBMENU_GAP = 2;
/** A submenu's first row lines up with its parent row when the submenu starts this far above the row. */
const SUBMENU_RISE = 5;

export interface Size {
  width: number;
  height: number;
}

export interface MenuAnchor {
  x: number;
  y: number;
  /** The menu's right edge at x. */
  alignEnd?: boolean;
  /** The menu's bottom edge at y. */
  above?: boolean;
  /** Where the menu ends when it does not fit right of x; the window's right edge less 6 px without it. */
  flipX?: number;
}

export interface MenuPlacement {
  left: number;
  top: number;
  maxHeight: number;
}

/** The rectangle of a row, in window coordinates. */
export interface RowRect {
  left: number;
  right: number;
  top: number;
}

/** The anchor of a submenu: right of its parent row, or left of it when the window has no room. */
export function submenuAnchor(row: RowRect): MenuAnchor {
  return { x: row.right + SUBMENU_GAP, y: row.top - SUBMENU_RISE, flipX: row.left - SUBMENU_GAP };
}

/** The place of a menu of the measured `menu` size in a window of `window` size. */
export function placeMenu(window: Size, menu: Size, anchor: MenuAnchor): MenuPlacement {
  const width = Math.min(Math.max(menu.width, MENU_MIN_WIDTH), MENU_MAX_WIDTH);
  const maxHeight = Math.max(window.height - HEIGHT_MARGIN, 0);
  const height = Math.min(menu.height, maxHeight);

  let left = anchor.alignEnd ? anchor.x - width : anchor.x;
  if (left + width > window.width - EDGE) left = (anchor.flipX ?? window.width - EDGE) - width;
  let top = anchor.above ? anchor.y - height : anchor.y;
  if (top + height > window.height - EDGE) top = window.height - EDGE - height;
  return { left: Math.max(left, EDGE), top: Math.max(top, EDGE), maxHeight };
}
