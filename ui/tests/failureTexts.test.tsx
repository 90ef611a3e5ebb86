// Every refusal as the window shows it, in the failure bar and in notices: of each failure kind over each
// service, and of each kind of an item's error, from messages written the way the back end writes them.
// None of the texts holds a system error's number, the address of an internal location or a connection id.
import { MantineProvider } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { IpcError } from "../src/bridge/ipc";
import { displayMessage, setServerNames } from "../src/bridge/location";
import { showFailure } from "../src/bridge/notice";
import { ERROR_KINDS, FAILURE_KINDS, type Failure, type FailureService } from "../src/bridge/types";
import { AppStore } from "../src/store/store";
import type { ConnectionAttempt } from "../src/tabs/navigator";
import { folderBar } from "../src/views/FolderBar";
import { tab } from "./records";

const ID = "e0e75b88".repeat(8);
const SERVER = `ftp://${ID}/pub`;
const SERVICES: (FailureService | null)[] = [null, "ssh", "ftp", "s3", "webdav", "drive"];

/** What a person must never read: a system error's number, an internal location's address, a connection id. */
function raw(text: string): string[] {
  const found: string[] = [];
  if (/os error/.test(text)) found.push("os error");
  const internal = /\b(local|recycle-bin|computer|network):\/\//.exec(text);
  if (internal) found.push(internal[0]);
  if (/[0-9a-f]{64}/.test(text)) found.push("a connection id");
  return found;
}

/** The texts of one notice as the window draws it: its title and its message. */
function noticeTexts(show: MockInstance<typeof notifications.show>): string[] {
  return show.mock.calls.map(([notice]) => {
    const { container } = render(<MantineProvider>{notice.message}</MantineProvider>);
    const text = `${typeof notice.title === "string" ? notice.title : ""} ${container.textContent ?? ""}`;
    cleanup();
    return text;
  });
}

/** Messages the way the back end writes them, each with the system's words and a location of its own. */
const MESSAGES = [
  `FTP: cannot list ${SERVER}: Permission denied (os error 13)`,
  "cannot rename local:///home/u/same.txt to local:///home/u/onlyB.txt: File exists (os error 17)",
  "cannot restore: recycle-bin:///%2Fhome%2Fu%2F.local%2Fshare%2FTrash%2Ffiles%2Fa.txt: No such file or directory (os error 2)",
  `cannot copy local:///home/u/a to ftp:${ID}: Connection timed out (os error 110)`,
  "cannot read computer:///: Input/output error (os error 5)",
];

describe("the window's texts of every refusal", () => {
  let show: MockInstance<typeof notifications.show>;
  beforeEach(() => {
    setServerNames(new Map([[`ftp:${ID}`, "vsftpd"]]));
    show = vi.spyOn(notifications, "show");
  });
  afterEach(() => {
    show.mockRestore();
    setServerNames(new Map());
  });

  it.each(FAILURE_KINDS.flatMap((kind) => SERVICES.map((service) => ({ kind, service }))))(
    "says a $kind failure over $service in a person's words, in the failure bar and the notice",
    ({ kind, service }) => {
      for (const message of MESSAGES) {
        const failure: Failure = { kind, service, message };
        const attempt: ConnectionAttempt = { path: SERVER, error: failure, opening: true, cancelled: false };
        const bars = [
          folderBar(tab("tab-1", 1, SERVER, [], { unavailable: failure }), attempt),
          folderBar(tab("tab-1", 1, SERVER, [], { unavailable: failure }), undefined, { connected: false, failed: false, lost: true }),
          folderBar(tab("tab-1", 1, "local:///home/u", [], { unavailable: failure }), undefined),
        ];
        const texts = bars.flatMap((bar) => (bar === null ? [] : [bar.title, bar.message ?? "", displayMessage(bar.details ?? "")]));
        showFailure(new IpcError(failure));
        texts.push(...noticeTexts(show));
        show.mockClear();
        for (const text of texts) expect(raw(text), text).toEqual([]);
      }
    },
  );

  it.each(ERROR_KINDS)("says an item's %s error in a person's words in the notice of its outcome", (kind) => {
    const store = new AppStore({ notify: vi.fn(), terminalSnapshot: () => null, isSplit: () => false, nextFrame: () => undefined });
    store.applyOutcome({ state: null as never, names: [], errors: MESSAGES, error_kinds: MESSAGES.map(() => kind) });
    const texts = noticeTexts(show);
    expect(texts).toHaveLength(1);
    for (const text of texts) expect(raw(text), text).toEqual([]);
  });
});
