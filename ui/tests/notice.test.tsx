import { MantineProvider } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { cpuArch } from "../src/bridge/commands";
import { failureOf, IpcError } from "../src/bridge/ipc";
import { displayMessage, messageParts, setServerNames } from "../src/bridge/location";
import { savedServerNames } from "../src/servers/known";
import { CopyableError, showFailure } from "../src/bridge/notice";
import { ipc } from "./ipc";

describe("the failure notice", () => {
  it.each([
    {
      what: "a refusal the back end answered",
      error: new IpcError({ kind: "other", service: null, message: "local:///home/u/docs/a.txt: File exists (os error 17)" }),
      title: undefined,
      text: "/home/u/docs/a.txt: File exists",
    },
    { what: "an unexpected failure", error: new TypeError("x is undefined"), title: "Something went wrong", text: "TypeError: x is undefined" },
  ])("shows $what in the user's words", ({ error, title, text }) => {
    const show = vi.spyOn(notifications, "show");
    showFailure(error);
    const [notice] = show.mock.calls[0];
    expect(notice.title).toBe(title);
    render(<MantineProvider>{notice.message}</MantineProvider>);
    expect(screen.getByText(text)).toBeTruthy();
    show.mockRestore();
    cleanup();
  });

  // The interface lists commands whose back end a later version brings; calling one shows the dispatcher's
  // refusal, naming the command, as a failure of kind "other" (never nothing, never a crash).
  it("shows a command the back end does not offer as a failure naming it", async () => {
    const show = vi.spyOn(notifications, "show");
    const error = await cpuArch().catch((caught: unknown) => caught);
    expect(failureOf(error)).toEqual({ kind: "other", service: null, message: 'command "cpu_arch" not found' });
    showFailure(error);
    const [notice] = show.mock.calls[0];
    expect(notice.color).toBe("red");
    render(<MantineProvider>{notice.message}</MantineProvider>);
    expect(screen.getByText('command "cpu_arch" not found')).toBeTruthy();
    show.mockRestore();
    cleanup();
  });

  it("writes local locations in a message as paths and SSH locations as host and path", () => {
    expect(displayMessage("cannot copy local:///a/b to ssh://box/c: local:///x")).toBe("cannot copy /a/b to box:/c: /x");
    expect(displayMessage("cannot list ssh://u@h:2222/~/src; ssh://box lost")).toBe("cannot list u@h:2222:~/src; box lost");
  });

  it.each([
    {
      what: "a sentence with the system's words in parentheses",
      message: "No terminal program is installed. Install xterm, then try again (cannot start a terminal: No such file or directory)",
      sentence: "No terminal program is installed. Install xterm, then try again",
      details: "cannot start a terminal: No such file or directory",
    },
    {
      what: "a sentence whose parenthesis holds another",
      message: "An item named “b” is already in this folder; choose another name (local:///t/b: File exists (os error 17))",
      sentence: "An item named “b” is already in this folder; choose another name",
      details: "/t/b: File exists",
    },
    { what: "a chain of causes", message: "cannot resolve /x/gone: No such file or directory (os error 2)", sentence: "Cannot resolve /x/gone", details: "No such file or directory" },
    { what: "a status code", message: "WebDAV: destination already exists or the source changed (412)", sentence: "WebDAV: destination already exists or the source changed (412)", details: null },
    { what: "a name with a parenthesis", message: "“Report (copy).txt” is open elsewhere", sentence: "“Report (copy).txt” is open elsewhere", details: null },
  ])("puts the system's words of $what apart from the sentence", ({ message, sentence, details }) => {
    expect(messageParts(message)).toEqual({ sentence, details });
  });

  it("shows the sentence of a refusal and its system words only behind Details", () => {
    const show = vi.spyOn(notifications, "show");
    showFailure(new IpcError({ kind: "already_exists", service: null, message: "An item named “b” is already in this folder; choose another name (/t/b: File exists)" }));
    render(<MantineProvider>{show.mock.calls[0][0].message}</MantineProvider>);
    expect(screen.getByText("An item named “b” is already in this folder; choose another name")).toBeTruthy();
    expect(screen.queryByText(/File exists/)).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Details" }));
    expect(screen.getByText("/t/b: File exists")).toBeTruthy();
    show.mockRestore();
    cleanup();
  });
});

