// The interface's copy of the navigation state, with the sidebar record, the templates and the tags of
// the shown folders, kept current from answers, streamed listings and folder-change events.

import { notifications } from "@mantine/notifications";
import { createStore, type StoreApi } from "zustand/vanilla";
import * as commands from "../bridge/commands";
import { onFsChanged, unlisten } from "../bridge/events";
import { errorText } from "../bridge/ipc";
import { displayMessage } from "../bridge/location";
import { holdListingsFrom } from "../bridge/listing";
import type {
  DiskUsage,
  FileMeta,
  OperationOutcome,
  PaneId,
  PaneState,
  Sidebar,
  StateUpdate,
  TabState,
  TerminalSnapshot,
  UiState,
} from "../bridge/types";
import { activeTab, allTabs, applyUpdate, mergeTab, paneOf, replacePane, replacePanes, sameJson, shownTabs } from "./apply";
import type { FirstListing } from "./firstListing";

export const FOLDER_CHANGE_DELAY_MS = 120;
export const SESSION_SAVE_DELAY_MS = 300;
export const SIDEBAR_RELOAD_MS = 10_000;
const VIRTUAL_ROOTS = ["computer:///", "network:///"];

export interface AppStoreState {
  state: UiState | null;
  startupFailure: string | null;
  sidebar: Sidebar | null;
  templates: FileMeta[];
  tagLabels: Record<string, string[]>;
  /** Selection asked for by an operation's outcome, per tab: the named entries, the first as cursor. */
  outcomeSelection: Record<string, string[]>;
  /** The tabs whose listing this page has asked for and not yet had answered. A state of the store, so
   * that the panes draw again when a load ends without any other change. */
  loadingTabs: ReadonlySet<string>;
  /** The free space of the volume each shown pane's folder is on; null where it could not be told. A state
   * of its own, so that an answer draws the panes' status bars alone. */
  freeSpace: Partial<Record<PaneId, DiskUsage | null>>;
}

export interface StoreDependencies {
  /** The init_state answer when the page asked for it before the store started; else start asks. */
  firstState?: Promise<UiState>;
  /** The load of the first shown tab's listing the page started when `firstState` answered; the store
   * follows it in place of asking again. */
  firstListing?: Promise<FirstListing | null>;
  /** The failure notice. */
  notify(error: unknown): void;
  /** The terminal panel's snapshot for save_session. */
  terminalSnapshot(): TerminalSnapshot;
  /** Whether the window shows both panes. */
  isSplit(): boolean;
  /** Called on the next animation frame; tests may run it at once. */
  nextFrame?(run: () => void): void;
  /** Called once, the first time no shown tab needs a listing or is loading one. */
  shownListed?(): void;
}

export class AppStore {
  readonly store: StoreApi<AppStoreState>;
  private needsListing = new Set<string>();
  private pendingFolders = new Set<string>();
  private folderTimer: ReturnType<typeof setTimeout> | null = null;
  private sessionTimer: ReturnType<typeof setTimeout> | null = null;
  private sessionKey: string | null = null;
  private tagKey: string | null = null;
  private sidebarRunning: Promise<void> | null = null;
  private sidebarAgain = false;
  private sidebarInterval: ReturnType<typeof setInterval> | null = null;
  private frameRequested = false;
  private listedOnce = false;
  private subscriptions: Promise<() => void>[] = [];
  private stopped = false;
  /** The load started before the store, until a shown tab takes it. */
  private early: FirstListing | null = null;

  constructor(private readonly deps: StoreDependencies) {
    this.store = createStore<AppStoreState>(() => ({
      state: null,
      startupFailure: null,
      sidebar: null,
      templates: [],
      tagLabels: {},
      outcomeSelection: {},
      loadingTabs: new Set(),
      freeSpace: {},
    }));
  }

  get state(): UiState | null {
    return this.store.getState().state;
  }

