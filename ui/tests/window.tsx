// The whole window over the fake back end: one folder in the left tab, answers for everything the window
// asks while it starts.

import { render, screen } from "@testing-library/react";
import { App } from "../src/App";
import type { FileMeta } from "../src/bridge/types";
import { ipc } from "./ipc";
import { pane, tab, uiState } from "./records";

/** Starts the window on "local:///home/u" holding `files`; resolves to the left pane's file list. */
export function startWindow(files: FileMeta[], settings: Record<string, unknown> = {}): Promise<HTMLElement> {
  const home = "local:///home/u";
  ipc
    .on("load_config", () => ({ directory: "/cfg", settings, keymaps: {} }))
    .on("load_workspaces", () => ({ workspaces: [], active: null, view: {}, elsewhere: [], machine: "m", machineDefault: null, errors: [] }))
    .on("launched_with_folder", () => false)
    .on("init_state", () => uiState(3, pane("left", 1, [tab("tab-1", 2, home, files, { title: "u" })]), pane("right", 1, [tab("tab-2", 2, "local:///tmp")])))
    .on("sidebar", () => null)
    .on("templates", () => [])
    .on("load_tags", () => ({}))
    .on("disk_usage", () => ({ free: 19e9, total: 2e12 }))
    .on("save_settings", () => null)
    .on("save_session", () => null);
  render(<App />);
  return screen.findByRole("listbox", { name: "Files" });
}
