// The window's drag and drop: the one drag of entries in progress, what each destination would do with
// it, and the drop routines. Entries dragged inside the page drop through the transfer review; files
// dropped from other programs arrive through the back end's file-drop event and are always copied; items
// dropped on a terminal have their paths typed into it. Every transfer a drop starts goes through the
// transfer review, as paste does. A drag of local entries that leaves the window goes on as the back end's
// system drag (`native_drag`), which other programs take; the drag record lives until it ends, so that the
// drag coming back drops as it would have inside.

import { createStore, type StoreApi } from "zustand/vanilla";
import type * as commands from "../bridge/commands";
import { locationKind, serverTarget } from "../bridge/location";
import type { Capabilities, FileDrop, OperationOutcome, PaneId, Sidebar, StateDelta, TabState, UiState } from "../bridge/types";
import { capabilitiesOf } from "../actions/context";
import { transferredText } from "../actions/texts";
import { activeTab, allTabs, paneOf } from "../store/apply";
import { tabTitle } from "../tabs/rules";
import type { ConflictReport, TransferRequest } from "../transfers/review";
import {
  canDrop, dropEffect, dropMoves, idsToTransfer, makeDragRecord, modifiersOf, sourceFolderOf, sourceFolders,
  type DragModifiers, type DragOver, type DragRecord, type DraggedEntry, type DropEffect, type DraggedFolder, type PinPosition,
} from "./rules";

/** A drag record is forgotten this long after its drag ended, unless a drop takes it first. */
export const FORGET_AFTER_END_MS = 1000;
/** A system drag that answered while the pointer was over the page waits this long at most for its drop
 * there to reach the page. */
export const NATIVE_DROP_WAIT_MS = 10000;
/** A terminal the pointer was over this recently takes a drop from another program. */
const TERMINAL_RECENT_MS = 1000;
/** After a terminal took a drop, a drop from another program aimed at a terminal within this time is ignored. */
const TERMINAL_AGAIN_MS = 1500;

export const DROP_REASON_TEXTS: Record<NonNullable<FileDrop["reason"]>, string> = {
  "no local file": "The drop did not contain a local file or folder",
  "not only local files": "Only files and folders on this computer can be dropped; nothing was copied",
  "unreadable path": "Could not read a dropped file or folder's path",
};

type Commands = Pick<
  typeof commands,
  "sameVolume" | "transferConflicts" | "transferItems" | "externalConflicts" | "externalTransfer" | "nativeDrag" | "resolveLocation"
>;

export interface DragDeps {
  commands: Commands;
  state(): UiState | null;
  sidebar(): Sidebar | null;
  /** Whether the server of a target is connected. */
  connected(target: string): boolean;
  review(request: TransferRequest): Promise<void>;
  /** Applies a state update the back end answered. */
  applyState(update: UiState | StateDelta): void;
  pin(folders: DraggedFolder[], position: PinPosition): void;
  /** Whether a location may become a Quick access place. */
  pinnable(location: string): boolean;
  dropOnTerminal(terminalId: string, locations: readonly string[]): void;
  /** Whether a dialog is open: drops from other programs wait for none. */
  dialogOpen(): boolean;
  /** Reports a failure in the window's failure notice. */
  notify(error: unknown): void;
  /** Says in a short notice what a finished drop did. */
  announce?(text: string): void;
  now?(): number;
}

/** Where a drop from another program lands: a folder, a terminal, or nowhere. */
export type OutsideTarget = { folder: string } | { terminal: string } | null;

/** A tab being dragged: its pane and id. */
export interface DraggedTab {
  pane: PaneId;
  tabId: string;
}

/** What the page shows while a drag runs. */
export interface DragView {
  /** An internal drag is running. */
  dragging: boolean;
  /** What is dragged can be pinned in Quick access: entries including folders, or a tab on a pinnable place. */
  pinOffer: boolean;
  /** The drop preview card, while the pointer is over a place that may take the drop. */
  preview: { x: number; y: number; effect: DropEffect; count: number; destination: string } | null;
}

