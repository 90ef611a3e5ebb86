// The header's main-menu button: it toggles the main menu below itself, the menu's right edge at the
// button's right edge. The `menu` action toggles it through the button's link, so the key and the
// button open the same menu at the same place.

import { ActionIcon, Group, Tooltip } from "@mantine/core";
import { IconMenu2 } from "@tabler/icons-react";
import { useEffect, useRef } from "react";
import { useFileActions } from "../actions/types";
import { useMenuHost } from "../menu/model";
import { usePrefs } from "../prefs/PrefsProvider";
import { InterfaceScaleControl, StyleSwitch, useThemeChoice } from "../theme/controls";
import { PALETTES } from "../theme/palettes";
import { mainMenuRows } from "./mainMenu";
import { placeCommandBar } from "./placement";

export const MAIN_MENU_OWNER = "app-menu";
const MENU_GAP = 6;

/** Reaches the main-menu button from outside it: the button attaches its toggle while it is shown. */
export class MainMenuLink {
  private attached: (() => boolean) | null = null;

  attach(toggle: () => boolean): () => void {
    this.attached = toggle;
    return () => {
      if (this.attached === toggle) this.attached = null;
    };
  }

  /** Opens the main menu with the keyboard focus, or closes it when it is open; false without a button. */
  toggle(): boolean {
    return this.attached?.() ?? false;
  }
}

export function MainMenuButton(props: {
  undoLabel: string | null;
  /** The active tab's location. */
  location: string;
  shortcut(action: string): string;
  openOperations(): void;
  openAbout?(): void;
  quit(): void;
  link: MainMenuLink;
}) {
  const host = useMenuHost();
  const fileActions = useFileActions();
  const { prefs, setPrefs, workspaces } = usePrefs();
  const theme = useThemeChoice();
  const button = useRef<HTMLButtonElement>(null);
  const keys = props.shortcut("menu");

  const place = () => {
    const box = button.current?.getBoundingClientRect();
    return box ? { x: box.right, y: box.bottom + MENU_GAP } : null;
  };
  const toggle = () => {
    const point = place();
    if (!fileActions || !point) return false;
    host.toggle({
      ...point,
      owner: MAIN_MENU_OWNER,
      alignEnd: true,
      label: "Main menu",
      header: (
        <Group justify="space-between" px="sm" py={6} wrap="nowrap" gap="lg">
          <StyleSwitch />
          <InterfaceScaleControl shortcut={props.shortcut} />
        </Group>
      ),
      items: mainMenuRows({
        fileActions,
        undoLabel: props.undoLabel,
        location: props.location,
        workspaces,
        switcherShowsName: prefs.workspaceSwitcher === "name",
        setSwitcherShowsName: (shows) => setPrefs({ workspaceSwitcher: shows ? "name" : "icon" }),
        palettes: PALETTES,
        palette: theme.palette.id,
        setPalette: theme.setTheme,
        commandBar: prefs.commandBar,
        placeCommandBar: (placement) => placeCommandBar(prefs, setPrefs, placement),
        openOperations: props.openOperations,
        openAbout: props.openAbout,
        quit: props.quit,
      }),
      replace: place,
    });
    return true;
  };
  useEffect(() => props.link.attach(toggle));

  return (
    <Tooltip label={keys ? `Main menu (${keys})` : "Main menu"}>
      <ActionIcon ref={button} aria-label="Main menu" aria-haspopup="menu" data-menu-anchor={MAIN_MENU_OWNER} onClick={toggle}>
        <IconMenu2 size={18} />
      </ActionIcon>
    </Tooltip>
  );
}
