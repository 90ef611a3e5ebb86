// The selection rules of a view: pointer presses and releases, keyboard movement, ranges, toggles and
// the selection commands. Every operation answers the new selection, or null when nothing changes.

import { hasName } from "../bridge/compactListing";
import type { KeyPress } from "../keys/chords";
import { extensionOf, fileKind } from "../listing/kinds";
import type { ViewEntry } from "../listing/order";
import type { Steps } from "../layout/geometry";

export interface Selection {
  selected: readonly string[];
  cursor: string | null;
}

export const EMPTY_SELECTION: Selection = Object.freeze({ selected: Object.freeze([]) as readonly string[], cursor: null });

/** The id of an entry: its search hit's reference, else its name. */
export function entryId(entry: Pick<ViewEntry, "name" | "reference">): string {
  return entry.reference ?? entry.name;
}

/** `entryId(entry) === id`, told without making a compact row's name. */
function hasId(entry: ViewEntry, id: string): boolean {
  return entry.reference !== undefined ? entry.reference === id : hasName(entry, id);
}

/** Lists from this long on find an id by a pass over the list: an index of every id costs more than many passes. */
const LONG_ORDER = 65_536;
/** The ids a long list remembers the positions of. */
const REMEMBERED_IDS = 256;

/**
 * The order of a view: ids by position and positions by id. Made for every visible list, also for each
 * frame of a listing that streams in, so it costs nothing until asked: a lookup searches the list, and the
 * index of positions is built only once several ids have been looked up; a long list never builds it (at a
 * million rows it costs about as much as forty passes) and remembers the positions it found instead.
 * Entries that share an id (equal names) are each their own position; the id leads to the first of them.
 */
export class Order {
  private readonly idOf: (index: number) => string;
  private readonly isAt: (index: number, id: string) => boolean;
  private positions: Map<string, number | undefined> | null = null;
  private lookups = 0;
  private last: { id: string; position: number | undefined } | null = null;

  /** @param isAt `idOf(index) === id`, where it can be told more cheaply than by making the id. */
  constructor(readonly length: number, idOf: (index: number) => string, isAt?: (index: number, id: string) => boolean) {
    this.idOf = idOf;
    this.isAt = isAt ?? ((index, id) => idOf(index) === id);
  }

  static of(entries: readonly ViewEntry[]): Order {
    return new Order(entries.length, (index) => entryId(entries[index]), (index, id) => hasId(entries[index], id));
  }

  static ofIds(ids: readonly string[]): Order {
    return new Order(ids.length, (index) => ids[index]);
  }

  /** The id at `index`, or undefined past the end. */
  idAt(index: number): string | undefined {
    return index >= 0 && index < this.length ? this.idOf(index) : undefined;
  }

  /** The ids from `low` to `high`, both included. */
  idsBetween(low: number, high: number): string[] {
    const ids: string[] = [];
    for (let index = Math.max(0, low); index <= high && index < this.length; index++) ids.push(this.idOf(index));
    return ids;
  }

  position(id: string | null | undefined): number | undefined {
    if (id === null || id === undefined) return undefined;
    if (this.last?.id === id) return this.last.position;
    let position: number | undefined;
    if (this.length >= LONG_ORDER) {
      this.positions ??= new Map();
      if (this.positions.has(id)) {
        position = this.positions.get(id);
      } else {
        position = this.search(id);
        if (this.positions.size >= REMEMBERED_IDS) this.positions.clear();
        this.positions.set(id, position);
      }
    } else if (this.positions || ++this.lookups > 2) {
      if (!this.positions) {
        this.positions = new Map();
        for (let index = this.length - 1; index >= 0; index--) this.positions.set(this.idOf(index), index);
      }
      position = this.positions.get(id);
    } else {
      position = this.search(id);
    }
    this.last = { id, position };
    return position;
  }

  private search(id: string): number | undefined {
    for (let index = 0; index < this.length; index++) if (this.isAt(index, id)) return index;
    return undefined;
  }
}

export interface Modifiers {
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
}

const toggles = (event: Modifiers) => event.ctrlKey || event.metaKey;

