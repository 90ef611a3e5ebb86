import { MantineProvider } from "@mantine/core";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useEffect } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { OperationOutcome, OperationProgress } from "../src/bridge/types";
import { applyProgress, locationsLine, paceOf, type LiveEntry } from "../src/transfers/live";
import type { ConflictReport, TransferRequest } from "../src/transfers/review";
import { useTransfers, type TransfersHost } from "../src/transfers/useTransfers";
import { ipc } from "./ipc";
import { entry } from "./records";

afterEach(cleanup);

const progress = (id: string, fields: Partial<OperationProgress> = {}): OperationProgress => ({
  id,
  label: `Copy ${id}`,
  total: 1000,
  done: 0,
  current: "",
  finished: false,
  queued: false,
  paused: false,
  processed: 0,
  skipped: 0,
  failed: 0,
  items: 1,
  source_locations: ["local:///src"],
  destination: "local:///dst",
  ...fields,
});

describe("the live list and its figures", () => {
  it("back-dates a new entry by 200 ms, keeps startedAt and ignores a finished event of an unknown id", () => {
    let list: LiveEntry[] = [];
    list = applyProgress(list, progress("a"), 10_000);
    list = applyProgress(list, progress("b"), 10_500);
    expect(list.map((each) => [each.id, each.startedAt])).toEqual([["a", 9_800], ["b", 10_300]]);
    list = applyProgress(list, progress("a", { done: 500 }), 12_000);
    expect(list.map((each) => [each.id, each.startedAt, each.done])).toEqual([["a", 9_800, 500], ["b", 10_300, 0]]);
    expect(applyProgress(list, progress("zzz", { finished: true }), 13_000)).toBe(list);
    expect(applyProgress(list, progress("a", { finished: true }), 13_000).map((each) => each.id)).toEqual(["b"]);
  });

  it.each([
    { what: "no speed before half a second", elapsed: 400, done: 100, total: 1000, rate: 0, left: null, shown: false },
    { what: "speed and time left rounded up", elapsed: 2000, done: 500, total: 1700, rate: 250, left: 5, shown: true },
    { what: "no time left of one second or less", elapsed: 2000, done: 1000, total: 1500, rate: 500, left: null, shown: true },
    { what: "a total of 0", elapsed: 2000, done: 0, total: 0, rate: 0, left: null, shown: false },
  ])("$what", ({ elapsed, done, total, rate, left, shown }) => {
    const live = { ...progress("a", { done, total }), startedAt: 0 };
    const pace = paceOf(live, elapsed);
    expect([pace.rate, pace.secondsLeft, pace.showRate]).toEqual([rate, left, shown]);
    expect(paceOf({ ...live, paused: true }, elapsed).secondsLeft).toBeNull();
  });

  it("names two source folders and counts the others", () => {
    const line = locationsLine(["local:///a", "local:///b", "ssh://h/c"], "local:///d");
    expect(line.from).toBe("From: This computer › /a; This computer › /b; +1 folders");
    expect(line.fromTooltip).toBe("This computer › /a\nThis computer › /b\nh › /c");
    expect(line.to).toBe("To: This computer › /d");
  });
});

const hosts: TransfersHost[] = [];
function Harness({ applyOutcome, onError }: { applyOutcome: (...args: unknown[]) => void; onError: (error: unknown) => void }) {
  const host = useTransfers({ applyOutcome, onError });
  useEffect(() => void hosts.push(host));
  return <>{host.element}</>;
}
const host = { review: (request: TransferRequest) => hosts[hosts.length - 1].review(request), openHistory: () => hosts[hosts.length - 1].openHistory() };

const outcome: OperationOutcome = { state: { revision: 9, tabs: [], deltas: [], clipboard: null, undo_label: null }, names: ["a"], errors: [] };

function mount(capabilities: Record<string, boolean> = { write: true, replace: true }) {
  ipc.on("location_capabilities", () => capabilities);
  const applyOutcome = vi.fn();
  const onError = vi.fn();
  render(
    <MantineProvider>
      <Harness applyOutcome={applyOutcome} onError={onError} />
    </MantineProvider>,
  );
  return { applyOutcome, onError };
}

function transfer(report: Partial<ConflictReport>) {
  const execute = vi.fn<(policy: unknown, opId: string) => Promise<OperationOutcome>>(async () => outcome);
  const request: TransferRequest = {
    destination: "local:///dst",
    prefix: "paste",
    preflight: async () => ({ destination: "local:///dst", conflicts: [], stream_loss: [], ...report }),
    execute,
    selection: { tabId: "tab-1", path: "local:///dst" },
  };
  let done!: Promise<void>;
  act(() => {
    done = host.review(request);
  });
  return { execute, done };
}

const conflict = (name: string, canMerge = false) => ({
  source: entry(name, "local:///src"),
  destination: entry(name, "local:///dst"),
  can_merge: canMerge,
});
const loss = (name: string) => ({ path: `local:///src/${name}`, name });
const click = (name: string | RegExp) => fireEvent.click(screen.getByRole("button", { name }));

