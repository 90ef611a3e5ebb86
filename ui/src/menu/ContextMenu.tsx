// The open menu of the window, with its submenus. It lives in a layer of its own above the page, where
// every right click is the menu's: the web view's own context menu never shows over it.

import { useCallback, useLayoutEffect, useMemo, useRef, type MouseEvent } from "react";
import { createPortal, flushSync } from "react-dom";
import "./menu.css";
import type { MenuPoint, MenuRequest } from "./model";
import { MenuPanel } from "./MenuPanel";

/** Marks the layer that holds the menus: presses inside it do not close them. */
export const MENU_LAYER_ATTRIBUTE = "data-context-menu";

export interface ContextMenuProps {
  request: MenuRequest;
  /** Where the menu goes instead of the request's point (after the window was resized). */
  point?: MenuPoint;
  /** Closes the menu; called at most once for a choice, before the chosen row runs. */
  onDismiss(): void;
}

export function ContextMenu({ request, point, onDismiss }: ContextMenuProps) {
  const { x, y, alignEnd, above, onSibling } = request;
  // A new point is a new anchor even at the same place: the window it was given for has a new size.
  const anchor = useMemo(() => ({ x: point?.x ?? x, y: point?.y ?? y, alignEnd, above }), [point, x, y, alignEnd, above]);
  // The menu is gone from the page before the chosen row runs, so what the row opens or focuses stays.
  const choose = useCallback(
    (run: () => void) => {
      flushSync(onDismiss);
      run();
    },
    [onDismiss],
  );
  // A click chooses only as the end of a primary press that began on the menu. The press that opened it
  // (a right click, a press on a menu button) ends over the menu once it shows, and the web view under
  // automation reports the release of every button as a primary click.
  const strayClick = useRef(false);
  useLayoutEffect(() => {
    let pressed = false;
    const onPress = (event: globalThis.MouseEvent) => {
      pressed = true;
      strayClick.current = event.button !== 0;
    };
    const onRelease = () => {
      if (!pressed) strayClick.current = true;
    };
    window.addEventListener("mousedown", onPress, true);
    window.addEventListener("mouseup", onRelease, true);
    return () => {
      window.removeEventListener("mousedown", onPress, true);
      window.removeEventListener("mouseup", onRelease, true);
    };
  }, []);
  const dropStrayClick = (event: MouseEvent) => {
    if (!strayClick.current) return;
    strayClick.current = false;
    event.preventDefault();
    event.stopPropagation();
  };
  return createPortal(
    <div
      {...{ [MENU_LAYER_ATTRIBUTE]: "" }}
      className="context-menus"
      onContextMenu={(event) => event.preventDefault()}
      onClickCapture={dropStrayClick}
    >
      <MenuPanel
        rows={request.items}
        emptyLabel={request.emptyLabel}
        label={request.label}
        header={request.header}
        anchor={anchor}
        focus={request.focus !== false}
        depth={0}
        onChoose={choose}
        onEscape={onDismiss}
        onLeft={() => onSibling?.(-1)}
        onRight={() => onSibling?.(1)}
      />
    </div>,
    document.body,
  );
}
