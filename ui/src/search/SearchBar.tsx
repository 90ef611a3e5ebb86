// The bar of a tab's search, above its results or above the folder it filters: the search field, what and
// how deep to search, the filters with their chips, the saved searches, Stop or Search again, and the
// status line.

import {
  ActionIcon, Badge, Button, CloseButton, Group, Menu, Popover, Progress as ProgressBar, SegmentedControl, Select, Stack, Switch,
  Text, TextInput, Tooltip,
} from "@mantine/core";
import { IconAdjustmentsHorizontal, IconBookmark, IconBookmarks, IconInfoCircle, IconSearch, IconServer, IconDeviceDesktop } from "@tabler/icons-react";
import { useEffect, useState, type KeyboardEvent } from "react";
import { notifications } from "@mantine/notifications";
import { useStore } from "zustand";
import * as commands from "../bridge/commands";
import { operationId } from "../bridge/operationIds";
import { parseLocation, serverTarget } from "../bridge/location";
import { showFailure } from "../bridge/notice";
import type { PaneId, TabState } from "../bridge/types";
import { DATE_BUCKETS, SIZE_BUCKETS, dateBucketStart, sizeBucketOf, type DateBucket } from "../listing/quickFilters";
import type { ViewStore } from "../selection/store";
import { focusFileList } from "../tabs/focus";
import { searchRoot, searchWhere, type SearchCommands } from "./commands";
import { clearedFilters, filterChips, parseExtensions, showsResults, type Query } from "./query";
import type { TabSearch } from "./store";
import { matchCount, NOT_SEARCHED_INSIDE, statusDetails, statusLine } from "./texts";
import "./search.css";

const dayInput = (time: number | null) => {
  if (time === null) return "";
  const date = new Date(time);
  return `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, "0")}-${String(date.getDate()).padStart(2, "0")}`;
};
/** The local midnight, or the last moment, of a day typed as "yyyy-mm-dd". */
const dayBound = (text: string, end: boolean): number | null => {
  const found = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!found) return null;
  const date = new Date(Number(found[1]), Number(found[2]) - 1, Number(found[3]));
  if (end) date.setHours(23, 59, 59, 999);
  return date.getTime();
};