describe("the transfer review", () => {
  it("starts at once with the policy error when nothing conflicts, and selects the outcome's names", async () => {
    const { applyOutcome, onError } = mount();
    const { execute, done } = transfer({});
    await act(() => done);
    expect(execute).toHaveBeenCalledTimes(1);
    expect(execute.mock.calls[0][0]).toBe("error");
    expect(execute.mock.calls[0][1]).toMatch(/^paste-[0-9a-z]+-\d+$/);
    expect(applyOutcome).toHaveBeenCalledWith(outcome, "tab-1", "local:///dst");
    expect(onError).not.toHaveBeenCalled();
  });

  it("stops with a message at a read-only destination", async () => {
    const { onError } = mount({ write: false, replace: false });
    const { execute, done } = transfer({ conflicts: [conflict("a")] });
    await act(() => done);
    expect(execute).not.toHaveBeenCalled();
    expect(String(onError.mock.calls[0][0])).toContain("This destination is read-only.");
  });

  it("skips the attribute dialogs of conflicting items that are skipped", async () => {
    mount();
    const { execute, done } = transfer({ conflicts: [conflict("a"), conflict("b")], stream_loss: [loss("a"), loss("b"), loss("c")] });
    expect(await screen.findByText("2 items already exist")).toBeTruthy();
    expect(screen.getByText(/These names are already used in “This computer › \/dst”\. Replacing keeps/)).toBeTruthy();
    click("Skip");
    expect(await screen.findByText("Copy without extended attributes?")).toBeTruthy();
    expect(screen.getByText(/can’t keep the extended attributes of “c” when copying it to “This computer › \/dst”/)).toBeTruthy();
    expect(screen.queryByLabelText("Apply to remaining affected items")).toBeNull();
    click("Copy without extended attributes");
    await act(() => done);
    expect(execute.mock.calls[0][0]).toEqual({
      choices: {},
      default: "skip",
      stream_review: { destination: "local:///dst", choices: { "local:///src/c": "copy_without_streams" } },
    });
  });

  it("sends per-entry choices, the untouched ones as skip", async () => {
    mount({ write: true, replace: false });
    const { execute, done } = transfer({ conflicts: [conflict("a"), conflict("b", true)] });
    await screen.findByText("2 items already exist");
    expect(screen.getByText(/Choose Skip or Keep Both\. Recoverable replacement is unavailable here\./)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Replace" })).toBeNull();
    click("Compare entries and choose individually");
    const choice = screen.getByLabelText("Conflict choice for b") as HTMLSelectElement;
    expect(Array.from(choice.options).map((option) => option.value)).toEqual(["skip", "keep_both", "merge"]);
    fireEvent.change(choice, { target: { value: "merge" } });
    click("Apply choices");
    await act(() => done);
    expect(execute.mock.calls[0][0]).toEqual({ choices: { "local:///src/a": "skip", "local:///src/b": "merge" }, default: "skip" });
  });

  it("offers no Replace where the destination's volume has no trash, and says why, naming a share by its name", async () => {
    mount();
    const share = "local:///run/user/0/gvfs/smb-share:server=127.0.0.1,share=share";
    const execute = vi.fn<(policy: unknown, opId: string) => Promise<OperationOutcome>>(async () => outcome);
    let done!: Promise<void>;
    act(() => {
      done = host.review({
        destination: share,
        prefix: "paste",
        preflight: async () => ({ destination: share, conflicts: [conflict("a")], stream_loss: [], destination_trash: false }),
        execute,
      });
    });
    await screen.findByText("“a” already exists");
    expect(
      screen.getByText(
        "This name is already used in “share on 127.0.0.1 › /”. This volume has no trash to keep the previous version in, " +
          "so it cannot be replaced here. Choose Skip or Keep Both.",
      ),
    ).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Replace" })).toBeNull();
    click("Compare entries and choose individually");
    const choice = screen.getByLabelText("Conflict choice for a") as HTMLSelectElement;
    expect(Array.from(choice.options).map((option) => option.value)).toEqual(["skip", "keep_both"]);
    click("Cancel");
    await act(() => done);
    expect(execute).not.toHaveBeenCalled();
  });

  it("answers every remaining item at once with Apply to remaining affected items", async () => {
    mount();
    const { execute, done } = transfer({ stream_loss: [loss("a"), loss("b"), loss("c")] });
    fireEvent.click(await screen.findByLabelText("Apply to remaining affected items"));
    click("Skip");
    await act(() => done);
    expect(execute.mock.calls[0][0]).toEqual({
      choices: {},
      default: "error",
      stream_review: { destination: "local:///dst", choices: { "local:///src/a": "skip", "local:///src/b": "skip", "local:///src/c": "skip" } },
    });
  });

  it("starts nothing when a dialog is closed", async () => {
    mount();
    const first = transfer({ conflicts: [conflict("a")] });
    await screen.findByText("“a” already exists");
    click("Cancel");
    await act(() => first.done);
    const second = transfer({ stream_loss: [loss("a")] });
    fireEvent.keyDown(await screen.findByRole("dialog"), { key: "Escape" });
    await act(() => second.done);
    expect(first.execute).not.toHaveBeenCalled();
    expect(second.execute).not.toHaveBeenCalled();
  });

  it("executes once when a dialog answers twice", async () => {
    mount();
    const { execute, done } = transfer({ conflicts: [conflict("a")] });
    const keep = await screen.findByRole("button", { name: "Keep Both" });
    await waitFor(() => expect(document.activeElement).toBe(keep));
    fireEvent.click(keep);
    fireEvent.click(keep);
    await act(() => done);
    expect(execute).toHaveBeenCalledTimes(1);
    expect(execute.mock.calls[0][0]).toBe("keep_both");
  });
});

describe("the transfers panel and the operations dialog", () => {
  it("lists running operations, pauses and cancels them, and hides with the offset when the last one ends", async () => {
    mount();
    ipc.on("pause_operation", () => null).on("cancel_operation", () => null);
    await act(async () => ipc.emit("operation-progress", progress("op-1", { current: "a.txt", done: 250 })));
    const panel = screen.getByRole("region", { name: "Transfers" });
    expect(within(panel).getByText("Copy op-1")).toBeTruthy();
    expect(within(panel).getByText("a.txt")).toBeTruthy();
    expect(within(panel).getByText(/^250 bytes of 1\.0 kB · 0\/1 processed · 0 skipped · 0 failed$/)).toBeTruthy();
    expect(document.documentElement.style.getPropertyValue("--transfers-offset")).toMatch(/^\d+px$/);
    fireEvent.click(within(panel).getByRole("button", { name: "Pause transfer" }));
    fireEvent.click(within(panel).getByRole("button", { name: "Cancel Copy op-1" }));
    expect(ipc.callsOf("pause_operation")[0].args).toEqual({ opId: "op-1", paused: true });
    expect(ipc.callsOf("cancel_operation")[0].args).toEqual({ opId: "op-1" });

    await act(async () => ipc.emit("operation-progress", progress("op-2", { queued: true, total: 0 })));
    expect(within(panel).getByText("2 operations in progress")).toBeTruthy();
    expect(within(panel).getByText("Queued")).toBeTruthy();
    fireEvent.click(within(panel).getByRole("button", { name: "Hide details" }));
    expect(within(panel).getByText("25%")).toBeTruthy();

    await act(async () => ipc.emit("operation-progress", progress("op-1", { finished: true })));
    await act(async () => ipc.emit("operation-progress", progress("op-2", { finished: true })));
    expect(screen.queryByRole("region", { name: "Transfers" })).toBeNull();
    expect(document.documentElement.style.getPropertyValue("--transfers-offset")).toBe("");
  });

  it("polls the history while open and retries pending entries one retry at a time", async () => {
    const { applyOutcome } = mount();
    const record = {
      id: "paste-1",
      label: "Copy 3 items",
      status: "completed_with_warnings",
      destination: "local:///dst",
      source_locations: ["local:///src"],
      processed: 12,
      skipped: 1,
      failed: ["local:///src/x", "local:///src/y"],
      errors: ["No space left on device"],
      started: 1,
      finished: 2,
    };
    ipc.on("operation_history", () => [record, { ...record, id: "paste-2", label: "Copy other" }]);
    let finish!: (value: OperationOutcome) => void;
    ipc.on("retry_operation", () => new Promise((resolve) => (finish = resolve)));
    await act(async () => ipc.emit("operation-progress", progress("paste-2", { paused: true })));
    act(() => host.openHistory());
    const card = await screen.findByRole("article", { name: "Copy 3 items" });
    expect(within(await screen.findByRole("article", { name: "Copy other" })).getByText("paused")).toBeTruthy();
    expect(within(card).getByText("completed with warnings")).toBeTruthy();
    expect(within(card).getByText("12 processed · 1 skipped · 2 pending / failed")).toBeTruthy();
    expect(within(card).getByText("No space left on device")).toBeTruthy();
    await waitFor(() => expect(ipc.callsOf("operation_history").length).toBeGreaterThanOrEqual(2), { timeout: 3000 });

    fireEvent.click(within(card).getByRole("button", { name: "Retry pending entries" }));
    await waitFor(() => expect(screen.getAllByRole("button", { name: "Retry pending entries" }).every((button) => (button as HTMLButtonElement).disabled)).toBe(true));
    expect(ipc.callsOf("retry_operation")[0].args).toEqual({ id: "paste-1", opId: expect.stringMatching(/^retry-/) });
    const polls = ipc.callsOf("operation_history").length;
    await act(async () => finish(outcome));
    expect(applyOutcome).toHaveBeenCalledWith(outcome);
    await waitFor(() => expect(ipc.callsOf("operation_history").length).toBeGreaterThan(polls));
    expect(screen.getAllByRole("button", { name: "Retry pending entries" }).every((button) => !(button as HTMLButtonElement).disabled)).toBe(true);
  });

  it("shows the empty history", async () => {
    mount();
    ipc.on("operation_history", () => []);
    act(() => host.openHistory());
    expect(await screen.findByText("Nothing yet")).toBeTruthy();
  });
});