/** Keeps the old list when the ids are equal in order, so nothing re-renders. */
export function settle(previous: Selection, next: Selection): Selection {
  const same =
    previous.selected.length === next.selected.length && previous.selected.every((id, index) => id === next.selected[index]);
  if (same && previous.cursor === next.cursor) return previous;
  return same ? { selected: previous.selected, cursor: next.cursor } : next;
}

export type KeyAction =
  | "moveDown" | "moveUp" | "moveLeft" | "moveRight" | "pageDown" | "pageUp" | "firstItem" | "lastItem" | "toggleItem";

export class SelectionController {
  anchor: string | null = null;
  pending: { id: string; narrow: boolean } | null = null;
  /** The entry of the last plain press, so a release over it counts as a click. */
  private pressed: string | null = null;

  constructor(private order: Order) {}

  /** A new scope (tab, folder or search) forgets the anchor and the pending press. */
  reset(order: Order): void {
    this.order = order;
    this.anchor = null;
    this.cancelPress();
  }

  setOrder(order: Order): void {
    this.order = order;
  }

  private range(current: Selection, target: string, add: boolean): Selection {
    const order = this.order;
    const targetAt = order.position(target);
    if (targetAt === undefined) return current;
    const startAt = order.position(this.anchor) ?? order.position(current.cursor) ?? 0;
    this.anchor = order.idAt(startAt) ?? null;
    const [low, high] = startAt <= targetAt ? [startAt, targetAt] : [targetAt, startAt];
    const span = order.idsBetween(low, high);
    if (!add) return { selected: span, cursor: target };
    const held = new Set(current.selected);
    const selected = current.selected.slice();
    for (const id of span) if (!held.has(id)) selected.push(id);
    return { selected, cursor: target };
  }

  press(current: Selection, id: string | null, event: Modifiers): Selection | null {
    this.pending = null;
    this.pressed = null;
    if (id === null) return null;
    if (event.shiftKey) return this.range(current, id, toggles(event));
    if (toggles(event)) return this.toggle(current, id);
    this.anchor = id;
    this.pressed = id;
    if (!current.selected.includes(id)) return { selected: [id], cursor: id };
    this.pending = { id, narrow: current.selected.length > 1 };
    return { selected: current.selected, cursor: id };
  }

  /** Answers whether this was a plain click, and the narrowed selection when a press asked for it. */
  release(id: string | null, event: Modifiers): { plain: boolean; selection: Selection | null } {
    const pending = this.pending;
    const pressed = this.pressed;
    this.pending = null;
    this.pressed = null;
    const plain = id !== null && id === pressed && !event.shiftKey && !toggles(event);
    if (plain && pending && pending.id === id && pending.narrow) return { plain, selection: { selected: [id], cursor: id } };
    return { plain, selection: null };
  }

  cancelPress(): void {
    this.pending = null;
    this.pressed = null;
  }

  /** The ids a drag carries; an unselected entry first becomes the only selection. */
  drag(current: Selection, id: string): { ids: readonly string[]; selection: Selection | null } {
    this.cancelPress();
    if (current.selected.includes(id)) return { ids: current.selected, selection: null };
    this.anchor = id;
    return { ids: [id], selection: { selected: [id], cursor: id } };
  }

  toggle(current: Selection, id: string): Selection {
    this.anchor = id;
    const selected = current.selected.includes(id)
      ? current.selected.filter((held) => held !== id)
      : [...current.selected, id];
    return { selected, cursor: id };
  }

  selectOnly(id: string): Selection {
    this.anchor = id;
    return { selected: [id], cursor: id };
  }

  selectForMenu(current: Selection, id: string | null): Selection | null {
    if (id === null) return current.selected.length > 0 ? { selected: [], cursor: current.cursor } : null;
    if (current.selected.includes(id)) return null;
    return this.selectOnly(id);
  }

  /** The position a movement action reaches, or null when it does not move. */
  target(current: Selection, action: KeyAction, steps: Steps, page: number): number | null {
    const length = this.order.length;
    if (length === 0) return null;
    const at = this.order.position(current.cursor);
    if (action === "firstItem") return 0;
    if (action === "lastItem") return length - 1;
    const step = {
      moveDown: steps.down, moveUp: steps.up, moveLeft: steps.left, moveRight: steps.right,
      pageDown: page, pageUp: -page, toggleItem: 0,
    }[action];
    if (step === 0) return null;
    if (at === undefined) return 0;
    return Math.min(length - 1, Math.max(0, at + step));
  }

