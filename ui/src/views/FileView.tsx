// The body of a pane: the visible list of its active tab in one of four layouts, with only the entries
// near the viewport built. Mouse, keyboard and rubber band edit the tab's selection; typing narrows the
// list by name; an entry can be renamed in place.

import { trashNameOf } from "../actions/context";
import { replacedRecord } from "../bridge/listing";
import { memo, useCallback, useEffect, useMemo } from "react";
import { useStore } from "zustand";
import { platform } from "../bridge/platform";
import type { PaneId, TabState } from "../bridge/types";
import { modeBindings, shortcutText } from "../keys/chords";
import { isQuickFilterActive, type QuickFilterValue } from "../listing/quickFilters";
import type { ViewEntry } from "../listing/order";
import { usePrefs } from "../prefs/PrefsProvider";
import { paneSort, paneView, type SortKey } from "../prefs/schema";
import type { Selection } from "../selection/controller";
import { useDragAndDrop } from "../dnd/DragLayer";
import { startEntryDrag } from "../dnd/page";
import type { ViewStore } from "../selection/store";
import { useLiveTab } from "../store/frameState";
import type { AppStore } from "../store/store";
import type { TabNavigator } from "../tabs/navigator";
import { columnLayout, geometry, LIST_HEADER_HEIGHT, reorderColumns, toggleColumn, type ColumnId, type ListColumn, type Rect } from "../layout/geometry";
import { Item } from "./Item";
import { ListHeader, sortAfterClick } from "./ListHeader";
import { openEntries, type OpenMode } from "../actions/open";
import { EmptyState, emptyKind, FilterBox, QuickFilterBar } from "./Overlays";
import { folderBar, useServerLink } from "./FolderBar";
import { useToday } from "./today";
import { openDialog } from "../dialogs/focus";
import { fittedWidth, volumeOf } from "./fileview/columns";
import { useFileViewKeys } from "./fileview/useFileViewKeys";
import { useFileViewList } from "./fileview/useFileViewList";
import { useFileViewPointer } from "./fileview/useFileViewPointer";
import { useFileViewRename } from "./fileview/useFileViewRename";
import { useFileViewScroll } from "./fileview/useFileViewScroll";

// Each entry object gets a number of its own as its element key: two entries may show the same path (names
// that are not valid UTF-8 arrive with U+FFFD), and an entry keeps its element while the list around it
// changes. A row a listing sent again takes the key of the record it replaced, so a click or a hover that
// began on the row ends on it.
const rowKeys = new WeakMap<object, number>();
let nextRowKey = 0;
function rowKey(entry: ViewEntry): number {
  let key = rowKeys.get(entry);
  if (key === undefined) {
    const replaced = replacedRecord(entry);
    key = (replaced && rowKeys.get(replaced)) ?? ++nextRowKey;
    rowKeys.set(entry, key);
  }
  return key;
}

/** The view draws again when its props or what it reads from the stores change, not with each draw of the
 * pane around it (its bars, its free space). */
