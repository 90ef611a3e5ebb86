import { MantineProvider } from "@mantine/core";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createStore } from "zustand/vanilla";
import type { Failure, FailureKind, TabState } from "../src/bridge/types";
import type { ConnectionAttempt, NavigatorView, TabNavigator } from "../src/tabs/navigator";
import { BUSY_BAR_DELAY_MS, BUSY_BAR_MIN_MS, FolderBar, folderBar } from "../src/views/FolderBar";
import { ServerDialogsContext, type ServerDialogs } from "../src/servers/dialogs";
import { searchFailure, searchRetryLabel } from "../src/views/SearchArea";
import { emptyProgress } from "../src/search/store";
import { tab } from "./records";

afterEach(cleanup);

const SERVER = "ssh://box/home/u";
const failure = (kind: FailureKind): Failure => ({ kind, service: "ssh", message: "sftp: /home/u/gone: No such file" });

function navigatorWith(attempt: ConnectionAttempt | undefined) {
  const attempts: Record<string, ConnectionAttempt> = attempt ? { "tab-1": attempt } : {};
  const view = createStore<NavigatorView>(() => ({ ghosts: {}, columnRoots: {}, attempts, editing: null, draggedTab: null, seenServers: new Set(), closedServers: new Set() }));
  const navigator = { view, retryTab: vi.fn(), cancelRetry: vi.fn(), navigate: vi.fn() } as unknown as TabNavigator;
  return { view, navigator };
}

const show = (shown: TabState, navigator: TabNavigator, dialogs: ServerDialogs | null = null) =>
  render(
    <MantineProvider>
      <ServerDialogsContext.Provider value={dialogs}>
        <FolderBar paneId="left" tab={shown} navigator={navigator} />
      </ServerDialogsContext.Provider>
    </MantineProvider>,
  );

describe("the folder bar's buttons", () => {
  it("offers Open Home, Edit Server… (which opens the server's edit form) and Try Again for a missing folder on a connected server", () => {
    const { navigator } = navigatorWith({ path: SERVER, error: failure("missing_folder"), opening: true, cancelled: false });
    const dialogs = { connect: vi.fn(), edit: vi.fn(), network: vi.fn() };
    show(tab("tab-1", 1, SERVER), navigator, dialogs);
    expect(screen.getByRole("alert").querySelector(".mantine-Alert-title")?.textContent).toBe("Folder not found on box");
    const labels = screen.getAllByRole("button").map((button) => button.textContent);
    expect(labels.filter((label) => ["Open Home", "Edit Server…", "Try Again"].includes(label ?? ""))).toEqual(["Open Home", "Edit Server…", "Try Again"]);
    fireEvent.click(screen.getByRole("button", { name: "Edit Server…" }));
    expect(dialogs.edit).toHaveBeenCalledWith("left", "box");
    expect(screen.getByRole("button", { name: "sftp: /home/u/gone: No such file. Copy error message" })).toBeTruthy();
  });

  it("asks to reconnect after a refused key, with Edit Server…", () => {
    const shown = tab("tab-1", 1, SERVER, [], { unavailable: failure("authentication") });
    const { navigator } = navigatorWith({ path: SERVER, error: failure("authentication"), opening: false, cancelled: false });
    expect(folderBar(shown, { path: SERVER, error: failure("authentication"), opening: false, cancelled: false })).toMatchObject({ edit: true, action: "Reconnect" });
    show(shown, navigator);
    expect(screen.getByText("Authentication failed for box")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Reconnect" })).toBeTruthy();
  });
});

describe("the folder bar's timing", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const opening: ConnectionAttempt = { path: SERVER, error: null, opening: true, cancelled: false };

  it("never shows for a folder of a connected server that opens within 400 ms", () => {
    const { view, navigator } = navigatorWith(opening);
    const { rerender } = show(tab("tab-1", 1, SERVER), navigator);
    act(() => void vi.advanceTimersByTime(BUSY_BAR_DELAY_MS - 50));
    act(() => view.setState({ attempts: {} }));
    rerender(<MantineProvider><FolderBar paneId="left" tab={tab("tab-1", 2, SERVER)} navigator={navigator} /></MantineProvider>);
    act(() => void vi.advanceTimersByTime(BUSY_BAR_MIN_MS * 2));
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("shows after 400 ms and then stays 600 ms when the folder opens right after", () => {
    const { view, navigator } = navigatorWith(opening);
    show(tab("tab-1", 1, SERVER), navigator);
    expect(screen.queryByRole("status")).toBeNull();
    act(() => void vi.advanceTimersByTime(BUSY_BAR_DELAY_MS));
    expect(screen.getByText("Opening folder on box…")).toBeTruthy();
    act(() => void vi.advanceTimersByTime(100));
    act(() => view.setState({ attempts: {} }));
    expect(screen.getByText("Opening folder on box…")).toBeTruthy();
    act(() => void vi.advanceTimersByTime(BUSY_BAR_MIN_MS - 100));
    expect(screen.queryByText("Opening folder on box…")).toBeNull();
  });

  it("shows a connection being made at once", () => {
    const { navigator } = navigatorWith({ ...opening, opening: false });
    show(tab("tab-1", 1, SERVER, [], { loading: true }), navigator);
    expect(screen.getByText("Connecting to box…")).toBeTruthy();
  });
});

describe("the search failure bar", () => {
  it.each([
    { connected: true, own: true, label: "Search Again" },
    { connected: false, own: true, label: "Reconnect and Search Again" },
    { connected: false, own: false, label: "Open Server in New Tab" },
  ])("retries with “$label” (connected: $connected, the tab's own server: $own)", ({ connected, own, label }) => {
    expect(searchRetryLabel(connected, own)).toBe(label);
  });

  it("reports the search's own failure, else its warnings, else that it could not finish", () => {
    const status = (warnings: string[]) => ({ ...emptyProgress("op", "tab-1"), status: "error" as const, warnings });
    expect(searchFailure({ failure: failure("permission"), status: status(["x"]) })).toEqual(failure("permission"));
    expect(searchFailure({ failure: null, status: status(["one", "two"]) })).toEqual({ kind: "other", service: null, message: "one\ntwo" });
    expect(searchFailure({ failure: null, status: status([]) }).message).toBe("The search could not finish.");
  });
});
