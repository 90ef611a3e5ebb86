import { MantineProvider } from "@mantine/core";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { InfoView, infoSubject, type InfoEntry } from "../src/properties/InfoView";
import type { ItemProperties } from "../src/properties/facts";
import { ipc } from "./ipc";
import { entry } from "./records";

afterEach(cleanup);

const answer = (fields: Partial<ItemProperties> = {}): ItemProperties => ({
  can_edit_permissions: false,
  count: 1,
  name: "u",
  mime: "inode/directory",
  is_dir: true,
  location: "local:///home",
  size: 0,
  modified: null,
  mode: null,
  accessed: null,
  created: null,
  owner: "u",
  group: "users",
  link_target: null,
  ...fields,
});

const view = (subject: InfoEntry[]) => (
  <MantineProvider>
    <InfoView paneId="left" tabId="tab-1" folder="local:///home/u" subject={subject} onProperties={() => undefined} />
  </MantineProvider>
);
const fact = (label: string) => screen.getByText(label, { selector: "dt" }).nextElementSibling!;

describe("the info view", () => {
  it.each([
    { what: "several selected", selected: ["a", "b"], cursor: "c", expected: ["a", "b"] },
    { what: "the cursor", selected: [], cursor: "c", expected: ["c"] },
    { what: "the one selected without a cursor", selected: ["b"], cursor: null, expected: ["b"] },
    { what: "nothing: the folder", selected: [], cursor: null, expected: [] },
  ])("takes as subject $what", ({ selected, cursor, expected }) => {
    const files = ["a", "b", "c"].map((name) => entry(name));
    expect(infoSubject({ selected, cursor }, files).map((each) => each.name)).toEqual(expected);
  });

  it("asks properties only for the subject that rests 120 ms, and shows a file's facts", async () => {
    ipc.on("properties", () => answer({ name: "c.txt", is_dir: false, location: "local:///home/u", owner: "u", group: "users" }));
    const { rerender } = render(view([entry("a.txt")]));
    rerender(view([entry("b.txt")]));
    rerender(view([entry("c.txt", "local:///home/u", { size: 1234, mode: 0o100644 })]));
    await waitFor(() => expect(fact("Where").textContent).toBe("/home/u"));
    expect(ipc.callsOf("properties").map((call) => call.args)).toEqual([{ paneId: "left", tabId: "tab-1", fileNames: ["c.txt"] }]);
    expect(fact("Size").textContent).toBe("1.2 kB · 1,234 bytes");
    expect(fact("Owner").textContent).toBe("u · users");
    expect(fact("Permissions").textContent).toBe("rw- r-- r-- 644");
  });

  it("describes the folder with the permission letters and measures it on request, stopping on Stop", async () => {
    ipc
      .on("properties", () => answer({ mode: 0o40755 }))
      .on("measure", () => new Promise(() => undefined))
      .on("cancel_operation", () => null);
    render(view([]));
    expect(screen.getByText("u")).toBeTruthy();
    await waitFor(() => expect(fact("Permissions").textContent).toBe("rwx r-x r-x 755"));
    expect(fact("Permissions").firstElementChild!.getAttribute("title")).toBe("drwxr-xr-x (0755)");
    expect(ipc.callsOf("measure")).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "Calculate Size" }));
    expect(await screen.findByText("Calculating…", { exact: false })).toBeTruthy();
    expect(ipc.callsOf("measure")[0].args).toMatchObject({ fileNames: [], opId: expect.stringMatching(/^measure-/) });
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    await waitFor(() => expect(ipc.callsOf("cancel_operation")[0]?.args).toEqual({ opId: ipc.callsOf("measure")[0].args!.opId }));
    expect(screen.getByRole("button", { name: "Calculate Size" })).toBeTruthy();
  });

  it("sums several entries: files by their sizes, folders on request", async () => {
    ipc.on("properties", () => answer({ count: 5, name: "5 items" })).on("measure", () => ({ bytes: 5000, files: 3, dirs: 1, partial: true }));
    const subject = [
      entry("a", undefined, { size: 1000, modified: 5 }),
      entry("b", undefined, { size: 500 }),
      entry("c", undefined, { size: 0 }),
      entry("d", undefined, { is_dir: true }),
      entry("e", undefined, { is_dir: true }),
    ];
    render(view(subject));
    expect(screen.getByText("5 items selected")).toBeTruthy();
    expect(screen.getByText("2 folders, 3 files")).toBeTruthy();
    expect(fact("Size of files").textContent).toBe("1.5 kB · 1,500 bytes");
    fireEvent.click(screen.getByRole("button", { name: "Calculate" }));
    await waitFor(() => expect(fact("Total size").textContent).toBe("At least 5.0 kB · 5,000 bytes 3 files, 1 folder"));
    expect(screen.getByText("Last changed")).toBeTruthy();
  });
});
