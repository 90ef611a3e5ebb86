// A menu opened at the pointer (right clicks on tabs, crumbs and the history buttons).

import { Menu } from "@mantine/core";
import type { ReactNode } from "react";

export interface PointerPosition {
  x: number;
  y: number;
}

export function PointerMenu(props: { at: PointerPosition | null; onClose: () => void; label: string; children: ReactNode }) {
  return (
    <Menu opened={props.at !== null} onChange={(opened) => !opened && props.onClose()} position="bottom-start" offset={0} withinPortal>
      <Menu.Target>
        <div
          aria-hidden="true"
          style={{ position: "fixed", left: props.at?.x ?? 0, top: props.at?.y ?? 0, width: 1, height: 1, pointerEvents: "none" }}
        />
      </Menu.Target>
      <Menu.Dropdown aria-label={props.label}>{props.at !== null && props.children}</Menu.Dropdown>
    </Menu>
  );
}

/** Ctrl (or Cmd) and middle clicks open in a new tab. */
export function wantsNewTab(event: { ctrlKey: boolean; metaKey: boolean; button?: number }): boolean {
  return event.ctrlKey || event.metaKey || event.button === 1;
}
