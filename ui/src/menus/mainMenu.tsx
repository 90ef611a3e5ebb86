// The main menu: the window's commands, its dialogs, the workspaces, the theme and quitting.

import type { FileActions } from "../actions/types";
import type { WorkspaceOverview } from "../bridge/types";
import type { MenuRow } from "../menu/model";
import type { Palette } from "../theme/palettes";
import { commandBarSubmenu, type Placement } from "./placement";
import { commandRow, SEPARATOR, toolsSubmenu } from "./rows";
import { workspaceMenuRows } from "../workspaces/menu";

export interface MainMenuInput {
  fileActions: FileActions;
  /** The state's undo label, or null when there is nothing to undo. */
  undoLabel: string | null;
  /** The active tab's location, where a new window opens and where a clean-up starts. */
  location: string;
  /** The workspace overview; null until it is loaded. */
  workspaces: WorkspaceOverview | null;
  /** The workspace chip shows the workspace's name; the submenu's last row changes it. */
  switcherShowsName: boolean;
  setSwitcherShowsName(shows: boolean): void;
  palettes: readonly Pick<Palette, "id" | "name" | "scale">[];
  palette: string;
  setPalette(id: string): void;
  commandBar: Placement;
  placeCommandBar(placement: Placement): void;
  openOperations(): void;
  /** Opens the preferences dialog at its "about" page; the row is disabled without it. */
  openAbout?(): void;
  quit(): void;
}

/** The "Workspace" submenu: the workspace menu's rows under the active workspace's name. */
function workspaceSubmenu(input: MainMenuInput, overview: WorkspaceOverview): MenuRow {
  const { fileActions } = input;
  const commands = fileActions.workspaces;
  if (!commands) return false;
  const active = overview.workspaces.find((workspace) => workspace.id === overview.active) ?? null;
  return {
    type: "submenu",
    label: "Workspace",
    hint: active?.name ?? "None",
    items: workspaceMenuRows({
      overview,
      commands,
      shortcut: (id) => fileActions.shortcut(id),
      switcherShowsName: input.switcherShowsName,
      setSwitcherShowsName: input.setSwitcherShowsName,
    }),
  };
}

export function mainMenuRows(input: MainMenuInput): MenuRow[] {
  const { fileActions } = input;
  const overview = input.workspaces;
  const current = input.palettes.find((palette) => palette.id === input.palette) ?? input.palettes[0];
  return [
    commandRow(fileActions, "newTab", "New Tab"),
    { label: "New Window", shortcut: fileActions.shortcut("newWindow") || undefined, onClick: () => fileActions.openInNewWindow(input.location) },
    commandRow(fileActions, "reopenTab", "Reopen Closed Tab"),
    input.undoLabel !== null && commandRow(fileActions, "undo", `Undo ${input.undoLabel}`),
    SEPARATOR,
    commandRow(fileActions, "commandPalette", "Command Palette…"),
    commandRow(fileActions, "jump", "Jump to Folder…"),
    commandRow(fileActions, "connectSsh", "Connect over SSH…"),
    commandRow(fileActions, "library", "Saved Searches…"),
    { label: "Operations…", onClick: () => input.openOperations() },
    toolsSubmenu(fileActions, {
      label: "Clean Folder or Drive…",
      disabled: !fileActions.cleanFolder,
      onClick: () => fileActions.cleanFolder?.(input.location, true),
    }),
    SEPARATOR,
    overview !== null && overview.workspaces.length > 0 && workspaceSubmenu(input, overview),
    overview !== null && overview.workspaces.length === 0 && commandRow(fileActions, "newWorkspace", "Create Workspace…"),
    {
      type: "submenu",
      label: "Theme",
      hint: current?.name,
      items: input.palettes.map((palette) => ({
        label: palette.name,
        radio: true,
        checked: palette.id === current?.id,
        icon: <span className="theme-swatch" style={{ background: palette.scale[6] }} />,
        onClick: () => input.setPalette(palette.id),
      })),
    },
    input.commandBar === "hidden" && commandBarSubmenu(input.commandBar, input.placeCommandBar),
    commandRow(fileActions, "preferences", "Preferences"),
    commandRow(fileActions, "shortcuts", "Keyboard Shortcuts"),
    { label: "About Plovik", disabled: !input.openAbout, onClick: () => input.openAbout?.() },
    SEPARATOR,
    { label: "Quit", shortcut: fileActions.shortcut("quit") || undefined, onClick: () => input.quit() },
  ];
}