export class DragAndDrop {
  readonly view: StoreApi<DragView> = createStore<DragView>(() => ({ dragging: false, pinOffer: false, preview: null }));
  private record: DragRecord | null = null;
  private running = false;
  /** The running drag went on outside the window as the system drag. */
  private native = false;
  /** The system drag has answered, but its drop on the page has not come yet (see `dragOut`). */
  private dropWait: ReturnType<typeof setTimeout> | null = null;
  private sourceFolder: string | null = null;
  /** Same-volume answers by destination for the running drag's items. */
  private volumes = new Map<string, boolean>();
  /** The same-volume question in flight for each part of the page (a pane, or the rest of it), with the
   * destination the pointer came to meanwhile: one question at a time per part, the latest place asked
   * next, so a pointer that moves faster than the back end answers never piles questions up. */
  private asking = new Map<string, { destination: string; next: string | null }>();
  private generation = 0;
  private forgetTimer: ReturnType<typeof setTimeout> | null = null;
  private lastModifiers: DragModifiers = { copy: false, move: false };
  private terminalOver: { id: string; at: number } | null = null;
  private terminalTook = -Infinity;
  private draggedTab: DraggedTab | null = null;
  /** Called when a same-volume answer changes what an effect shows. */
  onEffectChange: (() => void) | null = null;

  constructor(private readonly deps: DragDeps) {}

  private now(): number {
    return this.deps.now?.() ?? Date.now();
  }

  /** Whether an internal drag is running. */
  dragging(): boolean {
    return this.running;
  }

  /** The record of the running internal drag. */
  current(): DragRecord | null {
    return this.running ? this.record : null;
  }

  /** Starts a drag of a tab's entries; false when the tab cannot be dragged from (it is unavailable). */
  startDrag(paneId: PaneId, tab: TabState, entries: readonly DraggedEntry[], modifiers: DragModifiers): DragRecord | null {
    if (tab.unavailable !== null || entries.length === 0) return null;
    this.clearForget();
    if (this.dropWait !== null) clearTimeout(this.dropWait);
    this.dropWait = null;
    this.record = makeDragRecord({ paneId, tabId: tab.id, folder: tab.current_path, mayMove: tab.capabilities.write, entries });
    this.running = true;
    this.generation += 1;
    this.sourceFolder = sourceFolderOf(this.record);
    this.volumes = new Map();
    this.asking = new Map();
    this.lastModifiers = modifiers;
    this.view.setState({ dragging: true, pinOffer: this.record.anyFolder, preview: null });
    return this.record;
  }

  /** Ends the drag: its state is cleared at once, the record itself a second later unless a drop took it.
   * While the drag runs as the system drag, it ends when that one does. */
  endDrag(): void {
    if (!this.running || this.native) return;
    if (this.dropWait !== null) clearTimeout(this.dropWait);
    this.dropWait = null;
    this.running = false;
    this.sourceFolder = null;
    this.volumes = new Map();
    this.asking = new Map();
    this.generation += 1;
    this.view.setState({ dragging: false, pinOffer: false, preview: null });
    this.clearForget();
    const ended = this.record;
    this.forgetTimer = setTimeout(() => {
      if (this.record === ended) this.record = null;
      this.forgetTimer = null;
    }, FORGET_AFTER_END_MS);
  }

  /**
   * The running drag left the window: a drag of local entries goes on as the system drag, started while the
   * button is still held, which offers the entries' files to other programs (a move when the source may
   * move) and puts the originals in the trash after a move. Its answer is the state after every tab was
   * listed again. A system drag that ends over a place of the page stays running until its drop there has
   * come (or `NATIVE_DROP_WAIT_MS` passed without a drag-over of the page), the pointer leaves the page or
   * another drag starts.
   */
  async dragOut(): Promise<void> {
    const record = this.record;
    if (!this.running || this.native || !record) return;
    // The system drag answered and the pointer has left the page again before its drop came.
    if (this.dropWait !== null) return this.endDrag();
    if (![...record.paths].every((path) => locationKind(path) === "local")) return;
    this.native = true;
    try {
      this.deps.applyState(await this.deps.commands.nativeDrag(record.paneId, record.tabId, [...record.ids]));
    } catch (error) {
      this.deps.notify(error);
    } finally {
      this.native = false;
      // A drop on the page reaches it on another way than the answer and may come after it: while the
      // pointer was over a place of the page, the drag waits for that drop, which ends it.
      const last = this.record?.last;
      if (last && (last.destination !== null || last.pin !== null || last.terminal !== null)) this.waitForDrop();
      else this.endDrag();
    }
  }

