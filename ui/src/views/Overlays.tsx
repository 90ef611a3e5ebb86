// What a file view shows besides its entries: the empty states, the floating view-filter box and the
// quick-filter bar.

import { Button, Loader } from "@mantine/core";
import { IconFilter, IconFolderOpen, IconServer, IconX } from "@tabler/icons-react";
import { useRef } from "react";
import { formatCount } from "../bridge/platform";
import type { FileMeta } from "../bridge/types";
import { isStaging } from "../listing/visible";
import {
  QUICK_DATE_LABELS, QUICK_DATES, QUICK_GROUP_LABELS, QUICK_GROUPS, isQuickFilterActive, quickFilterCounts,
  type QuickFilterValue,
} from "../listing/quickFilters";

export type EmptyKind =
  | { kind: "filter"; text: string }
  | { kind: "search"; text: string }
  | { kind: "loading" }
  | { kind: "blank" }
  | { kind: "notLoaded" }
  | { kind: "quick" }
  | { kind: "trash"; name: string }
  | { kind: "network" }
  | { kind: "computer" }
  | { kind: "onlyHidden" }
  | { kind: "empty" };

export interface EmptyInput {
  filterText: string;
  loading: boolean;
  /** A server tab's connection: connecting, failed (not connected or unavailable), or fine. */
  server: "connecting" | "failed" | "fine";
  /** A connection attempt within its first 400 ms. */
  quietConnect: boolean;
  quickActive: boolean;
  location: string;
  files: readonly FileMeta[];
  /** The name of the sidebar's trash place; "Trash" when absent. */
  trashName?: string;
  /** The text of a search that narrows this folder's own list ("This folder"); absent when none is open. */
  searchText?: string | null;
}

/** Which empty state a view with no visible entries shows. */
export function emptyKind(input: EmptyInput): EmptyKind {
  if (input.filterText.trim() !== "") return { kind: "filter", text: input.filterText.trim() };
  if (input.quietConnect) return { kind: "blank" };
  if (input.loading) return { kind: "loading" };
  if (input.server === "connecting") return { kind: "loading" };
  if (input.server === "failed") return { kind: "notLoaded" };
  if (input.quickActive) return { kind: "quick" };
  // A folder with entries that a search of this folder narrows to none is not empty: nothing matched.
  if (input.searchText != null && input.files.length > 0) return { kind: "search", text: input.searchText.trim() };
  if (input.location.startsWith("recycle-bin://")) return { kind: "trash", name: input.trashName ?? "Trash" };
  if (input.location.startsWith("network://")) return { kind: "network" };
  if (input.location.startsWith("computer://")) return { kind: "computer" };
  // A paste under way into an empty folder builds its items in a hidden staging folder: no hidden file of
  // the user's.
  const own = input.files.filter((entry) => !isStaging(entry));
  if (own.length > 0 && own.every((entry) => entry.hidden)) return { kind: "onlyHidden" };
  return { kind: "empty" };
}

