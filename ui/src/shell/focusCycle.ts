// F6 and Shift+F6: the focus steps through the areas the window shows, wrapping. An area gets back the
// element that last had the focus in it, else its preferred element, else its first element that takes
// the focus.

import type { PaneId } from "../bridge/types";

export type AreaKey = "files" | "path" | "search" | "topBar" | "tabs" | "commandBar" | "sidebar" | "bottomPanel" | "preview";

/** The stepping order. */
export const AREA_ORDER: readonly AreaKey[] = [
  "files", "path", "search", "topBar", "tabs", "commandBar", "sidebar", "bottomPanel", "preview",
];

/** Which area an element belongs to is asked in this order: an area inside another comes first. */
const OWNERSHIP_ORDER: readonly AreaKey[] = [
  "path", "search", "files", "tabs", "commandBar", "bottomPanel", "topBar", "sidebar", "preview",
];

const FOCUSABLE = "input:not([disabled]), textarea:not([disabled]), button:not([disabled]), [tabindex='0']";

interface Area {
  key: AreaKey;
  root: HTMLElement;
  preferred(): HTMLElement | null;
}

/** The top bar of a pane: its own above the pane, else the header's, which serves the active pane. */
function topBarOf(doc: Document, section: HTMLElement | null): HTMLElement | null {
  return section?.querySelector<HTMLElement>(".top-bar") ?? doc.querySelector<HTMLElement>(".header-bar .top-bar");
}

/** The areas shown for the pane, in stepping order. */
export function shownAreas(doc: Document, pane: PaneId): Area[] {
  const section = doc.querySelector<HTMLElement>(`section[data-pane="${pane}"]`);
  const topBar = topBarOf(doc, section);
  const found: Partial<Record<AreaKey, Area>> = {};
  const add = (key: AreaKey, root: HTMLElement | null | undefined, preferred: () => HTMLElement | null = () => null) => {
    if (root) found[key] = { key, root, preferred };
  };
  const fileView = section?.querySelector<HTMLElement>("[data-file-view]");
  add("files", fileView, () => fileView ?? null);
  add("path", topBar?.querySelector<HTMLElement>(".path-bar, .location-field"));
  const searchField = section?.querySelector<HTMLElement>(".search-bar__field input");
  const searchButton = topBar?.querySelector<HTMLElement>("button[aria-label=Search]");
  add("search", searchField ?? searchButton, () => searchField ?? searchButton ?? null);
  add("topBar", topBar);
  const tabs = section?.querySelector<HTMLElement>(".tab-strip [role=tablist]");
  add("tabs", tabs, () => tabs?.querySelector<HTMLElement>("[role=tab][aria-selected=true]") ?? null);
  add("commandBar", section?.querySelector<HTMLElement>(".command-bar"));
  const sidebar = doc.querySelector<HTMLElement>("nav.sidebar");
  add("sidebar", sidebar, () => sidebar?.querySelector<HTMLElement>("[aria-current=location]") ?? null);
  const panel = section?.querySelector<HTMLElement>(".bottom-panel") ?? doc.querySelector<HTMLElement>(".bottom-panel");
  add("bottomPanel", panel, () =>
    panel?.querySelector<HTMLElement>(".xterm-helper-textarea") ?? panel?.querySelector<HTMLElement>("[role=tab][aria-selected=true]") ?? null,
  );
  add("preview", doc.querySelector<HTMLElement>(".preview-panel"));
  return AREA_ORDER.flatMap((key) => (found[key] ? [found[key]] : []));
}

/** The area an element belongs to, the innermost one; null when it lies in none. */
export function areaOf(areas: readonly Area[], element: Element | null): AreaKey | null {
  if (!element) return null;
  for (const key of OWNERSHIP_ORDER) {
    const area = areas.find((each) => each.key === key);
    if (area && (area.root === element || area.root.contains(element))) return key;
  }
  return null;
}

/** The area `step` places after or before `current` among `shown`, wrapping; from none, the first or last. */
export function stepArea(shown: readonly AreaKey[], current: AreaKey | null, step: 1 | -1): AreaKey | null {
  if (shown.length === 0) return null;
  const index = current === null ? -1 : shown.indexOf(current);
  if (index < 0) return step === 1 ? shown[0] : shown[shown.length - 1];
  return shown[(index + step + shown.length) % shown.length];
}

/** The focus cycle of one window: it remembers, per area, the element that last had the focus there. */
export class FocusCycle {
  private readonly last = new Map<AreaKey, HTMLElement>();

  constructor(
    private readonly doc: Document,
    /** The path bar takes the focus by starting the location editing of the active tab. */
    private readonly startEditing: () => void,
  ) {}

  /** Follows the focus; answers the function that stops following it. */
  attach(activePane: () => PaneId | null): () => void {
    const onFocusIn = (event: FocusEvent) => {
      const pane = activePane();
      if (!pane || !(event.target instanceof HTMLElement)) return;
      const key = areaOf(shownAreas(this.doc, pane), event.target);
      if (key !== null) this.last.set(key, event.target);
    };
    this.doc.addEventListener("focusin", onFocusIn);
    return () => this.doc.removeEventListener("focusin", onFocusIn);
  }

  /** Moves the focus to the next (1) or previous (-1) area of the pane; false when there is none. */
  move(pane: PaneId, step: 1 | -1): boolean {
    const areas = shownAreas(this.doc, pane);
    const current = areaOf(areas, this.doc.activeElement);
    const key = stepArea(areas.map((area) => area.key), current, step);
    const area = areas.find((each) => each.key === key);
    if (!area) return false;
    if (area.key === "path" && !area.root.classList.contains("location-field")) {
      this.startEditing();
      return true;
    }
    const remembered = this.last.get(area.key);
    const target =
      (remembered?.isConnected && area.root.contains(remembered) ? remembered : null) ??
      area.preferred() ??
      (area.root.matches(FOCUSABLE) ? area.root : area.root.querySelector<HTMLElement>(FOCUSABLE)) ??
      area.root;
    target.focus();
    return true;
  }
}
