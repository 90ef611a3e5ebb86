import { MantineProvider } from "@mantine/core";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { FileMeta, OperationOutcome } from "../src/bridge/types";
import { applicableActions } from "../src/kinds/actions";
import { ExtractToDialog } from "../src/kinds/ExtractToDialog";
import { ImageDialog } from "../src/kinds/ImageDialog";
import { dimensions } from "../src/kinds/imageTexts";
import {
  estimateSamples, imageOptions, reducedName, reductionNotice, rememberImageChoices, scaledSize, summarizeEstimate,
} from "../src/kinds/reduction";
import { extractedText, kindEntries, type KindContext } from "../src/kinds/run";
import { ipc } from "./ipc";
import { entry, tab } from "./records";

afterEach(() => {
  cleanup();
  rememberImageChoices({ size: "1920", custom: 1600, quality: "80", toJpeg: false });
});

const server = (name: string) => entry(name, "sftp://u@host/home/u");
const writable = tab("tab-1", 1).capabilities;
const readOnly = { ...writable, write: false };
const outcome: OperationOutcome = { state: { revision: 2, tabs: [], deltas: [], clipboard: null, undo_label: null }, names: [], errors: [] };

function context(files: FileMeta[], extra: Partial<KindContext> = {}): KindContext {
  return {
    paneId: "left",
    tabId: "tab-1",
    capabilities: writable,
    files,
    applyOutcome: vi.fn(),
    onError: vi.fn(),
    showDialog: vi.fn(async () => null),
    ...extra,
  };
}

describe("kind actions", () => {
  it.each([
    { what: "a zip", files: [entry("a.zip")], labels: ["Extract Here", "Extract to Folder", "Extract To…"] },
    { what: "a zip and a tar.gz", files: [entry("a.zip"), entry("b.tar.gz")], labels: ["Extract Here", "Extract to Folder", "Extract To…"] },
    { what: "a link to a zip", files: [entry("a.zip", "local:///home/u", { is_symlink: true })], labels: [] },
    { what: "a PDF", files: [entry("a.pdf")], labels: ["Reduce PDF Size…"] },
    { what: "a JPEG and a PNG", files: [entry("a.JPG"), entry("b.png")], labels: ["Reduce Image Size…"] },
    { what: "a PNG with a PDF", files: [entry("a.png"), entry("b.pdf")], labels: [] },
    { what: "a server JPEG", files: [server("a.jpg")], labels: [] },
    { what: "a GIF", files: [entry("a.gif")], labels: [] },
    { what: "nothing", files: [], labels: [] },
  ])("$what offers $labels", ({ files, labels }) => {
    expect(applicableActions(files).map((action) => action.label)).toEqual(labels);
  });

  it("a read-only location disables all but Extract To…", () => {
    const shown = (files: FileMeta[]) => kindEntries(context(files, { capabilities: readOnly })).map((each) => [each.label, each.disabled]);
    expect(shown([entry("a.zip")])).toEqual([["Extract Here", true], ["Extract to Folder", true], ["Extract To…", false]]);
    expect(shown([entry("a.pdf")])).toEqual([["Reduce PDF Size…", true]]);
    expect(shown([entry("a.jpeg")])).toEqual([["Reduce Image Size…", true]]);
  });

  it("extracts with the mode and destination of each action, and ends when the dialog is closed", async () => {
    ipc.on("extract_archives", () => outcome);
    const files = [entry("a.zip"), { ...entry("hit.zip", "local:///home/u/sub"), reference: "sub/hit.zip" }];
    const answers = [null, { destination: "/tmp/out", mode: "here" as const }];
    const showDialog = vi.fn(async () => answers.shift() ?? null);
    const bound = context(files, { showDialog: showDialog as KindContext["showDialog"] });
    const [here, folder, to] = kindEntries(bound);
    here.run();
    folder.run();
    to.run();
    to.run();
    await waitFor(() => expect(ipc.callsOf("extract_archives")).toHaveLength(3));
    const sent = ipc.callsOf("extract_archives").map((call) => [call.args!.mode, call.args!.destination, call.args!.fileNames]);
    expect(sent).toEqual([
      ["here", null, ["a.zip", "sub/hit.zip"]],
      ["folder", null, ["a.zip", "sub/hit.zip"]],
      ["here", "/tmp/out", ["a.zip", "sub/hit.zip"]],
    ]);
    expect(String(ipc.callsOf("extract_archives")[0].args!.opId)).toMatch(/^extract-/);
    await waitFor(() => expect(bound.applyOutcome).toHaveBeenCalledTimes(3));
    expect(bound.applyOutcome).toHaveBeenCalledWith(outcome, "tab-1");
  });

  it("a reduction passes its outcome on, and a refusal goes to onError", async () => {
    ipc.on("reduce_pdfs", () => ({ outcome, reductions: [{ name: "a.pdf", before: 1000, after: 400 }] }));
    const bound = context([entry("a.pdf")], { showDialog: (async () => "screen") as unknown as KindContext["showDialog"] });
    kindEntries(bound)[0].run();
    await waitFor(() => expect(bound.applyOutcome).toHaveBeenCalledWith(outcome, "tab-1"));
    expect(ipc.callsOf("reduce_pdfs")[0].args).toMatchObject({ fileNames: ["a.pdf"], quality: "screen" });
    expect(String(ipc.callsOf("reduce_pdfs")[0].args!.opId)).toMatch(/^reduce-pdf-/);

    ipc.on("reduce_images", () => {
      throw "The item “a.jpg” is not a JPEG or PNG picture";
    });
    const options = { maxSide: 1920, quality: 80, toJpeg: false };
    const refused = context([entry("a.jpg")], { showDialog: (async () => options) as unknown as KindContext["showDialog"] });
    kindEntries(refused)[0].run();
    await waitFor(() => expect(refused.onError).toHaveBeenCalled());
    expect(ipc.callsOf("reduce_images")[0].args).toMatchObject({ maxSide: 1920, quality: 80, toJpeg: false });
  });
});

