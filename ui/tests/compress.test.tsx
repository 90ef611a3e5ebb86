import { MantineProvider } from "@mantine/core";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { canCompress, compressRequest, compressedText, offersPerFolder, rememberFormat, type CompressForm } from "../src/archive/compress";
import { CompressDialog } from "../src/archive/CompressDialog";
import type { OperationOutcome } from "../src/bridge/types";
import { ipc } from "./ipc";
import { entry } from "./records";

afterEach(() => {
  cleanup();
  rememberFormat("zip");
});

const folder = (name: string) => entry(name, "local:///home/u", { is_dir: true });
const form = (extra: Partial<CompressForm>): CompressForm => ({
  name: "Archive", format: "zip", perFolder: false, encrypt: false, password: "", confirmation: "", ...extra,
});

describe("compress rules", () => {
  it.each([
    [["photos.zip"], "Compressed into “photos.zip”"],
    [["a.zip", "b.zip"], "Compressed into 2 archives"],
    [[], null],
  ] as const)("the word after making %j: %s", (names, text) => {
    expect(compressedText(names)).toBe(text);
  });

  it.each([
    { what: "two folders", files: [folder("a"), folder("b")], offered: true },
    { what: "two folders and a file", files: [folder("a"), folder("b"), entry("c.txt")], offered: false },
    { what: "one folder", files: [folder("a")], offered: false },
    { what: "a folder and a link to one", files: [folder("a"), entry("b", "local:///home/u", { is_dir: true, is_symlink: true })], offered: false },
  ])("one archive per folder for $what: $offered", ({ files, offered }) => {
    expect(offersPerFolder(files)).toBe(offered);
  });

  it.each([
    { what: "a name", form: form({}), enabled: true },
    { what: "a name of spaces", form: form({ name: "   " }), enabled: false },
    { what: "spaces, one per folder", form: form({ name: " ", perFolder: true }), enabled: true },
    { what: "an empty password", form: form({ encrypt: true }), enabled: false },
    { what: "passwords that differ", form: form({ encrypt: true, password: "a", confirmation: "b" }), enabled: false },
    { what: "passwords that match", form: form({ encrypt: true, password: "a", confirmation: "a" }), enabled: true },
    { what: "encryption left on a TAR", form: form({ format: "tar", encrypt: true }), enabled: true },
  ])("Compress with $what: $enabled", ({ form: given, enabled }) => {
    expect(canCompress(given)).toBe(enabled);
  });

  it("sends a password only with encryption on a ZIP", () => {
    expect(compressRequest(form({ name: " notes ", encrypt: true, password: "pw", confirmation: "pw" }))).toEqual({
      kind: "archive", name: "notes.zip", format: "zip", password: "pw",
    });
    expect(compressRequest(form({ format: "tar", encrypt: true, password: "pw", confirmation: "pw" }))).toEqual({
      kind: "archive", name: "Archive.tar", format: "tar", password: null,
    });
    expect(compressRequest(form({ format: "tar.gz", perFolder: true }))).toEqual({ kind: "folders", format: "tar.gz", password: null });
  });
});

const outcome: OperationOutcome = { state: { revision: 2, tabs: [], deltas: [], clipboard: null, undo_label: null }, names: ["a.zip"], errors: [] };

function open(files = [entry("a.txt")]) {
  const onClose = vi.fn();
  const onOutcome = vi.fn();
  render(
    <MantineProvider>
      <CompressDialog opened paneId="left" tabId="tab-1" files={files} onClose={onClose} onOutcome={onOutcome} />
    </MantineProvider>,
  );
  return { onClose, onOutcome };
}

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const compressButton = () => screen.getByRole("button", { name: "Compress" });

describe("the compress dialog", () => {
  it("switching from an encrypted ZIP to TAR sends no password, and the next opening starts with the format", async () => {
    ipc.on("create_archive", () => outcome);
    const { onClose, onOutcome } = open([entry("a.txt"), entry("b.txt")]);
    expect(screen.getByText("Compress 2 items")).toBeTruthy();
    fireEvent.click(screen.getByLabelText("Encrypt with a password"));
    type("Password", "secret");
    type("Confirm password", "secreT");
    expect(screen.getByText("The passwords do not match")).toBeTruthy();
    expect(compressButton().hasAttribute("disabled")).toBe(true);
    fireEvent.click(screen.getByText("TAR"));
    expect(screen.queryByLabelText("Password")).toBeNull();
    expect((screen.getByLabelText("Encrypt with a password") as HTMLInputElement).disabled).toBe(true);
    fireEvent.click(compressButton());
    await waitFor(() => expect(onOutcome).toHaveBeenCalledWith(outcome, "tab-1"));
    expect(onClose).toHaveBeenCalled();
    const args = ipc.callsOf("create_archive").at(-1)!.args!;
    expect(args).toMatchObject({ paneId: "left", tabId: "tab-1", fileNames: ["a.txt", "b.txt"], name: "Archive.tar", format: "tar", policy: "keep_both", password: null });
    expect(String(args.opId)).toMatch(/^archive-/);
    cleanup();
    open();
    expect(screen.getByText("Compress “a.txt”")).toBeTruthy();
    expect(screen.getByText(".tar")).toBeTruthy();
  });

  it("one archive per folder hides the name and calls compress_folders", async () => {
    ipc.on("compress_folders", () => outcome);
    const { onOutcome } = open([folder("a"), folder("b")]);
    fireEvent.click(screen.getByText("TAR.GZ"));
    fireEvent.click(screen.getByLabelText("One archive per folder"));
    expect(screen.queryByLabelText("Archive name")).toBeNull();
    expect(screen.getByText(/Creates one archive next to each folder\./)).toBeTruthy();
    fireEvent.click(compressButton());
    await waitFor(() => expect(onOutcome).toHaveBeenCalled());
    const args = ipc.callsOf("compress_folders").at(-1)!.args!;
    expect(args).toMatchObject({ fileNames: ["a", "b"], format: "tar.gz", password: null });
    expect(String(args.opId)).toMatch(/^compress-/);
  });

  it("shows the back end's refusal in red and stays open", async () => {
    ipc.on("create_archive", () => {
      throw { kind: "invalid_name", service: null, message: "The name is too long" };
    });
    const { onClose, onOutcome } = open();
    fireEvent.click(compressButton());
    expect((await screen.findByRole("alert")).textContent).toBe("The name is too long");
    expect(onClose).not.toHaveBeenCalled();
    expect(onOutcome).not.toHaveBeenCalled();
    expect(compressButton().hasAttribute("disabled")).toBe(false);
  });
});