function FiltersPanel(props: { search: TabSearch; backEnd: boolean; now: number; change(change: Partial<Query>): void; onBuildIndex(): void }) {
  const { search, backEnd, now, change, onBuildIndex } = props;
  const options = search.options;
  const chips = filterChips(options, search.target, backEnd, now);
  const dateValue =
    options.after === null && options.before === null
      ? "any"
      : (DATE_BUCKETS.find((bucket) => options.before === null && options.after !== null && chips.some((chip) => chip.label === `Modified ${bucket.label.toLowerCase()}`))?.value ?? "custom");
  const size = sizeBucketOf(options);
  const [extensions, setExtensions] = useState(options.extensions.join(", "));
  const [ignore, setIgnore] = useState(options.ignore.join(", "));
  return (
    <Stack gap="xs" className="search-filters" aria-label="Search filters" role="group">
      {search.target === "contents" && (
        <TextInput label="File name" placeholder="Any file — e.g. *.md with Wildcards" value={options.text} onChange={(event) => change({ text: event.currentTarget.value })} />
      )}
      <SegmentedControl
        aria-label="Kind"
        size="xs"
        value={options.kind}
        onChange={(kind) => change({ kind: kind as Query["kind"] })}
        data={[{ value: "all", label: "Anything" }, { value: "files", label: "Files" }, { value: "folders", label: "Folders" }]}
      />
      <TextInput
        label="Extensions"
        placeholder="pdf, jpg, md…"
        value={extensions}
        onChange={(event) => setExtensions(event.currentTarget.value)}
        onBlur={() => change({ extensions: parseExtensions(extensions) })}
      />
      <Select
        label="Size"
        value={size}
        allowDeselect={false}
        data={[...SIZE_BUCKETS.map((bucket) => ({ value: bucket.value, label: bucket.label })), ...(size === "custom" ? [{ value: "custom", label: "Custom" }] : [])]}
        onChange={(value) => {
          const bucket = SIZE_BUCKETS.find((each) => each.value === value);
          if (bucket) change({ min_size: bucket.min, max_size: bucket.max });
        }}
        comboboxProps={{ withinPortal: false }}
      />
      <Select
        label="Modified"
        value={dateValue}
        allowDeselect={false}
        data={[{ value: "any", label: "Any time" }, ...DATE_BUCKETS.map((bucket) => ({ value: bucket.value, label: bucket.label })), { value: "custom", label: "Custom range…" }]}
        onChange={(value) => {
          if (value === "any") change({ after: null, before: null });
          else if (value === "custom") change({ after: options.after ?? dateBucketStart("week", now), before: options.before });
          else if (value) change({ after: dateBucketStart(value as DateBucket, now), before: null });
        }}
        comboboxProps={{ withinPortal: false }}
      />
      {dateValue === "custom" && (
        <Group grow>
          <TextInput type="date" label="Modified from" value={dayInput(options.after)} max={dayInput(options.before)} onChange={(event) => change({ after: dayBound(event.currentTarget.value, false) })} />
          <TextInput type="date" label="Modified until" value={dayInput(options.before)} min={dayInput(options.after)} onChange={(event) => change({ before: dayBound(event.currentTarget.value, true) })} />
        </Group>
      )}
      <SegmentedControl
        aria-label="Name matching"
        size="xs"
        value={options.mode}
        onChange={(mode) => change({ mode: mode as Query["mode"] })}
        data={[{ value: "contains", label: "Contains" }, { value: "glob", label: "Wildcards" }, { value: "regex", label: "Regex" }]}
      />
      <Switch label="Match case and accents" checked={options.case_sensitive} onChange={(event) => change({ case_sensitive: event.currentTarget.checked })} />
      <Switch label="Include hidden files" checked={options.hidden} onChange={(event) => change({ hidden: event.currentTarget.checked })} />
      {backEnd && (
        <>
          <Text size="xs" fw={600}>Advanced</Text>
          <TextInput label="Skip folders named" value={ignore} onChange={(event) => setIgnore(event.currentTarget.value)} onBlur={() => change({ ignore: ignore.split(",").map((name) => name.trim()).filter((name) => name !== "") })} />
          <TextInput label="Start from" placeholder="This folder" defaultValue={options.root ?? ""} onBlur={(event) => change({ root: event.currentTarget.value.trim() === "" ? null : event.currentTarget.value.trim() })} />
          <Group gap="xs" align="end">
            <Select
              label="Engine"
              value={options.engine}
              allowDeselect={false}
              data={[{ value: "scan", label: "Live scan" }, { value: "index", label: "Snapshot index" }]}
              onChange={(engine) => engine && change({ engine: engine as Query["engine"] })}
              comboboxProps={{ withinPortal: false }}
            />
            <Button size="xs" variant="default" onClick={onBuildIndex}>Build index</Button>
          </Group>
        </>
      )}
      <Group justify="space-between">
        <Button size="xs" variant="subtle" disabled={chips.length === 0} onClick={() => change(clearedFilters(chips))}>Reset</Button>
      </Group>
    </Stack>
  );
}

