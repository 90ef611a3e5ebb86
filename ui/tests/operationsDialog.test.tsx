import { MantineProvider } from "@mantine/core";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setServerNames } from "../src/bridge/location";
import type { OperationRecord } from "../src/transfers/OperationsDialog";
import { useTransfers } from "../src/transfers/useTransfers";
import { ipc } from "./ipc";

afterEach(cleanup);

const record = (label: string): OperationRecord => ({
  id: `op-${label}`,
  label,
  status: "completed",
  destination: "",
  source_locations: [],
  processed: 1,
  skipped: 0,
  failed: [],
  errors: [],
  finished: 1,
});

/** Shows the window's transfers with a button that opens the operations dialog. */
function renderWindow() {
  function Window() {
    const transfers = useTransfers({ applyOutcome: () => undefined, onError: () => undefined });
    return (
      <MantineProvider>
        <button onClick={transfers.openHistory}>open</button>
        {transfers.element}
      </MantineProvider>
    );
  }
  render(<Window />);
}

describe("the operations dialog", () => {
  it("shows a failed item in red by its kind, and a cancel as no failure", async () => {
    ipc.on("operation_history", () => [
      {
        ...record("Copying 2 items"),
        status: "cancelled",
        failed: ["local:///a", "local:///b"],
        // The texts alone do not tell a failure from a cancel.
        errors: ["a: Operation cancelled", "Operation cancelled"],
        error_kinds: ["permission", "cancelled"],
      },
    ]);
    renderWindow();
    fireEvent.click(screen.getByText("open"));
    const dialog = await screen.findByRole("dialog");
    const failure = await within(dialog).findByText("a: Operation cancelled");
    const cancel = within(dialog).getByText("Operation cancelled");
    expect(failure.getAttribute("style")).toContain("red");
    expect(cancel.getAttribute("style")).toContain("dimmed");
    expect(cancel.getAttribute("style")).not.toContain("red");
  });

  it("names a saved server by its saved name in a record's texts, never by its connection id", async () => {
    const id = "d".repeat(64);
    setServerNames(new Map([[`ftp:${id}`, "vsftpd"]]));
    try {
      ipc.on("operation_history", () => [
        { ...record(`Uploading to ftp://${id}/pub`), status: "failed", errors: [`cannot write ftp://${id}/pub/a.txt: refused`], error_kinds: ["other"] },
      ]);
      renderWindow();
      fireEvent.click(screen.getByText("open"));
      const dialog = await screen.findByRole("dialog");
      const article = await within(dialog).findByRole("article", { name: "Uploading to vsftpd/pub" });
      expect(within(article).getByText("cannot write vsftpd/pub/a.txt: refused")).toBeTruthy();
      expect(dialog.textContent).not.toContain(id);
    } finally {
      setServerNames(new Map());
    }
  });

  it("opens afresh each time: nothing of an earlier opening is shown before its own answer", async () => {
    let openIt: () => void = () => undefined;
    function Window() {
      const transfers = useTransfers({ applyOutcome: () => undefined, onError: () => undefined });
      openIt = transfers.openHistory;
      return <MantineProvider>{transfers.element}</MantineProvider>;
    }
    render(<Window />);
    for (let round = 0; round < 6; round++) {
      // Even rounds answer with one record; odd rounds never answer.
      ipc.on("operation_history", () => (round % 2 === 0 ? [record(`Copying ${round}`)] : new Promise(() => undefined)));
      act(() => openIt());
      const dialog = await screen.findByRole("dialog");
      expect(screen.getAllByRole("dialog")).toHaveLength(1);
      if (round % 2 === 0) {
        expect(await within(dialog).findByText(`Copying ${round}`)).toBeTruthy();
      } else {
        await waitFor(() => expect(ipc.callsOf("operation_history").length).toBeGreaterThan(round));
        expect(within(dialog).getByText("Nothing yet")).toBeTruthy();
        expect(within(dialog).queryByText(/^Copying/)).toBeNull();
      }
      fireEvent.keyDown(dialog, { key: "Escape" });
      await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    }
  });
});
