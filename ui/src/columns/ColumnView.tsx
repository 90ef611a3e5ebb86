// The columns layout: the folders from the column root to the current folder side by side, the current
// folder's own view in the middle, and to its right the focused subfolder's contents or a file's card.

import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { IconChevronRight } from "@tabler/icons-react";
import { listEntries } from "../bridge/commands";
import type { Crumb, FileMeta } from "../bridge/types";
import { useKeyedEffect, useKeyedLayoutEffect } from "../hooks/useKeyedEffect";
import { FileIcon } from "../icons/FileIcon";
import { typeLabel } from "../listing/kinds";
import type { SortSettings } from "../listing/order";
import { dateText, sizeText } from "../listing/texts";
import { chainOf, clampWidth, DEFAULT_WIDTH, rowRange, sideEntries, widthAfterKey } from "./chain";
import "./columns.css";
import { viewerFor } from "../preview/load";
import { PreviewBody } from "../preview/lazyViews";

export type Listing = FileMeta[] | "failed";

/** Folder listings shared by the columns, each asked once. */
export class ListingCache {
  private readonly held = new Map<string, Listing>();
  private readonly asked = new Set<string>();
  constructor(private readonly changed: () => void) {}

  get(path: string): Listing | undefined {
    return this.held.get(path);
  }

  request(path: string): void {
    if (this.asked.has(path)) return;
    this.asked.add(path);
    listEntries(path).then(
      (entries) => this.held.set(path, entries),
      () => this.held.set(path, "failed"),
    ).finally(this.changed);
  }
}

export interface ColumnViewProps {
  crumbs: readonly Crumb[];
  columnRoot: string | null;
  /** The single selected entry, else the cursor entry when nothing is selected. */
  focused: FileMeta | null;
  selectedCount: number;
  width: number;
  showHidden: boolean;
  sort: SortSettings;
  rowHeight: number;
  navigate: (folder: string, select?: string) => void;
  openInTab: (folder: string) => void;
  onWidth: (width: number) => void;
  /** The current folder's own view. */
  children: ReactNode;
}

function useSettled<T>(value: T, key: string | null, delay: number): T | null {
  const [settled, setSettled] = useState<{ key: string | null; value: T } | null>(null);
  // The key names the value.
  useKeyedEffect(JSON.stringify([key, delay]), () => {
    const timer = setTimeout(() => setSettled({ key, value }), delay);
    return () => clearTimeout(timer);
  });
  return settled && settled.key === key ? settled.value : null;
}

function SideColumn(props: { folder: Crumb; listing: Listing | undefined; trail: string | null; width: number; rowHeight: number; showHidden: boolean; sort: SortSettings; navigate: ColumnViewProps["navigate"]; openInTab: ColumnViewProps["openInTab"] }) {
  const { folder, listing, trail, rowHeight } = props;
  const scroller = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(600);
  const entries = Array.isArray(listing) ? sideEntries(listing, props.showHidden, trail, props.sort) : [];
  const trailIndex = entries.findIndex((entry) => entry.path === trail);
  // Only a change of the trail entry moves the column.
  useKeyedLayoutEffect(JSON.stringify([trail, trailIndex >= 0]), () => {
    const element = scroller.current;
    if (!element || trailIndex < 0) return;
    const visible = element.clientHeight || height;
    const top = 2 + trailIndex * rowHeight;
    if (top < element.scrollTop || top + rowHeight > element.scrollTop + visible) {
      element.scrollTop = Math.max(0, top - visible / 3);
      setScrollTop(element.scrollTop);
    }
  });
  const [first, last] = rowRange(scrollTop, height, rowHeight, entries.length);
  return (
    <div className="miller__column" role="group" aria-label={`Folder ${folder.name}`} style={{ width: props.width }}>
      {listing === undefined ? (
        <div className="miller__note">Loading…</div>
      ) : listing === "failed" ? (
        <div className="miller__note">Could not list this folder</div>
      ) : (
        <div
          ref={scroller}
          className="miller__scroller"
          onScroll={(event) => {
            setScrollTop(event.currentTarget.scrollTop);
            if (event.currentTarget.clientHeight) setHeight(event.currentTarget.clientHeight);
          }}
        >
          <div style={{ height: 2 + entries.length * rowHeight, position: "relative" }}>
            {entries.slice(first, last).map((entry, offset) => {
              const index = first + offset;
              const current = entry.path === trail;
              return (
                <button
                  key={entry.path}
                  type="button"
                  tabIndex={-1}
                  className={`miller__row${current ? " miller__row--trail" : ""}${entry.hidden ? " miller__row--hidden" : ""}`}
                  aria-current={current ? "location" : undefined}
                  data-drop-path={entry.is_dir ? entry.path : undefined}
                  style={{ top: 2 + index * rowHeight, height: rowHeight - 1 }}
                  onMouseDown={(event) => event.preventDefault()}
                  onClick={() => (entry.is_dir ? props.navigate(entry.path) : props.navigate(folder.path, entry.name))}
                  onAuxClick={(event) => {
                    if (event.button === 1 && entry.is_dir) props.openInTab(entry.path);
                  }}
                >
                  <FileIcon entry={entry} size={Math.round(0.72 * rowHeight)} />
                  <span className="miller__name">{entry.name}</span>
                  {entry.is_dir && <IconChevronRight size={14} className="miller__chevron" />}
                </button>
              );
            })}
          </div>
        </div>
      )}
    </div>
  );
}

