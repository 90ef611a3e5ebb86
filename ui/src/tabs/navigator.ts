// The tab navigation controller: the one place where the interface asks the back end to change a tab's
// folder, open, select, close, move and reorder tabs, step through history and connect or cancel
// connections to servers. Each request carries a token; an answer whose token is no longer the latest,
// or that arrives after the controller was torn down, changes nothing and reports nothing.

import { createStore, type StoreApi } from "zustand/vanilla";
import * as commands from "../bridge/commands";
import { failureOf } from "../bridge/ipc";
import { locationKind, PARENT, serverTarget } from "../bridge/location";
import { operationId } from "../bridge/operationIds";
import type { Crumb, Failure, PaneId, PaneState, Sidebar, TabState } from "../bridge/types";
import { connectedServers } from "../bridge/connected";
import { activeTab, allTabs, paneOf } from "../store/apply";
import type { AppStore } from "../store/store";
import { ghostsAfterLanding, nameFromDeeperCrumb } from "./rules";

export type OpenMode = "default" | "tab" | "other-pane";
export type AfterLanding = (tab: TabState) => void;
/** Shown a failure to open a place before the failure notice is: true when it answered the failure itself. */
export type Refused = (error: unknown) => boolean;

export interface ConnectionAttempt {
  path: string;
  /** None while running; the tab's failure when it failed. */
  error: Failure | null;
  /** The tab is being opened rather than reconnected. */
  opening: boolean;
  cancelled: boolean;
}

export interface NavigatorView {
  ghosts: Record<string, Crumb[]>;
  /** Where each tab's chain of columns begins: the folder it last landed on when opened from a sidebar place. */
  columnRoots: Record<string, string>;
  attempts: Record<string, ConnectionAttempt>;
  /** The tab whose location is being edited; `serial` changes each time editing is asked for. */
  editing: { tabId: string; serial: number } | null;
  /** The tab being dragged by its strip: drag data cannot be read while the drag moves. */
  draggedTab: { pane: PaneId; tabId: string } | null;
  /** Servers seen connected in this window, and those of them the user disconnected since: a server seen
   * and not disconnected that is no longer connected has lost its connection. */
  seenServers: ReadonlySet<string>;
  closedServers: ReadonlySet<string>;
}

export interface NavigatorDependencies {
  app: AppStore;
  /** The failure notice. */
  notify(error: unknown): void;
  isSplit(): boolean;
  setSplit(on: boolean): void;
  /** Moves focus to the active pane's file list. */
  focusFileList(): void;
  /** Asks the tab's view to select these names (none clears the selection). */
  select(tabId: string, names: string[]): void;
  /** Whether the user selected or moved the cursor in the tab since the given time. */
  touchedSince?(tabId: string, since: number): boolean;
  /**
   * Clears the tab's quick filters, closes its search and ends any inline rename; the tab now shows the
   * folder at `path`, and a view that showed another folder for it starts that one's view afresh.
   */
  resetTabView?(tabId: string, path: string): void;
  /** Records an available server location as recent. */
  recordRecent?(location: string): void;
  /** Asks whether tabs whose terminals would end may close; true when they may. */
  confirmClose?(tabIds: string[]): Promise<boolean>;
}

const isServer = (location: string) => locationKind(location) === "server";

export function isConnecting(attempt: ConnectionAttempt | undefined): boolean {
  return attempt !== undefined && attempt.error === null && !attempt.cancelled;
}

export class TabNavigator {
  readonly view: StoreApi<NavigatorView>;
  private generation = 0;
  private counter = 0;
  private navigations = new Map<string, number>();
  private connections = new Map<string, { token: number; requestId: string }>();
  private selections = new Map<PaneId, number>();
  private pendingSelect = new Map<string, { names: string[]; since: number }>();
  private unsubscribe: (() => void) | null = null;

  constructor(private readonly deps: NavigatorDependencies) {
    this.view = createStore<NavigatorView>(() => ({
      ghosts: {}, columnRoots: {}, attempts: {}, editing: null, draggedTab: null, seenServers: new Set(), closedServers: new Set(),
    }));
    this.start();
  }

