import { MantineProvider } from "@mantine/core";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { OperationOutcome } from "../src/bridge/types";
import { BatchRenameDialog } from "../src/rename/BatchRenameDialog";
import { changeMarks, elide } from "../src/rename/marks";
import type { RenameFile } from "../src/rename/rows";
import { renameTargets } from "../src/rename/useBatchRename";
import { ipc } from "./ipc";
import { entry, tab } from "./records";

afterEach(cleanup);

describe("the entries the dialog opens with", () => {
  it("keeps the order of the names it is given (the pane's order), not the order the tab lists them in", () => {
    const onDisk = ["IMG_0003.JPG", "IMG_0006.JPG", "IMG_0004.JPG", "IMG_0002.JPG", "IMG_0005.JPG", "IMG_0001.JPG"];
    const listed = tab("tab-1", 1, "local:///home/u", onDisk.map((name) => entry(name)));
    const shown = [...onDisk].sort();
    expect(renameTargets(listed, shown).map((file) => file.name)).toEqual(shown);
    // A name the tab no longer lists is left out; a repeated one is taken once.
    expect(renameTargets(listed, ["IMG_0002.JPG", "gone.JPG", "IMG_0001.JPG", "IMG_0002.JPG"]).map((file) => file.name)).toEqual(["IMG_0002.JPG", "IMG_0001.JPG"]);
  });
});

describe("change marks and long names", () => {
  const flags = (segments: { text: string; changed: boolean }[]) => segments.map((segment) => `${segment.changed ? "+" : "="}${segment.text}`);

  it.each([
    { current: "IMG_0001.jpg", next: "Holiday 0001.jpg", left: ["+IMG_", "=0001.jpg"], right: ["+Holiday ", "=0001.jpg"] },
    { current: "report.txt", next: "report_txt", left: ["=report", "+.", "=txt"], right: ["=report", "+_", "=txt"] },
    // A single shared letter between changes is marked with them.
    { current: "abXcd", next: "efXgh", left: ["+abXcd"], right: ["+efXgh"] },
    { current: "same", next: "same", left: ["=same"], right: ["=same"] },
  ])("marks $current → $next", ({ current, next, left, right }) => {
    const marks = changeMarks(current, next);
    expect([flags(marks.current), flags(marks.next)]).toEqual([left, right]);
  });

  it("compares finely up to 40,000 character pairs and marks whole middles above", () => {
    expect(changeMarks("ab".repeat(100), "ba".repeat(100)).current.length).toBeGreaterThan(1);
    expect(flags(changeMarks("ab".repeat(101), "ba".repeat(101)).current)).toEqual([`+${"ab".repeat(101)}`]);
  });

  it("cuts names over 36 graphemes at a word start near the last 18", () => {
    const family = "👨‍👩‍👧";
    expect(elide(family.repeat(36))).toBeNull();
    expect(elide(`${family.repeat(30)} holiday.jpg`)).toEqual({ head: `${family.repeat(30)} `, tail: "holiday.jpg" });
    const plain = "x".repeat(40);
    expect(elide(plain)).toEqual({ head: "x".repeat(22), tail: "x".repeat(18) });
  });
});

const file = (name: string): RenameFile => ({ name, path: `local:///d/${name}`, is_dir: false, size: 1, modified: null });
const outcome: OperationOutcome = { state: { revision: 2, tabs: [], deltas: [], clipboard: null, undo_label: "Rename 1 item" }, names: [], errors: [] };

function open(files = [file("a.txt"), file("b.txt")]) {
  const onClose = vi.fn();
  const onOutcome = vi.fn();
  render(
    <MantineProvider>
      <BatchRenameDialog opened paneId="left" tabId="tab-1" files={files} onClose={onClose} onOutcome={onOutcome} />
    </MantineProvider>,
  );
  // The dialog opens with the rules of the last one; each case starts from the default rule.
  fireEvent.click(screen.getByRole("button", { name: "Reset" }));
  return { onClose, onOutcome };
}

let previews = 0;
function answerPreviews(error: (names: string[]) => (string | null)[] = (names) => names.map(() => null)) {
  previews = 0;
  ipc.on("rename_preview", (args) => {
    previews += 1;
    const fileNames = args!.fileNames as string[];
    const errors = error(args!.newNames as string[]);
    return { id: `p${previews}`, rows: fileNames.map((name, index) => ({ file: file(name), new_name: (args!.newNames as string[])[index], target: "", error: errors[index] })) };
  });
}

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const status = () => screen.getByRole("status").textContent;
const applyButton = () => screen.getByRole("button", { name: /^Rename/ }) as HTMLButtonElement;