  /** Records the free space of a pane's volume; an answer that says what is held changes nothing. */
  setFreeSpace(paneId: PaneId, usage: DiskUsage | null): void {
    this.store.setState((current) => {
      const held = current.freeSpace[paneId];
      const same = held === usage || (held && usage && held.free === usage.free && held.total === usage.total);
      return same ? current : { freeSpace: { ...current.freeSpace, [paneId]: usage } };
    });
  }

  /** Starts the store: init_state, the sidebar reloads and the folder-change subscription. */
  async start(): Promise<void> {
    this.subscriptions.push(onFsChanged((folders) => this.foldersChanged(folders)));
    // Tab commands answer without the listings held here.
    this.subscriptions.push(Promise.resolve(holdListingsFrom(() => (this.stopped ? null : this.state))));
    const onFocus = () => this.loadSidebar();
    window.addEventListener("focus", onFocus);
    this.subscriptions.push(Promise.resolve(() => window.removeEventListener("focus", onFocus)));
    this.loadSidebar();
    this.sidebarInterval = setInterval(() => this.loadSidebar(), SIDEBAR_RELOAD_MS);
    try {
      const [state, early] = await Promise.all([
        this.deps.firstState ?? commands.initState(),
        (this.deps.firstListing ?? Promise.resolve(null)).catch(() => null),
      ]);
      if (this.stopped) return;
      this.early = early;
      this.applySnapshot(state);
      // The first listings start at once rather than a frame later: they are what the window shows first.
      this.loadShownTabs();
    } catch (error) {
      if (!this.stopped) this.store.setState({ startupFailure: errorText(error) });
    }
  }

  stop(): void {
    this.stopped = true;
    for (const subscription of this.subscriptions) void unlisten(subscription);
    this.subscriptions = [];
    for (const timer of [this.folderTimer, this.sessionTimer]) if (timer !== null) clearTimeout(timer);
    if (this.sidebarInterval !== null) clearInterval(this.sidebarInterval);
  }

  private setState(state: UiState | null): void {
    if (this.stopped || state === this.state) return;
    this.store.setState({ state });
    this.stateChanged();
  }

  /** Applies a full state, a delta or a clipboard answer by revision. */
  applySnapshot(update: StateUpdate | null | undefined): void {
    if (!update || this.stopped) return;
    const { state, needsListing } = applyUpdate(this.state, update);
    for (const id of needsListing) this.needsListing.add(id);
    if (state !== this.state) this.setState(state);
    else if (needsListing.length > 0) this.fetchNeededListings();
  }

  mergeTab(tab: TabState): void {
    if (this.state) this.setState(mergeTab(this.state, tab));
  }

  replacePane(pane: PaneState): void {
    if (this.state) this.setState(replacePane(this.state, pane));
  }

  /** Both panes of one answer at once (a tab moved between them keeps its parts). */
  replacePanes(panes: readonly PaneState[]): void {
    if (this.state) this.setState(replacePanes(this.state, panes));
  }

  /** Sets the state as the interface decided it (for example a tab the user switched to). */
  replaceState(state: UiState): void {
    this.setState(state);
  }

  /** The tags of the shown folders' entries; an answer that says what is held changes nothing, so a view
   * does not draw a folder again when its tags come. */
  setTagLabels(tagLabels: Record<string, string[]>): void {
    this.store.setState((current) => (sameJson(current.tagLabels, tagLabels) ? current : { tagLabels }));
  }

  /** Applies an operation's outcome (or an undo's, which may carry a whole state); its named entries become
   * the tab's selection. */
  applyOutcome(outcome: OperationOutcome | (Omit<OperationOutcome, "state"> & { state: StateUpdate }), tabId?: string, path?: string): void {
    this.applySnapshot(outcome.state);
    if (tabId && outcome.names.length > 0) {
      const tab = this.state ? allTabs(this.state).find((held) => held.id === tabId) : undefined;
      if (tab && (path === undefined || tab.current_path === path)) {
        this.store.setState((current) => ({ outcomeSelection: { ...current.outcomeSelection, [tabId]: outcome.names } }));
      }
    }
    if (outcome.errors.length > 0) {
      notifications.show({
        color: "red",
        title:
          outcome.errors.length === 1 ? "An item could not be processed" : `${outcome.errors.length} items could not be processed`,
        message: outcome.errors.slice(0, 5).map(displayMessage).join("\n"),
        autoClose: 9000,
      });
    }
    // A cancel the user asked for needs no word; a merge that kept colliding entries says so, as news.
    const kept = (outcome.notes ?? []).filter((note) => note.kind === "merge_preserved").map((note) => note.message.trim());
    if (kept.length > 0) notifications.show({ message: kept.join("\n"), autoClose: 6000 });
  }

