// The icon and colour of a Quick access place, chosen in a small panel beside its row. Every choice is
// saved at once; closing gives the focus back to the row.

import { Button, Text } from "@mantine/core";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { ColorPicker, IconPicker } from "../workspaces/WorkspaceIcon";
import type { EffectivePlace, PlaceStyle } from "./places";
import { useKeyedEffect } from "../hooks/useKeyedEffect";

export const STYLE_POPOVER_WIDTH = 268;
const GAP = 6;
const MARGIN = 8;

/** Where the panel stands: right of the row, its top at the row's, kept inside the window. */
export function popoverPlace(row: { right: number; top: number }, size: { width: number; height: number }, window: { width: number; height: number }) {
  return {
    left: Math.max(MARGIN, Math.min(row.right + GAP, window.width - size.width - MARGIN)),
    top: Math.max(MARGIN, Math.min(row.top, window.height - size.height - MARGIN)),
  };
}

export function PlaceStylePopover(props: {
  place: EffectivePlace;
  /** The place's row, beside which the panel stands. */
  row: HTMLElement;
  onChange(style: PlaceStyle | null): void;
  /** Closes the panel; `refocus` gives the focus back to the place's row. */
  onClose(refocus: boolean): void;
}) {
  const { place, row, onChange, onClose } = props;
  const panel = useRef<HTMLDivElement>(null);
  const [position, setPosition] = useState<{ left: number; top: number } | null>(null);
  const style = place.style ?? {};
  const icon = style.icon ?? "";
  const color = style.color ?? "";

  useLayoutEffect(() => {
    const element = panel.current;
    if (!element) return;
    const box = row.getBoundingClientRect();
    setPosition(popoverPlace(box, { width: STYLE_POPOVER_WIDTH, height: element.offsetHeight }, { width: innerWidth, height: innerHeight }));
  }, [row]);

  // The panel takes the focus once it stands.
  useKeyedEffect(String(position === null), () => {
    if (position === null) return;
    panel.current?.querySelector<HTMLElement>("[role=radio][tabindex='0']")?.focus();
  });

  useEffect(() => {
    // A press outside the panel closes it, leaving the focus where the press put it.
    const press = (event: MouseEvent) => {
      const target = event.target as Node | null;
      // The pickers' tooltips stand outside the panel in the page's portal.
      if (target && (panel.current?.contains(target) || (target as Element).closest?.("[role=tooltip]"))) return;
      onClose(false);
    };
    // The menus close on the same event.
    window.addEventListener("mousedown", press, true);
    return () => window.removeEventListener("mousedown", press, true);
  }, [onClose]);

  // Escape closes the panel wherever the focus went meanwhile, and gives the focus back to the row.
  useEffect(() => {
    const key = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || document.querySelector("[role=menu]")) return;
      event.preventDefault();
      event.stopPropagation();
      onClose(true);
    };
    window.addEventListener("keydown", key, true);
    return () => window.removeEventListener("keydown", key, true);
  }, [onClose]);

  return (
    <div
      ref={panel}
      className="place-style"
      role="dialog"
      aria-label={`Icon and color for ${place.name}`}
      style={{ width: STYLE_POPOVER_WIDTH, left: position?.left ?? -10000, top: position?.top ?? 0 }}
    >
      <Text size="xs" fw={600} className="place-style__heading">Icon</Text>
      <IconPicker value={icon} color={color || "gray"} onChange={(next) => onChange({ icon: next, color: style.color })} />
      <Text size="xs" fw={600} className="place-style__heading">Color</Text>
      <ColorPicker value={color} onChange={(next) => onChange({ icon: style.icon, color: next })} />
      <Button size="xs" variant="subtle" disabled={!style.icon && !style.color} onClick={() => onChange(null)}>
        Use default icon and color
      </Button>
    </div>
  );
}