function DetailCard({ entry, width }: { entry: FileMeta; width: number }) {
  return (
    <section className="miller__column miller__card" aria-label={`Preview of ${entry.name}`} style={{ width }}>
      {viewerFor(entry) === "none" ? <FileIcon entry={entry} size={96} /> : <PreviewBody file={entry} />}
      <div className="miller__card-name">{entry.name}</div>
      <div className="miller__card-type">{`${typeLabel(entry)} · ${sizeText(entry.size)}`}</div>
      <section aria-label="Information" className="miller__facts">
        <div>Information</div>
        <dl className="facts">
          <div className="facts__row"><dt className="facts__label">Kind</dt><dd className="facts__value">{typeLabel(entry)}</dd></div>
          <div className="facts__row"><dt className="facts__label">Size</dt><dd className="facts__value">{sizeText(entry.size)}</dd></div>
          <div className="facts__row"><dt className="facts__label">Modified</dt><dd className="facts__value">{dateText(entry.modified)}</dd></div>
        </dl>
      </section>
    </section>
  );
}

function WidthHandle({ width, focusable, onWidth }: { width: number; focusable: boolean; onWidth: (width: number) => void }) {
  return (
    <div
      className="miller__handle"
      role="separator"
      aria-orientation="vertical"
      aria-label="Column width"
      aria-valuenow={width}
      title="Drag to resize columns · Double-click to reset"
      tabIndex={focusable ? 0 : -1}
      onDoubleClick={() => onWidth(DEFAULT_WIDTH)}
      onKeyDown={(event) => {
        const next = widthAfterKey(width, event.key, event);
        if (next === null) return;
        event.preventDefault();
        onWidth(next);
      }}
      onPointerDown={(event) => {
        if (event.button !== 0) return;
        const startX = event.clientX;
        const move = (moved: PointerEvent) => onWidth(clampWidth(width + moved.clientX - startX));
        const up = () => {
          window.removeEventListener("pointermove", move);
          window.removeEventListener("pointerup", up);
        };
        window.addEventListener("pointermove", move);
        window.addEventListener("pointerup", up);
      }}
    />
  );
}

export function ColumnView(props: ColumnViewProps) {
  const [, redraw] = useState(0);
  const [cache] = useState(() => new ListingCache(() => redraw((count) => count + 1)));
  const row = useRef<HTMLDivElement>(null);
  const chain = chainOf(props.crumbs, props.columnRoot);
  const ancestors = chain.slice(0, -1);
  const focused = props.selectedCount > 1 ? null : props.focused;
  const settled = useSettled(focused, focused?.path ?? null, 140);
  const nextFolder = focused?.is_dir && (settled !== null || cache.get(focused.path) !== undefined) ? focused : null;
  const card = focused && !focused.is_dir && settled !== null ? focused : null;
  const nextKind = props.selectedCount > 1 ? "many" : nextFolder ? `folder:${nextFolder.path}` : card ? `card:${card.path}` : "none";

  useEffect(() => {
    for (const crumb of ancestors) cache.request(crumb.path);
    if (nextFolder) cache.request(nextFolder.path);
  });

  const chainKey = chain.map((crumb) => crumb.path).join("\n");
  useLayoutEffect(() => {
    const element = row.current;
    const current = element?.querySelector<HTMLElement>(".miller__current");
    const last = element?.lastElementChild as HTMLElement | null | undefined;
    if (!element || !current || !last) return;
    const box = element.getBoundingClientRect();
    const by = Math.min(current.getBoundingClientRect().left - box.left, last.getBoundingClientRect().right - box.right);
    if (by !== 0) element.scrollLeft += by;
  }, [chainKey, nextKind]);

  const { width, rowHeight, showHidden, sort, navigate, openInTab } = props;
  const side = { width, rowHeight, showHidden, sort, navigate, openInTab };
  return (
    <div className="miller" ref={row}>
      {ancestors.map((crumb, index) => (
        <div key={crumb.path} className="miller__slot">
          <SideColumn {...side} folder={crumb} listing={cache.get(crumb.path)} trail={chain[index + 1].path} />
          <WidthHandle width={props.width} focusable={false} onWidth={props.onWidth} />
        </div>
      ))}
      <div className="miller__slot miller__current">
        <div className="miller__column" style={{ width: props.width }}>{props.children}</div>
        <WidthHandle width={props.width} focusable onWidth={props.onWidth} />
      </div>
      {props.selectedCount > 1 ? (
        <div className="miller__slot">
          <div className="miller__column miller__note" style={{ width: props.width }}>{`${props.selectedCount} items selected`}</div>
        </div>
      ) : nextFolder ? (
        <div className="miller__slot">
          <SideColumn {...side} folder={{ name: nextFolder.name, path: nextFolder.path }} listing={cache.get(nextFolder.path)} trail={null} />
          <WidthHandle width={props.width} focusable={false} onWidth={props.onWidth} />
        </div>
      ) : card ? (
        <div className="miller__slot">
          <DetailCard entry={card} width={props.width} />
        </div>
      ) : null}
    </div>
  );
}
