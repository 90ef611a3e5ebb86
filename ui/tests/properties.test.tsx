import { MantineProvider } from "@mantine/core";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useEffect, useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { PropertiesDialog, type PropertiesRequest } from "../src/properties/PropertiesDialog";
import type { ItemProperties } from "../src/properties/facts";
import { propertiesRequest, useProperties } from "../src/properties/useProperties";
import { ipc } from "./ipc";
import { entry, tab } from "./records";

afterEach(cleanup);

const item = (fields: Partial<ItemProperties> = {}): ItemProperties => ({
  can_edit_permissions: true,
  count: 1,
  name: "notes.txt",
  mime: "text/plain",
  is_dir: false,
  location: "ssh://h/home/u",
  size: 10,
  modified: Date.UTC(2024, 0, 2, 3, 4, 5),
  mode: 33188,
  accessed: null,
  created: null,
  owner: "u",
  group: "staff",
  link_target: null,
  ...fields,
});

const request = (names: string[], volume: PropertiesRequest["volume"] = null): PropertiesRequest => ({ paneId: "left", tabId: "tab-1", names, volume, trashName: "Recycle Bin" });

function Host({ first, onError, onChanged }: { first: PropertiesRequest; onError: (failure: unknown) => void; onChanged: () => void }) {
  const [shown, setShown] = useState<PropertiesRequest | null>(first);
  return (
    <MantineProvider>
      {shown && <PropertiesDialog request={shown} onClose={() => setShown(null)} onError={onError} onChanged={onChanged} />}
    </MantineProvider>
  );
}

function open(first: PropertiesRequest) {
  const onError = vi.fn();
  const onChanged = vi.fn();
  render(<Host first={first} onError={onError} onChanged={onChanged} />);
  return { onError, onChanged };
}

const fact = (label: string) => screen.getByText(label, { selector: "dt" }).nextElementSibling!.textContent;