describe("the estimate and the options", () => {
  it.each([
    { count: 10, samples: [0, 3, 6, 9] },
    { count: 5, samples: [0, 1, 3, 4] },
    { count: 3, samples: [0, 1, 2] },
  ])("$count items are estimated from $samples", ({ count, samples }) => {
    expect(estimateSamples([...Array(count).keys()])).toEqual(samples);
  });

  it.each([
    { width: 4000, height: 3000, side: 1920, expected: { width: 1920, height: 1440 } },
    { width: 3000, height: 4000, side: 1280, expected: { width: 960, height: 1280 } },
    { width: 800, height: 600, side: 1920, expected: { width: 800, height: 600 } },
    { width: 800, height: 600, side: null, expected: { width: 800, height: 600 } },
    { width: 10000, height: 1, side: 16, expected: { width: 16, height: 1 } },
  ])("$width × $height at $side gives $expected", ({ width, height, side, expected }) => {
    expect(scaledSize(width, height, side)).toEqual(expected);
  });

  it("says how the dimensions change", () => {
    expect(dimensions(1, { width: 4000, height: 3000 }, "1920", 1920)).toEqual({ kind: "change", from: "4,000 × 3,000", to: "1,920 × 1,440 px" });
    expect(dimensions(1, { width: 800, height: 600 }, "original", null)).toEqual({ kind: "same", text: "800 × 600 px", note: "unchanged" });
    expect(dimensions(1, { width: 800, height: 600 }, "1280", 1280)).toMatchObject({ note: "already within this size" });
    expect(dimensions(3, null, "2560", 2560)).toEqual({ kind: "bound", text: "Up to 2,560 px", note: "smaller images keep their size" });
  });

  it.each([
    { custom: 15, valid: false },
    { custom: 16, valid: true },
    { custom: 65_535, valid: true },
    { custom: 65_536, valid: false },
    { custom: null, valid: false },
  ])("a custom side of $custom is valid: $valid", ({ custom, valid }) => {
    expect(imageOptions({ size: "custom", custom, quality: "80", toJpeg: false }, false) !== null).toBe(valid);
  });

  it("sends toJpeg only with a PNG, and no side for the original", () => {
    expect(imageOptions({ size: "original", custom: 15, quality: "65", toJpeg: true }, false)).toEqual({ maxSide: null, quality: 65, toJpeg: false });
    expect(imageOptions({ size: "2560", custom: null, quality: "90", toJpeg: true }, true)).toEqual({ maxSide: 2560, quality: 90, toJpeg: true });
  });

  it("averages the kept answers over every selected item's size", () => {
    const estimate = summarizeEstimate([{ before: 1000, after: 300 }, { before: 500, after: null }, { before: 100, after: 900 }], [1000, 500, 100, 400, 500]);
    // before = 2500 / 5 = 500; after = mean(min(300, 500), min(900, 500)) = 400.
    expect(estimate).toEqual({ before: 500, after: 400, shrinks: true, counts: { estimated: 2, selected: 5 } });
    expect(summarizeEstimate([{ before: 10, after: null }], [10])).toBeNull();
  });

  it.each([
    { name: "photo.png", toJpeg: true, expected: "photo (reduced).jpg" },
    { name: "photo.PNG", toJpeg: false, expected: "photo (reduced).PNG" },
    { name: "a.b.jpeg", toJpeg: true, expected: "a.b (reduced).jpeg" },
  ])("$name saved as JPEG $toJpeg is $expected", ({ name, toJpeg, expected }) => {
    expect(reducedName(name, toJpeg)).toBe(expected);
  });
});

