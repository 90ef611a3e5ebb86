// Where the command bar sits: the radio rows that choose it, and the notice that takes back hiding it.

import { Button, Group, Text } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import type { MenuItem } from "../menu/model";
import type { Prefs, PrefsPatch } from "../prefs/schema";

export type Placement = Prefs["commandBar"];

export const PLACEMENT_NAMES: Readonly<Record<Placement, string>> = { top: "Top", bottom: "Bottom", hidden: "Hidden" };

export const HIDDEN_NOTICE = "Command bar hidden. You can show it again from the main menu.";
const HIDDEN_NOTICE_ID = "command-bar-hidden";
const UNDO_NOTICE_MS = 6000;

export function placementRows(current: Placement, choose: (placement: Placement) => void): MenuItem[] {
  return (Object.keys(PLACEMENT_NAMES) as Placement[]).map((placement) => ({
    label: PLACEMENT_NAMES[placement],
    radio: true,
    checked: placement === current,
    onClick: () => choose(placement),
  }));
}

/** The "Command Bar" submenu, hinting the current placement. */
export function commandBarSubmenu(current: Placement, choose: (placement: Placement) => void): MenuItem {
  return { type: "submenu", label: "Command Bar", hint: PLACEMENT_NAMES[current], items: placementRows(current, choose) };
}

/**
 * Sets the placement. Hiding the bar shows a notice (replacing an earlier one) whose Undo puts it back
 * where it was.
 */
export function placeCommandBar(prefs: Prefs, setPrefs: (patch: PrefsPatch) => void, next: Placement): void {
  const previous = prefs.commandBar;
  if (previous === next) return;
  setPrefs({ commandBar: next });
  if (next !== "hidden") return;
  notifications.hide(HIDDEN_NOTICE_ID);
  const undo = () => {
    notifications.hide(HIDDEN_NOTICE_ID);
    setPrefs({ commandBar: previous });
  };
  notifications.show({
    id: HIDDEN_NOTICE_ID,
    autoClose: UNDO_NOTICE_MS,
    message: (
      <Group justify="space-between" wrap="nowrap" gap="sm">
        <Text size="sm">{HIDDEN_NOTICE}</Text>
        <Button size="compact-sm" variant="subtle" onClick={undo}>
          Undo
        </Button>
      </Group>
    ),
  });
}