  /** A movement key: a range with Shift, the cursor alone with Ctrl, else the only selection. */
  move(current: Selection, action: KeyAction, event: Modifiers, steps: Steps, page: number): Selection | null {
    if (action === "toggleItem") return current.cursor === null ? null : this.toggle(current, current.cursor);
    const position = this.target(current, action, steps, page);
    if (position === null) return null;
    const id = this.order.idAt(position)!;
    if (event.shiftKey) return this.range(current, id, toggles(event));
    if (toggles(event)) return { selected: current.selected, cursor: id };
    return this.selectOnly(id);
  }
}

/** Whether a key press should be taken by the list as a selection movement. */
export function isKeyAction(action: string | null): action is KeyAction {
  return (
    action !== null &&
    ["moveDown", "moveUp", "moveLeft", "moveRight", "pageDown", "pageUp", "firstItem", "lastItem", "toggleItem"].includes(action)
  );
}

/** The key press's modifiers in the form the controller takes. */
export function modifiersOf(press: Pick<KeyPress, "shiftKey" | "ctrlKey" | "metaKey">): Modifiers {
  return { shiftKey: press.shiftKey, ctrlKey: press.ctrlKey, metaKey: press.metaKey };
}

// Selection commands.

export function selectAll(entries: readonly ViewEntry[], current: Selection): Selection {
  const selected = entries.map(entryId);
  return { selected, cursor: current.cursor ?? selected[0] ?? null };
}

export function invertSelection(entries: readonly ViewEntry[], current: Selection): Selection {
  const held = new Set(current.selected);
  return { selected: entries.map(entryId).filter((id) => !held.has(id)), cursor: current.cursor };
}

/** Folders for a folder; the same extension (any case) for a file with one; else the same kind. */
export function selectSameType(entries: readonly ViewEntry[], current: Selection, given?: string | null): Selection | null {
  const referenceId = given ?? current.cursor ?? current.selected[0] ?? null;
  const reference = entries.find((item) => entryId(item) === referenceId);
  if (!reference || referenceId === null) return null;
  const extension = reference.is_dir ? "" : extensionOf(reference.name);
  const kind = fileKind(reference);
  const same = (item: ViewEntry) => {
    if (reference.is_dir) return item.is_dir;
    if (item.is_dir) return false;
    if (extension !== "") return extensionOf(item.name) === extension;
    return extensionOf(item.name) === "" && fileKind(item) === kind;
  };
  return { selected: entries.filter(same).map(entryId), cursor: referenceId };
}

/** A whole-name pattern: "*" any run, "?" one character, everything else itself, without regard to case. */
export function patternMatcher(pattern: string): (name: string) => boolean {
  let source = "";
  for (const character of pattern) {
    if (character === "*") source += ".*";
    else if (character === "?") source += ".";
    else source += character.replace(/[\\^$.*+?()[\]{}|/-]/g, "\\$&");
  }
  const expression = new RegExp(`^${source}$`, "isu");
  return (name) => expression.test(name);
}

export function selectPattern(entries: readonly ViewEntry[], pattern: string): Selection {
  const matches = patternMatcher(pattern);
  const selected = entries.filter((item) => matches(item.name)).map(entryId);
  return { selected, cursor: selected[0] ?? null };
}

/**
 * The selected entries in visible order: by filtering when the selection is large, else by looking up
 * and sorting positions.
 */
export function selectedEntries(entries: readonly ViewEntry[], order: Order, selected: readonly string[]): ViewEntry[] {
  if (selected.length === 0) return [];
  // Many ids, or more than a few in a long list (where each lookup is a pass): one pass finds them all.
  if (selected.length > entries.length / 8 || (entries.length >= LONG_ORDER && selected.length > 4)) {
    const held = new Set(selected);
    return entries.filter((item) => held.has(entryId(item)));
  }
  const positions: number[] = [];
  for (const id of selected) {
    const position = order.position(id);
    if (position !== undefined) positions.push(position);
  }
  return positions.sort((a, b) => a - b).map((position) => entries[position]);
}
