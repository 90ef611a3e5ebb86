// The Folders tree: the active tab's location under its deepest root, expanded along the active path,
// loaded once per folder and again when the folder changes or the window regains focus; long lists of
// children keep only the rows near the view in the page.

import { UnstyledButton } from "@mantine/core";
import { IconChevronDown, IconChevronRight, IconFolder, IconFolderOpen } from "@tabler/icons-react";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import * as commands from "../bridge/commands";
import { onFsChanged, unlisten } from "../bridge/events";
import { failureOf } from "../bridge/ipc";
import { displayMessage, sameLocation } from "../bridge/location";
import { notifications } from "@mantine/notifications";
import type { FileMeta, TabState } from "../bridge/types";
import { collationFor } from "../listing/collation";
import { useMenuHost } from "../menu/model";
import { cleanFolderRows, locationRows, openFrom, type SidebarEnv } from "./context";
import { placeToggleRow } from "../menus/places";
import type { Place } from "./places";
import { placeIcon } from "./QuickAccess";
import { Section } from "./Section";
import { goneNotice, TREE_ROW_HEIGHT, treeRows, treeSlots, treeTop, treeWindow, typeAheadRow, type TreeRow } from "./tree";
import { useCompleteListing } from "../store/frameState";
import { useKeyedEffect } from "../hooks/useKeyedEffect";

const TYPE_AHEAD_MS = 700;
const INDENT_PX = 14;
const MENU_OFFSET = { x: 24, y: 15 };

const listingFolders = new WeakMap<readonly FileMeta[], FileMeta[]>();

/** The folders of a listing in the name order of the file views. */
function foldersOf(files: readonly FileMeta[]): FileMeta[] {
  const { compare } = collationFor();
  return files.filter((file) => file.is_dir).sort((a, b) => compare(a.name, b.name));
}

/**
 * The folders of a tab's listing, sorted once per listing array: tabs of one folder share the array, so
 * switching to another of them, or moving one to the other pane, sorts nothing again.
 */
function foldersOfListing(files: readonly FileMeta[]): FileMeta[] {
  let folders = listingFolders.get(files);
  if (!folders) {
    folders = foldersOf(files);
    listingFolders.set(files, folders);
  }
  return folders;
}

