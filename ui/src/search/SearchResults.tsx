// The results of a tab's search in one of three layouts (tree, by folder, flat), with only the rows near
// the viewport built. The hits are the view's entries, by their references: the selection, opening, the
// file actions and dragging work on them. A notice after the last row says when the list is incomplete.

import { Button, SegmentedControl, Text, Tooltip, UnstyledButton } from "@mantine/core";
import { IconChevronDown, IconChevronRight, IconFolder, IconFolderOpen } from "@tabler/icons-react";
import {
  Fragment, useEffect, useLayoutEffect, useMemo, useRef, useState, type DragEvent, type KeyboardEvent, type MouseEvent, type ReactNode,
} from "react";
import { displayPath, serverTarget } from "../bridge/location";
import type { PaneId, TabState } from "../bridge/types";
import { FileGlyph } from "../icons/glyphs";
import type { ViewEntry } from "../listing/order";
import { countText, dateText, sizeText } from "../listing/texts";
import { usePrefs } from "../prefs/PrefsProvider";
import { Order, SelectionController } from "../selection/controller";
import type { ViewStore } from "../selection/store";
import { searchRoot, searchWhere, type SearchCommands } from "./commands";
import { resultRowList, rowListWindow, type ResultLayout, type ResultRow } from "./layout";
import { contentMarks, nameMarks, type Mark } from "./matching";
import { filterChips } from "./query";
import { HitList, type SearchHit, type TabSearch } from "./store";
import { emptyState, resultsHeader, resultsNotice } from "./texts";
import "./search.css";

function Marked({ text, marks }: { text: string; marks: readonly Mark[] }) {
  if (marks.length === 0) return <>{text}</>;
  const parts: ReactNode[] = [];
  let at = 0;
  for (const mark of marks) {
    if (mark.start > at) parts.push(text.slice(at, mark.start));
    parts.push(<mark key={mark.start}>{text.slice(mark.start, mark.end)}</mark>);
    at = mark.end;
  }
  parts.push(text.slice(at));
  return <>{parts.map((part, index) => <Fragment key={index}>{part}</Fragment>)}</>;
}

/** A matching line cut to start 30 characters before a match that lies beyond character 40. */
export function lineExcerpt(text: string, marks: readonly Mark[]): { text: string; marks: Mark[] } {
  const first = marks[0];
  if (!first || first.start <= 40) return { text, marks: [...marks] };
  const cut = first.start - 30;
  return { text: `…${text.slice(cut)}`, marks: marks.map((mark) => ({ start: mark.start - cut + 1, end: mark.end - cut + 1 })) };
}

const INDENT = (depth: number) => 12 + 18 * depth;

/** The view entry of each hit, made once: a new batch of hits makes entries for its own hits alone. */
const viewEntries = new WeakMap<SearchHit, ViewEntry>();

function entryOf(hit: SearchHit): ViewEntry {
  let entry = viewEntries.get(hit);
  if (!entry) viewEntries.set(hit, (entry = { ...hit.file, reference: hit.reference }));
  return entry;
}

/** The view entries of each hit array, in its order, made as the array grows. */
const entryArrays = new WeakMap<readonly SearchHit[], ViewEntry[]>();

/** The entries of the shown hits: the entries made for earlier batches are kept, so a batch makes its own. */
function entriesOf(hits: HitList): ViewEntry[] {
  let made = entryArrays.get(hits.backing);
  if (!made) entryArrays.set(hits.backing, (made = []));
  for (let index = made.length; index < hits.length; index += 1) made.push(entryOf(hits.at(index)));
  return made.length === hits.length ? made.slice() : made.slice(0, hits.length);
}

const NO_HITS = HitList.of([]);