export const FileView = memo(function FileView(props: {
  paneId: PaneId;
  tab: TabState;
  active: boolean;
  loading: boolean;
  app: AppStore;
  navigator: TabNavigator;
  views: ViewStore;
}) {
  const { paneId, app, navigator, views } = props;
  // The pane hands over its record of the tab apart from the listing; the view alone reads the current
  // listing, so its snapshots draw the view and nothing above it.
  const tab = useLiveTab(app, props.tab);
  const { prefs, setPrefs, keymaps } = usePrefs();
  const view = paneView(prefs, paneId);
  const sort = paneSort(prefs, paneId);
  const bindings = useMemo(() => modeBindings(keymaps, prefs.keyMode), [keymaps, prefs.keyMode]);
  const clipboard = useStore(app.store, (state) => state.state?.clipboard ?? null);
  const volumes = useStore(app.store, (state) => state.sidebar?.volumes);
  const trashName = useStore(app.store, (state) => trashNameOf(state.sidebar));
  const showsComputer = tab.current_path.startsWith("computer://");
  // The folder's bar speaks for a folder that cannot be shown; the empty area then never says "empty".
  const attempt = useStore(navigator.view, (view) => view.attempts[tab.id]);
  const bar = folderBar(tab, attempt, useServerLink(app, navigator, tab));
  const day = useToday();
  // A new scope: another tab or folder.
  const scope = `${tab.id}\n${tab.current_path}`;

  // Measure: the list, the viewport and the layout.
  const { list, entries, order, controller, viewState, filterText, quick, searchText } = useFileViewList({
    paneId, tab, app, views, showHidden: prefs.showHidden, sort, day, scope,
  });
  const selection = viewState.selection;
  const cursorIndex = order.position(selection.cursor);
  const widths = prefs.columnWidths[paneId] ?? {};
  const { scroller, viewport, layout, onScroll } = useFileViewScroll({
    paneId,
    scope,
    cursor: selection.cursor,
    cursorIndex,
    setPrefs,
    layoutOf: (measured) => {
      const columns = view.viewMode === "list" ? columnLayout(prefs.columns, widths, measured.width) : null;
      const shape = geometry({
        mode: view.viewMode,
        zoom: view.zoom,
        count: entries.length,
        width: measured.width,
        height: measured.height,
        volumes: showsComputer,
        columnsWidth: columns?.total,
      });
      return { columns, shape };
    },
  });
  const { columns, shape } = layout;

  // The view takes focus when it mounts in the active pane and nothing else has it, and no dialog is open.
  useEffect(() => {
    if (props.active && (document.activeElement === null || document.activeElement === document.body) && !openDialog()) scroller.current?.focus();
  }, [props.active, scroller]);

  // Derive: what pointer and keys do.
  const select = useCallback((next: Selection | null) => next && views.setSelection(tab.id, next), [views, tab.id]);
  const open = (targets: readonly ViewEntry[], mode: OpenMode) => {
    if (targets.length > 0) openEntries(navigator, paneId, tab, targets, mode);
  };
  const dnd = useDragAndDrop();
  const startDrag = (dragged: readonly ViewEntry[], event: DragEvent) => dnd !== null && startEntryDrag(dnd, paneId, tab, dragged, event);
  const pointer = useFileViewPointer({
    scroller, views, tabId: tab.id, scope, entries, order, controller, shape, viewport,
    renaming: viewState.renaming, viewMode: view.viewMode, singleClick: prefs.singleClick, select, open, startDrag,
  });

  const setQuickValue = (value: QuickFilterValue) => {
    views.setQuick(tab.id, { path: tab.current_path, open: true, value });
    views.setSelection(tab.id, { selected: [], cursor: views.tabView(tab.id).selection.cursor });
  };
  const clearQuick = () => views.setQuick(tab.id, null);
  const setFilterText = (text: string) => views.setFilter(tab.id, tab.current_path, text);
  const focusList = () => scroller.current?.focus();

  const rename = useFileViewRename({ paneId, tab, app, views, navigator, entries, order });

  const onKeyDown = useFileViewKeys({
    paneId, tab, navigator, views, entries, order, controller, shape, cursorIndex, filterText, quick, bindings,
    keyMode: prefs.keyMode, viewMode: view.viewMode, select, open, setFilterText,
  });

  const setWidth = (column: ColumnId, width: number | null) =>
    setPrefs((held) => {
      const saved = { ...(held.columnWidths[paneId] ?? {}) };
      if (width === null) delete saved[column];
      else saved[column] = width;
      return { columnWidths: { ...held.columnWidths, [paneId]: saved } };
    });
  const fitColumn = (column: ColumnId) =>
    setWidth(column, fittedWidth(column, entries, showsComputer ? volumes : undefined, day, shape.iconSize));

  // Render: the entries near the viewport, and the cursor entry wherever it is. Where the layout is taller
  // than the scroller, the rows are placed where the scaled offset shows them.
  const layoutTop = shape.scroll.toLayout(viewport.top);
  const shift = viewport.top - layoutTop;
  const placed = (rect: Rect): Rect => (shift === 0 ? rect : { ...rect, y: rect.y + shift });
  const [first, last] = shape.built({ ...viewport, top: layoutTop });
  const built: number[] = [];
  for (let index = first; index <= last; index++) built.push(index);
  if (cursorIndex !== undefined && (cursorIndex < first || cursorIndex > last)) built.push(cursorIndex);
  const selectedSet = useMemo(() => new Set(selection.selected), [selection.selected]);
  const marks = useMemo(() => {
    const map = new Map<string, "cut" | "copy">();
    if (clipboard) for (const path of clipboard.paths) map.set(path, clipboard.operation);
    return map;
  }, [clipboard]);
  const domPrefix = `file-${paneId}-`;
  const viewRight = viewport.left + viewport.width;

  const empty =
    entries.length === 0
      ? emptyKind({
          filterText,
          loading: props.loading || tab.loading || tab.needs_listing,
          server: bar === null ? "fine" : bar.tone === "busy" ? "connecting" : "failed",
          quietConnect: false,
          quickActive: isQuickFilterActive(quick.value),
          location: tab.current_path,
          files: tab.files,
          trashName,
          searchText,
        })
      : null;
  const showHiddenShortcut = shortcutText(bindings, "showHidden", platform);

  return (
    <div className={`file-view file-view--${view.viewMode}`}>
      {quick.open && (
        <QuickFilterBar entries={list.base} value={quick.value} now={day} onValue={(value) => setQuickValue(value)} />
      )}
      <div
        ref={scroller}
        className="file-view__scroller pane__view"
        data-file-view
        data-drop-path={tab.unavailable === null ? tab.current_path : undefined}
        tabIndex={0}
        role="listbox"
        aria-label="Files"
        aria-multiselectable="true"
        aria-activedescendant={cursorIndex === undefined ? undefined : `${domPrefix}${cursorIndex}`}
        // The vertical bar keeps its room while the folder fits (its track is clear), so the rows of a folder
        // streaming in never narrow the viewport and make the view lay out and draw again.
        style={{ overflowX: view.viewMode === "grid" || view.viewMode === "columns" ? "hidden" : "auto", overflowY: view.viewMode === "compact" ? "hidden" : "scroll" }}
        onScroll={onScroll}
        {...pointer.handlers}
        onKeyDown={onKeyDown}
      >
        {columns && (
          <div className="file-view__header-slot" style={{ height: LIST_HEADER_HEIGHT }}>
            <ListHeader
              columns={columns.columns}
              shown={prefs.columns}
              total={columns.total}
              scrollLeft={viewport.left}
              sort={sort}
              saved={widths}
              onSort={(key: SortKey) =>
                setPrefs((held) => ({ paneSorts: { ...held.paneSorts, [paneId]: sortAfterClick(paneSort(held, paneId), key) } }))
              }
              onWidth={setWidth}
              onFit={fitColumn}
              onReorder={(column: ListColumn, target: ListColumn) => setPrefs((held) => ({ columns: reorderColumns(held.columns, column, target) }))}
              onToggleColumn={(column: ListColumn) => setPrefs((held) => ({ columns: toggleColumn(held.columns, column) }))}
              onResetWidths={() => setPrefs((held) => ({ columnWidths: { ...held.columnWidths, [paneId]: {} } }))}
            />
          </div>
        )}
        <div className="file-view__content" style={{ width: shape.contentWidth, height: shape.scroll.height }}>
          {built.map((index) => {
            const entry = entries[index];
            const id = order.idAt(index)!;
            return (
              <Item
                key={rowKey(entry)}
                entry={entry}
                id={id}
                domId={`${domPrefix}${index}`}
                index={index}
                setSize={entries.length}
                rect={placed(shape.rect(index))}
                mode={view.viewMode}
                iconSize={shape.iconSize}
                selected={selectedSet.has(id)}
                cursor={selection.cursor === id}
                mark={marks.get(entry.path) ?? null}
                renaming={viewState.renaming === entry.name}
                thumbnails={prefs.thumbnails}
                volume={showsComputer ? volumeOf(entry, volumes) : null}
                columns={columns?.columns ?? null}
                viewRight={viewRight}
                today={day}
                onRenameEnd={rename.onRenameEnd}
              />
            );
          })}
          {pointer.band && (
            <div
              className="rubber-band"
              style={{ left: pointer.band.x, top: pointer.band.y + shift, width: pointer.band.width, height: pointer.band.height }}
            />
          )}
        </div>
        {empty && (
          <EmptyState
            state={empty}
            showHiddenShortcut={showHiddenShortcut}
            onClearFilter={() => {
              setFilterText("");
              focusList();
            }}
            onClearQuick={clearQuick}
            onShowHidden={() => setPrefs({ showHidden: true })}
            onEnterAddress={() => navigator.startEditing(tab.id)}
          />
        )}
      </div>
      {filterText !== "" && (
        <FilterBox
          text={filterText}
          shown={entries.length}
          total={list.total}
          onText={setFilterText}
          onClear={() => setFilterText("")}
          onReturn={(key) => {
            focusList();
            if (key) {
              scroller.current?.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
            }
          }}
        />
      )}
    </div>
  );
});