  /** Follows the state store: forgets what belongs to closed tabs, selects names once they are listed. */
  start(): void {
    if (this.unsubscribe) return;
    let known = "";
    let sidebar = this.deps.app.store.getState().sidebar;
    this.noteConnected(sidebar);
    this.unsubscribe = this.deps.app.store.subscribe((current) => {
      // Read once per sidebar answer: a server disconnected by the user stays so until an answer after that.
      if (current.sidebar !== sidebar) {
        sidebar = current.sidebar;
        this.noteConnected(sidebar);
      }
      if (!current.state) return;
      const tabs = allTabs(current.state);
      const ids = tabs.map((tab) => tab.id).join(" ");
      if (ids !== known) {
        known = ids;
        this.dropMissing(new Set(tabs.map((tab) => tab.id)));
      }
      this.selectPending(tabs);
    });
  }

  /** Ends the controller: answers of requests made before are ignored from now on. */
  dispose(): void {
    this.generation += 1;
    this.unsubscribe?.();
    this.unsubscribe = null;
  }

  private get state() {
    return this.deps.app.state;
  }

  /** The tabs of both panes. */
  tabs(): TabState[] {
    return this.state ? allTabs(this.state) : [];
  }

  private findTab(tabId: string): { pane: PaneId; tab: TabState } | null {
    const state = this.state;
    if (!state) return null;
    for (const pane of ["left", "right"] as const) {
      const tab = paneOf(state, pane).tabs.find((held) => held.id === tabId);
      if (tab) return { pane, tab };
    }
    return null;
  }

  private nextToken(): number {
    this.counter += 1;
    return this.counter;
  }

  /** A check that stays true while the navigation it was made for is the tab's latest. */
  private navigationToken(tabId: string): () => boolean {
    const token = this.nextToken();
    const generation = this.generation;
    this.navigations.set(tabId, token);
    return () => this.generation === generation && this.navigations.get(tabId) === token;
  }

  private setView(change: (view: NavigatorView) => Partial<NavigatorView>): void {
    this.view.setState((view) => change(view));
  }

  private setGhosts(tabId: string, ghosts: Crumb[]): void {
    this.setView((view) => ({ ghosts: { ...view.ghosts, [tabId]: ghosts } }));
  }

  private setAttempt(tabId: string, attempt: ConnectionAttempt | null): void {
    this.setView((view) => {
      const attempts = { ...view.attempts };
      if (attempt) attempts[tabId] = attempt;
      else delete attempts[tabId];
      return { attempts };
    });
  }

  private dropMissing(ids: Set<string>): void {
    for (const map of [this.navigations, this.connections, this.pendingSelect]) {
      for (const id of [...map.keys()]) if (!ids.has(id)) map.delete(id);
    }
    const view = this.view.getState();
    const keep = <T>(record: Record<string, T>) => Object.fromEntries(Object.entries(record).filter(([id]) => ids.has(id)));
    const ghosts = keep(view.ghosts);
    const columnRoots = keep(view.columnRoots);
    const attempts = keep(view.attempts);
    const editing = view.editing && ids.has(view.editing.tabId) ? view.editing : null;
    if (
      Object.keys(ghosts).length !== Object.keys(view.ghosts).length ||
      Object.keys(columnRoots).length !== Object.keys(view.columnRoots).length ||
      Object.keys(attempts).length !== Object.keys(view.attempts).length ||
      editing !== view.editing
    ) {
      this.view.setState({ ghosts, columnRoots, attempts, editing });
    }
  }

  private selectPending(tabs: TabState[]): void {
    for (const [tabId, wanted] of [...this.pendingSelect]) {
      const tab = tabs.find((held) => held.id === tabId);
      if (!tab) continue;
      if (this.deps.touchedSince?.(tabId, wanted.since)) {
        this.pendingSelect.delete(tabId);
        continue;
      }
      const listed = wanted.names.filter((name) => tab.files.some((entry) => entry.name === name));
      if (listed.length === wanted.names.length || (!tab.loading && !tab.needs_listing)) {
        this.pendingSelect.delete(tabId);
        if (listed.length > 0) this.deps.select(tabId, listed);
      }
    }
  }