describe("the properties dialog", () => {
  it("describes three entries with the measured size and no dates or permissions", async () => {
    ipc
      .on("properties", () => item({ count: 3, name: "3 items", mime: "multiple", modified: null, mode: null, can_edit_permissions: false }))
      .on("measure", () => ({ bytes: 1_234_567, files: 10, dirs: 2, partial: true }));
    open(request(["a", "b", "c"]));
    expect(await screen.findByText("3 items Properties")).toBeTruthy();
    expect(screen.getByText("3 items selected")).toBeTruthy();
    expect(fact("Type")).toBe("multiple");
    await waitFor(() => expect(fact("Size")).toBe("At least 1.2 MB (1,234,567 bytes) — 10 files, 2 folders"));
    expect(screen.queryByText("Modified")).toBeNull();
    expect(screen.queryByRole("tab", { name: "Permissions" })).toBeNull();
    expect(ipc.callsOf("properties")[0].args).toEqual({ paneId: "left", tabId: "tab-1", fileNames: ["a", "b", "c"] });
    expect(ipc.callsOf("measure")[0].args).toMatchObject({ paneId: "left", tabId: "tab-1", fileNames: ["a", "b", "c"], opId: expect.stringMatching(/^measure-/) });
  });

  it("shows a file's mode, and clearing Others Read sends the mode minus 4 and keeps the sent mode", async () => {
    ipc
      .on("properties", () => item())
      .on("measure", () => ({ bytes: 10, files: 1, dirs: 0, partial: false }))
      .on("set_permissions", () => ({ state: { revision: 1, tabs: [], deltas: [], clipboard: null, undo_label: null }, names: ["notes.txt"], errors: [] }));
    const { onChanged } = open(request(["notes.txt"]));
    await waitFor(() => expect(fact("Size")).toBe("10 bytes (10 bytes)"));
    fireEvent.mouseDown(screen.getByRole("tab", { name: "Permissions" }));
    fireEvent.click(screen.getByRole("tab", { name: "Permissions" }));
    expect(await screen.findByText("-rw-r--r-- (0644)")).toBeTruthy();
    const ticked = screen.getAllByRole("checkbox").filter((box) => (box as HTMLInputElement).checked).map((box) => box.getAttribute("aria-label"));
    expect(ticked).toEqual(["Owner Read", "Owner Write", "Group Read", "Others Read"]);
    expect(screen.getByText("Execute")).toBeTruthy();
    fireEvent.click(screen.getByRole("checkbox", { name: "Others Read" }));
    await waitFor(() => expect(onChanged).toHaveBeenCalledTimes(1));
    expect(ipc.callsOf("set_permissions")[0].args).toEqual({ paneId: "left", tabId: "tab-1", fileName: "notes.txt", mode: 33184 });
    expect((screen.getByRole("checkbox", { name: "Others Read" }) as HTMLInputElement).checked).toBe(false);
    expect(screen.getByText("-rw-r----- (0640)")).toBeTruthy();
    expect(ipc.callsOf("properties")).toHaveLength(1);
  });

  it("heads a folder's third column Access, and a refused change keeps the mode and reports the failure", async () => {
    ipc
      .on("properties", () => item({ name: "docs", is_dir: true, mime: "inode/directory", mode: 16877, location: "local:///home/u" }))
      .on("measure", () => ({ bytes: 0, files: 0, dirs: 0, partial: false }))
      .on("set_permissions", () => {
        throw { kind: "permission_denied", service: null, message: "permission editing is not supported here" };
      });
    const { onError } = open(request(["docs"]));
    expect(await screen.findByText("File folder")).toBeTruthy();
    // A local folder's location reads as the path the user sees.
    expect(fact("Location")).toBe("/home/u");
    await waitFor(() => expect(fact("Size")).toBe("0 bytes (0 bytes) — 0 files, 0 folders"));
    fireEvent.mouseDown(screen.getByRole("tab", { name: "Permissions" }));
    fireEvent.click(screen.getByRole("tab", { name: "Permissions" }));
    expect(await screen.findByText("drwxr-xr-x (0755)")).toBeTruthy();
    expect(screen.getByText("Access")).toBeTruthy();
    fireEvent.click(screen.getByRole("checkbox", { name: "Group Write" }));
    await waitFor(() => expect(onError).toHaveBeenCalledWith(expect.objectContaining({ message: "permission editing is not supported here" })));
    expect((screen.getByRole("checkbox", { name: "Group Write" }) as HTMLInputElement).checked).toBe(false);
    expect(screen.getByText("drwxr-xr-x (0755)")).toBeTruthy();
  });

  it("offers no Permissions tab where the location does not grant them, and shows a failed count", async () => {
    ipc.on("properties", () => item({ can_edit_permissions: false })).on("measure", () => {
      throw { kind: "other", service: null, message: "gone" };
    });
    open(request(["notes.txt"]));
    await waitFor(() => expect(fact("Size")).toBe("Could not calculate size"));
    expect(screen.queryByRole("tab", { name: "Permissions" })).toBeNull();
    expect(fact("Modified")).toMatch(/2024/);
    expect(fact("Accessed")).toBe("Unknown");
  });

  it("shows a failure of properties in place of the tabs", async () => {
    ipc.on("properties", () => {
      throw { kind: "not_found", service: null, message: "No such entry: x" };
    }).on("measure", () => new Promise(() => undefined));
    open(request(["x"]));
    expect((await screen.findByRole("alert")).textContent).toBe("No such entry: x");
    expect(screen.queryByRole("tab")).toBeNull();
  });

  it("cancels the running count when closed while calculating", async () => {
    ipc
      .on("properties", () => item())
      .on("measure", () => new Promise(() => undefined))
      .on("cancel_operation", () => null);
    open(request(["notes.txt"]));
    await screen.findByText("Calculating…", { exact: false });
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    await waitFor(() => expect(ipc.callsOf("cancel_operation")).toHaveLength(1));
    expect(ipc.callsOf("cancel_operation")[0].args).toEqual({ opId: ipc.callsOf("measure")[0].args!.opId });
  });

  it("describes a volume without asking the back end, its space unavailable with a total of 0", async () => {
    open(request([], { name: "share", path: "local:///mnt/share", device: "server:/export", file_system: "nfs4", total: 0, free: 0, kind: "network" }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("share Properties")).toBeTruthy();
    expect(fact("Location")).toBe("/mnt/share");
    expect(fact("Network path")).toBe("server:/export");
    expect(fact("File system")).toBe("nfs4");
    expect(["Used space", "Free space", "Capacity"].map(fact)).toEqual(["Unavailable", "Unavailable", "Unavailable"]);
    await act(async () => undefined);
    expect(ipc.calls).toHaveLength(0);
  });

  it("asks for a volume's facts when the one selected entry, or the folder, is a mounted volume", () => {
    const volume = { name: "data", path: "local:///mnt/data", kind: "fixed", removable: false, total: 10, free: 5 };
    const sidebar = { places: [], volumes: [volume], devices: [], capabilities: {}, can_unmount: false, can_restore_trash: false };
    const mnt = tab("tab-1", 1, "local:///mnt", [entry("data", "local:///mnt", { is_dir: true }), entry("x", "local:///mnt")]);
    expect(propertiesRequest("left", mnt, ["data"], sidebar, "Recycle Bin").volume).toBe(volume);
    expect(propertiesRequest("left", mnt, ["x"], sidebar, "Recycle Bin").volume).toBeNull();
    expect(propertiesRequest("left", mnt, ["data", "x"], sidebar, "Recycle Bin")).toEqual({ paneId: "left", tabId: "tab-1", names: ["data", "x"], volume: null, trashName: "Recycle Bin" });
    expect(propertiesRequest("left", tab("tab-2", 1, "local:///mnt/data"), [], sidebar, "Recycle Bin").volume).toBe(volume);
  });

  it("opens afresh and in full each time it is opened and closed many times in a row", async () => {
    ipc.on("properties", () => item()).on("measure", () => ({ bytes: 10, files: 1, dirs: 0, partial: false }));
    const opener: { open?: (next: PropertiesRequest) => void } = {};
    function Window() {
      const properties = useProperties({ applyState: () => undefined });
      useEffect(() => {
        opener.open = properties.open;
      });
      return <MantineProvider>{properties.element}</MantineProvider>;
    }
    render(<Window />);
    for (let round = 0; round < 8; round++) {
      act(() => opener.open!(request(["notes.txt"])));
      const dialog = await screen.findByRole("dialog");
      expect(await within(dialog).findByText("notes.txt Properties")).toBeTruthy();
      expect(screen.getAllByRole("dialog")).toHaveLength(1);
      fireEvent.keyDown(dialog, { key: "Escape" });
      await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    }
    expect(ipc.callsOf("properties")).toHaveLength(8);
  });
});
