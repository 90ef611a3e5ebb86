// The window's tags, library and open-with dialogs, each loaded with its first opening.

import { Suspense, useCallback, useState } from "react";
import { lazyDialog } from "../dialogs/lazyDialog";
import * as commands from "../bridge/commands";
import { showFailure } from "../bridge/notice";
import type { PaneId } from "../bridge/types";
import type { Query } from "../search/query";
import type { SearchHit } from "../search/store";
import type { OpenWithRequest } from "./OpenWithDialog";
import type { TagsRequest } from "./TagsDialog";

const TagsDialog = lazyDialog(() => import("./TagsDialog").then((module) => ({ default: module.TagsDialog })));
const LibraryDialog = lazyDialog(() => import("./LibraryDialog").then((module) => ({ default: module.LibraryDialog })));
const OpenWithDialog = lazyDialog(() => import("./OpenWithDialog").then((module) => ({ default: module.OpenWithDialog })));

export interface LibraryRequest {
  paneId: PaneId;
  tabId: string;
  names: readonly string[];
}

export interface ItemDialogDeps {
  /** Runs a saved search in a tab. */
  runQuery(paneId: PaneId, tabId: string, query: Query): void;
  /** Shows a collection's items as a tab's results, its selection cleared. */
  showCollection(paneId: PaneId, tabId: string, name: string, items: SearchHit[]): void;
}

export function useItemDialogs(deps: ItemDialogDeps) {
  // Each opening mounts a fresh dialog (its serial is the key), so nothing of an earlier one stays.
  const [serial, setSerial] = useState(0);
  const [tags, setTags] = useState<TagsRequest | null>(null);
  const [library, setLibrary] = useState<LibraryRequest | null>(null);
  const [openWith, setOpenWith] = useState<OpenWithRequest | null>(null);
  const opening = <T,>(set: (request: T) => void) => (request: T) => {
    setSerial((held) => held + 1);
    set(request);
  };
  const openTags = useCallback((request: TagsRequest) => opening(setTags)(request), []);
  const openLibrary = useCallback((request: LibraryRequest) => opening(setLibrary)(request), []);
  const openOpenWith = useCallback((request: OpenWithRequest) => opening(setOpenWith)(request), []);
  const onError = useCallback((error: unknown) => showFailure(error), []);
  const { runQuery, showCollection } = deps;

  const element = (
    <Suspense fallback={null}>
      {tags && <TagsDialog key={serial} request={tags} onClose={() => setTags(null)} />}
      {library && (
        <LibraryDialog
          key={serial}
          opened
          onClose={() => setLibrary(null)}
          paneId={library.paneId}
          tabId={library.tabId}
          names={library.names}
          onQuery={(query) => runQuery(library.paneId, library.tabId, query)}
          onCollection={(name, items) => showCollection(library.paneId, library.tabId, name, items)}
          onError={onError}
        />
      )}
      {openWith && (
        <OpenWithDialog
          key={serial}
          request={openWith}
          onClose={() => setOpenWith(null)}
          onOpen={(appId, makeDefault) =>
            void commands.openWith(openWith.paneId, openWith.tabId, [...openWith.names], appId, makeDefault, true).catch(showFailure)
          }
          onError={onError}
        />
      )}
    </Suspense>
  );
  return { openTags, openLibrary, openWith: openOpenWith, element };
}