export function FolderTree(props: { env: SidebarEnv; tab: TabState | undefined; roots: Place[]; showHidden: boolean }) {
  const { env, roots, showHidden } = props;
  // The frame's record tells the location and its crumbs; the live one only the listing once it is whole,
  // so a folder streaming in does not draw the tree with every snapshot.
  const tab = props.tab;
  const listing = useCompleteListing(env.app, tab?.id);
  const menuHost = useMenuHost();
  const [loaded, setLoaded] = useState<Map<string, FileMeta[]>>(() => new Map());
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set());
  const [remembered, setRemembered] = useState<Set<string> | null>(null);
  const [focused, setFocused] = useState<string | null>(null);
  const [scroll, setScroll] = useState({ top: 0, height: 600 });
  const [rowHeight, setRowHeight] = useState(TREE_ROW_HEIGHT);
  const body = useRef<HTMLDivElement>(null);
  const typed = useRef({ text: "", at: 0 });
  const pendingFocus = useRef<string | null>(null);
  const expandedRef = useRef(expanded);
  useEffect(() => {
    expandedRef.current = expanded;
  }, [expanded]);

  const location = tab?.current_path ?? null;
  const crumbs = useMemo(() => tab?.crumbs ?? [], [tab?.crumbs]);
  const top = useMemo(() => treeTop(crumbs, roots), [crumbs, roots]);
  const activePath = useMemo(() => new Set(crumbs.map((crumb) => crumb.path)), [crumbs]);

  // One request per folder at a time: asking again while one runs only makes a folder that changed since
  // (`fresh`) ask once more after it. A big folder's subfolders are not listed twice while it streams in.
  const asked = useRef(new Map<string, { again: boolean }>());
  const load = useCallback((path: string, fresh = false) => {
    const running = asked.current.get(path);
    if (running) {
      running.again ||= fresh;
      return;
    }
    const ask = () => {
      const request = { again: false };
      asked.current.set(path, request);
      commands
        .listDirs(path)
        .then(
          (folders) => setLoaded((held) => new Map(held).set(path, foldersOf(folders))),
          () => undefined,
        )
        .finally(() => {
          asked.current.delete(path);
          if (request.again) ask();
        });
    };
    ask();
  }, []);

  // A location change expands every crumb from the top node down, loads their folders and drops a
  // remembered collapse; the folder itself comes from the tab's listing once it has one.
  const chain = useMemo(() => {
    if (!top) return [];
    const from = crumbs.findIndex((crumb) => crumb.path === top.path);
    return crumbs.slice(Math.max(0, from)).map((crumb) => crumb.path);
  }, [crumbs, top]);
  const [expandedFor, setExpandedFor] = useState<string | null>(null);
  const chainKey = `${location ?? ""}\n${top?.path ?? ""}`;
  if (location !== null && top && expandedFor !== chainKey) {
    setExpandedFor(chainKey);
    setExpanded((held) => new Set([...held, ...chain]));
    setRemembered(null);
  }
  useEffect(() => {
    for (const path of chain) if (path !== location) load(path);
  }, [chain, location, load]);

  const children = useMemo(() => {
    if (location === null || listing === null) return loaded;
    return new Map(loaded).set(location, foldersOfListing(listing));
  }, [loaded, listing, location]);

  useEffect(() => {
    if (location !== null && listing === null && !loaded.has(location)) load(location);
  }, [location, listing, loaded, load]);

  // Expanded folders load again when they change, and all of them when the window regains focus.
  useEffect(() => {
    const subscription = onFsChanged((folders) => {
      for (const folder of folders) {
        for (const path of expandedRef.current) if (sameLocation(path, folder)) load(path, true);
      }
    });
    const onFocus = () => {
      for (const path of expandedRef.current) load(path, true);
    };
    window.addEventListener("focus", onFocus);
    return () => {
      void unlisten(subscription);
      window.removeEventListener("focus", onFocus);
    };
  }, [load]);

  const rows = useMemo(
    () => (top ? treeRows(top, children, expanded, showHidden, activePath) : []),
    [top, children, expanded, showHidden, activePath],
  );
  const focusPath = (focused !== null && rows.some((row) => row.path === focused) ? focused : null) ?? (rows.some((row) => row.path === location) ? location : top?.path ?? null);
  const keep = useMemo(() => new Set([...activePath, ...(focusPath ? [focusPath] : [])]), [activePath, focusPath]);
  const slots = treeSlots(rows, treeWindow(scroll.top, scroll.height, rowHeight), keep);

  // Measures the first row once, and brings the active row to the middle of the view after a move.
  useLayoutEffect(() => {
    const first = body.current?.querySelector<HTMLElement>(".tree-row");
    if (first && first.offsetHeight > 0 && first.offsetHeight !== rowHeight) setRowHeight(first.offsetHeight);
  }, [rowHeight, rows.length]);
  // Only a change of location scrolls; the rows it needs are there once the listing is.
  const shown = rows.length > 0 && rows.some((row) => row.path === location);
  useKeyedEffect(`${location ?? ""}\u0000${shown}`, () => {
    const element = body.current;
    const index = rows.findIndex((row) => row.path === location);
    if (!element || index < 0) return;
    const y = index * rowHeight;
    if (y < element.scrollTop || y + rowHeight > element.scrollTop + element.clientHeight) {
      element.scrollTop = Math.max(0, y - element.clientHeight / 2);
      setScroll({ top: element.scrollTop, height: element.clientHeight });
    }
  });

  const toggle = (row: TreeRow) => {
    setExpanded((held) => {
      const next = new Set(held);
      if (next.has(row.path)) next.delete(row.path);
      else {
        next.add(row.path);
        if (!children.has(row.path)) load(row.path);
      }
      return next;
    });
  };

  const rowElement = (path: string) => body.current?.querySelector<HTMLElement>(`.tree-row[data-path="${CSS.escape(path)}"]`) ?? null;
  // A row reached by a key far from the view is drawn by the next render, which also takes the row that
  // held the focus out of the page: the new row takes the focus in the same commit, so the focus never
  // rests on the page and goes on to the file view.
  useLayoutEffect(() => {
    const path = pendingFocus.current;
    const row = path === null ? null : rowElement(path);
    if (!row) return;
    pendingFocus.current = null;
    row.focus();
  });

  const focusRow = (path: string) => {
    setFocused(path);
    const index = rows.findIndex((row) => row.path === path);
    const element = body.current;
    if (element && index >= 0) {
      const y = index * rowHeight;
      if (y < element.scrollTop) element.scrollTop = y;
      else if (y + rowHeight > element.scrollTop + element.clientHeight) element.scrollTop = y + rowHeight - element.clientHeight;
      setScroll({ top: element.scrollTop, height: element.clientHeight });
    }
    const row = rowElement(path);
    pendingFocus.current = row ? null : path;
    row?.focus();
  };

  // A folder removed since the tree listed it is not an error to report: the tree lists its parent again,
  // which drops the row, and says the folder is gone.
  const openRow = (row: TreeRow, newTab: boolean) => {
    openFrom(env, row.path, newTab, (error) => {
      if (failureOf(error).kind !== "missing_folder") return false;
      if (row.parent !== null) load(row.parent, true);
      notifications.show({ message: goneNotice(row.name), autoClose: 5000 });
      return true;
    });
  };

  const openMenu = (row: TreeRow, x: number, y: number) => {
    const pinnable = row.path !== "computer:///" && row.path !== "network:///";
    menuHost.open({
      x,
      y,
      label: `${row.name} menu`,
      items: [
        ...locationRows(env, row.path),
        pinnable && { type: "separator" },
        pinnable && placeToggleRow(env.places, row.path, row.name, env.shortcut("bookmark")),
        ...cleanFolderRows(env, row.path),
      ],
    });
  };

  const onKeyDown = (event: KeyboardEvent, row: TreeRow, index: number) => {
    const go = (to: number) => {
      const target = rows[Math.min(rows.length - 1, Math.max(0, to))];
      if (target) focusRow(target.path);
    };
    if ((event.shiftKey && event.key === "F10") || event.key === "ContextMenu") {
      event.preventDefault();
      const box = (event.currentTarget as HTMLElement).getBoundingClientRect();
      openMenu(row, box.left + MENU_OFFSET.x, box.top + MENU_OFFSET.y);
      return;
    }
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const keys: Record<string, () => void> = {
      ArrowDown: () => go(index + 1),
      ArrowUp: () => go(index - 1),
      Home: () => go(0),
      End: () => go(rows.length - 1),
      ArrowRight: () => {
        if (row.expandable && !row.expanded) toggle(row);
        else if (row.expanded && rows[index + 1]?.parent === row.path) go(index + 1);
      },
      ArrowLeft: () => {
        if (row.expanded) toggle(row);
        else if (row.parent !== null) focusRow(row.parent);
      },
      Enter: () => openRow(row, false),
    };
    if (keys[event.key]) {
      event.preventDefault();
      keys[event.key]();
      return;
    }
    if (event.key.length === 1 && event.key !== " ") {
      event.preventDefault();
      const now = event.timeStamp;
      const text = now - typed.current.at < TYPE_AHEAD_MS ? typed.current.text + event.key : event.key;
      typed.current = { text, at: now };
      const found = typeAheadRow(rows, index, text);
      if (found >= 0) go(found);
    }
  };

  const collapseControl =
    top && (expanded.has(top.path) || remembered) ? (
      <UnstyledButton
        className="sidebar__control"
        onClick={() => {
          if (remembered && !expanded.has(top.path)) {
            setExpanded(remembered);
            setRemembered(null);
          } else {
            setRemembered(expanded);
            setExpanded(new Set());
          }
        }}
      >
        {remembered && !expanded.has(top.path) ? "Restore folders" : "Collapse all"}
      </UnstyledButton>
    ) : undefined;

  return (
    <Section id="folders" title="Folders" control={collapseControl} className="sidebar__section--grow">
      <div
        ref={body}
        className="sidebar__tree"
        role="tree"
        aria-label="Folders"
        onScroll={(event) => setScroll({ top: event.currentTarget.scrollTop, height: event.currentTarget.clientHeight })}
      >
        {slots.map((slot) => {
          if (slot.kind === "gap") return <div key={slot.key} className="tree-gap" style={{ height: slot.rows * rowHeight }} aria-hidden="true" />;
          const { row, index } = slot;
          const current = location !== null && row.path === location;
          return (
            <div
              key={row.path}
              className={`tree-row${current ? " tree-row--current" : ""}`}
              role="treeitem"
              aria-level={row.depth + 1}
              aria-expanded={row.expandable ? row.expanded : undefined}
              aria-selected={current}
              data-path={row.path}
              data-drop-path={row.path}
              tabIndex={row.path === focusPath ? 0 : -1}
              style={{ paddingLeft: 4 + INDENT_PX * row.depth }}
              title={row.depth === 0 && top ? displayMessage(top.path) : undefined}
              onFocus={() => setFocused(row.path)}
              onKeyDown={(event) => onKeyDown(event, row, index)}
              onClick={(event) => {
                if (current && row.expandable && !event.ctrlKey && !event.metaKey) toggle(row);
                else openRow(row, event.ctrlKey || event.metaKey);
              }}
              onAuxClick={(event) => {
                if (event.button === 1) openRow(row, true);
              }}
              onContextMenu={(event) => {
                event.preventDefault();
                openMenu(row, event.clientX, event.clientY);
              }}
            >
              <span
                className="tree-row__chevron"
                aria-hidden="true"
                onClick={(event) => {
                  if (!row.expandable) return;
                  event.stopPropagation();
                  toggle(row);
                }}
              >
                {row.expandable && (row.expanded ? <IconChevronDown size={12} /> : <IconChevronRight size={12} />)}
              </span>
              <span className="tree-row__icon">
                {row.depth === 0 && top ? placeIcon(top.kind) : row.expanded ? <IconFolderOpen size={16} /> : <IconFolder size={16} />}
              </span>
              <span className="tree-row__name">{row.name}</span>
            </div>
          );
        })}
      </div>
    </Section>
  );
}
