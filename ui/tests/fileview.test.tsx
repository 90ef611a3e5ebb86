import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { MAX_SCROLL_HEIGHT } from "../src/layout/geometry";
import { ipc } from "./ipc";
import { entry } from "./records";
import { startWindow } from "./window";

afterEach(cleanup);

const start = startWindow;

const names = (count: number) =>
  Array.from({ length: count }, (_, index) => entry(`file${String(index).padStart(6, "0")}.txt`, "local:///home/u"));
const optionNames = (list: HTMLElement) => within(list).queryAllByRole("option").map((option) => option.getAttribute("aria-label"));
const selectedNames = (list: HTMLElement) =>
  within(list).queryAllByRole("option").filter((option) => option.getAttribute("aria-selected") === "true").map((option) => option.getAttribute("aria-label"));

describe("the file view", () => {
  it("builds only the entries near the viewport of a 100,000-entry folder, also after scrolling", async () => {
    const list = await start(names(100_000), { viewMode: "list" });
    // 800 x 600 until measured: the visible rows plus 4 above and below.
    expect(optionNames(list).length).toBeLessThanOrEqual(Math.ceil((600 - 31) / 34) + 1 + 4);
    expect(optionNames(list)[0]).toBe("file000000.txt");
    await act(async () => {
      list.scrollTop = 34 * 50_000;
      fireEvent.scroll(list);
    });
    const shown = optionNames(list);
    expect(shown.length).toBeLessThanOrEqual(Math.ceil((600 - 31) / 34) + 1 + 8);
    expect(shown).toContain("file050000.txt");
    expect(list.querySelector(".file-view__content")!.getAttribute("style")).toContain(`height: ${100_000 * 34 + 16}px`);
  }, 60_000);

  it("shows the last of 1,000,000 rows after End, through the scaled scroller", async () => {
    const list = await start(names(1_000_000), { viewMode: "list" });
    const content = list.querySelector(".file-view__content") as HTMLElement;
    expect(content.style.height).toBe(`${MAX_SCROLL_HEIGHT}px`);
    list.focus();
    await act(async () => {
      fireEvent.keyDown(list, { key: "End" });
    });
    await act(async () => {
      fireEvent.scroll(list);
    });
    const last = list.querySelector('[data-index="999999"]') as HTMLElement;
    expect(last.getAttribute("aria-label")).toBe("file999999.txt");
    const top = parseFloat(last.style.top);
    // jsdom places nothing: the row must lie in the scroller's view from its offset (600 px, 31 px header).
    expect(top).toBeGreaterThanOrEqual(list.scrollTop);
    expect(top + 34).toBeLessThanOrEqual(list.scrollTop + 600 - 31 + 1);
  }, 120_000);

  it("shows two rows for two entries that share a shown path", async () => {
    const errors = vi.spyOn(console, "error");
    const twin = entry("caf\uFFFD", "local:///home/u");
    const list = await start([twin, { ...twin, size: 2048 }, entry("z", "local:///home/u")], { viewMode: "list" });
    expect(optionNames(list)).toEqual(["caf\uFFFD", "caf\uFFFD", "z"]);
    // Each row its own element: no two share a key.
    expect(errors.mock.calls.filter((call) => String(call[0]).includes("same key"))).toEqual([]);
    errors.mockRestore();
  });

  it("moves the cursor with the keyboard and extends with Shift", async () => {
    const list = await start(names(40), { viewMode: "list" });
    list.focus();
    fireEvent.keyDown(list, { key: "ArrowDown" });
    expect(selectedNames(list)).toEqual(["file000000.txt"]);
    fireEvent.keyDown(list, { key: "ArrowDown", shiftKey: true });
    fireEvent.keyDown(list, { key: "ArrowDown", shiftKey: true });
    expect(selectedNames(list)).toEqual(["file000000.txt", "file000001.txt", "file000002.txt"]);
    fireEvent.keyDown(list, { key: "End" });
    expect(selectedNames(list)).toEqual(["file000039.txt"]);
    expect(list.getAttribute("aria-activedescendant")).toBe("file-left-39");
    // ArrowLeft in a one-column layout does nothing.
    fireEvent.keyDown(list, { key: "ArrowLeft" });
    expect(selectedNames(list)).toEqual(["file000039.txt"]);
  });

  it("narrows by typing, puts the cursor on the first name that begins with the text, and clears on Escape", async () => {
    const files = ["Budget.xlsx", "Old report.txt", "Report.pdf"].map((name) => entry(name, "local:///home/u"));
    const list = await start(files, { viewMode: "list" });
    list.focus();
    for (const key of "rep") fireEvent.keyDown(list, { key });
    expect(optionNames(list)).toEqual(["Old report.txt", "Report.pdf"]);
    expect(selectedNames(list)).toEqual(["Report.pdf"]);
    expect(screen.getByRole("region", { name: "Filter" }).textContent).toContain("2 of 3");
    for (const key of "zz") fireEvent.keyDown(list, { key });
    expect(screen.getByText("No names match “repzz”")).toBeTruthy();
    fireEvent.keyDown(list, { key: "Backspace" });
    fireEvent.keyDown(list, { key: "Backspace" });
    expect(optionNames(list)).toEqual(["Old report.txt", "Report.pdf"]);
    fireEvent.keyDown(list, { key: "Escape" });
    expect(optionNames(list)).toEqual(["Budget.xlsx", "Old report.txt", "Report.pdf"]);
  });

  it("selects what a rubber band covers", async () => {
    const list = await start(names(30), { viewMode: "list" });
    // jsdom gives every element an empty box, which would put the pointer past the view's bottom edge and
    // let the band scroll the view on every animation frame: the view gets the 800 x 600 box it is laid out in.
    list.getBoundingClientRect = () => ({ x: 0, y: 0, left: 0, top: 0, right: 800, bottom: 600, width: 800, height: 600 }) as DOMRect;
    // Rows are 34 px from y = 8 below the 31 px header; jsdom places the view at 0, 0.
    fireEvent.pointerDown(list, { button: 0, clientX: 400, clientY: 31 + 8 + 34 * 2 + 5 });
    await act(async () => {
      window.dispatchEvent(new MouseEvent("pointermove", { clientX: 420, clientY: 31 + 8 + 34 * 4 + 5 }));
    });
    expect(selectedNames(list)).toEqual(["file000002.txt", "file000003.txt", "file000004.txt"]);
    await act(async () => {
      window.dispatchEvent(new MouseEvent("pointerup", {}));
    });
    expect(list.querySelector(".rubber-band")).toBeNull();
  });

  it("shows the only-hidden state and the entries after Show Hidden Files", async () => {
    const list = await start([entry(".a", "local:///home/u"), entry(".b", "local:///home/u")]);
    expect(screen.getByText("Only hidden files here")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Show Hidden Files" })));
    expect(optionNames(list)).toEqual([".a", ".b"]);
  });

  it("opens the rename field with the name before the extension selected, and commits through rename_item", async () => {
    const files = [entry("report.final.pdf", "local:///home/u"), entry("z.txt", "local:///home/u")];
    ipc.on("rename_item", () => {
      throw { kind: "unsupported", service: null, message: "Renaming is not available yet" };
    });
    const list = await start(files, { viewMode: "list" });
    list.focus();
    fireEvent.keyDown(list, { key: "ArrowDown" });
    fireEvent.keyDown(list, { key: "F2" });
    const field = screen.getByRole("textbox", { name: "Rename report.final.pdf" }) as HTMLTextAreaElement;
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, 6]);
    field.value = "notes.pdf";
    await act(async () => fireEvent.keyDown(field, { key: "Tab" }));
    expect(ipc.callsOf("rename_item")[0].args).toMatchObject({ paneId: "left", tabId: "tab-1", fileName: "report.final.pdf", newName: "notes.pdf" });
    expect(screen.getByRole("textbox", { name: "Rename z.txt" })).toBeTruthy();
  });
});
