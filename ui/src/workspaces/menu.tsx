// The workspace menu: one radio row per workspace, then New, Reopen Saved Layout and Manage, then the
// title bar's name switch. The chip's menu and the main menu's "Workspace" submenu are built here.

import { IconExternalLink } from "@tabler/icons-react";
import type { WorkspaceOverview } from "../bridge/types";
import type { MenuRow } from "../menu/model";
import type { SwitchOptions } from "./switcher";
import { WorkspaceIcon } from "./WorkspaceIcon";

/** What the window offers for workspaces: the switch, detach and the two dialogs. */
export interface WorkspaceCommands {
  switchTo(id: string | null, options?: SwitchOptions): Promise<boolean>;
  detach(id: string): Promise<boolean>;
  openNew(): void;
  /** Opens the workspace manager, on a workspace when one is given. */
  openManager(initial?: string | null): void;
}

export interface WorkspaceMenuInput {
  overview: WorkspaceOverview;
  commands: WorkspaceCommands;
  /** The display text of an action's keys ("" without any). */
  shortcut(action: string): string;
  switcherShowsName: boolean;
  setSwitcherShowsName(shows: boolean): void;
}

export function workspaceMenuRows({ overview, commands, shortcut, switcherShowsName, setSwitcherShowsName }: WorkspaceMenuInput): MenuRow[] {
  const elsewhere = new Set(overview.elsewhere);
  const keys = (action: string) => shortcut(action) || undefined;
  return [
    ...overview.workspaces.map((workspace, index): MenuRow => {
      const open = elsewhere.has(workspace.id);
      const active = workspace.id === overview.active;
      return {
        label: workspace.name,
        icon: <WorkspaceIcon icon={workspace.icon} color={workspace.color} size={16} />,
        radio: true,
        checked: active,
        current: active,
        disabled: open,
        shortcut: open ? "In another window" : index < 9 ? keys(`workspace${index + 1}`) : undefined,
        aside: {
          label: open ? "Already open in another window" : "Open in a new window (Ctrl+Enter)",
          icon: <IconExternalLink size={14} />,
          disabled: open,
          onClick: () => void commands.detach(workspace.id),
        },
        onClick: (choice) => void (choice.newTab ? commands.detach(workspace.id) : commands.switchTo(workspace.id)),
      };
    }),
    { type: "separator" },
    { label: "New Workspace…", shortcut: keys("newWorkspace"), onClick: () => commands.openNew() },
    overview.active !== null && {
      label: "Reopen Saved Layout",
      shortcut: keys("resetWorkspace"),
      onClick: () => void commands.switchTo(overview.active, { reset: true }),
    },
    { label: "Manage Workspaces…", shortcut: keys("manageWorkspaces"), onClick: () => commands.openManager() },
    { type: "separator" },
    { label: "Show Name in Title Bar", checked: switcherShowsName, onClick: () => setSwitcherShowsName(!switcherShowsName) },
  ];
}