export function SearchResults(props: {
  paneId: PaneId;
  tab: TabState;
  search: TabSearch;
  commands: SearchCommands;
  views: ViewStore;
  home: string | null;
  /** Opens a hit: a folder in the tab, a file with its program. */
  onOpen(entry: ViewEntry): void;
  /** Opens the menu of a hit at a point of the window. */
  onMenu?(point: { x: number; y: number }, entry: ViewEntry): void;
  /** Starts a drag of hits; false when it may not start. */
  onDrag?(entries: readonly ViewEntry[], event: globalThis.DragEvent): boolean;
}) {
  const { paneId, tab, search, views } = props;
  const tabId = tab.id;
  const { prefs, setPrefs } = usePrefs();
  const layout: ResultLayout = prefs.searchLayout;
  const hits = search.hits ?? NO_HITS;
  const root = searchRoot(search, tab);
  const where = searchWhere(search, tab, props.home);
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(() => new Set());
  const rows = useMemo(() => resultRowList(hits, layout, search.target, root, collapsed), [hits, layout, search.target, root, collapsed]);
  const scroller = useRef<HTMLDivElement>(null);
  const [viewport, setViewport] = useState({ top: 0, height: 600 });
  const [cursor, setCursor] = useState(0);
  // Each folder's place is read once, as its first hit comes.
  const severalPlaces = hits.placeCount > 1;

  // The hits are the pane's entries while the results show.
  const entries = useMemo<ViewEntry[]>(() => entriesOf(hits), [hits]);
  const order = useMemo(() => Order.of(entries), [entries]);
  useEffect(() => views.showList(paneId, { tabId, entries, order }), [views, paneId, tabId, order, entries]);
  const selector = useMemo(() => new SelectionController(order), [order]);

  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const measure = () => setViewport({ top: element.scrollTop, height: element.clientHeight || 600 });
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const toggle = (key: string, open?: boolean) =>
    setCollapsed((held) => {
      const next = new Set(held);
      const shut = open === undefined ? !next.has(key) : !open;
      if (shut) next.add(key);
      else next.delete(key);
      return next;
    });
  const { collapsible, anyOpen } = rows;

  const select = (index: number) => {
    setCursor(index);
    const row = index < rows.count ? rows.row(index) : undefined;
    const hit = row && (row.kind === "folder" ? row.hit : row.hit);
    views.setSelection(tabId, hit ? { selected: [hit.reference], cursor: hit.reference } : { selected: [], cursor: null });
  };
  const open = (hit: SearchHit) => props.onOpen(entryOf(hit));
  // A drag carries the selected hits when it starts on one of them, else only its own hit, then selected.
  const drag = (index: number, hit: SearchHit, event: DragEvent) => {
    const { ids, selection } = selector.drag(views.tabView(tabId).selection, hit.reference);
    if (selection) {
      setCursor(index);
      views.setSelection(tabId, selection);
    }
    const dragged = ids.flatMap((id) => {
      const at = order.position(id);
      return at === undefined ? [] : [entries[at]];
    });
    if (!props.onDrag?.(dragged, event.nativeEvent)) event.preventDefault();
  };
  const activate = (row: ResultRow) => {
    if (row.kind === "folder") {
      if (row.hit) open(row.hit);
      else toggle(row.key);
    } else open(row.hit);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    props.commands.searches.hold(tabId);
    const row = cursor < rows.count ? rows.row(cursor) : undefined;
    const move = (index: number) => {
      const next = Math.max(0, Math.min(rows.count - 1, index));
      select(next);
      const element = scroller.current;
      if (element) {
        if (rows.top(next) < element.scrollTop) element.scrollTop = rows.top(next);
        else if (rows.top(next + 1) > element.scrollTop + element.clientHeight) element.scrollTop = rows.top(next + 1) - element.clientHeight;
      }
    };
    const handled = () => {
      event.preventDefault();
      event.stopPropagation();
    };
    const collapsibleRow = row !== undefined && (row.kind === "folder" || (row.kind === "hit" && row.lines));
    const open = collapsibleRow && (row.kind === "folder" || row.kind === "hit") && row.open;
    switch (event.key) {
      case "ArrowDown":
        move(cursor + 1);
        break;
      case "ArrowUp":
        move(cursor - 1);
        break;
      case "Home":
        move(0);
        break;
      case "End":
        move(rows.count - 1);
        break;
      case "Enter":
        if (row) activate(row);
        break;
      case " ":
        if (collapsibleRow) toggle(row.key);
        break;
      case "ArrowRight":
        if (collapsibleRow && !open) toggle(row.key, true);
        else move(cursor + 1);
        break;
      case "ArrowLeft": {
        if (!row) break;
        if (open) {
          toggle(row.key, false);
          break;
        }
        // The parent: the nearest row above with a smaller depth.
        let index = cursor - 1;
        while (index >= 0 && rows.row(index).depth >= row.depth) index -= 1;
        if (index >= 0) move(index);
        break;
      }
      case "Escape":
        props.commands.setSearchQuery(paneId, tabId, null);
        break;
      default:
        return;
    }
    handled();
  };

  const windowed = rowListWindow(rows, viewport.top, viewport.height);
  const indexes: number[] = [];
  for (let index = windowed.first; index <= windowed.last; index += 1) indexes.push(index);
  if (cursor < rows.count && (cursor < windowed.first || cursor > windowed.last)) indexes.push(cursor);

  const renderRow = (index: number) => {
    const row = rows.row(index);
    const top = rows.top(index);
    const height = rows.top(index + 1) - top;
    const current = index === cursor;
    const style = { top, height, paddingInlineStart: layout === "tree" ? INDENT(row.depth) : 8 + row.depth * 18 };
    const common = {
      className: `search-row search-row--${row.kind}${current ? " search-row--cursor" : ""}`,
      style,
      role: "treeitem" as const,
      "aria-level": row.depth + 1,
      "aria-selected": current,
      onClick: () => select(index),
      onDoubleClick: () => activate(row),
      // A hit's row (or one of its lines) selects the hit and opens its menu; the web view's own menu never
      // shows, not even over a folder row that is no hit.
      onContextMenu: (event: MouseEvent) => {
        event.preventDefault();
        const hit = row.hit;
        if (!hit) return;
        select(index);
        props.onMenu?.({ x: event.clientX, y: event.clientY }, entryOf(hit));
      },
    };
    if (row.kind === "folder") {
      const folderHit = row.hit;
      return (
        <div
          key={row.key}
          {...common}
          aria-expanded={row.open}
          title={displayPath(row.path)}
          draggable={folderHit !== null}
          onDragStart={(event) => (folderHit ? drag(index, folderHit, event) : event.preventDefault())}
        >
          <UnstyledButton className="search-row__twisty" aria-label={row.open ? "Collapse" : "Expand"} onClick={(event) => (event.stopPropagation(), toggle(row.key))}>
            {row.open ? <IconChevronDown size={12} /> : <IconChevronRight size={12} />}
          </UnstyledButton>
          {row.open ? <IconFolderOpen size={layout === "tree" ? 18 : 20} /> : <IconFolder size={layout === "tree" ? 18 : 20} />}
          <span className="search-row__name">{row.hit ? <Marked text={row.label} marks={nameMarks(search.options, row.label)} /> : row.label}</span>
          <span className="search-row__count">{row.count.toLocaleString()}</span>
        </div>
      );
    }
    if (row.kind === "line") {
      const marks = contentMarks(search.options.content ?? "", search.options.case_sensitive, row.line.text);
      const shown = lineExcerpt(row.line.text, marks);
      return (
        <div key={row.key} {...common}>
          <span className="search-row__line-number">{row.line.line}</span>
          <span className="search-row__line"><Marked text={shown.text} marks={shown.marks} /></span>
        </div>
      );
    }
    if (row.kind === "more") {
      return (
        <div key={row.key} {...common}>
          <span className="search-row__more">{countText(row.count, "more matching line")}</span>
        </div>
      );
    }
    const hit = row.hit;
    const size = layout === "tree" ? 18 : layout === "grouped" ? 20 : 28;
    const first = hit.lines[0];
    const relative = hit.parent === root ? "This folder" : displayPath(hit.parent);
    const lineText = first ? lineExcerpt(first.text, contentMarks(search.options.content ?? "", search.options.case_sensitive, first.text)) : null;
    const title = [hit.file.name, displayPath(hit.parent), first ? `${first.line}: ${first.text}${hit.lines.length + hit.more > 1 ? ` +${hit.lines.length + hit.more - 1} more matching lines` : ""}` : null]
      .filter((part) => part !== null)
      .join("\n");
    const groupedContents = layout === "grouped" && search.target === "contents";
    return (
      <div
        key={row.key}
        {...common}
        aria-expanded={row.lines ? row.open : undefined}
        title={title}
        draggable
        onDragStart={(event) => drag(index, hit, event)}
      >
        {row.lines && (
          <UnstyledButton className="search-row__twisty" aria-label={row.open ? "Collapse" : "Expand"} onClick={(event) => (event.stopPropagation(), toggle(row.key))}>
            {row.open ? <IconChevronDown size={12} /> : <IconChevronRight size={12} />}
          </UnstyledButton>
        )}
        <FileGlyph entry={hit.file} size={size} />
        <span className="search-row__text">
          <span className="search-row__name"><Marked text={hit.file.name} marks={nameMarks(search.options, hit.file.name)} /></span>
          {groupedContents ? (
            <span className="search-row__count">{countText(hit.lines.length + hit.more, "matching line")}</span>
          ) : layout !== "tree" && layout !== "grouped" ? (
            <span className="search-row__detail">
              {lineText && first ? (
                <>
                  <span className="search-row__line-number">{first.line}</span> <Marked text={lineText.text} marks={lineText.marks} />
                  {hit.lines.length + hit.more > 1 && <span className="search-row__more"> +{hit.lines.length + hit.more - 1}</span>}
                </>
              ) : (
                relative
              )}
            </span>
          ) : null}
        </span>
        {(severalPlaces || serverTarget(hit.parent) !== null) && <span className="search-row__place">{serverTarget(hit.parent) ?? "This computer"}</span>}
        <span className="search-row__meta">{hit.file.is_dir ? "Folder" : `${sizeText(hit.file.size)} · ${dateText(hit.file.modified)}`}</span>
      </div>
    );
  };

  const header = useMemo(
    () => resultsHeader({ busy: search.busy, status: search.status, hits: search.hits, target: search.target }),
    [search.busy, search.status, search.hits, search.target],
  );
  const notice = resultsNotice(search);
  // A collection's items were chosen, not searched for: nothing was left out.
  const hiddenFooter = search.collection === undefined && !search.busy && !search.options.hidden && (search.status?.status === "complete" || search.status?.status === "scan_limit") && hits.length > 0;
  const empty = emptyState(search, search.options, where, filterChips(search.options, search.target, true).length > 0);
  const set = (change: Parameters<SearchCommands["setSearchQuery"]>[3], target = search.target) =>
    props.commands.setSearchQuery(paneId, tabId, search.query, change, target);

  if (empty) {
    return (
      <div className="search-results search-results--empty" data-search-results tabIndex={0} onKeyDown={onKeyDown}>
        <Text fw={600}>{empty.title}</Text>
        {empty.lines.map((line) => <Text key={line} size="sm" c="dimmed">{line}</Text>)}
        {empty.title.startsWith("Search names in") && (
          <ul className="search-results__tips">
            <li>Words match in any order, accents optional — <kbd>resume q3</kbd> finds <em>Q3-Résumé.pdf</em></li>
            <li>Use Filters for kind, size and date, or Wildcards like <kbd>*.jpg</kbd></li>
            <li>In <strong>This folder</strong>, <kbd>tag:work</kbd> finds tagged files</li>
          </ul>
        )}
        <div className="search-results__buttons">
          {empty.buttons.map((button) => (
            <Button
              key={button}
              size="xs"
              variant="default"
              onClick={() => {
                if (button === "Include subfolders") set({ recursive: true });
                else if (button === "Also search hidden files and folders") set({ hidden: true });
                else if (button === "Search inside files") set({}, "contents");
                else if (button === "Search names instead") set({}, "names");
                else set(Object.assign({}, ...filterChips(search.options, search.target, true).map((chip) => chip.clear)));
              }}
            >
              {button}
            </Button>
          ))}
        </div>
      </div>
    );
  }

  return (
    <div className="search-results">
      <div className="search-results__header">
        <Text size="xs" className="search-results__summary">{header}</Text>
        {!search.ranked && !search.busy && (
          <Button size="compact-xs" variant="subtle" onClick={() => props.commands.searches.rank(tabId)}>Best matches first</Button>
        )}
        {collapsible.length > 0 && (
          <Button
            size="compact-xs"
            variant="subtle"
            onClick={() => setCollapsed(anyOpen ? new Set(collapsible) : new Set())}
          >
            {anyOpen ? "Collapse all" : "Expand all"}
          </Button>
        )}
        <SegmentedControl
          size="xs"
          aria-label="Result layout"
          value={layout}
          onChange={(value) => setPrefs({ searchLayout: value as ResultLayout })}
          data={[
            { value: "tree", label: <Tooltip label="Folders nested as on disk"><span>Tree</span></Tooltip> },
            search.target === "contents"
              ? { value: "grouped", label: <Tooltip label="Matching lines under each file"><span>By file</span></Tooltip> }
              : { value: "grouped", label: <Tooltip label="Grouped by folder"><span>By folder</span></Tooltip> },
            { value: "flat", label: <Tooltip label="One row per result"><span>Flat</span></Tooltip> },
          ]}
        />
      </div>
      <div
        ref={scroller}
        className="search-results__rows"
        data-search-results
        role="tree"
        aria-label="Search results"
        tabIndex={0}
        onScroll={(event) => setViewport({ top: event.currentTarget.scrollTop, height: event.currentTarget.clientHeight || 600 })}
        onWheel={() => props.commands.searches.hold(tabId)}
        onPointerDown={() => props.commands.searches.hold(tabId)}
        onKeyDown={onKeyDown}
      >
        <div className="search-results__space" style={{ height: rows.top(rows.count) }}>
          {indexes.map(renderRow)}
        </div>
        {notice && <div className="search-results__notice" role="note">{notice}</div>}
        {hiddenFooter && (
          <div className="search-results__footer">
            Hidden files and folders were not searched.{" "}
            <Button size="compact-xs" variant="subtle" onClick={() => set({ hidden: true })}>Also search hidden files and folders</Button>
          </div>
        )}
      </div>
    </div>
  );
}
