// The quick view: a dialog that previews the cursor item of a tab and steps through the tab's visible
// list. A new item is built behind the shown one and comes to the front when it is ready, so stepping never
// flashes an empty placeholder. Unsaved edits are never dropped without asking.

import { Button, Group, Loader, Modal } from "@mantine/core";
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useStore } from "zustand";
import { saveText } from "../bridge/commands";
import { previewArchiveUri } from "../bridge/location";
import type { FileMeta, PaneId } from "../bridge/types";
import type { Dialogs } from "../dialogs/store";
import { usePrefs } from "../prefs/PrefsProvider";
import { entryId } from "../selection/controller";
import type { ViewStore } from "../selection/store";
import { allTabs } from "../store/apply";
import type { AppStore } from "../store/store";
import { versionKey } from "./load";
import { Inspector, PreviewBody } from "./lazyViews";
import { editStore } from "./text";
import "./preview.css";

export interface QuickViewRequest {
  paneId: PaneId;
  tabId: string;
  path: string;
}

export const SWAP_AT_LATEST_MS = 1500;
export const LOADER_AFTER_MS = 180;

const BLOCKING_TARGETS = "input, textarea, select, video, audio, [contenteditable=true]";

export function QuickView(props: { request: QuickViewRequest; app: AppStore; views: ViewStore; dialogs: Dialogs; onClose(): void }) {
  const { request, app, views, dialogs } = props;
  const tab = useStore(app.store, (current) => (current.state ? allTabs(current.state).find((each) => each.id === request.tabId) : undefined));
  const [folder] = useState(() => tab?.current_path ?? null);
  const [path, setPath] = useState(request.path);
  const [front, setFront] = useState<string>(request.path);
  const [generation, setGeneration] = useState(0);
  const [showLoader, setShowLoader] = useState(false);
  const { prefs } = usePrefs();
  const sidebar = useStore(app.store, (current) => current.sidebar);
  const body = useRef<HTMLDivElement>(null);
  const closing = useRef(false);

  const lookUp = (wanted: string): FileMeta | null => tab?.files.find((file) => file.path === wanted) ?? null;
  const frontItem = lookUp(front);
  const backItem = path !== front ? lookUp(path) : null;

  // The tab went to another folder: the quick view closes.
  useEffect(() => {
    if (!closing.current && (tab === undefined || tab.current_path !== folder)) {
      closing.current = true;
      props.onClose();
    }
  }, [tab, folder, props]);

  const swap = useCallback(() => setFront(path), [path]);
  useEffect(() => {
    if (path === front) return;
    const loader = setTimeout(() => setShowLoader(true), LOADER_AFTER_MS);
    const latest = setTimeout(swap, SWAP_AT_LATEST_MS);
    return () => {
      clearTimeout(loader);
      clearTimeout(latest);
      setShowLoader(false);
    };
  }, [path, front, swap]);
  useEffect(() => {
    const focused = document.activeElement;
    if (focused === null || focused === document.body) body.current?.focus({ preventScroll: true });
  }, [front]);

  /** Goes on unless the shown item has unsaved edits the user keeps. */
  const mayLeave = async (): Promise<boolean> => {
    if (!editStore.hasUnsaved(front)) return true;
    const name = frontItem?.name ?? front;
    const discard = await dialogs.ask({
      title: "Discard unsaved edits?",
      message: `Your changes to “${name}” have not been saved.`,
      confirmLabel: "Discard Edits",
      danger: true,
    });
    if (discard) editStore.drop(front);
    return discard;
  };

  const close = async () => {
    if (await mayLeave()) {
      closing.current = true;
      props.onClose();
    }
  };

  const step = async (by: 1 | -1) => {
    const entries = views.store.getState().shown[request.paneId]?.entries ?? tab?.files ?? [];
    const at = entries.findIndex((entry) => entry.path === path);
    const next = at < 0 ? undefined : entries[at + by];
    if (!next || !tab) return;
    if (!(await mayLeave())) return;
    const selection = views.tabView(tab.id).selection;
    views.setSelection(tab.id, { selected: selection.selected, cursor: entryId(next) });
    setPath(next.path);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const target = event.target as Element;
    if (target.closest(BLOCKING_TARGETS)) return;
    if (event.key === "ArrowLeft" || event.key === "ArrowUp") void step(-1);
    else if (event.key === "ArrowRight" || event.key === "ArrowDown") void step(1);
    else if (event.key === " " && !target.closest("button")) void close();
    else return;
    event.preventDefault();
    event.stopPropagation();
  };

  const editing = (item: FileMeta) => ({
    path: item.path,
    save: async (text: string, revision: string) => {
      const answer = await saveText(item.path, text, revision);
      app.applyOutcome(answer.outcome, request.tabId);
      return answer.revision;
    },
    reload: () => setGeneration((value) => value + 1),
  });

  const layer = (item: FileMeta | null, hidden: boolean) =>
    item && (
      <div
        key={versionKey(item)}
        className={`quick-view__layer${hidden ? " quick-view__layer--back" : ""}`}
        aria-hidden={hidden || undefined}
        inert={hidden || undefined}
      >
        {item.is_dir || previewArchiveUri(item) !== null ? (
          <Inspector item={item} showHidden={prefs.showHidden} volumes={sidebar?.volumes ?? []} auto={false} split thumbnails={prefs.thumbnails} />
        ) : (
          <PreviewBody
            file={item}
            editing={editing(item)}
            generation={generation}
            onReady={hidden ? () => setFront(item.path) : undefined}
          />
        )}
      </div>
    );

  return (
    <Modal
      opened
      onClose={() => void close()}
      title={frontItem?.name ?? ""}
      size="xl"
      closeOnEscape
      trapFocus
      classNames={{ content: "quick-view" }}
    >
      <div ref={body} className="quick-view__body" tabIndex={-1} data-autofocus onKeyDown={onKeyDown}>
        <div className="quick-view__stage">
          {layer(frontItem, false)}
          {layer(backItem, true)}
          {showLoader && <Loader size="xs" aria-label="Loading" className="quick-view__loader" />}
        </div>
        <Group justify="space-between" mt="sm">
          <Button variant="default" size="xs" onClick={() => void step(-1)}>← Previous file</Button>
          <Button variant="default" size="xs" onClick={() => void step(1)}>Next file →</Button>
        </Group>
      </div>
    </Modal>
  );
}

export function useQuickView(deps: { app: AppStore; views: ViewStore; dialogs: Dialogs }) {
  const [opening, setOpening] = useState<{ request: QuickViewRequest; serial: number } | null>(null);
  const open = useCallback((request: QuickViewRequest) => {
    setOpening((current) => ({ request, serial: (current?.serial ?? 0) + 1 }));
  }, []);
  return {
    open,
    element: opening && (
      <QuickView key={opening.serial} request={opening.request} app={deps.app} views={deps.views} dialogs={deps.dialogs} onClose={() => setOpening(null)} />
    ),
  };
}
