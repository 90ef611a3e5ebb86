// The workspace chip in the header bar: the active workspace's icon (and its name when the preference asks
// for it); a press toggles the workspace menu below it. The `workspaces` action toggles the same menu
// through the chip's link, or below the main-menu button while no chip is shown.

import { Tooltip, UnstyledButton } from "@mantine/core";
import { IconChevronDown, IconLayoutDashboard } from "@tabler/icons-react";
import { useEffect, useRef, useState } from "react";
import type { WorkspaceOverview } from "../bridge/types";
import type { MenuHost } from "../menu/model";
import { workspaceMenuRows, type WorkspaceMenuInput } from "./menu";
import { WorkspaceIcon } from "./WorkspaceIcon";

export const WORKSPACE_MENU_OWNER = "workspace-menu";
const MENU_GAP = 6;

/** Opens the workspace menu below `anchor`, its right edge at the anchor's right edge. */
export function toggleWorkspaceMenu(host: MenuHost, anchor: HTMLElement, input: WorkspaceMenuInput, onClose?: () => void): void {
  const place = () => {
    const box = anchor.isConnected ? anchor.getBoundingClientRect() : null;
    return box ? { x: box.right, y: box.bottom + MENU_GAP } : null;
  };
  const point = place();
  if (!point) return;
  host.toggle({
    ...point,
    owner: WORKSPACE_MENU_OWNER,
    alignEnd: true,
    label: "Workspaces",
    items: workspaceMenuRows(input),
    replace: place,
    onClose,
  });
}

/** Reaches the chip from the `workspaces` action: the chip attaches its toggle while it is shown. */
export class WorkspaceMenuLink {
  private attached: (() => void) | null = null;

  attach(toggle: () => void): () => void {
    this.attached = toggle;
    return () => {
      if (this.attached === toggle) this.attached = null;
    };
  }

  /** Toggles the menu at the chip; false when no chip is shown. */
  toggle(): boolean {
    if (!this.attached) return false;
    this.attached();
    return true;
  }
}

export function WorkspaceChip({ host, link, menu, keys }: {
  host: MenuHost;
  link: WorkspaceMenuLink;
  /** The menu's input; the chip shows the overview it holds. */
  menu: WorkspaceMenuInput & { overview: WorkspaceOverview };
  /** The `workspaces` action's keys, "" without any. */
  keys: string;
}) {
  const button = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  const { overview, switcherShowsName } = menu;
  const active = overview.workspaces.find((workspace) => workspace.id === overview.active) ?? null;
  const name = active?.name ?? "No workspace";

  const toggle = () => {
    if (!button.current) return;
    const opening = host.openOwner() !== WORKSPACE_MENU_OWNER;
    toggleWorkspaceMenu(host, button.current, menu, () => setOpen(false));
    setOpen(opening);
  };
  useEffect(() => link.attach(toggle));

  const label = (switcherShowsName ? "Switch workspace" : name) + (keys ? ` (${keys})` : "");
  const icon = active ? <WorkspaceIcon icon={active.icon} color={active.color} size={20} /> : <IconLayoutDashboard size={18} aria-hidden="true" />;
  return (
    <Tooltip label={label}>
      <UnstyledButton
        ref={button}
        className={`workspace-chip${switcherShowsName ? " workspace-chip--named" : ""}`}
        aria-label={`Workspace: ${name}. Switch workspace`}
        aria-haspopup="menu"
        aria-expanded={open}
        data-menu-anchor={WORKSPACE_MENU_OWNER}
        onClick={toggle}
      >
        {icon}
        {switcherShowsName && (
          <>
            <span className={`workspace-chip__name${active ? "" : " workspace-chip__name--none"}`}>{name}</span>
            <IconChevronDown size={14} aria-hidden="true" />
          </>
        )}
      </UnstyledButton>
    </Tooltip>
  );
}
