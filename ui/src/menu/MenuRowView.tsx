// One row of a menu: an item, a check-box or radio choice, a submenu, a group heading or a separator.

import { Tooltip } from "@mantine/core";
import { IconCheck, IconChevronRight } from "@tabler/icons-react";
import type { MouseEvent } from "react";
import type { MenuItem } from "./model";
import { isSelectable, shownShortcut } from "./rows";

/** How long the pointer rests on a row's side button before its tooltip shows. */
const ASIDE_TOOLTIP_MS = 300;

export interface RowProps {
  item: MenuItem;
  id: string;
  active: boolean;
  /** The row's submenu is open. */
  expanded: boolean;
  onHover(): void;
  /** A click (`newTab` for Ctrl+click and a middle click). */
  onPress(newTab: boolean): void;
  onAside(): void;
}

function roleOf(item: MenuItem): "menuitem" | "menuitemcheckbox" | "menuitemradio" {
  if (item.radio) return "menuitemradio";
  return item.checked === undefined || item.type === "submenu" ? "menuitem" : "menuitemcheckbox";
}

/** Presses in a menu leave the focus where it is, so the menu keeps the keys while the pointer picks. */
function keepFocus(event: MouseEvent) {
  event.preventDefault();
}

export function MenuRowView({ item, id, active, expanded, onHover, onPress, onAside }: RowProps) {
  if (item.type === "separator") return <div className="context-menu__separator" role="separator" />;
  if (item.type === "label") return <div className="context-menu__heading">{item.label}</div>;

  const role = roleOf(item);
  const submenu = item.type === "submenu";
  const selectable = isSelectable(item);
  const mark = item.radio ? item.icon ?? (item.checked ? <IconCheck size={14} /> : null) : item.checked ? <IconCheck size={14} /> : item.icon;
  const classes = ["context-menu__row"];
  if (active) classes.push("context-menu__row--active");
  if (item.danger) classes.push("context-menu__row--danger");
  if (item.disabled) classes.push("context-menu__row--disabled");
  if (item.radio && item.checked) classes.push("context-menu__row--chosen");
  const aside = item.aside;
  return (
    <div
      id={id}
      role={role}
      aria-checked={role === "menuitem" ? undefined : Boolean(item.checked)}
      aria-disabled={item.disabled || undefined}
      aria-haspopup={submenu ? "menu" : undefined}
      aria-expanded={submenu ? expanded : undefined}
      className={classes.join(" ")}
      onMouseDown={keepFocus}
      onMouseEnter={onHover}
      onClick={(event) => selectable && event.button === 0 && onPress(event.ctrlKey || event.metaKey)}
      onAuxClick={(event) => selectable && event.button === 1 && onPress(true)}
    >
      <span className="context-menu__icon" aria-hidden="true">
        {mark}
      </span>
      <span className="context-menu__label">{item.label}</span>
      {item.shortcut && !submenu && <span className="context-menu__shortcut">{shownShortcut(item.shortcut)}</span>}
      {item.hint && <span className="context-menu__hint">{item.hint}</span>}
      {submenu && <IconChevronRight className="context-menu__chevron" size={14} aria-hidden="true" />}
      {/* A disabled side button stays able to show its tooltip: the web view gives a disabled button no pointer events. */}
      {aside && (
        <Tooltip label={aside.label} openDelay={ASIDE_TOOLTIP_MS} zIndex={400}>
          <button
            type="button"
            className="context-menu__aside"
            aria-label={aside.label}
            aria-disabled={aside.disabled || undefined}
            tabIndex={-1}
            onMouseDown={keepFocus}
            onClick={(event) => {
              event.stopPropagation();
              if (!aside.disabled) onAside();
            }}
          >
            {aside.icon}
          </button>
        </Tooltip>
      )}
    </div>
  );
}