function SavedSearches({ onSave, onRun, manage }: { onSave(): void; onRun(query: Query): void; manage: { run(): void; enabled: boolean } }) {
  const [state, setState] = useState<{ loading: boolean; failed: boolean; queries: [string, Query][] }>({ loading: false, failed: false, queries: [] });
  const load = () => {
    setState({ loading: true, failed: false, queries: [] });
    commands.loadLibrary().then(
      (library) => {
        const queries = (library as { queries?: Record<string, Query> } | null)?.queries ?? {};
        setState({ loading: false, failed: false, queries: Object.entries(queries) });
      },
      () => setState({ loading: false, failed: true, queries: [] }),
    );
  };
  return (
    <Menu position="bottom-end" withinPortal onOpen={load}>
      <Menu.Target>
        <Tooltip label="Saved searches">
          <ActionIcon variant="subtle" aria-label="Saved searches"><IconBookmark size={16} /></ActionIcon>
        </Tooltip>
      </Menu.Target>
      <Menu.Dropdown>
        <Menu.Item onClick={onSave}>Save this search…</Menu.Item>
        <Menu.Divider />
        <Menu.Label>Saved searches</Menu.Label>
        {state.loading && <Menu.Item disabled>Loading searches…</Menu.Item>}
        {state.failed && <Menu.Item disabled>Could not load saved searches</Menu.Item>}
        {!state.loading && !state.failed && state.queries.length === 0 && <Menu.Item disabled>None yet</Menu.Item>}
        {state.queries.map(([name, query]) => (
          <Menu.Item key={name} onClick={() => onRun(query)}>{name}</Menu.Item>
        ))}
        <Menu.Divider />
        <Menu.Item disabled={!manage.enabled} onClick={manage.run} title={manage.enabled ? undefined : "Manage Saved Searches…: the library dialog is not available yet"}>
          Manage Saved Searches…
        </Menu.Item>
      </Menu.Dropdown>
    </Menu>
  );
}