  /**
   * The snapshot handler of one navigation: every update replaces the tab; the first one lands it
   * (callback, ghosts, selection, view reset, recent servers).
   */
  private lander(
    tabId: string,
    latest: () => boolean,
    before: TabState | null,
    select: string | null | ((landed: TabState) => string | null),
    after?: AfterLanding,
  ): { update: (tab: TabState) => void; landed: () => boolean } {
    let landed = false;
    const ghostsBefore = this.view.getState().ghosts[tabId] ?? [];
    return {
      landed: () => landed,
      update: (tab: TabState) => {
        if (!latest()) return;
        this.deps.app.mergeTab(tab);
        if (landed) return;
        landed = true;
        after?.(tab);
        this.setGhosts(tabId, ghostsAfterLanding(before?.crumbs ?? [], ghostsBefore, tab.current_path));
        const name = typeof select === "function" ? select(tab) : select;
        this.pendingSelect.delete(tabId);
        if (name !== null && tab.files.some((entry) => entry.name === name)) this.deps.select(tabId, [name]);
        else {
          this.deps.select(tabId, []);
          if (name !== null && (tab.loading || tab.needs_listing)) this.pendingSelect.set(tabId, { names: [name], since: Date.now() });
        }
        this.deps.resetTabView?.(tabId, tab.current_path);
        if (isServer(tab.current_path) && tab.unavailable === null) this.deps.recordRecent?.(tab.current_path);
      },
    };
  }

  /** Changes a tab's folder. */
  /** `refused`, when given, is shown a failure first and answers whether it dealt with it itself. */
  async navigate(pane: PaneId, tabId: string, location: string, select: string | null = null, after?: AfterLanding, refused?: Refused): Promise<void> {
    const latest = this.navigationToken(tabId);
    const before = this.findTab(tabId)?.tab ?? null;
    try {
      if (isServer(location)) {
        const answer = await commands.prepareRemoteLocation(pane, tabId, location);
        if (!latest()) return;
        this.deps.app.replacePane(answer);
        const tab = answer.tabs.find((held) => held.id === tabId);
        await this.retryTab(pane, tabId, tab, select, false, after);
        return;
      }
      const landing = this.lander(tabId, latest, before, select, after);
      const finished = await commands.changeDir(pane, tabId, location, landing.update);
      landing.update(finished);
      if (latest() && isServer(finished.current_path)) this.deps.app.loadSidebar();
    } catch (error) {
      if (latest() && !(refused?.(error) ?? false)) this.deps.notify(error);
    }
  }

  /** Opens a new tab; it becomes active unless `activate` is false. */
  async openNewTab(
    pane: PaneId,
    location: string,
    activate = true,
    select: string[] = [],
    after?: AfterLanding,
    refused?: Refused,
  ): Promise<void> {
    const generation = this.generation;
    const previous = this.state ? paneOf(this.state, pane).active_tab_id : null;
    try {
      const answer = isServer(location)
        ? await commands.prepareRemoteLocation(pane, null, location)
        : await commands.newTab(pane, location);
      if (generation !== this.generation) return;
      const created = answer.active_tab_id;
      let shown = created;
      if (!activate && previous !== null && answer.tabs.some((tab) => tab.id === previous)) {
        shown = previous;
        commands.setActiveTab(pane, previous).catch((error) => this.deps.notify(error));
      }
      this.showPane(answer, shown);
      const tab = answer.tabs.find((held) => held.id === created);
      if (tab) after?.(tab);
      if (select.length > 0) this.pendingSelect.set(created, { names: select, since: Date.now() });
      if (tab && isServer(location)) await this.retryTab(pane, created, tab, select[0] ?? null);
    } catch (error) {
      if (generation === this.generation && !(refused?.(error) ?? false)) this.deps.notify(error);
    }
  }