  private stateChanged(): void {
    this.fetchNeededListings();
    this.watchSession();
    this.watchTags();
    if (!this.frameRequested) {
      this.frameRequested = true;
      const run = () => {
        this.frameRequested = false;
        this.loadShownTabs();
      };
      (this.deps.nextFrame ?? ((callback: () => void) => requestAnimationFrame(() => callback())))(run);
    }
  }

  private fetchNeededListings(): void {
    const ids = [...this.needsListing];
    this.needsListing.clear();
    for (const id of ids) {
      commands.tabListing(id).then(
        (tab) => this.mergeTab(tab),
        () => undefined,
      );
    }
  }

  /** Loads the shown tabs that still need a listing, merging every snapshot. */
  loadShownTabs(): void {
    const state = this.state;
    if (!state || this.stopped) return;
    for (const tab of shownTabs(state, this.deps.isSplit())) {
      if (!tab.needs_listing || this.isLoading(tab.id)) continue;
      this.setLoading(tab.id, true);
      this.loadTab(tab.id)
        .then(
          (finished) => {
            this.mergeTab(finished);
            if (finished.unavailable === null && /^(ssh|gdrive|webdav|s3|ftp):\/\//.test(finished.current_path)) {
              this.loadSidebar();
            }
          },
          (error) => {
            if (this.state && allTabs(this.state).some((held) => held.id === tab.id)) this.deps.notify(error);
          },
        )
        .finally(() => {
          this.setLoading(tab.id, false);
          this.checkShownListed();
        });
    }
    this.checkShownListed();
  }

  /** The load of a tab's listing: the one started before the store for the first shown tab, once. */
  private loadTab(tabId: string): Promise<TabState> {
    const early = this.early;
    if (early === null || early.tabId !== tabId) return commands.loadTab(tabId, (snapshot) => this.mergeTab(snapshot));
    this.early = null;
    early.follow((snapshot) => this.mergeTab(snapshot));
    return early.done;
  }

  private checkShownListed(): void {
    const state = this.state;
    if (this.listedOnce || !state || this.stopped) return;
    const shown = shownTabs(state, this.deps.isSplit());
    if (shown.some((tab) => tab.needs_listing || tab.loading || this.isLoading(tab.id))) return;
    this.listedOnce = true;
    this.deps.shownListed?.();
  }

  isLoading(tabId: string): boolean {
    return this.store.getState().loadingTabs.has(tabId);
  }

  private setLoading(tabId: string, loading: boolean): void {
    this.store.setState((current) => {
      const loadingTabs = new Set(current.loadingTabs);
      if (loading) loadingTabs.add(tabId);
      else loadingTabs.delete(tabId);
      return { loadingTabs };
    });
  }

  /** Folder-change events: shown folders are refreshed together after 120 ms of quiet. */
  foldersChanged(folders: string[]): void {
    const state = this.state;
    if (!state) return;
    const shown = new Set(allTabs(state).map((tab) => tab.current_path));
    let added = false;
    for (const folder of folders) {
      if (shown.has(folder)) {
        this.pendingFolders.add(folder);
        added = true;
      }
    }
    if (added) this.restartFolderTimer();
  }

  private restartFolderTimer(): void {
    if (this.folderTimer !== null) clearTimeout(this.folderTimer);
    this.folderTimer = setTimeout(() => this.refreshPendingFolders(), FOLDER_CHANGE_DELAY_MS);
  }

