// Small builders of the back end's records for tests.

import type { FileMeta, PaneState, TabState, UiState } from "../src/bridge/types";

export function entry(name: string, folder = "local:///home/u", extra: Partial<FileMeta> = {}): FileMeta {
  return {
    name,
    path: `${folder}/${name}`,
    is_dir: false,
    is_symlink: false,
    hidden: name.startsWith("."),
    size: 1,
    modified: null,
    mode: null,
    child_count: null,
    ...extra,
  };
}

export function tab(id: string, revision: number, path = "local:///home/u", files: FileMeta[] = [], extra: Partial<TabState> = {}): TabState {
  return {
    id,
    revision,
    loading: false,
    needs_listing: false,
    current_path: path,
    unavailable: null,
    partial: false,
    title: path.split("/").pop() || path,
    crumbs: [],
    capabilities: {
      write: true, trash: true, restore_trash: true, replace: false, permissions: false, preview: true, shell: true,
      open_external: true,
    },
    files,
    back: [],
    forward: [],
    ...extra,
  };
}

export function pane(id: "left" | "right", revision: number, tabs: TabState[], active = tabs[0]?.id ?? ""): PaneState {
  return { id, revision, tabs, active_tab_id: active };
}

export function uiState(revision: number, left: PaneState, right: PaneState, extra: Partial<UiState> = {}): UiState {
  return { revision, left_pane: left, right_pane: right, active_pane: "left", clipboard: null, undo_label: null, ...extra };
}