  /** Ends the drag once `NATIVE_DROP_WAIT_MS` pass with no sign of it: a drag-over of the page counts the wait
   * again, since on a busy machine the page's events of the drag can come long after the system drag answered,
   * its drop last. */
  private waitForDrop(): void {
    if (this.dropWait !== null) clearTimeout(this.dropWait);
    this.dropWait = setTimeout(() => {
      this.dropWait = null;
      this.endDrag();
    }, NATIVE_DROP_WAIT_MS);
  }

  /** Answers the current record and forgets it. */
  takeDrag(): DragRecord | null {
    const record = this.record;
    this.record = null;
    this.clearForget();
    // The drop a system drag waited for: nothing else will end that drag.
    if (this.dropWait !== null) this.endDrag();
    return record;
  }

  private clearForget(): void {
    if (this.forgetTimer !== null) clearTimeout(this.forgetTimer);
    this.forgetTimer = null;
  }

  /** The capabilities the window knows for a location: the sidebar's, a tab's folder or a folder it lists. */
  capabilities(location: string): Capabilities | null {
    const state = this.deps.state();
    if (!state) return null;
    const sidebar = this.deps.sidebar();
    const known = capabilitiesOf(location, state, sidebar, null);
    if (known) return known;
    for (const tab of allTabs(state)) {
      const listed = capabilitiesOf(location, state, null, tab);
      if (listed) return listed;
    }
    return null;
  }

  /** Not a server location, or one whose server is connected. */
  reachable(location: string): boolean {
    const target = serverTarget(location);
    if (target === null) return true;
    return this.deps.connected(target);
  }

  /** Whether the running internal drag may drop on a folder. */
  canDrop(location: string): boolean {
    if (!this.running) return false;
    return canDrop(this.record, location, { capabilities: this.capabilities(location), reachable: this.reachable(location) });
  }

  /** Whether files from another program may drop on a folder: a tab is shown, no dialog is open, the
   * location is reachable and its capabilities do not forbid writing. */
  canDropOutside(location: string): boolean {
    const state = this.deps.state();
    if (!state || !activeTab(paneOf(state, state.active_pane)) || this.deps.dialogOpen()) return false;
    return this.reachable(location) && this.capabilities(location)?.write !== false;
  }

  /** Notes the modifiers of the latest drag-over anywhere in the page. */
  noteModifiers(event: Parameters<typeof modifiersOf>[0]): DragModifiers {
    this.lastModifiers = modifiersOf(event);
    return this.lastModifiers;
  }

  /** Notes where the pointer is during the running drag. */
  noteOver(over: DragOver): void {
    if (this.record && this.running) this.record = { ...this.record, last: over };
    if (this.dropWait !== null) this.waitForDrop();
    if (over.terminal !== null) this.terminalOver = { id: over.terminal, at: this.now() };
  }

  /** Notes a terminal under the pointer during a drag from another program. */
  noteTerminal(terminalId: string | null): void {
    if (terminalId !== null) this.terminalOver = { id: terminalId, at: this.now() };
  }

  /** The effect shown over a destination in `part` of the page (a pane's id, or any other name for the
   * rest): "copy" until the back end has said whether the destination is on the source's volume. */
  effectFor(destination: string, modifiers: DragModifiers, part = ""): DropEffect {
    const source = this.sourceFolder;
    if (source !== null && !modifiers.copy && !modifiers.move && !this.volumes.has(destination)) {
      this.askVolume(source, destination, part);
    }
    return dropEffect(source, destination, modifiers, this.volumes.get(destination));
  }

