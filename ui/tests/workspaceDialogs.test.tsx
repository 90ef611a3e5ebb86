// The workspace dialogs against a fake back end. The manager: an override given back to the global setting,
// a refused rename rolled back, reordering by Alt+arrows and by the drop handler, the layout's tab removal.
// The New Workspace dialog: the free-name hint and the draft it creates before switching.

import { MantineProvider } from "@mantine/core";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { WorkspaceOverview, WorkspaceRecord } from "../src/bridge/types";
import { PrefsController } from "../src/prefs/controller";
import { PrefsProvider } from "../src/prefs/PrefsProvider";
import { NewWorkspaceDialog } from "../src/workspaces/NewWorkspaceDialog";
import { WorkspaceManager } from "../src/workspaces/WorkspaceManager";
import { WORKSPACE_DRAG_TYPE } from "../src/workspaces/WorkspaceList";
import { ipc } from "./ipc";

afterEach(cleanup);

function record(id: string, name: string, extra: Partial<WorkspaceRecord> = {}): WorkspaceRecord {
  return {
    id, name, icon: "home", color: "blue", theme: { palette: "plovik", style: "auto" }, settings: {},
    layout: { panes: null, view: {} }, startup: "resume", ...extra,
  };
}

async function manager(workspaces: WorkspaceRecord[], dialog?: ReactNode) {
  let overview: WorkspaceOverview = {
    workspaces, active: "w0", view: {}, elsewhere: [], machine: "m", machineDefault: null, errors: [],
  };
  ipc
    .on("load_config", () => ({ directory: "/home/u/.config/plovik/", settings: { schemaVersion: 1 }, keymaps: {} }))
    .on("load_workspaces", () => overview)
    .on("launched_with_folder", () => false)
    .on("update_workspace", (args) => {
      const { id, patch } = args as { id: string; patch: Partial<WorkspaceRecord> };
      const updated = { ...overview.workspaces.find((workspace) => workspace.id === id)!, ...patch };
      overview = { ...overview, workspaces: overview.workspaces.map((workspace) => (workspace.id === id ? updated : workspace)) };
      return updated;
    })
    .on("reorder_workspaces", (args) => {
      const order = (args as { order: string[] }).order;
      overview = { ...overview, workspaces: order.map((id) => overview.workspaces.find((workspace) => workspace.id === id)!) };
      return overview;
    });
  const controller = new PrefsController("linux");
  const onError = vi.fn();
  render(
    <MantineProvider>
      <PrefsProvider controller={controller}>
        {dialog ?? (
          <WorkspaceManager opened initial={null} onClose={() => undefined} onNew={() => undefined} switchTo={async () => true} detach={async () => true} onError={onError} />
        )}
      </PrefsProvider>
    </MantineProvider>,
  );
  await waitFor(() => expect(controller.snapshot().loaded).toBe(true));
  if (!dialog) await screen.findByRole("list", { name: "Workspaces" });
  return { onError, controller };
}

const listNames = () => [...document.querySelectorAll(".workspace-list__name")].map((node) => node.textContent);
const item = (id: string) => document.querySelector<HTMLElement>(`[data-workspace="${id}"]`)!;

