// The page's side of drag and drop, mounted once per window: the drag events of the whole page go to the
// drop targets their elements mark, files dropped from other programs (the back end's file-drop event) go
// to the target at the drop point, and the drop preview card follows the pointer.

import { IconArrowRight, IconCopy } from "@tabler/icons-react";
import { createContext, useContext, useEffect, useState } from "react";
import { useStore } from "zustand";
import { onFileDrop, unlisten } from "../bridge/events";
import type { PaneId } from "../bridge/types";
import { countText } from "../listing/texts";
import { destinationLabel } from "../pathbar/rules";
import type { TabNavigator } from "../tabs/navigator";
import type { DragAndDrop } from "./controller";
import { DropMark, EdgeScroller, internalTarget, isOutsideDrag, outsideFound, outsideTarget, tabPinTarget, type Found } from "./page";
import { NOWHERE, previewPlace, type DropEffect } from "./rules";
import "./dnd.css";

export const DragContext = createContext<DragAndDrop | null>(null);

export function useDragAndDrop(): DragAndDrop | null {
  return useContext(DragContext);
}

/** A tab dragged over becomes the active tab of its pane. */
function activateTab(navigator: TabNavigator, element: HTMLElement): void {
  const tabId = element.dataset.tabId;
  const paneId = element.closest<HTMLElement>("[data-pane]")?.dataset.pane as PaneId | undefined;
  if (!tabId || !paneId || element.getAttribute("aria-selected") === "true") return;
  navigator.selectTab(paneId, tabId);
}

/** The pane an element belongs to, or "" outside the panes. */
function paneOfElement(element: HTMLElement): string {
  return element.closest<HTMLElement>("[data-pane]")?.dataset.pane ?? "";
}

function installListeners(dnd: DragAndDrop, navigator: TabNavigator): () => void {
  const mark = new DropMark();
  const scroller = new EdgeScroller();
  let last: DragEvent | null = null;
  let frame = 0;
  let nextPreview: Parameters<DragAndDrop["setPreview"]>[0] = null;
  /** The element the drag entered last: the web view enters the new element before it leaves the old one,
   * so a leave of that very element is the pointer leaving the page. */
  let entered: EventTarget | null = null;

  const hide = () => {
    mark.clear();
    cancelAnimationFrame(frame);
    frame = 0;
    dnd.setPreview(null);
    scroller.stop();
  };

  /** Finds the target of the running drag under the pointer; marks it and shows the preview card. */
  const overInternal = (event: DragEvent): DropEffect | null => {
    const record = dnd.current();
    if (!record) return null;
    const modifiers = dnd.noteModifiers(event);
    const found: Found | null = internalTarget(dnd, record, event.target as Element | null, event.clientY);
    let effect: DropEffect | null = null;
    if (found?.kind === "folder") effect = dnd.effectFor(found.path, modifiers, paneOfElement(found.element));
    // A terminal takes the paths as text and a pin only names the folders: neither moves anything.
    else if (found) effect = "copy";
    mark.set(found, effect);
    dnd.noteOver({
      pin: found?.kind === "pin" ? found.position : null,
      destination: found?.kind === "folder" ? found.path : null,
      terminal: found?.kind === "terminal" ? found.id : null,
      effect,
    });
    if (found?.kind === "folder" && found.element.dataset.tabId) activateTab(navigator, found.element);
    nextPreview =
      found?.kind === "folder" && effect
        ? { x: event.clientX, y: event.clientY, effect, count: dnd.countFor(found.path), destination: found.path }
        : null;
    // One frame asked at a time, showing the latest preview when it comes: on a busy machine drag-overs
    // can come faster than frames, and asking afresh on each would never let a frame show one.
    if (frame === 0) {
      frame = requestAnimationFrame(() => {
        frame = 0;
        dnd.setPreview(dnd.dragging() ? nextPreview : null);
      });
    }
    return found ? effect : null;
  };

  /** The pin target of a dragged tab under the pointer; null when no pinnable tab is dragged or the
   * pointer is not over Quick access. */
  const tabTarget = (event: DragEvent): Found | null =>
    dnd.tabPlace() === null ? null : tabPinTarget(event.target as Element | null, event.clientY);

  const onDragOver = (event: DragEvent) => {
    scroller.note(event.clientX, event.clientY);
    if (navigator.view.getState().draggedTab !== null) {
      // A tab over Quick access pins its location there; the tab strip takes its own drops.
      const found = tabTarget(event);
      mark.set(found, "copy");
      if (!found) return;
      event.preventDefault();
      if (event.dataTransfer) event.dataTransfer.dropEffect = "copy";
      return;
    }
    if (dnd.dragging()) {
      last = event;
      const effect = overInternal(event);
      if (effect === null) return;
      event.preventDefault();
      if (event.dataTransfer) event.dataTransfer.dropEffect = effect;
      return;
    }
    if (!event.dataTransfer || !isOutsideDrag([...event.dataTransfer.types])) return;
    // Files of another program: the back end's file-drop event brings their paths; here the target shows.
    // Nothing from outside moves, whatever the volumes: the mark always says copy.
    const found = outsideFound(dnd, event.target as Element | null);
    if (found?.kind === "terminal") dnd.noteTerminal(found.id);
    mark.set(found, "copy");
    if (!found) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = "copy";
  };

  const onDrop = (event: DragEvent) => {
    const internal = dnd.dragging();
    hide();
    if (navigator.view.getState().draggedTab !== null) {
      const found = tabTarget(event);
      if (found?.kind !== "pin") return;
      event.preventDefault();
      dnd.pinTab(found.position);
      return;
    }
    if (!internal) {
      // Files of another program land through the file-drop event; the web view must not open them.
      if (event.dataTransfer && isOutsideDrag([...event.dataTransfer.types])) event.preventDefault();
      return;
    }
    const record = dnd.current();
    if (!record) return;
    const found = internalTarget(dnd, record, event.target as Element | null, event.clientY);
    if (!found) return;
    event.preventDefault();
    const modifiers = dnd.noteModifiers(event);
    if (found.kind === "terminal") dnd.dropOnTerminal(found.id);
    else if (found.kind === "pin") dnd.pinDropped(found.position);
    else void dnd.dropOn(found.path, modifiers);
  };

  const onDragEnd = () => {
    hide();
    last = null;
    entered = null;
    dnd.endDrag();
  };

  const onDragEnter = (event: DragEvent) => {
    entered = event.target;
    onDragOver(event);
  };

  const onDragLeave = (event: DragEvent) => {
    const outside = event.clientX <= 0 || event.clientY <= 0 || event.clientX >= innerWidth || event.clientY >= innerHeight;
    if (event.relatedTarget !== null || (!outside && event.target !== entered)) return;
    // The pointer left the window: the drag goes on outside as the system drag, which other programs take.
    entered = null;
    hide();
    if (!dnd.dragging()) return;
    dnd.noteOver(NOWHERE);
    void dnd.dragOut();
  };

  // A same-volume answer can change the effect over the place the pointer rests on.
  dnd.onEffectChange = () => {
    if (last && dnd.dragging()) overInternal(last);
  };

  window.addEventListener("dragover", onDragOver);
  window.addEventListener("dragenter", onDragEnter);
  window.addEventListener("drop", onDrop);
  window.addEventListener("dragend", onDragEnd);
  window.addEventListener("dragleave", onDragLeave);
  window.addEventListener("blur", hide);
  return () => {
    hide();
    dnd.onEffectChange = null;
    window.removeEventListener("dragover", onDragOver);
    window.removeEventListener("dragenter", onDragEnter);
    window.removeEventListener("drop", onDrop);
    window.removeEventListener("dragend", onDragEnd);
    window.removeEventListener("dragleave", onDragLeave);
    window.removeEventListener("blur", hide);
  };
}

