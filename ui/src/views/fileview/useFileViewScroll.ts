// Scrolling of a file view: the measured viewport and its scroll offsets, the start at the top in another
// tab or folder, the moved cursor brought into view, and Ctrl with the wheel zooming the pane.

import { useEffect, useEffectEvent, useLayoutEffect, useMemo, useRef, useState, type RefObject, type UIEvent } from "react";
import * as commands from "../../bridge/commands";
import type { PaneId } from "../../bridge/types";
import { paneView, type Prefs, type PrefsPatch } from "../../prefs/schema";
import { scrollToReveal, type Geometry, type Viewport } from "../../layout/geometry";

const WHEEL_STEP = 40;

function sameViewport(a: Viewport, b: Viewport): boolean {
  return a.width === b.width && a.height === b.height && a.left === b.left && a.top === b.top;
}

/** The viewport of `scope`: the held one, or in another scope the same size at the top. */
function viewportIn(held: { scope: string; viewport: Viewport }, scope: string): Viewport {
  return held.scope === scope ? held.viewport : { ...held.viewport, left: 0, top: 0 };
}

/**
 * The scroller of a file view, its size and scroll offsets, and the layout derived from them. Another tab
 * or folder starts at the top; a moved cursor is brought into view, while layout changes keep the user's
 * scroll position; Ctrl with the wheel zooms the pane.
 */
export function useFileViewScroll<Layout extends { shape: Geometry }>(input: {
  paneId: PaneId;
  /** Another tab or folder. */
  scope: string;
  cursor: string | null;
  cursorIndex: number | undefined;
  layoutOf(viewport: Viewport): Layout;
  setPrefs(change: (held: Prefs) => PrefsPatch): void;
}) {
  const { scope, cursorIndex } = input;
  const scroller = useRef<HTMLDivElement>(null);
  // The viewport is held with the scope it was measured in: another scope starts at the top from its first
  // draw, so a folder's first rows are built once, not once where the last folder was scrolled to and again.
  const [held, setHeld] = useState<{ scope: string; viewport: Viewport }>(() => ({
    scope,
    viewport: { width: 800, height: 600, left: 0, top: 0 },
  }));
  const viewport = useMemo(() => viewportIn(held, scope), [held, scope]);
  const layout = input.layoutOf(viewport);
  const { shape } = layout;

  // Measures against the viewport drawn last, and sets nothing when it is the same: a state set to its
  // own value would still draw the view once more before React could tell.
  const measure = useEffectEvent((element: HTMLDivElement) => {
    const next = {
      width: element.clientWidth || 800,
      height: element.clientHeight || 600,
      left: element.scrollLeft,
      top: element.scrollTop,
    };
    if (!sameViewport(viewport, next)) setHeld({ scope, viewport: next });
  });
  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element) return;
    element.scrollTop = 0;
    element.scrollLeft = 0;
    measure(element);
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => measure(element));
    observer.observe(element);
    return () => observer.disconnect();
  }, [scope]);

  const revealCursor = useEffectEvent(() => {
    const element = scroller.current;
    if (!element || cursorIndex === undefined) return;
    const current = {
      width: element.clientWidth || viewport.width,
      height: element.clientHeight || viewport.height,
      left: element.scrollLeft,
      top: shape.scroll.toLayout(element.scrollTop),
    };
    const target = scrollToReveal(shape.rect(cursorIndex), current, shape);
    if (target) {
      element.scrollTop = shape.scroll.toScroller(target.top);
      element.scrollLeft = target.left;
    }
  });
  useLayoutEffect(() => revealCursor(), [input.cursor]);

  useWheelZoom(scroller, input.paneId, input.setPrefs);

  const onScroll = (event: UIEvent<HTMLDivElement>) => {
    const element = event.currentTarget;
    commands.holdThumbnails();
    const next = { ...viewport, left: element.scrollLeft, top: element.scrollTop };
    // The scroll back to the top that another scope makes draws nothing again.
    if (!sameViewport(viewport, next)) setHeld({ scope, viewport: next });
  };

  return { scroller, viewport, layout, onScroll };
}

/** Ctrl with the wheel zooms the pane's view; the page never zooms by itself. */
function useWheelZoom(
  scroller: RefObject<HTMLDivElement | null>,
  paneId: PaneId,
  setPrefs: (change: (held: Prefs) => PrefsPatch) => void,
) {
  const wheel = useRef({ sum: 0, direction: 0 });
  const zoomBy = useEffectEvent((step: number) =>
    setPrefs((held: Prefs): PrefsPatch => {
      const currentView = paneView(held, paneId);
      const zoom = Math.min(5, Math.max(0, currentView.zoom + step));
      return { paneViews: { ...held.paneViews, [paneId]: { ...currentView, zoom } } };
    }),
  );
  useEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const onWheel = (event: WheelEvent) => {
      if (!event.ctrlKey) return;
      event.preventDefault();
      const delta = event.deltaMode === 1 ? event.deltaY * 16 : event.deltaY;
      const direction = Math.sign(delta);
      if (direction === 0) return;
      if (direction !== wheel.current.direction) wheel.current = { sum: 0, direction };
      wheel.current.sum += Math.abs(delta);
      while (wheel.current.sum >= WHEEL_STEP) {
        wheel.current.sum = 0;
        zoomBy(direction < 0 ? 1 : -1);
      }
    };
    element.addEventListener("wheel", onWheel, { passive: false });
    return () => element.removeEventListener("wheel", onWheel);
  }, [scroller]);
}