describe("the workspace manager", () => {
  it("gives an override back to the global setting, and the count drops by one", async () => {
    await manager([record("w0", "Alpha", { settings: { showHidden: true, singleClick: true } })]);
    fireEvent.click(screen.getByRole("tab", { name: /Settings/ }));
    expect(await screen.findByLabelText("2 overridden")).toBeTruthy();
    expect(screen.getByText("2 settings differ from your global preferences.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Use the global setting for Show hidden files" }));
    expect(await screen.findByLabelText("1 overridden")).toBeTruthy();
    const row = document.querySelector<HTMLElement>('[data-setting="showHidden"]')!;
    expect(within(row).getByText("Global setting")).toBeTruthy();
    expect((within(row).getByRole("switch") as HTMLInputElement).checked).toBe(false);
    await waitFor(() => expect(ipc.callsOf("update_workspace").at(-1)?.args).toEqual({ id: "w0", patch: { settings: { singleClick: true } } }));
  });

  it("restores the old name in the list when a rename is refused", async () => {
    const { onError } = await manager([record("w0", "Alpha")]);
    ipc.on("update_workspace", () => {
      throw { kind: "invalid", message: "refused" };
    });
    const field = screen.getByRole("textbox", { name: "Name" });
    fireEvent.change(field, { target: { value: "Omega" } });
    fireEvent.blur(field);
    await waitFor(() => expect(onError).toHaveBeenCalled());
    expect(listNames()).toEqual(["Alpha"]);
  });

  it("reorders with Alt+arrows, never beyond the ends, and announces the new place", async () => {
    await manager([record("w0", "Alpha"), record("w1", "Beta")]);
    fireEvent.keyDown(item("w0"), { key: "ArrowUp", altKey: true });
    expect(ipc.callsOf("reorder_workspaces")).toHaveLength(0);
    fireEvent.keyDown(item("w0"), { key: "ArrowDown", altKey: true });
    await waitFor(() => expect(listNames()).toEqual(["Beta", "Alpha"]));
    expect(ipc.callsOf("reorder_workspaces")[0].args).toEqual({ order: ["w1", "w0"] });
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("Alpha, position 2 of 2"));
  });

  it("moves a dropped workspace before the one it is dropped on; a drop on itself does nothing", async () => {
    await manager([record("w0", "Alpha"), record("w1", "Beta"), record("w2", "Gamma")]);
    const carrying = (id: string) => ({ dataTransfer: { types: [WORKSPACE_DRAG_TYPE], getData: (type: string) => (type === WORKSPACE_DRAG_TYPE ? id : ""), dropEffect: "none" } });
    fireEvent.drop(item("w1").closest("li")!, carrying("w1"));
    expect(ipc.callsOf("reorder_workspaces")).toHaveLength(0);
    fireEvent.drop(item("w0").closest("li")!, carrying("w2"));
    await waitFor(() => expect(listNames()).toEqual(["Gamma", "Alpha", "Beta"]));
  });

  it("removes a tab from the saved layout, and clears the panes with the last one", async () => {
    const panes = { left: { tabs: [{ path: "local:///srv/photos" }], active: 0 }, right: { tabs: [], active: 0 }, active: "left" };
    await manager([record("w0", "Alpha", { layout: { panes, view: { split: true } } })]);
    fireEvent.click(screen.getByRole("tab", { name: "Layout" }));
    expect(await screen.findByText("Split view")).toBeTruthy();
    expect(screen.getByText("/srv")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Remove photos from the left pane" }));
    await waitFor(() => expect(ipc.callsOf("update_workspace").at(-1)?.args).toEqual({ id: "w0", patch: { layout: { panes: null, view: { split: true } } } }));
    expect(screen.getAllByText("Home folder")).toHaveLength(2);
    expect(screen.queryByRole("button", { name: "Clear" })).toBeNull();
  });
});

describe("the New Workspace dialog", () => {
  it("suggests a free name for a taken one, creates anyway from this window and switches with Customize", async () => {
    const switchTo = vi.fn(async () => true);
    const customize = vi.fn();
    const onClose = vi.fn();
    const active = record("w0", "photos", { color: "blue", theme: { palette: "moss", style: "dark" }, settings: { showHidden: true } });
    ipc.on("create_workspace", (args) => ({ ...(args as { draft: WorkspaceRecord }).draft, id: "w9" }));
    await manager([active], <NewWorkspaceDialog onClose={onClose} switchTo={switchTo} customize={customize} onError={vi.fn()} />);
    const field = await screen.findByRole("textbox", { name: "Name" });
    fireEvent.change(field, { target: { value: "Photos" } });
    expect(screen.getByText("Another workspace is called “photos”. Try “Photos 2”.")).toBeTruthy();
    fireEvent.submit(field.closest("form")!);
    await waitFor(() => expect(switchTo).toHaveBeenCalled());
    expect(ipc.callsOf("create_workspace")[0].args).toEqual({
      draft: {
        name: "Photos", icon: "briefcase", color: "indigo", theme: { palette: "moss", style: "dark" }, settings: { showHidden: true },
        startup: "resume", layout: { panes: null, view: {} },
      },
      captureTabs: true,
    });
    expect(onClose).toHaveBeenCalled();
    const [id, options] = switchTo.mock.calls[0] as unknown as [string, { message: string; action: { label: string; run(): void } }];
    expect([id, options.message, options.action.label]).toEqual(["w9", "Created Photos", "Customize…"]);
    options.action.run();
    expect(customize).toHaveBeenCalledWith("w9");
  });
});
