// Scrolling of a file view: the measured viewport and its scroll offsets, the start at the top in another
// tab or folder, the moved cursor brought into view, and Ctrl with the wheel zooming the pane.

import { useEffect, useEffectEvent, useLayoutEffect, useRef, useState, type RefObject, type UIEvent } from "react";
import * as commands from "../../bridge/commands";
import type { PaneId } from "../../bridge/types";
import { paneView, type Prefs, type PrefsPatch } from "../../prefs/schema";
import { scrollToReveal, type Geometry, type Viewport } from "../../layout/geometry";

const WHEEL_STEP = 40;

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
  const [viewport, setViewport] = useState<Viewport>({ width: 800, height: 600, left: 0, top: 0 });
  const layout = input.layoutOf(viewport);
  const { shape } = layout;

  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element) return;
    element.scrollTop = 0;
    element.scrollLeft = 0;
    const measure = () =>
      setViewport((held) => {
        const next = {
          width: element.clientWidth || 800,
          height: element.clientHeight || 600,
          left: element.scrollLeft,
          top: element.scrollTop,
        };
        const same = held.width === next.width && held.height === next.height && held.left === next.left && held.top === next.top;
        return same ? held : next;
      });
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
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
    setViewport((held) => ({ ...held, left: element.scrollLeft, top: element.scrollTop }));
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