  /** Asks whether `destination` is on `source`'s volume, unless a question of `part` is in flight: then
   * `destination` is asked once that one has answered, unless a later place replaced it meanwhile. */
  private askVolume(source: string, destination: string, part: string): void {
    const held = this.asking.get(part);
    if (held) {
      held.next = held.destination === destination ? null : destination;
      return;
    }
    const asked = { destination, next: null as string | null };
    const asking = this.asking;
    asking.set(part, asked);
    const generation = this.generation;
    const settle = (same: boolean) => {
      // An answer for a drag that has changed since is of no use.
      if (generation !== this.generation) return;
      this.volumes.set(destination, same);
      asking.delete(part);
      if (asked.next !== null && !this.volumes.has(asked.next)) this.askVolume(source, asked.next, part);
      this.onEffectChange?.();
    };
    this.deps.commands.sameVolume(source, destination).then(settle, () => settle(false));
  }

  /** Shows or hides the drop preview card. */
  setPreview(preview: DragView["preview"]): void {
    const held = this.view.getState().preview;
    if (
      held === preview ||
      (held && preview && held.x === preview.x && held.y === preview.y && held.effect === preview.effect &&
        held.count === preview.count && held.destination === preview.destination)
    ) return;
    this.view.setState({ preview });
  }

  /** The number of dragged entries that do not already live in a folder. */
  countFor(destination: string): number {
    return this.record ? idsToTransfer(this.record, destination).length : 0;
  }

  /** The dragged locations, for a terminal. */
  draggedPaths(): string[] {
    return this.record ? [...this.record.paths] : [];
  }

  /** Pins the dragged folders of the running drag at a position of the Quick access list. */
  pinDropped(position: PinPosition): void {
    const record = this.takeDrag();
    if (record && record.anyFolder) this.deps.pin([...record.draggedFolders], position);
  }

  /** Notes the tab being dragged (null when its drag ended). */
  noteTabDrag(dragged: DraggedTab | null): void {
    this.draggedTab = dragged;
    if (!this.running) this.view.setState({ pinOffer: dragged !== null && this.tabPlace() !== null });
  }

  /** The place a drop of the dragged tab pins: its location, named by its title; null when no tab is
   * dragged or its location cannot be pinned. */
  tabPlace(): DraggedFolder | null {
    const state = this.deps.state();
    const dragged = this.draggedTab;
    if (!state || !dragged) return null;
    const tab = paneOf(state, dragged.pane).tabs.find((each) => each.id === dragged.tabId);
    if (!tab || !this.deps.pinnable(tab.current_path)) return null;
    return { name: tabTitle(tab, this.deps.sidebar()), path: tab.current_path };
  }

  /** Pins the dragged tab's location at a position of the Quick access list. */
  pinTab(position: PinPosition): void {
    const place = this.tabPlace();
    if (place) this.deps.pin([place], position);
  }

  /** Types the dragged locations into a terminal. */
  dropOnTerminal(terminalId: string): void {
    const record = this.takeDrag();
    if (!record) return;
    this.terminalTook = this.now();
    this.deps.dropOnTerminal(terminalId, [...record.paths]);
  }

  /** The internal drop on a folder: copies or moves the dragged entries there through the transfer review. */
  async dropOn(dropped: string, modifiers: DragModifiers): Promise<void> {
    const record = this.takeDrag();
    if (!record) return;
    const last = record.last;
    const flags: DragModifiers = {
      copy: modifiers.copy || (last.destination === dropped && last.effect === "copy") || this.lastModifiers.copy,
      move: modifiers.move || this.lastModifiers.move,
    };
    if (this.capabilities(dropped)?.write === false) return;
    const destination = await this.chosenFolder(dropped);
    if (destination === null) return;
    const ids = idsToTransfer(record, destination);
    if (ids.length === 0) return;
    const sources = sourceFolders(record, ids);
    let sameVolume: boolean[] = [];
    if (!flags.copy && !flags.move && sources.every((source) => serverTarget(source) === serverTarget(destination))) {
      // An answer the hover already had for the drag's source folder is not asked again.
      const known = (source: string) => (source === sourceFolderOf(record) ? this.volumes.get(destination) : undefined);
      try {
        sameVolume = await Promise.all(
          sources.map((source) => known(source) ?? this.deps.commands.sameVolume(source, destination)),
        );
      } catch (error) {
        this.deps.notify(error);
        return;
      }
    }
    const moves = dropMoves(flags, sources, destination, sameVolume);
    const operation = moves && record.mayMove ? "cut" : "copy";
    const { paneId, tabId } = record;
    const names = [...ids];
    await this.deps.review({
      destination,
      prefix: "drop",
      preflight: () => this.deps.commands.transferConflicts(paneId, tabId, names, destination, operation) as Promise<ConflictReport>,
      execute: (policy, opId) => this.deps.commands.transferItems(paneId, tabId, names, destination, operation, policy, opId),
      selection: this.showing(destination),
      onComplete: (outcome) => this.announceDone(operation, outcome, destination),
    });
  }