  /**
   * Opens a sidebar place in the active tab, or with `newTab` in a new background tab; the folder the tab
   * lands on becomes its column root, so the column view's chain starts at the place.
   */
  openPlace(pane: PaneId, tab: TabState | undefined, location: string, newTab: boolean, refused?: Refused): Promise<void> {
    const root: AfterLanding = (landed) => {
      const path = landed.crumbs.at(-1)?.path ?? landed.current_path;
      this.setView((view) => ({ columnRoots: { ...view.columnRoots, [landed.id]: path } }));
    };
    if (newTab) return this.openNewTab(pane, location, false, [], root, refused);
    if (!tab) return Promise.resolve();
    if (tab.current_path === location) return this.reopen(pane, tab);
    return this.navigate(pane, tab.id, location, null, root, refused);
  }

  /**
   * Opening the location a tab already shows: a server tab connects again when its connection was lost and
   * lists the folder anew, as the loss's message promises ("Open the location again to reconnect"); any
   * other tab stays as it is.
   */
  async reopen(pane: PaneId, tab: TabState): Promise<void> {
    if (!isServer(tab.current_path)) return;
    await this.retryTab(pane, tab.id, undefined, null, true);
  }

  /** Opens a location in the active tab, a new background tab, or the other pane. */
  openLocation(pane: PaneId, location: string, mode: OpenMode = "default"): Promise<void> {
    if (mode === "tab") return this.openNewTab(pane, location, false);
    const target = mode === "other-pane" ? (pane === "left" ? "right" : "left") : pane;
    if (mode === "other-pane") this.showBothPanes();
    const tab = this.state ? activeTab(paneOf(this.state, target)) : undefined;
    if (!tab) return Promise.resolve();
    return this.navigate(target, tab.id, location);
  }

  /** A pane answer replaces the shown pane, with the given tab shown as active. */
  private showPane(answer: PaneState, active: string): void {
    this.showPanes([[answer, active]]);
  }

  /** Pane answers of one command replace the shown panes together, each with its given tab shown as active. */
  private showPanes(answers: readonly (readonly [PaneState, string])[]): void {
    const app = this.deps.app;
    app.replacePanes(answers.map(([answer]) => answer));
    const state = app.state;
    if (!state) return;
    let shown = state;
    for (const [answer, active] of answers) {
      const key = answer.id === "left" ? "left_pane" : "right_pane";
      if (shown[key].active_tab_id !== active && shown[key].tabs.some((tab) => tab.id === active)) {
        shown = { ...shown, [key]: { ...shown[key], active_tab_id: active } };
      }
    }
    if (shown !== state) app.replaceState(shown);
  }

  selectTab(pane: PaneId, tabId: string): void {
    this.activatePane(pane);
    const state = this.state;
    if (!state) return;
    const key = pane === "left" ? "left_pane" : "right_pane";
    if (!state[key].tabs.some((tab) => tab.id === tabId)) return;
    if (state[key].active_tab_id !== tabId) {
      this.deps.app.replaceState({ ...state, [key]: { ...state[key], active_tab_id: tabId } });
    }
    const token = this.nextToken();
    const generation = this.generation;
    this.selections.set(pane, token);
    const latest = () => generation === this.generation && this.selections.get(pane) === token;
    commands.setActiveTab(pane, tabId).then(
      (answer) => {
        const held = this.state;
        if (!latest() || !held) return;
        const record = held[key];
        if (answer.revision <= record.revision || !record.tabs.some((tab) => tab.id === answer.active_tab_id)) return;
        this.deps.app.replaceState({ ...held, [key]: { ...record, revision: answer.revision, active_tab_id: answer.active_tab_id } });
      },
      (error) => {
        if (latest()) this.deps.notify(error);
      },
    );
  }

  /**
   * Splits the window when it shows one pane. A window already split is left alone: setting the
   * preference again would draw every part that reads the preferences and write them once more.
   */
  private showBothPanes(): void {
    if (!this.deps.isSplit()) this.deps.setSplit(true);
  }

  activatePane(pane: PaneId): void {
    const state = this.state;
    if (!state || state.active_pane === pane) return;
    this.deps.app.replaceState({ ...state, active_pane: pane });
    commands.setActivePane(pane).catch(() => undefined);
  }

