// A pane's command bar: icon buttons for what fits the folder and the selection, "More actions", and the
// Sort and View buttons. Every button explains itself in its tooltip, also why it is disabled; pressing
// one leaves the keyboard focus in the file list.

import { Tooltip } from "@mantine/core";
import {
  IconArrowLeft, IconArrowRight, IconArrowsSort, IconChevronDown, IconClipboard, IconColumns, IconCopy, IconCopyPlus,
  IconCut, IconDots, IconEye, IconLayoutGrid, IconLayoutList, IconList, IconPencil, IconPlus, IconRestore, IconSparkles,
  IconTrash, IconTrashX,
} from "@tabler/icons-react";
import { Fragment, useId, useState, type ReactNode } from "react";
import { useStore } from "zustand";
import type { PaneId, TabState } from "../bridge/types";
import type { MenuRow } from "../menu/model";
import { placementRows } from "../menus/placement";
import type { PaneMenus } from "../menus/paneMenus";
import { sortRows, viewOptionRows } from "../menus/viewMenus";
import { usePrefs } from "../prefs/PrefsProvider";
import { paneView, type ViewMode } from "../prefs/schema";
import { tabView, type ViewStore } from "../selection/store";
import { barDensity, buildItems, destinationLabel, LISTING_PRIORITY, listingTooltips, type BarIcon, type BarItem } from "./items";
import "./commandbar.css";

/** Menus of the bar open this far from their button. */
const MENU_GAP = 6;

const ICON_SIZE = 18;

function itemIcon(icon: BarIcon, paneId: PaneId): ReactNode {
  const toOther = paneId === "left" ? <IconArrowRight size={ICON_SIZE} /> : <IconArrowLeft size={ICON_SIZE} />;
  switch (icon) {
    case "new": return <IconPlus size={ICON_SIZE} />;
    case "paste": return <IconClipboard size={ICON_SIZE} />;
    case "cut": return <IconCut size={ICON_SIZE} />;
    case "copy": return <IconCopy size={ICON_SIZE} />;
    case "rename": return <IconPencil size={ICON_SIZE} />;
    case "trash": return <IconTrash size={ICON_SIZE} />;
    case "deleteForever": return <IconTrashX size={ICON_SIZE} />;
    case "restore": return <IconRestore size={ICON_SIZE} />;
    case "typeAction": return <IconSparkles size={ICON_SIZE} />;
    case "preview": return <IconEye size={ICON_SIZE} />;
    case "copyToOtherPane": return <IconCopyPlus size={ICON_SIZE} />;
    case "moveToOtherPane": return toOther;
  }
}

const VIEW_ICONS: Record<ViewMode, ReactNode> = {
  grid: <IconLayoutGrid size={ICON_SIZE} />,
  list: <IconList size={ICON_SIZE} />,
  compact: <IconLayoutList size={ICON_SIZE} />,
  columns: <IconColumns size={ICON_SIZE} />,
};

function BarButton(props: {
  label: string;
  tooltip: string;
  icon: ReactNode;
  disabled?: boolean;
  danger?: boolean;
  className?: string;
  /** The owner id of the menu the button opens. */
  anchor?: string;
  chevron?: "down" | "up" | null;
  expanded?: boolean;
  onPress(button: HTMLButtonElement): void;
}) {
  const descriptionId = useId();
  const described = props.tooltip !== props.label;
  const classes = ["command-bar__button", props.danger && "command-bar__button--danger", props.className].filter(Boolean).join(" ");
  return (
    <Tooltip label={props.tooltip} multiline maw={320} openDelay={300}>
      <button
        type="button"
        className={classes}
        aria-label={props.label}
        aria-disabled={props.disabled || undefined}
        aria-describedby={described ? descriptionId : undefined}
        aria-haspopup={props.anchor ? "menu" : undefined}
        aria-expanded={props.anchor ? props.expanded === true : undefined}
        data-menu-anchor={props.anchor}
        onMouseDown={(event) => event.preventDefault()}
        onClick={(event) => {
          if (!props.disabled) props.onPress(event.currentTarget);
        }}
      >
        {props.icon}
        {props.chevron && (
          <IconChevronDown
            size={12}
            className={`command-bar__chevron command-bar__chevron--${props.chevron}${props.expanded ? " command-bar__chevron--open" : ""}`}
          />
        )}
        {described && (
          <span id={descriptionId} hidden>
            {props.tooltip}
          </span>
        )}
      </button>
    </Tooltip>
  );
}