describe("the batch rename dialog", () => {
  it("checks the names 150 ms after a change and applies the preview that passed", async () => {
    answerPreviews();
    ipc.on("rename_batch", () => outcome);
    const { onClose, onOutcome } = open();
    expect(screen.getByText("Rename 2 items")).toBeTruthy();
    await waitFor(() => expect(status()).toBe("No names change yet"));
    type("Find", "a");
    type("Replace with", "$z");
    await waitFor(() => expect(applyButton().disabled).toBe(false));
    expect(applyButton().textContent).toBe("Rename 1 item");
    const last = ipc.callsOf("rename_preview").at(-1)!.args;
    expect(last).toEqual({ paneId: "left", tabId: "tab-1", fileNames: ["a.txt", "b.txt"], newNames: ["$z.txt", "b.txt"] });
    fireEvent.click(applyButton());
    await waitFor(() => expect(onOutcome).toHaveBeenCalledWith(outcome, 1));
    expect(ipc.callsOf("rename_batch")[0].args).toEqual({ id: `p${previews}` });
    expect(onClose).toHaveBeenCalled();
  });

  it("names a single problem, counts several, and blocks applying", async () => {
    answerPreviews();
    open();
    fireEvent.click(screen.getByLabelText("Include extension"));
    type("Find", "a.txt");
    await waitFor(() => expect(status()).toBe("“a.txt”: The name is empty"));
    expect(applyButton().disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Regular expression" }));
    type("Find", ".*");
    await waitFor(() => expect(status()).toBe("Fix 2 problems to continue"));
  });

  it("shows the back end's row errors and a failed check in the status line", async () => {
    answerPreviews((names) => names.map((_, index) => (index === 0 ? "An item with this name already exists" : null)));
    open();
    type("Find", "a");
    type("Replace with", "b");
    await waitFor(() => expect(status()).toBe("“a.txt”: An item with this name already exists"));
    ipc.on("rename_preview", () => {
      throw { kind: "other", service: null, message: "Select either a folder or its descendants for batch rename" };
    });
    type("Replace with", "c");
    await waitFor(() => expect(status()).toBe("Select either a folder or its descendants for batch rename"));
    expect(applyButton().disabled).toBe(true);
  });

  it("after a rejected apply shows the reason, checks again and applies the new preview", async () => {
    answerPreviews();
    let batches = 0;
    ipc.on("rename_batch", () => {
      batches += 1;
      if (batches === 1) throw { kind: "other", service: null, message: "Rename preview expired; preview again" };
      return outcome;
    });
    const { onOutcome } = open();
    type("Find", "a");
    type("Replace with", "z");
    await waitFor(() => expect(applyButton().disabled).toBe(false));
    const used = previews;
    fireEvent.click(applyButton());
    await waitFor(() => expect(status()).toBe("Rename preview expired; preview again"));
    await waitFor(() => expect(previews).toBe(used + 1));
    await waitFor(() => expect(applyButton().disabled).toBe(false));
    fireEvent.keyDown(screen.getByLabelText("Find"), { key: "Enter", ctrlKey: true });
    await waitFor(() => expect(onOutcome).toHaveBeenCalledTimes(1));
    expect(ipc.callsOf("rename_batch").map((call) => call.args)).toEqual([{ id: `p${used}` }, { id: `p${used + 1}` }]);
  });

  it("sends typed names and leaves skipped entries out", async () => {
    answerPreviews();
    open([file("a.txt"), file("b.txt"), file("c.txt")]);
    fireEvent.doubleClick(screen.getByTitle("a.txt — double-click or press Enter to edit"));
    const editor = screen.getByLabelText("New name for a.txt") as HTMLTextAreaElement;
    fireEvent.change(editor, { target: { value: "x\n.txt" } });
    fireEvent.keyDown(editor, { key: "Enter" });
    fireEvent.click(screen.getByLabelText("Rename b.txt"));
    await waitFor(() =>
      expect(ipc.callsOf("rename_preview").at(-1)!.args).toMatchObject({ fileNames: ["a.txt", "c.txt"], newNames: ["x.txt", "c.txt"] }),
    );
    const rows = within(screen.getByRole("table", { name: "Names" })).getAllByRole("row");
    expect(rows[2].textContent).toContain("Skipped");
    fireEvent.click(within(rows[1]).getByRole("button", { name: "Use the rules for this name" }));
    await waitFor(() => expect(ipc.callsOf("rename_preview").at(-1)!.args).toMatchObject({ newNames: ["a.txt", "c.txt"] }));
  });

  it("hands the focus back to the row after an edit, where Ctrl+Enter applies", async () => {
    answerPreviews();
    ipc.on("rename_batch", () => outcome);
    const { onOutcome } = open([file("a.txt"), file("b.txt")]);
    // The dialog first puts the caret into its rule's Find field.
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText("Find")));
    fireEvent.doubleClick(screen.getByTitle("a.txt — double-click or press Enter to edit"));
    const editor = screen.getByLabelText("New name for a.txt") as HTMLTextAreaElement;
    fireEvent.change(editor, { target: { value: "x.txt" } });
    fireEvent.keyDown(editor, { key: "Enter" });
    const row = await screen.findByTitle("x.txt — double-click or press Enter to edit");
    await waitFor(() => expect(document.activeElement).toBe(row));
    await waitFor(() => expect(applyButton().disabled).toBe(false));
    fireEvent.keyDown(row, { key: "Enter", ctrlKey: true });
    await waitFor(() => expect(onOutcome).toHaveBeenCalledTimes(1));
    expect(screen.queryByLabelText("New name for x.txt")).toBeNull();
  });

  it("reads Checking names… once a check has taken 600 ms", async () => {
    ipc.on("rename_preview", () => new Promise(() => undefined));
    open();
    type("Find", "a");
    expect(status()).toBe("");
    await waitFor(() => expect(status()).toBe("Checking names…"), { timeout: 2000 });
  });

  it("numbers with an added rule in the chosen order, and summarises a rule that is off", async () => {
    answerPreviews();
    open([file("b.txt"), file("a.txt"), file("c.txt")]);
    expect(screen.queryByLabelText("Numbering order")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Add rule" }));
    fireEvent.click(await screen.findByRole("menuitem", { name: /^Number/ }));
    await waitFor(() => expect(ipc.callsOf("rename_preview").at(-1)!.args).toMatchObject({ fileNames: ["b.txt", "a.txt", "c.txt"], newNames: ["b 1.txt", "a 2.txt", "c 3.txt"] }));
    fireEvent.change(screen.getByLabelText("Numbering order"), { target: { value: "name" } });
    fireEvent.click(screen.getByRole("button", { name: "Reverse order" }));
    await waitFor(() => expect(ipc.callsOf("rename_preview").at(-1)!.args).toMatchObject({ fileNames: ["c.txt", "b.txt", "a.txt"], newNames: ["c 1.txt", "b 2.txt", "a 3.txt"] }));
    fireEvent.click(screen.getByRole("switch", { name: "Number on" }));
    expect(screen.getByText("Off · 1, 2, … at the end")).toBeTruthy();
  });

  it("puts text selected in a full name into the Find field of the empty replace rule", async () => {
    answerPreviews();
    open([file("holiday photo.jpg")]);
    const inspector = screen.getByRole("complementary", { name: "Full names of the selected item" });
    const full = inspector.querySelector(".brn__full")!;
    const text = full.querySelector("span")!.firstChild!;
    const range = document.createRange();
    range.setStart(text, 0);
    range.setEnd(text, 7);
    window.getSelection()!.removeAllRanges();
    window.getSelection()!.addRange(range);
    fireEvent.mouseUp(full);
    expect(within(inspector).getByText("Selected “holiday”")).toBeTruthy();
    fireEvent.click(within(inspector).getByRole("button", { name: "Replace in all names" }));
    expect((screen.getByLabelText("Find") as HTMLInputElement).value).toBe("holiday");
    expect(screen.getAllByLabelText("Find")).toHaveLength(1);
  });

  it("browses the rows with the arrow keys and shows the active row in the inspector", async () => {
    answerPreviews();
    open([file("a.txt"), file("b.txt"), file("c.txt")]);
    const inspector = screen.getByRole("complementary", { name: "Full names of the selected item" });
    const first = screen.getByTitle("a.txt — double-click or press Enter to edit");
    // The dialog takes its first focus a moment after it opens; browsing starts once it has.
    await waitFor(() => expect(document.activeElement).not.toBe(document.body));
    first.focus();
    fireEvent.keyDown(first, { key: "ArrowDown" });
    await waitFor(() => expect(inspector.querySelector(".brn__full")!.textContent).toBe("b.txt"));
    fireEvent.keyDown(first, { key: "End" });
    await waitFor(() => expect(inspector.querySelector(".brn__full")!.textContent).toBe("c.txt"));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByTitle("c.txt — double-click or press Enter to edit")));
  });
});