describe("saved servers in messages", () => {
  const FTP = "54684d76".repeat(8);
  const DAV = "feaf1c00".repeat(8);
  const UNSAVED = "0123abcd".repeat(8);
  afterEach(() => setServerNames(new Map()));

  it.each([
    ["a location", `FTP: cannot read ftp://${FTP}/mixed`, "FTP: cannot read vsftpd/mixed"],
    ["a crumb trail", `This name is already used in \u201cftp:${FTP} \u203a /\u201d`, "This name is already used in \u201cvsftpd \u203a /\u201d"],
    ["a target", `WebDAV: webdav:${DAV} refused the lock`, "WebDAV: apache refused the lock"],
    ["two servers and a local path", `cannot copy webdav://${DAV}/a to ftp://${FTP}/b or local:///c`, "cannot copy apache/a to vsftpd/b or /c"],
    ["an id no saved server has", `S3: s3://${UNSAVED}/x`, `S3: s3://${UNSAVED}/x`],
    ["a longer run of digits", `ftp://${FTP}0/x`, `ftp://${FTP}0/x`],
    ["an SSH host", "Connection to box lost.", "Connection to box lost."],
    ["a system error's number", "cannot rename /a/x to /a/y: File exists (os error 17); try again", "cannot rename /a/x to /a/y: File exists; try again"],
    ["the Recycle Bin and an item of it", "cannot read recycle-bin:///: x; cannot delete recycle-bin:///%2Fh%2FTrash%2Ffiles%2Fa%20b.txt: y", "cannot read the Recycle Bin: x; cannot delete “a b.txt” in the Recycle Bin: y"],
    ["This computer and Network", "computer:/// and network:/// cannot change", "This computer and Network cannot change"],
  ])("names the saved server in %s", (_what, message, shown) => {
    setServerNames(savedServerNames({ saved: [
      { kind: "ftp", target: `ftp:${FTP}`, name: "vsftpd" },
      { kind: "webdav", target: `webdav:${DAV}`, name: "apache" },
    ], recent: [] }));
    expect(displayMessage(message)).toBe(shown);
  });

  it("shows the named text in the copyable error", () => {
    setServerNames(new Map([[`ftp:${FTP}`, "vsftpd"]]));
    render(<MantineProvider><CopyableError text={`FTP: cannot list ftp://${FTP}/pub`} /></MantineProvider>);
    expect(screen.getByText("FTP: cannot list vsftpd/pub")).toBeTruthy();
    cleanup();
  });
});

describe("the copyable error text", () => {
  it("copies through the program's clipboard when the web view refuses the write", async () => {
    const refused = vi.fn(() => Promise.reject(new Error("not allowed")));
    Object.defineProperty(navigator, "clipboard", { value: { writeText: refused }, configurable: true });
    ipc.on("write_clipboard_text", () => null);
    render(<MantineProvider><CopyableError text="cannot read a.txt" /></MantineProvider>);
    fireEvent.click(screen.getByRole("button", { name: "cannot read a.txt. Copy error message" }));
    await waitFor(() => expect(ipc.callsOf("write_clipboard_text").map((call) => call.args)).toEqual([{ text: "cannot read a.txt" }]));
    expect(refused).toHaveBeenCalledWith("cannot read a.txt");
    cleanup();
  });
});

describe("a failure with a hint", () => {
  it("shows what the user can do instead below the copyable text", () => {
    const show = vi.spyOn(notifications, "show");
    showFailure(new IpcError({ kind: "other", service: null, message: "cannot start a terminal" }), "Ctrl+J opens the built-in terminal.");
    render(<MantineProvider>{show.mock.calls[0][0].message}</MantineProvider>);
    expect(screen.getByText("cannot start a terminal")).toBeTruthy();
    expect(screen.getByText("Ctrl+J opens the built-in terminal.")).toBeTruthy();
    show.mockRestore();
    cleanup();
  });
});