  /** `steps` history steps: go_history that many times, only the last one showing the listing. */
  async goHistory(pane: PaneId, tabId: string, forward: boolean, steps = 1): Promise<void> {
    const latest = this.navigationToken(tabId);
    const before = this.findTab(tabId)?.tab ?? null;
    const landing = this.lander(tabId, latest, before, (tab) => nameFromDeeperCrumb(before?.crumbs ?? [], tab.crumbs));
    try {
      for (let step = 1; step <= steps; step++) {
        if (!latest()) return;
        if (step < steps) {
          await commands.goHistory(pane, tabId, forward);
        } else {
          landing.update(await commands.goHistory(pane, tabId, forward, landing.update));
        }
      }
    } catch (error) {
      if (latest()) this.deps.notify(error);
    }
  }

  /** The parent folder, selecting the folder the user came from. */
  goUp(pane: PaneId, tabId: string): Promise<void> {
    const tab = this.findTab(tabId)?.tab;
    if (!tab || tab.crumbs.length <= 1) return Promise.resolve();
    return this.navigate(pane, tabId, PARENT, tab.title);
  }

  isRetrying(tabId: string): boolean {
    return isConnecting(this.view.getState().attempts[tabId]);
  }

  /**
   * A connection attempt for a tab: connect_remote_location for a server location, else change_dir to the
   * same path. Resolves to the answered tab, or none when it is unavailable or the attempt failed.
   */
  async retryTab(
    pane: PaneId,
    tabId: string,
    given?: TabState,
    select: string | null = null,
    fresh = false,
    after?: AfterLanding,
  ): Promise<TabState | null> {
    const tab = given ?? this.findTab(tabId)?.tab;
    if (!tab || (!given && this.isRetrying(tabId))) return null;
    const requestId = operationId("connection");
    const token = this.nextToken();
    const generation = this.generation;
    this.connections.set(tabId, { token, requestId });
    const latest = () => generation === this.generation && this.connections.get(tabId)?.token === token;
    const path = tab.current_path;
    this.setAttempt(tabId, { path, error: null, opening: given !== undefined, cancelled: false });
    const landing = fresh
      ? { update: (update: TabState) => latest() && this.deps.app.mergeTab(update) }
      : this.lander(tabId, latest, tab, select, after);
    try {
      const finished = isServer(path)
        ? await commands.connectRemoteLocation(pane, tabId, path, requestId, landing.update)
        : await commands.changeDir(pane, tabId, path, landing.update);
      if (!latest()) return null;
      landing.update(finished);
      // A tab answered unavailable is a failed attempt: its failure stays for the pane's bar.
      this.setAttempt(tabId, finished.unavailable === null ? null : { path, error: finished.unavailable, opening: given !== undefined, cancelled: false });
      return finished.unavailable === null ? finished : null;
    } catch (error) {
      if (latest()) this.setAttempt(tabId, { path, error: failureOf(error), opening: given !== undefined, cancelled: false });
      return null;
    } finally {
      if (generation === this.generation) this.deps.app.loadSidebar();
    }
  }

  /** Stops a running connection attempt. */
  async cancelRetry(tabId: string): Promise<void> {
    const attempt = this.view.getState().attempts[tabId];
    const connection = this.connections.get(tabId);
    if (!isConnecting(attempt) || !connection) return;
    this.connections.delete(tabId);
    this.setAttempt(tabId, { path: attempt.path, error: null, opening: attempt.opening, cancelled: true });
    try {
      this.deps.app.mergeTab(await commands.cancelNavigation(tabId, attempt.path, connection.requestId));
    } catch (error) {
      this.deps.notify(error);
    } finally {
      this.deps.app.loadSidebar();
    }
  }

  /** Records the servers the sidebar shows connected: they count as seen, and no longer as disconnected. */
  private noteConnected(sidebar: Sidebar | null): void {
    const { seenServers, closedServers } = this.view.getState();
    const connected = connectedServers(sidebar);
    if (connected.every((target) => seenServers.has(target) && !closedServers.has(target))) return;
    const closed = new Set(closedServers);
    for (const target of connected) closed.delete(target);
    this.setView(() => ({ seenServers: new Set([...seenServers, ...connected]), closedServers: closed }));
  }

