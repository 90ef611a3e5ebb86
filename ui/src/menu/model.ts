// The row model every menu of the window is built from, and the host through which a menu opens. One
// menu is open in the window at a time: opening a request replaces the open one.

import { createContext, useContext, type ReactNode } from "react";

/** How a row was chosen: Ctrl+Enter, Ctrl+click and a middle click ask for a new tab. */
export interface MenuChoice {
  newTab: boolean;
}

export interface MenuAside {
  label: string;
  icon?: ReactNode;
  disabled?: boolean;
  onClick(): void;
}

export interface MenuItem {
  /** "item" when absent. */
  type?: "item" | "separator" | "label" | "submenu";
  label?: string;
  icon?: ReactNode;
  /** Display text of the row's keys; only the part before the first " / " is shown. */
  shortcut?: string;
  disabled?: boolean;
  danger?: boolean;
  /** A check-box row when present. */
  checked?: boolean;
  /** A radio row: `checked` marks the chosen one. */
  radio?: boolean;
  /** The row of the current location: the menu opens with it active. */
  current?: boolean;
  /** A short text at the row's end: a submenu's current choice, or why a disabled row cannot act. */
  hint?: string;
  aside?: MenuAside;
  /** A submenu's rows: a list, or a pending answer that yields the list. */
  items?: MenuRows;
  /** Shown instead of "Nothing available" when a submenu's rows arrive empty. */
  emptyLabel?: string;
  onClick?(choice: MenuChoice): void;
}

/** A built row, or an absent one (a false condition) that menu cleaning drops. */
export type MenuRow = MenuItem | false | null | undefined;

export type MenuRows = readonly MenuRow[] | Promise<readonly MenuRow[]>;

export interface MenuPoint {
  x: number;
  y: number;
}

export interface MenuRequest {
  x: number;
  y: number;
  items: MenuRows;
  /** The id of the anchor element ("data-menu-anchor"); pressing it while its menu is open closes it. */
  owner?: string;
  /** Content above the rows. */
  header?: ReactNode;
  /** The menu's right edge at x. */
  alignEnd?: boolean;
  /** The menu's bottom edge at y. */
  above?: boolean;
  emptyLabel?: string;
  /** The accessible name of the menu. */
  label?: string;
  /** Whether the menu takes the keyboard focus (a key or a click opened it); true when absent. */
  focus?: boolean;
  /** A new position after the window was resized; the menu closes on a resize without it. */
  replace?(): MenuPoint | null;
  /** ArrowRight (1) or ArrowLeft (-1) past the menu's ends: the owner opens its neighbouring menu. */
  onSibling?(direction: 1 | -1): void;
  /** Called once when the menu closes, however it closes. */
  onClose?(): void;
}

export interface MenuHost {
  open(request: MenuRequest): void;
  close(): void;
  /** The owner of the open menu, or null. */
  openOwner(): string | null;
  /** Opens the request, or closes the menu when the request's owner already has it open. */
  toggle(request: MenuRequest): void;
}

const NO_HOST: MenuHost = {
  open: () => undefined,
  close: () => undefined,
  openOwner: () => null,
  toggle: () => undefined,
};

export const MenuHostContext = createContext<MenuHost>(NO_HOST);

/** The window's menu host. */
export function useMenuHost(): MenuHost {
  return useContext(MenuHostContext);
}