describe("the word after an extraction", () => {
  it.each([
    ["folder", ["photos"], "Extracted into “photos”"],
    ["folder", ["a", "b"], "Extracted into 2 folders"],
    ["here", ["notes.txt"], "Extracted “notes.txt”"],
    ["here", ["a", "b", "c"], "Extracted 3 items"],
    ["here", [], null],
  ] as const)("%s mode, made %j: %s", (mode, names, text) => {
    expect(extractedText(names, mode)).toBe(text);
  });
});

describe("the reduction notifications", () => {
  it.each([
    {
      what: "one reduced",
      records: [{ name: "a.pdf", before: 2_000_000, after: 500_000 }],
      notice: { title: "Reduced “a.pdf” by 75%", message: "2.0 MB → 500 kB." },
    },
    {
      what: "two PDFs, one already compact",
      records: [{ name: "a.pdf", before: 1_000_000, after: 600_000 }, { name: "b.pdf", before: 5000, after: null }],
      notice: { title: "Reduced “a.pdf” by 40%", message: "1.0 MB → 600 kB. “b.pdf” is already compact; no copy was made." },
    },
    {
      what: "several reduced, two compact",
      records: [
        { name: "a.pdf", before: 3000, after: 1000 },
        { name: "b.pdf", before: 4000, after: 2000 },
        { name: "c.pdf", before: 10, after: null },
        { name: "d.pdf", before: 10, after: null },
      ],
      notice: { title: "Reduced 2 PDFs", message: "4.0 kB saved. 2 PDFs were already compact; no copies were made." },
    },
    { what: "only compact", records: [{ name: "a.pdf", before: 10, after: null }], notice: { title: "Nothing to reduce", message: "“a.pdf” is already compact; no copy was made." } },
    { what: "no records", records: [], notice: null },
  ])("$what", ({ records, notice }) => {
    expect(reductionNotice(records, "PDF")).toEqual(notice);
  });

  it("counts images", () => {
    expect(reductionNotice([{ name: "a.jpg", before: 10, after: null }, { name: "b.jpg", before: 10, after: null }], "image")?.message).toBe(
      "2 images were already compact; no copies were made.",
    );
  });
});

function openImages(files: FileMeta[]) {
  const onAnswer = vi.fn();
  render(
    <MantineProvider>
      <ImageDialog paneId="left" tabId="tab-1" files={files} onAnswer={onAnswer} />
    </MantineProvider>,
  );
  return onAnswer;
}

const reduceButton = () => screen.getByRole("button", { name: /^Reduce/ });