  /** The user disconnected the server: its tabs are not connected, and their connection was not lost. */
  markDisconnected(target: string): void {
    const { closedServers } = this.view.getState();
    if (!closedServers.has(target)) this.setView(() => ({ closedServers: new Set([...closedServers, target]) }));
  }

  /** Forgets a tab's attempts, tokens and ghosts. */
  forgetTab(tabId: string): void {
    this.navigations.delete(tabId);
    this.connections.delete(tabId);
    this.pendingSelect.delete(tabId);
    this.setView((view) => {
      const ghosts = { ...view.ghosts };
      const columnRoots = { ...view.columnRoots };
      const attempts = { ...view.attempts };
      delete ghosts[tabId];
      delete columnRoots[tabId];
      delete attempts[tabId];
      return { ghosts, columnRoots, attempts };
    });
  }

  /** Forgets the attempts of every tab on a server. */
  clearServerRetries(target: string): void {
    const attempts = this.view.getState().attempts;
    for (const [tabId, attempt] of Object.entries(attempts)) {
      if (serverTarget(attempt.path) === target) {
        this.connections.delete(tabId);
        this.setAttempt(tabId, null);
      }
    }
  }

  async closeTab(pane: PaneId, tabId: string): Promise<void> {
    await this.closeTabs(pane, [tabId]);
  }

  /** Closes tabs in order, after one terminal confirmation for all of them. */
  async closeTabs(pane: PaneId, tabIds: string[]): Promise<void> {
    if (tabIds.length === 0) return;
    if (this.deps.confirmClose && !(await this.deps.confirmClose(tabIds))) return;
    const generation = this.generation;
    for (const tabId of tabIds) {
      const state = this.state;
      if (!state || generation !== this.generation) return;
      const lastOfPane = paneOf(state, pane).tabs.length === 1;
      try {
        const answer = await commands.closeTab(pane, tabId);
        if (generation !== this.generation) return;
        this.forgetTab(tabId);
        this.showPane(answer, answer.active_tab_id);
        if (lastOfPane && this.deps.isSplit()) {
          this.deps.setSplit(false);
          this.activatePane(pane === "left" ? "right" : "left");
        }
      } catch (error) {
        if (generation === this.generation) this.deps.notify(error);
        return;
      }
    }
    this.deps.focusFileList();
  }

  /** Moves a tab to the other pane, at `index` or at the end. */
  async moveTab(pane: PaneId, tabId: string, index: number | null = null): Promise<void> {
    const generation = this.generation;
    try {
      const [left, received] = await commands.moveTab(pane, tabId, index);
      if (generation !== this.generation) return;
      this.showPanes([[left, left.active_tab_id], [received, received.active_tab_id]]);
      this.showBothPanes();
      this.activatePane(received.id);
      this.deps.focusFileList();
    } catch (error) {
      if (generation === this.generation) this.deps.notify(error);
    }
  }

  async reorderTab(pane: PaneId, tabId: string, index: number): Promise<void> {
    const generation = this.generation;
    try {
      const answer = await commands.reorderTab(pane, tabId, index);
      if (generation === this.generation) this.deps.app.replacePane(answer);
    } catch (error) {
      if (generation === this.generation) this.deps.notify(error);
    }
  }

  /** reopen_tab: the answered pane replaces the pane, its reopened tab active. */
  async reopenTab(pane: PaneId): Promise<void> {
    const generation = this.generation;
    try {
      const answer = await commands.reopenTab(pane);
      if (generation === this.generation) this.showPane(answer, answer.active_tab_id);
    } catch (error) {
      if (generation === this.generation) this.deps.notify(error);
    }
  }

  /** Starts editing a tab's location; editing another tab ends. */
  startEditing(tabId: string): void {
    this.setView((view) => ({ editing: { tabId, serial: (view.editing?.serial ?? 0) + 1 } }));
  }

  endEditing(tabId?: string): void {
    const editing = this.view.getState().editing;
    if (editing && (tabId === undefined || editing.tabId === tabId)) this.view.setState({ editing: null });
  }
}
