// The breadcrumb path bar: crumbs from the shown start, ghosts after the current folder, separators that
// list sub-folders, folding when space runs short, and the crumb menu.

import { Menu, UnstyledButton } from "@mantine/core";
import { IconChevronRight, IconDeviceDesktop, IconDisc, IconFolder, IconHome, IconNetwork, IconServer, IconUsb } from "@tabler/icons-react";
import { Fragment, useEffect, useLayoutEffect, useRef, useState, type MouseEvent, type ReactElement } from "react";
import * as commands from "../bridge/commands";
import { displayPath } from "../bridge/location";
import { locale } from "../bridge/platform";
import type { Crumb, FileMeta, PaneId, Sidebar, TabState } from "../bridge/types";
import { useMenuHost } from "../menu/model";
import type { TabNavigator } from "../tabs/navigator";
import { homePlace, wantsNewTab } from "../tabs/rules";
import {
  childFolders,
  crumbStart,
  driveRoots,
  foldState,
  foldStepCount,
  scpAddress,
  shownCrumbs,
  splitLabel,
  squeezeKey,
  type ShownCrumb,
} from "./rules";

const collator = new Intl.Collator(locale, { numeric: true, sensitivity: "base" });

function CrumbIcon({ crumb }: { crumb: ShownCrumb }) {
  switch (crumb.icon) {
    case "drive":
      return crumb.driveKind === "optical" ? <IconDisc size={14} /> : crumb.driveKind === "network" ? <IconNetwork size={14} /> : <IconUsb size={14} />;
    case "computer":
      return <IconDeviceDesktop size={14} />;
    case "network":
      return <IconNetwork size={14} />;
    case "home":
      return <IconHome size={14} />;
    case "root":
      return <IconServer size={14} />;
    case "folder":
      return <IconFolder size={14} />;
    default:
      return null;
  }
}

function CrumbLabel({ label }: { label: string }) {
  const split = splitLabel(label);
  const head = useRef<HTMLSpanElement>(null);
  const [cut, setCut] = useState(false);
  if (!split) return <span className="crumb__label crumb__label--whole">{label}</span>;
  return (
    <span
      className="crumb__label crumb__label--split"
      title={cut ? label : undefined}
      onMouseEnter={() => setCut(head.current !== null && head.current.scrollWidth > head.current.clientWidth)}
    >
      <span ref={head} className="crumb__head">
        {split.head}
      </span>
      <span className="crumb__tail">{split.tail}</span>
    </span>
  );
}

/**
 * The anchor of a menu that its button opens and closes on the press. The menu's own target would toggle
 * the menu again on the click that ends the same press, so the click stops at the button.
 */
function PressTarget({ children }: { children: ReactElement }) {
  return (
    <Menu.Target>
      <span className="crumb__anchor" onClickCapture={(event) => event.stopPropagation()}>
        {children}
      </span>
    </Menu.Target>
  );
}

/** The sub-folders of one crumb, loaded when the menu opens. */
function ChildRows(props: { path: string; next: string | null; showHidden: boolean; onOpen: (path: string, newTab: boolean) => void }) {
  const [rows, setRows] = useState<FileMeta[] | "failed" | null>(null);
  useEffect(() => {
    let live = true;
    commands.listDirs(props.path).then(
      (folders) => live && setRows(childFolders(folders, props.showHidden, props.next, collator.compare)),
      () => live && setRows("failed"),
    );
    return () => {
      live = false;
    };
  }, [props.path, props.next, props.showHidden]);
  if (rows === null) return <Menu.Item disabled>Loading…</Menu.Item>;
  if (rows === "failed") return <Menu.Item disabled>Not available</Menu.Item>;
  if (rows.length === 0) return <Menu.Item disabled>No folders</Menu.Item>;
  return (
    <>
      {rows.map((folder) => (
        <Menu.Item
          key={folder.path}
          leftSection={<IconFolder size={14} />}
          aria-current={folder.path === props.next ? "location" : undefined}
          className={folder.path === props.next ? "crumb-menu__current" : undefined}
          onClick={(event) => props.onOpen(folder.path, wantsNewTab(event))}
          onAuxClick={(event) => event.button === 1 && props.onOpen(folder.path, true)}
        >
          {folder.name}
        </Menu.Item>
      ))}
    </>
  );
}

export interface PathBarProps {
  paneId: PaneId;
  tab: TabState;
  navigator: TabNavigator;
  sidebar: Sidebar | null;
  showHidden: boolean;
  shortcut: (action: string) => string;
  notify: (error: unknown) => void;
  /** The folders the tab came up from, shown after its crumbs: those of the tab as drawn. */
  ghosts: readonly Crumb[] | undefined;
}

const NO_GHOSTS: readonly Crumb[] = [];

/** How a bar settled: the folding step it stopped at, and whether its crumbs overflow it even then. */
interface Settled {
  steps: number;
  overflows: boolean;
}