export function SearchBar(props: {
  paneId: PaneId;
  tab: TabState;
  search: TabSearch;
  commands: SearchCommands;
  views: ViewStore;
  home: string | null;
  /** "Manage Saved Searches…": the library dialog, when the window has one. */
  manageSavedSearches: { run(): void; enabled: boolean };
}) {
  const { paneId, tab, search, commands: searchCommands } = props;
  const tabId = tab.id;
  const backEnd = showsResults(search.target, search.options);
  const where = searchWhere(search, tab, props.home);
  const root = searchRoot(search, tab);
  const onServer = serverTarget(root) !== null;
  const shownCount = useStore(props.views.store, (state) => {
    const shown = state.shown[paneId];
    return shown?.tabId === tabId ? shown.entries.length : 0;
  });
  const [filtersOpen, setFiltersOpen] = useState(false);
  const [now, setNow] = useState(() => Date.now());
  // The time left moves on while a content search runs.
  useEffect(() => {
    if (!search.busy) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [search.busy]);
  const set = (text: string | null, change: Partial<Query> = {}, target = search.target, fresh = false) =>
    searchCommands.setSearchQuery(paneId, tabId, text, change, target, fresh);
  const change = (changed: Partial<Query>) => set(search.query, changed);
  const chips = filterChips(search.options, search.target, backEnd);
  const status = backEnd ? statusLine(search, onServer, Math.max(now, search.updated)) : { text: matchCount(shownCount), tone: "plain" as const };
  const details = backEnd && search.collection === undefined ? statusDetails(search, parseLocation(root).kind === "local") : [];
  const measured = search.busy && search.status?.walk_done && (search.status?.to_search ?? 0) > 0;

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      set(null);
    } else if (event.key === "ArrowDown" || event.key === "Enter") {
      event.preventDefault();
      const results = document.querySelector<HTMLElement>(`[data-pane="${paneId}"] [data-search-results]`);
      (results ?? document.querySelector<HTMLElement>(`[data-pane="${paneId}"] [data-file-view]`))?.focus();
    }
  };
  const buildIndex = () => {
    commands.buildSearchIndex(paneId, tabId, root, operationId("index")).then(
      (count) => {
        notifications.show({ message: `Indexed ${count.toLocaleString()} entries`, autoClose: 4000 });
        set(search.query, { engine: "index" }, search.target, true);
      },
      showFailure,
    );
  };

  // Escape closes the search from any control of the bar, as it does from the field; a popover of the bar
  // (its filters, the saved searches) closes itself first, and keys from it are left to it.
  const onBarKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "Escape" || event.defaultPrevented || !event.currentTarget.contains(event.target as Node)) return;
    event.preventDefault();
    event.stopPropagation();
    set(null);
    focusFileList(paneId);
  };

  return (
    <div className="search-bar" role="search" onKeyDown={onBarKeyDown}>
      <div className="search-bar__row">
        <TextInput
          className="search-bar__field"
          aria-label="Search"
          size="xs"
          autoFocus
          leftSection={<IconSearch size={14} />}
          placeholder={search.target === "contents" ? `Find text inside files in ${where}…` : `Search names in ${where}…`}
          value={search.query}
          onChange={(event) => set(event.currentTarget.value)}
          onKeyDown={onKeyDown}
          rightSection={<CloseButton size="xs" aria-label="Close search" onClick={() => set(null)} />}
        />
        <SegmentedControl
          size="xs"
          aria-label="Search for"
          value={search.target}
          onChange={(target) => set(search.query, {}, target as TabSearch["target"])}
          data={[{ value: "names", label: "Names" }, { value: "contents", label: "Contents" }]}
        />
        <SegmentedControl
          size="xs"
          aria-label="Search scope"
          value={search.options.recursive ? "sub" : "here"}
          onChange={(scope) => change({ recursive: scope === "sub" })}
          data={[{ value: "here", label: "This folder" }, { value: "sub", label: "Subfolders" }]}
        />
        <Popover opened={filtersOpen} onChange={setFiltersOpen} position="bottom-end" width={320} trapFocus withinPortal>
          <Popover.Target>
            <Button size="xs" variant="default" leftSection={<IconAdjustmentsHorizontal size={14} />} onClick={() => setFiltersOpen((open) => !open)}
              rightSection={chips.length > 0 ? <Badge size="xs" circle>{chips.length}</Badge> : null}>
              Filters
            </Button>
          </Popover.Target>
          <Popover.Dropdown>
            <FiltersPanel search={search} backEnd={backEnd} now={now} change={change} onBuildIndex={buildIndex} />
            <Group justify="flex-end" mt="xs"><Button size="xs" onClick={() => setFiltersOpen(false)}>Done</Button></Group>
          </Popover.Dropdown>
        </Popover>
        <SavedSearches
          onSave={() => searchCommands.saveQuery(paneId, tabId)}
          onRun={(query) => searchCommands.runSaved(paneId, tabId, query)}
          manage={props.manageSavedSearches}
        />
        {backEnd &&
          (search.busy ? (
            <Button size="xs" variant="light" color="red" onClick={() => searchCommands.searches.cancelSearch(tabId)}>Stop</Button>
          ) : (
            <Button size="xs" variant="default" onClick={() => searchCommands.searchAgain(paneId, tabId)}>Search again</Button>
          ))}
      </div>
      <div className="search-bar__row search-bar__row--status">
        <span className="search-bar__scope" aria-label="Search location">
          {search.collection !== undefined ? (
            <><IconBookmarks size={14} /> Saved collection {search.collection}</>
          ) : (
            <>{onServer ? <IconServer size={14} /> : <IconDeviceDesktop size={14} />} Search in {where}</>
          )}
        </span>
        <Text size="xs" className={`search-bar__status search-bar__status--${status.tone}`} role="status">
          {status.text}
        </Text>
        {(search.status?.content_skipped ?? 0) > 0 && (
          <Tooltip label={NOT_SEARCHED_INSIDE} multiline w={320}><IconInfoCircle size={14} aria-label={NOT_SEARCHED_INSIDE} /></Tooltip>
        )}
        {details.length > 0 && (
          <Tooltip label={details.join("\n")} multiline w={320} style={{ whiteSpace: "pre-line" }}>
            <IconInfoCircle size={14} aria-label="Search details" />
          </Tooltip>
        )}
        {chips.length > 0 && (
            <Group gap={4} role="group" aria-label="Active filters">
              {chips.map((chip) => (
                <Badge key={chip.key} size="sm" variant="light" rightSection={<CloseButton size="xs" aria-label={`Remove filter ${chip.label}`} onClick={() => change(chip.clear)} />}>
                  {chip.label}
                </Badge>
              ))}
              {chips.length >= 2 && <Button size="compact-xs" variant="subtle" onClick={() => change(clearedFilters(chips))}>Clear all</Button>}
            </Group>
        )}
      </div>
      {search.busy && (
        <ProgressBar
          size="xs"
          className="search-bar__progress"
          aria-label={measured ? "Searching inside files" : "Searching"}
          value={measured ? (100 * search.status!.searched) / search.status!.to_search : 100}
          animated={!measured}
          striped={!measured}
        />
      )}
    </div>
  );
}