  private refreshPendingFolders(): void {
    this.folderTimer = null;
    const state = this.state;
    if (!state || this.stopped) return;
    const tabs = allTabs(state);
    const refresh: string[] = [];
    for (const folder of [...this.pendingFolders]) {
      const showing = tabs.filter((tab) => tab.current_path === folder);
      if (showing.length === 0) this.pendingFolders.delete(folder);
      else if (!showing.some((tab) => tab.loading || this.isLoading(tab.id))) {
        this.pendingFolders.delete(folder);
        refresh.push(folder);
      }
    }
    if (refresh.length > 0) {
      commands.refreshDirs(refresh).then(
        (update) => this.applySnapshot(update),
        (error) => this.deps.notify(error),
      );
    }
    if (this.pendingFolders.size > 0) this.restartFolderTimer();
  }

  /** Lists every tab again and applies the whole state it answers; a failure is shown. */
  refreshAll(): Promise<void> {
    return commands.refreshAll().then(
      (state) => this.applySnapshot(state),
      (error) => this.deps.notify(error),
    );
  }

  /** Reloads the sidebar and templates; a request during a reload makes exactly one more. */
  loadSidebar(): void {
    if (this.sidebarRunning) {
      this.sidebarAgain = true;
      return;
    }
    this.sidebarRunning = this.reloadSidebar().finally(() => {
      this.sidebarRunning = null;
      if (this.sidebarAgain && !this.stopped) {
        this.sidebarAgain = false;
        this.loadSidebar();
      }
    });
  }

  /** Resolves once no sidebar reload is running. */
  async sidebarSettled(): Promise<void> {
    while (this.sidebarRunning) await this.sidebarRunning;
  }

  private async reloadSidebar(): Promise<void> {
    const [sidebar, templates] = await Promise.allSettled([commands.sidebar(), commands.templates()]);
    if (this.stopped) return;
    if (sidebar.status === "fulfilled") {
      const previous = this.store.getState().sidebar;
      if (!sameJson(previous, sidebar.value)) {
        this.store.setState({ sidebar: sidebar.value });
        // This Computer lists the mounted volumes, so a mount or unmount changes what its tabs show.
        const volumesChanged =
          previous !== null &&
          (!sameJson(previous.volumes, sidebar.value.volumes) ||
            !sameJson(previous.places, sidebar.value.places) ||
            !sameJson(previous.devices, sidebar.value.devices));
        if (volumesChanged) {
          commands.refreshDirs(VIRTUAL_ROOTS).then(
            (update) => this.applySnapshot(update),
            (error) => this.deps.notify(error),
          );
        }
      }
    }
    if (templates.status === "fulfilled" && !sameJson(this.store.getState().templates, templates.value)) {
      this.store.setState({ templates: templates.value });
    }
  }

  private watchSession(): void {
    const state = this.state;
    if (!state) return;
    const pane = (id: "left" | "right") => {
      const record = paneOf(state, id);
      return {
        active: record.active_tab_id,
        tabs: record.tabs.map((tab) => [tab.id, tab.current_path, tab.back, tab.forward]),
      };
    };
    const key = JSON.stringify([state.active_pane, pane("left"), pane("right")]);
    if (this.sessionKey === null) {
      this.sessionKey = key;
      return;
    }
    if (key === this.sessionKey) return;
    this.sessionKey = key;
    if (this.sessionTimer !== null) clearTimeout(this.sessionTimer);
    this.sessionTimer = setTimeout(() => {
      this.sessionTimer = null;
      commands.saveSession(this.deps.terminalSnapshot()).catch((error) => this.deps.notify(error));
    }, SESSION_SAVE_DELAY_MS);
  }

  private watchTags(): void {
    const state = this.state;
    if (!state) return;
    const locations = [state.left_pane, state.right_pane]
      .map((pane) => activeTab(pane)?.current_path)
      .filter((path): path is string => path !== undefined && path.startsWith("local://"));
    const key = JSON.stringify(locations);
    if (key === this.tagKey) return;
    this.tagKey = key;
    void Promise.all(locations.map((path) => commands.loadTags(path).catch(() => ({})))).then((answers) => {
      if (this.stopped || key !== this.tagKey) return;
      this.setTagLabels(Object.assign({}, ...answers));
    });
  }
}