function DropPreview({ dnd }: { dnd: DragAndDrop }) {
  const preview = useStore(dnd.view, (view) => view.preview);
  const [size, setSize] = useState({ width: innerWidth, height: innerHeight });
  useEffect(() => {
    const resize = () => setSize({ width: innerWidth, height: innerHeight });
    window.addEventListener("resize", resize);
    return () => window.removeEventListener("resize", resize);
  }, []);
  if (!preview) return null;
  const place = previewPlace(preview.x, preview.y, size.width, size.height);
  const verb = preview.effect === "copy" ? "Copy" : "Move";
  return (
    <div className="drop-preview" style={{ left: place.left, top: place.top }} role="status" aria-label="Drop preview">
      <div className="drop-preview__line">
        {preview.effect === "copy" ? <IconCopy size={14} aria-hidden="true" /> : <IconArrowRight size={14} aria-hidden="true" />}
        <b>{verb}</b> {countText(preview.count, "item")} to
      </div>
      <div className="drop-preview__destination">{destinationLabel(preview.destination)}</div>
    </div>
  );
}

export function DragLayer({ dnd, navigator }: { dnd: DragAndDrop; navigator: TabNavigator }) {
  useEffect(() => installListeners(dnd, navigator), [dnd, navigator]);
  // The tab strip announces its drags in the navigator's view; the sidebar learns of them here.
  useEffect(
    () =>
      navigator.view.subscribe((view, before) => {
        if (view.draggedTab !== before.draggedTab) dnd.noteTabDrag(view.draggedTab);
      }),
    [dnd, navigator],
  );
  useEffect(() => {
    const subscription = onFileDrop((drop) => {
      void dnd.fileDrop(drop, (x, y) => outsideTarget(dnd, document.elementFromPoint(x, y)));
    });
    return () => void unlisten(subscription);
  }, [dnd]);
  return <DropPreview dnd={dnd} />;
}