  /**
   * The folder a drop chose, its links followed now: a drop on a link to a folder (a row, a place) writes into
   * the folder it leads to, and the transfer refuses that folder if a link takes its place later. Null, with
   * the failure told, when it cannot be resolved.
   */
  private async chosenFolder(dropped: string): Promise<string | null> {
    try {
      return await this.deps.commands.resolveLocation(dropped, dropped);
    } catch (error) {
      this.deps.notify(error);
      return null;
    }
  }

  private announceDone(operation: "copy" | "cut", outcome: OperationOutcome, destination: string): void {
    if (outcome.names.length > 0) this.deps.announce?.(transferredText(operation, outcome.names.length, destination, this.deps.sidebar()?.places));
  }

  /** Where the output of a drop is selected: the active tab of a pane that shows the destination. */
  private showing(destination: string): { tabId: string; path: string } | undefined {
    const state = this.deps.state();
    if (!state) return undefined;
    for (const paneId of [state.active_pane, state.active_pane === "left" ? "right" : "left"] as const) {
      const tab = activeTab(paneOf(state, paneId));
      if (tab && tab.current_path === destination) return { tabId: tab.id, path: destination };
    }
    return undefined;
  }

  /**
   * Handles files dropped from another program. `targetAt` names the target at the drop point (in the page's
   * CSS pixels). A drop always copies: its sources belong to another program.
   */
  async fileDrop(drop: FileDrop, targetAt: (x: number, y: number) => OutsideTarget): Promise<void> {
    if (drop.paths.length === 0) {
      if (drop.reason) this.deps.notify(new Error(DROP_REASON_TEXTS[drop.reason]));
      return;
    }
    const state = this.deps.state();
    if (!state || !activeTab(paneOf(state, state.active_pane)) || this.deps.dialogOpen()) return;
    const target = targetAt(drop.position.x, drop.position.y);
    const now = this.now();
    const recent = this.terminalOver !== null && now - this.terminalOver.at <= TERMINAL_RECENT_MS ? this.terminalOver.id : null;
    // One drop reaches the page both as its own drop and as this event: a second one aimed at a terminal
    // this soon after a terminal took a drop is the same drop, and inserting it again would type it twice.
    const terminal = target && "terminal" in target ? target.terminal : recent;
    if (terminal !== null) {
      if (now - this.terminalTook <= TERMINAL_AGAIN_MS) return;
      this.terminalTook = now;
      this.deps.dropOnTerminal(terminal, drop.paths.map((path) => `local://${path}`));
      return;
    }
    if (!target || !("folder" in target) || !this.canDropOutside(target.folder)) return;
    const destination = await this.chosenFolder(target.folder);
    if (destination === null) return;
    const paths = [...drop.paths];
    await this.deps.review({
      destination,
      prefix: "native-drop",
      preflight: () => this.deps.commands.externalConflicts(paths, destination) as Promise<ConflictReport>,
      execute: (policy, opId) => this.deps.commands.externalTransfer(paths, destination, policy, opId) as Promise<OperationOutcome>,
      selection: this.showing(destination),
      onComplete: (outcome) => this.announceDone("copy", outcome, destination),
    });
  }
}
