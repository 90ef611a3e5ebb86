// The window's menu host: it shows one menu request at a time and closes it when the user turns away
// from it (a press elsewhere, the window losing focus, a resize without a new place).

import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { cleanMenu } from "./clean";
import { ContextMenu, MENU_LAYER_ATTRIBUTE } from "./ContextMenu";
import { MenuHostContext, type MenuHost, type MenuPoint, type MenuRequest } from "./model";
import { isPending } from "./rows";

interface Shown {
  request: MenuRequest;
  /** Tells one showing of a request from the next, so a request opened again starts afresh. */
  serial: number;
  point?: MenuPoint;
}

function inMenu(element: Element | null): boolean {
  return element?.closest(`[${MENU_LAYER_ATTRIBUTE}]`) != null;
}

/** Whether `target` is, or lies inside, the element that anchors the menu of `owner`. */
function onAnchor(target: Element, owner: string | undefined): boolean {
  if (owner === undefined) return false;
  for (let element: Element | null = target; element !== null; element = element.parentElement) {
    if (element.getAttribute("data-menu-anchor") === owner) return true;
  }
  return false;
}

export function MenuHostProvider({ children }: { children: ReactNode }) {
  const [shown, setShown] = useState<Shown | null>(null);
  // The host answers at once, between renders: the request on screen, and where the focus was before it.
  const current = useRef<Shown | null>(null);
  const returnFocus = useRef<Element | null>(null);

  const host = useMemo<MenuHost>(() => {
    let serial = 0;
    const show = (next: Shown | null) => {
      const previous = current.current;
      current.current = next;
      setShown(next);
      previous?.request.onClose?.();
    };
    // The focus goes back to where it was before a menu took it, if that is still on the page.
    const giveFocusBack = () => {
      const back = returnFocus.current;
      if (inMenu(document.activeElement) && back instanceof HTMLElement && back.isConnected) back.focus({ preventScroll: true });
    };
    const close = () => {
      if (current.current === null) return;
      giveFocusBack();
      show(null);
    };
    const open = (request: MenuRequest) => {
      const focused = document.activeElement;
      if (!inMenu(focused)) returnFocus.current = focused;
      else if (request.focus === false) giveFocusBack();
      if (!isPending(request.items) && cleanMenu(request.items).length === 0) {
        close();
        request.onClose?.();
        return;
      }
      show({ request, serial: ++serial });
    };
    return {
      open,
      close,
      openOwner: () => current.current?.request.owner ?? null,
      toggle: (request) => {
        const owner = current.current?.request.owner;
        if (owner !== undefined && owner === request.owner) close();
        else open(request);
      },
    };
  }, []);

  const isOpen = shown !== null;
  useEffect(() => {
    if (!isOpen) return;
    const onPress = (event: MouseEvent) => {
      const target = event.target instanceof Element ? event.target : null;
      if (target !== null && (inMenu(target) || onAnchor(target, current.current?.request.owner))) return;
      host.close();
    };
    const onResize = () => {
      const open = current.current;
      const point = open?.request.replace?.() ?? null;
      if (open === null || point === null) host.close();
      else {
        current.current = { ...open, point: { x: point.x, y: point.y } };
        setShown(current.current);
      }
    };
    const onBlur = () => host.close();
    window.addEventListener("mousedown", onPress, true);
    window.addEventListener("resize", onResize);
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("mousedown", onPress, true);
      window.removeEventListener("resize", onResize);
      window.removeEventListener("blur", onBlur);
    };
  }, [isOpen, host]);

  return (
    <MenuHostContext.Provider value={host}>
      {children}
      {shown !== null && <ContextMenu key={shown.serial} request={shown.request} point={shown.point} onDismiss={host.close} />}
    </MenuHostContext.Provider>
  );
}