export function EmptyState(props: {
  state: EmptyKind;
  showHiddenShortcut: string;
  onClearFilter: () => void;
  onClearQuick: () => void;
  onShowHidden: () => void;
  onEnterAddress: () => void;
}) {
  const { state } = props;
  const body = (() => {
    switch (state.kind) {
      case "blank":
        return null;
      case "filter":
        return (
          <>
            <IconFilter size={36} stroke={1.4} aria-hidden="true" />
            <div className="empty-state__title">No names match “{state.text}”</div>
            <div className="empty-state__hint">Backspace to edit · Esc to clear</div>
            <Button size="xs" variant="light" onClick={props.onClearFilter}>
              Clear filter
            </Button>
          </>
        );
      case "search":
        return (
          <>
            <IconFilter size={36} stroke={1.4} aria-hidden="true" />
            <div className="empty-state__title">
              {state.text === "" ? "No items in this folder match the search" : <>No names match “{state.text}” in this folder</>}
            </div>
          </>
        );
      case "loading":
        return (
          <>
            <Loader size="sm" />
            <div className="empty-state__title">Loading files…</div>
          </>
        );
      case "notLoaded":
        return (
          <>
            <IconServer size={36} stroke={1.4} aria-hidden="true" />
            <div className="empty-state__title">Files haven’t been loaded for this folder.</div>
          </>
        );
      case "quick":
        return (
          <>
            <div className="empty-state__title">No items match these filters</div>
            <Button size="xs" variant="light" onClick={props.onClearQuick}>
              Clear quick filters
            </Button>
          </>
        );
      case "trash":
        return <div className="empty-state__title">{state.name} is empty</div>;
      case "network":
        return (
          <>
            <div className="empty-state__title">No saved network locations or mapped drives</div>
            <Button size="xs" variant="light" onClick={props.onEnterAddress}>
              Enter a network address (smb://server/share)
            </Button>
          </>
        );
      case "computer":
        return <div className="empty-state__title">No drives are available</div>;
      case "onlyHidden":
        return (
          <>
            <div className="empty-state__title">Only hidden files here</div>
            <Button size="xs" variant="light" title={props.showHiddenShortcut || undefined} onClick={props.onShowHidden}>
              Show Hidden Files
            </Button>
          </>
        );
      case "empty":
        return (
          <>
            <IconFolderOpen size={36} stroke={1.4} aria-hidden="true" />
            <div className="empty-state__title">This folder is empty</div>
          </>
        );
    }
  })();
  return <div className="empty-state">{body}</div>;
}

export function FilterBox(props: {
  text: string;
  shown: number;
  total: number;
  onText: (text: string) => void;
  onClear: () => void;
  /** Returns focus to the list; with a key, the list acts on it too. */
  onReturn: (key?: string) => void;
}) {
  const ref = useRef<HTMLInputElement>(null);
  const width = Math.min(24, Math.max(4, [...props.text].length + 1));
  return (
    <div className="filter-box" role="region" aria-label="Filter">
      <IconFilter size={14} aria-hidden="true" />
      <input
        ref={ref}
        className="filter-box__field"
        aria-label="Filter filenames"
        value={props.text}
        size={width}
        spellCheck={false}
        onChange={(event) => {
          props.onText(event.currentTarget.value);
          if (event.currentTarget.value === "") props.onReturn();
        }}
        onKeyDown={(event) => {
          event.stopPropagation();
          const plain = !event.ctrlKey && !event.metaKey && !event.altKey && !event.shiftKey;
          if (event.key === "Escape") {
            event.preventDefault();
            props.onClear();
            props.onReturn();
          } else if (event.key === "Enter" || (plain && ["ArrowDown", "ArrowUp", "PageDown", "PageUp"].includes(event.key))) {
            event.preventDefault();
            props.onReturn(event.key);
          }
        }}
      />
      <span className="filter-box__count">
        {props.shown === 0 ? "No matches" : `${formatCount(props.shown)} of ${formatCount(props.total)}`}
      </span>
      <button
        type="button"
        className="filter-box__clear"
        aria-label="Clear filter"
        title="Clear filter (Esc)"
        tabIndex={-1}
        onMouseDown={(event) => event.preventDefault()}
        onClick={() => {
          props.onClear();
          props.onReturn();
        }}
      >
        <IconX size={12} />
      </button>
    </div>
  );
}

export function QuickFilterBar(props: {
  entries: readonly FileMeta[];
  value: QuickFilterValue;
  now: number;
  onValue: (value: QuickFilterValue) => void;
}) {
  const counts = quickFilterCounts(props.entries, props.value, props.now);
  const pill = (label: string, count: number, chosen: boolean, choose: () => void, key: string) => (
    <button key={key} type="button" className={`quick-filters__pill${chosen ? " quick-filters__pill--chosen" : ""}`} aria-pressed={chosen} onClick={choose}>
      {label} <span className="quick-filters__count">{formatCount(count)}</span>
    </button>
  );
  return (
    <div
      className="quick-filters"
      role="region"
      aria-label="Quick filters for this folder"
      onKeyDown={(event) => {
        if ((event.key === " " || event.key === "Enter") && !event.ctrlKey && !event.altKey && !event.metaKey) event.stopPropagation();
      }}
    >
      <div className="quick-filters__group" role="group" aria-label="Type">
        {QUICK_GROUPS.filter((group) => group === "all" || counts.groups[group] > 0 || props.value.kind === group).map((group) =>
          pill(QUICK_GROUP_LABELS[group], counts.groups[group], props.value.kind === group, () =>
            props.onValue({ ...props.value, kind: props.value.kind === group ? "all" : group }), group),
        )}
      </div>
      <div className="quick-filters__group" role="group" aria-label="Modified">
        {QUICK_DATES.filter((date) => date === "all" || counts.dates[date] > 0 || props.value.modified === date).map((date) =>
          pill(QUICK_DATE_LABELS[date], counts.dates[date], props.value.modified === date, () =>
            props.onValue({ ...props.value, modified: props.value.modified === date ? "all" : date }), date),
        )}
      </div>
      <span className="quick-filters__summary">
        {formatCount(counts.matching)} {counts.matching === 1 ? "item" : "items"}
        {isQuickFilterActive(props.value) && (
          <button type="button" className="quick-filters__clear" aria-label="Clear quick filters" onClick={() => props.onValue({ kind: "all", modified: "all" })}>
            Clear
          </button>
        )}
      </span>
    </div>
  );
}