describe("the image dialog", () => {
  it("a custom 15 disables Reduce and shows the size message", async () => {
    ipc.on("estimate_images", () => [{ name: "a.jpg", before: 1000, after: 400 }]);
    const onAnswer = openImages([entry("a.jpg", "local:///home/u", { size: 1000 })]);
    fireEvent.click(screen.getByRole("radio", { name: "Custom" }));
    fireEvent.change(screen.getByLabelText("Longest side", { selector: "input:not([type=radio])" }), { target: { value: "15" } });
    expect(await screen.findByText("Enter a size from 16 to 65,535 px.")).toBeTruthy();
    expect(reduceButton().hasAttribute("disabled")).toBe(true);
    fireEvent.click(screen.getByRole("radio", { name: "Web" }));
    fireEvent.click(reduceButton());
    expect(onAnswer).toHaveBeenCalledWith({ maxSide: 1920, quality: 80, toJpeg: false });
  });

  it("PNG only: the quality switch waits for Save as JPEG, which names the copy .jpg", async () => {
    ipc.on("estimate_images", () => [{ name: "shot.png", before: 1000, after: 400 }]);
    openImages([entry("shot.png", "local:///home/u", { size: 1000 })]);
    expect(screen.getByText("PNG copies are compressed without any loss of quality.")).toBeTruthy();
    expect(screen.getByText("shot (reduced).png")).toBeTruthy();
    fireEvent.click(screen.getByRole("switch", { name: /Save as JPEG/ }));
    expect(screen.queryByText("PNG copies are compressed without any loss of quality.")).toBeNull();
    expect(screen.getByText("shot (reduced).jpg")).toBeTruthy();
    await waitFor(() => expect(ipc.callsOf("estimate_images").at(-1)!.args).toMatchObject({ toJpeg: true }));
  });

  it("estimates at once from the samples, and drops an older answer", async () => {
    const pending: ((answers: unknown) => void)[] = [];
    ipc.on("estimate_images", () => new Promise((resolve) => pending.push(resolve)));
    const files = [...Array(10).keys()].map((index) => entry(`p${index}.jpg`, "local:///home/u", { size: 1000 }));
    openImages(files);
    await waitFor(() => expect(pending).toHaveLength(1));
    expect(ipc.callsOf("estimate_images")[0].args!.fileNames).toEqual(["p0.jpg", "p3.jpg", "p6.jpg", "p9.jpg"]);
    expect(screen.getByTestId("estimate").textContent).toBe("Estimating…");
    fireEvent.click(screen.getByRole("radio", { name: "Email" }));
    await waitFor(() => expect(pending).toHaveLength(2));
    expect(ipc.callsOf("estimate_images")[1].args!.maxSide).toBe(1280);
    pending[1]([{ name: "p0.jpg", before: 1000, after: 250 }]);
    await waitFor(() => expect(screen.getByTestId("estimate").textContent).toContain("−75%"));
    pending[0]([{ name: "p0.jpg", before: 1000, after: 900 }]);
    await Promise.resolve();
    expect(screen.getByTestId("estimate").textContent).toContain("−75%");
    expect(screen.getByRole("button", { name: "Reduce 10 Images" })).toBeTruthy();
  });
});

describe("the Extract To dialog", () => {
  it("starts at the first item's folder and answers the folder the trimmed path resolves to, with the mode", async () => {
    // The typed text is a link to another folder: the resolving command follows it when the user confirms.
    ipc.on("resolve_location", () => "local:///srv/out");
    const onAnswer = vi.fn();
    render(
      <MantineProvider>
        <ExtractToDialog files={[entry("a.zip", "local:///home/u/in")]} onAnswer={onAnswer} />
      </MantineProvider>,
    );
    const field = screen.getByLabelText("Destination folder") as HTMLInputElement;
    expect(field.value).toBe("/home/u/in");
    fireEvent.change(field, { target: { value: "  /tmp/out " } });
    fireEvent.click(screen.getByLabelText("Create a folder for each archive"));
    fireEvent.click(screen.getByRole("button", { name: "Extract" }));
    await waitFor(() => expect(onAnswer).toHaveBeenCalledWith({ destination: "local:///srv/out", mode: "here" }));
    expect(ipc.callsOf("resolve_location").map((call) => call.args)).toEqual([{ basePath: "local:///home/u/in", input: "/tmp/out" }]);
  });

  it("keeps the dialog open with the reason when the typed folder cannot be resolved", async () => {
    ipc.on("resolve_location", () => {
      throw "/tmp/none is not a folder";
    });
    const onAnswer = vi.fn();
    render(
      <MantineProvider>
        <ExtractToDialog files={[entry("a.zip", "local:///home/u/in")]} onAnswer={onAnswer} />
      </MantineProvider>,
    );
    fireEvent.change(screen.getByLabelText("Destination folder"), { target: { value: "/tmp/none" } });
    fireEvent.click(screen.getByRole("button", { name: "Extract" }));
    expect(await screen.findByText("/tmp/none is not a folder")).toBeTruthy();
    expect(onAnswer).not.toHaveBeenCalled();
  });
});