export function CommandBar(props: {
  paneId: PaneId;
  tab: TabState;
  views: ViewStore;
  menus: PaneMenus;
  placement: "top" | "bottom";
  /** The pane's width in CSS pixels. */
  width: number;
  canRestoreTrash: boolean;
  /** The tab shows a search, and whether it shows it as a list of results. */
  searching?: boolean;
  searchResults?: boolean;
}) {
  const { paneId, tab, views, menus } = props;
  const { fileActions, host } = menus;
  const { prefs } = usePrefs();
  // The items follow the selection.
  useStore(views.store, (state) => tabView(tab.id, state).selection);
  const [openOwner, setOpenOwner] = useState<string | null>(null);
  const bottom = props.placement === "bottom";

  const toggleMenu = (owner: string, element: HTMLElement, rows: MenuRow[], side: "start" | "end") => {
    const place = () => {
      const box = element.getBoundingClientRect();
      return { x: side === "start" ? box.left : box.right, y: bottom ? box.top - MENU_GAP : box.bottom + MENU_GAP };
    };
    host.toggle({
      ...place(),
      items: rows,
      owner,
      alignEnd: side === "end",
      above: bottom,
      replace: () => (element.isConnected ? place() : null),
      onClose: () => setOpenOwner((held) => (held === owner ? null : held)),
    });
    setOpenOwner(host.openOwner() === owner ? owner : null);
  };

  const { context, actions } = fileActions.bind(paneId);
  const folder = fileActions.bind(paneId, []);
  const owners = {
    new: `new:${paneId}`,
    more: `selection:${tab.id}`,
    sort: `sort:${paneId}`,
    view: `view-options:${paneId}`,
  };
  const items = buildItems(actions, context, {
    shortcut: (id) => fileActions.shortcut(id),
    folderActions: folder.actions,
    searching: props.searching ?? false,
    newMenuOwner: owners.new,
    openNewMenu: (button) => toggleMenu(owners.new, button, menus.newRows(), "start"),
    destinationLabel: destinationLabel(context),
    restore: props.canRestoreTrash ? () => fileActions.restore(context) : null,
    kindAction: fileActions.kindActions?.(context)[0] ?? null,
  });
  const density = barDensity(props.width);
  const shown = items.filter((item) => item.priority <= density.maxPriority);
  const chevron = density.compact ? null : bottom ? "up" : "down";
  const listing = listingTooltips(props.searchResults ?? false, (id) => fileActions.shortcut(id));
  const viewMode = paneView(prefs, paneId).viewMode;

  const itemButton = (item: BarItem) => (
    <span key={item.id} className={`command-bar__item command-bar__item--${item.group}`}>
      <BarButton
        label={item.label}
        tooltip={item.tooltip}
        icon={itemIcon(item.icon, paneId)}
        disabled={item.disabled}
        danger={item.danger}
        anchor={item.menuOwner}
        chevron={item.menuOwner ? chevron : null}
        expanded={item.menuOwner !== undefined && openOwner === item.menuOwner}
        onPress={(button) => item.run(button)}
      />
    </span>
  );

  return (
    <div
      className={`command-bar command-bar--${props.placement}`}
      role="toolbar"
      aria-label="Command bar"
      onContextMenu={(event) => {
        event.preventDefault();
        host.open({
          x: event.clientX,
          y: event.clientY,
          label: "Command Bar",
          items: [{ type: "label", label: "Command Bar" }, ...placementRows(prefs.commandBar, menus.view.placeCommandBar)],
        });
      }}
    >
      {shown.map((item, index) => (
        <Fragment key={item.id}>
          {!density.compact && index > 0 && shown[index - 1].group !== item.group && (
            <span className="command-bar__divider" role="separator" aria-orientation="vertical" />
          )}
          {itemButton(item)}
        </Fragment>
      ))}
      <BarButton
        label="More actions"
        tooltip="More actions"
        icon={<IconDots size={ICON_SIZE} />}
        anchor={owners.more}
        chevron={chevron}
        expanded={openOwner === owners.more}
        onPress={(button) =>
          toggleMenu(owners.more, button, menus.rowsFor(context.files, context.files[0] ?? null), "end")
        }
      />
      <span className="command-bar__space" />
      {LISTING_PRIORITY.sort <= density.maxPriority && (
        <BarButton
          label="Sort"
          tooltip={listing.sort}
          icon={<IconArrowsSort size={ICON_SIZE} />}
          disabled={props.searchResults}
          anchor={owners.sort}
          chevron={chevron}
          expanded={openOwner === owners.sort}
          onPress={(button) => toggleMenu(owners.sort, button, sortRows(menus.view), "end")}
        />
      )}
      <BarButton
        label="View options"
        tooltip={listing.view}
        icon={VIEW_ICONS[viewMode]}
        disabled={props.searchResults}
        anchor={owners.view}
        chevron={chevron}
        expanded={openOwner === owners.view}
        onPress={(button) => toggleMenu(owners.view, button, viewOptionRows(menus.view, "bar"), "end")}
      />
    </div>
  );
}
