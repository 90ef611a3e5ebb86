// The separator at the terminal list's left edge and the rule of the list's width.

import { Tooltip } from "@mantine/core";
import { useRef, type KeyboardEvent, type PointerEvent } from "react";

const DEFAULT_WIDTH = 180;

/** The list's width, clamped between 120 and min(480, the panel's width less 240). */
export function clampListWidth(width: number, panelWidth: number): number {
  return Math.min(Math.max(120, Math.round(width)), Math.max(120, Math.min(480, panelWidth - 240)));
}

/** The separator at the list's left edge: dragging, double-click and keys set the list's width. */
export function ListResizer({ width, panelWidth, onChange }: { width: number; panelWidth: number; onChange(width: number): void }) {
  const dragging = useRef(false);
  const ref = useRef<HTMLDivElement>(null);
  const move = (event: PointerEvent) => {
    const list = ref.current?.parentElement;
    if (!dragging.current || !list) return;
    onChange(clampListWidth(list.getBoundingClientRect().right - event.clientX, panelWidth));
  };
  const key = (event: KeyboardEvent) => {
    const step = event.shiftKey ? 60 : 20;
    const next =
      event.key === "Home" ? DEFAULT_WIDTH : event.key === "ArrowLeft" ? width + step : event.key === "ArrowRight" ? width - step : null;
    if (next === null) return;
    event.preventDefault();
    event.stopPropagation();
    onChange(clampListWidth(next, panelWidth));
  };
  return (
    <Tooltip label="Drag to resize · double-click for the default width">
      <div
        ref={ref}
        className="terminal-list__resizer"
        role="separator"
        aria-orientation="vertical"
        aria-label="Resize terminal list"
        aria-valuenow={width}
        tabIndex={0}
        onPointerDown={(event) => {
          if (event.button !== 0) return;
          dragging.current = true;
          event.currentTarget.setPointerCapture?.(event.pointerId);
        }}
        onPointerMove={move}
        onPointerUp={() => (dragging.current = false)}
        onPointerCancel={() => (dragging.current = false)}
        onDoubleClick={() => onChange(clampListWidth(DEFAULT_WIDTH, panelWidth))}
        onKeyDown={key}
      />
    </Tooltip>
  );
}