/** The folds measured lately, at most this many a pane. */
const SETTLED_KEPT = 64;

/** Each pane's bar's last width, and the folds it settled on by the key of the width and the crumbs. Only
 * the bar's width and the crumbs' names decide its fold, so crumbs the bar settled on once at that width
 * fold at once, with no layout read: the bar drawn anew when the location field closes, and a folder shown
 * before, at the same width. Measuring reads the bar's layout, which forces the whole page's style and
 * layout in the middle of the commit that draws the new folder. */
const settledWidth = new Map<PaneId, number>();
const settledFolds = new Map<PaneId, Map<string, Settled>>();

function foldsOf(paneId: PaneId): Map<string, Settled> {
  let folds = settledFolds.get(paneId);
  if (!folds) settledFolds.set(paneId, (folds = new Map()));
  return folds;
}

function rememberFold(paneId: PaneId, width: number, key: string, settled: Settled): void {
  settledWidth.set(paneId, width);
  const folds = foldsOf(paneId);
  folds.delete(key);
  folds.set(key, settled);
  if (folds.size > SETTLED_KEPT) folds.delete(folds.keys().next().value as string);
}

export function PathBar({ paneId, tab, navigator, sidebar, showHidden, shortcut, notify, ...props }: PathBarProps) {
  const ghosts = props.ghosts ?? NO_GHOSTS;
  const bar = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(() => settledWidth.get(paneId) ?? 0);
  const drawnWidth = useRef(width);
  useLayoutEffect(() => {
    drawnWidth.current = width;
  }, [width]);
  const [squeeze, setSqueeze] = useState<{ key: string; steps: number }>({ key: "", steps: 0 });
  const [open, setOpen] = useState<string | null>(null);
  const menuHost = useMenuHost();

  const drives = driveRoots(sidebar);
  const start = crumbStart(tab.crumbs, null, drives);
  const visible = tab.crumbs.slice(start);
  const shown = shownCrumbs(tab.crumbs, ghosts, start, { location: tab.current_path, homePath: homePlace(sidebar), drives });
  const current = visible.length - 1;
  const key = squeezeKey(width, visible, ghosts);
  const known = foldsOf(paneId).get(key);
  const steps = squeeze.key === key ? squeeze.steps : (known?.steps ?? 0);
  const fold = foldState(current, ghosts.length, steps);
  const total = foldStepCount(current, ghosts.length);

  useEffect(() => {
    const element = bar.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    // Only a new width is set: a state set to the value it holds may still draw the bar once more.
    const observer = new ResizeObserver(([entry]) => {
      if (entry.contentRect.width !== drawnWidth.current) setWidth(entry.contentRect.width);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  // One folding step per render while the crumbs overflow; the crumbs are then scrolled to their end. A fold
  // settled before for the same key is drawn at once and not measured again.
  useLayoutEffect(() => {
    const element = bar.current;
    if (!element) return;
    const held = foldsOf(paneId).get(key);
    if (held !== undefined && held.steps === steps) {
      settledWidth.set(paneId, width);
      if (held.overflows) element.scrollLeft = element.scrollWidth;
      return;
    }
    const overflows = element.scrollWidth > element.clientWidth + 1;
    if (steps < total && overflows) {
      setSqueeze({ key, steps: steps + 1 });
      return;
    }
    rememberFold(paneId, width, key, { steps, overflows });
    if (overflows) element.scrollLeft = element.scrollWidth;
  }, [paneId, width, key, steps, total, tab.current_path]);

  const go = (path: string, newTab: boolean) => {
    setOpen(null);
    if (newTab) void navigator.openNewTab(paneId, path, false);
    else if (path !== tab.current_path) void navigator.navigate(paneId, tab.id, path);
  };

  const copy = (text: string) => {
    Promise.resolve()
      .then(() => systemClipboard().writeText(text))
      .catch(notify);
  };

  const openCrumbMenu = (event: MouseEvent, crumb: Crumb) => {
    const scp = scpAddress(crumb.path);
    menuHost.open({
      x: event.clientX,
      y: event.clientY,
      label: "Folder menu",
      items: [
        { label: "Open", onClick: () => go(crumb.path, false) },
        { label: "Open in New Tab", onClick: () => go(crumb.path, true) },
        { label: "Open in Other Pane", onClick: () => void navigator.openLocation(paneId, crumb.path, "other-pane") },
        { type: "separator" },
        { label: "Copy Path", onClick: () => copy(displayPath(crumb.path)) },
        scp !== null && { label: "Copy scp Address", onClick: () => copy(scp) },
      ],
    });
  };

  const onCrumbClick = (event: MouseEvent, crumb: Crumb) => {
    if (event.detail > 1) return;
    go(crumb.path, event.ctrlKey || event.metaKey);
  };

  const items = shown.slice(0, current + 1 + fold.ghosts);
  const folded = items.slice(1, 1 + fold.folded);
  const keysText = shortcut("location");
  const barTitle = `Click empty space or use ${keysText || "the location field"} to type a location`;

  const toggle = (id: string) => setOpen((held) => (held === id ? null : id));

  const separator = (crumb: ShownCrumb, next: string | null) => {
    const id = `children:${tab.id}:${crumb.path}`;
    return (
      <Menu opened={open === id} onChange={(opened) => setOpen(opened ? id : null)} position="bottom-start" offset={{ mainAxis: 8, crossAxis: -4 }} withinPortal>
        <PressTarget>
          <UnstyledButton
            className="crumb__separator"
            aria-label={`Folders in ${crumb.label}`}
            title={`Folders in ${crumb.label}`}
            onPointerDown={(event) => {
              if (event.button !== 0) return;
              event.preventDefault();
              toggle(id);
            }}
            onKeyDown={(event) => {
              if (event.key === "Enter" || event.key === " " || event.key === "ArrowDown") {
                event.preventDefault();
                toggle(id);
              }
            }}
          >
            <IconChevronRight size={12} />
          </UnstyledButton>
        </PressTarget>
        <Menu.Dropdown aria-label={`Folders in ${crumb.label}`}>
          {open === id && <ChildRows path={crumb.path} next={next} showHidden={showHidden} onOpen={go} />}
        </Menu.Dropdown>
      </Menu>
    );
  };

  const crumbButton = (crumb: ShownCrumb, index: number) => (
    <UnstyledButton
      className={[
        "crumb",
        crumb.ghost && "crumb--ghost",
        index === current && !crumb.ghost && "crumb--current",
        index === current && fold.squeezed && "crumb--shrinkable",
      ]
        .filter(Boolean)
        .join(" ")}
      title={crumb.tooltip ?? undefined}
      data-drop-path={crumb.path}
      aria-current={index === current && !crumb.ghost ? "location" : undefined}
      onClick={(event) => onCrumbClick(event, crumb)}
      onAuxClick={(event) => {
        if (event.button === 1) {
          event.preventDefault();
          go(crumb.path, true);
        }
      }}
      onDoubleClick={(event) => {
        if (!event.ctrlKey && !event.metaKey) navigator.startEditing(tab.id);
      }}
      onContextMenu={(event) => {
        event.preventDefault();
        openCrumbMenu(event, crumb);
      }}
    >
      {crumb.icon && <CrumbIcon crumb={crumb} />}
      <CrumbLabel label={crumb.label} />
    </UnstyledButton>
  );

  const foldedId = `folded:${tab.id}`;

  return (
    <div
      ref={bar}
      className={`path-bar${fold.squeezed ? " path-bar--squeezed" : ""}${steps >= total ? " path-bar--folded" : ""}`}
      title={barTitle}
      onClick={(event) => {
        if (event.target === event.currentTarget || (event.target as HTMLElement).classList.contains("path-bar__space")) {
          navigator.startEditing(tab.id);
        }
      }}
    >
      {items.map((crumb, index) => {
        if (index >= 1 && index <= fold.folded) {
          if (index !== 1) return null;
          const lastFolded = items[fold.folded];
          return (
            <Fragment key="folded">
              <Menu opened={open === foldedId} onChange={(opened) => setOpen(opened ? foldedId : null)} position="bottom-start" offset={{ mainAxis: 8, crossAxis: -4 }} withinPortal>
                <PressTarget>
                  <UnstyledButton
                    className="crumb crumb--folded"
                    aria-label="Hidden folders"
                    title={folded.map((each) => each.label).join(" › ")}
                    onPointerDown={(event) => {
                      if (event.button !== 0) return;
                      event.preventDefault();
                      toggle(foldedId);
                    }}
                    onKeyDown={(event) => {
                      if (event.key === "Enter" || event.key === " " || event.key === "ArrowDown") {
                        event.preventDefault();
                        toggle(foldedId);
                      }
                    }}
                  >
                    …
                  </UnstyledButton>
                </PressTarget>
                <Menu.Dropdown aria-label="Hidden folders">
                  {folded.map((each) => (
                    <Menu.Item
                      key={each.path}
                      onClick={(event) => go(each.path, wantsNewTab(event))}
                      onAuxClick={(event) => event.button === 1 && go(each.path, true)}
                    >
                      {each.label}
                    </Menu.Item>
                  ))}
                </Menu.Dropdown>
              </Menu>
              {separator(lastFolded, items[fold.folded + 1]?.path ?? null)}
            </Fragment>
          );
        }
        return (
          <Fragment key={crumb.path}>
            {crumbButton(crumb, index)}
            {separator(crumb, items[index + 1]?.path ?? null)}
          </Fragment>
        );
      })}
      <span className="path-bar__space" />
    </div>
  );
}

/** The web view's clipboard for text. */
function systemClipboard(): Clipboard {
  const clipboard = window.navigator.clipboard;
  if (!clipboard) throw new Error("The clipboard is not available");
  return clipboard;
}
