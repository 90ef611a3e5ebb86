import { Tooltip } from "@mantine/core";
import { useRef, type PointerEvent } from "react";
import { dragRatio, keyRatio } from "./layout";

export function Splitter(props: {
  ratio: number;
  container: () => HTMLElement | null;
  onChange: (ratio: number) => void;
  onDragging: (dragging: boolean) => void;
}) {
  const dragging = useRef(false);
  const move = (event: PointerEvent) => {
    if (!dragging.current) return;
    const box = props.container()?.getBoundingClientRect();
    if (!box || box.width <= 0) return;
    props.onChange(dragRatio(event.clientX - box.left, box.width));
  };
  const end = (event: PointerEvent) => {
    if (!dragging.current) return;
    dragging.current = false;
    (event.target as Element).releasePointerCapture?.(event.pointerId);
    props.onDragging(false);
  };
  const percent = Math.round(props.ratio * 100);
  return (
    <Tooltip label="Drag to resize · double-click to split evenly">
      <div
        className="splitter"
        role="separator"
        aria-orientation="vertical"
        aria-label="Resize panes"
        aria-valuemin={15}
        aria-valuemax={85}
        aria-valuenow={percent}
        aria-valuetext={`${percent}%`}
        tabIndex={0}
        style={{ left: `calc(${props.ratio * 100}% - 4.5px)` }}
        onPointerDown={(event) => {
          if (event.button !== 0) return;
          dragging.current = true;
          (event.target as Element).setPointerCapture?.(event.pointerId);
          props.onDragging(true);
        }}
        onPointerMove={move}
        onPointerUp={end}
        onPointerCancel={end}
        onDoubleClick={() => props.onChange(0.5)}
        onKeyDown={(event) => {
          const next = keyRatio(props.ratio, event.key, event.shiftKey);
          if (next === null) return;
          event.preventDefault();
          props.onChange(next);
        }}
      />
    </Tooltip>
  );
}
