import { act, cleanup, render as renderPage, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { IconCaches, IconCachesProvider } from "../src/icons/caches";
import { DetailsSource } from "../src/icons/details";
import { devicePixels, FileIcon, showsOwnPicture, Thumbnail } from "../src/icons/FileIcon";
import { ipc } from "./ipc";
import { entry } from "./records";

afterEach(() => cleanup());

/** Renders with the given caches, fresh ones unless told. */
function render(ui: ReactNode, caches = new IconCaches()) {
  return renderPage(<IconCachesProvider caches={caches}>{ui}</IconCachesProvider>);
}

describe("system icons", () => {
  it("shows the glyph and asks nothing for a folder or an entry that is not local", () => {
    ipc.on("windows_file_info", () => ({ icon: "/cache/x.png", cloud: null }));
    const { container } = render(
      <>
        <FileIcon entry={entry("docs", "local:///d", { is_dir: true })} size={32} />
        <FileIcon entry={entry("a.png", "ssh://host/d")} size={32} />
      </>,
    );
    expect(container.querySelectorAll(".glyph").length).toBe(2);
    expect(ipc.calls).toEqual([]);
  });

  it("shows a local file's system icon, asked once with its device size", async () => {
    ipc.on("windows_file_info", () => ({ icon: "/cache/a.png", cloud: null }));
    const { container } = render(<FileIcon entry={entry("a.txt", "local:///d")} size={16} />);
    await waitFor(() => expect(container.querySelector("img")?.getAttribute("src")).toBe("plovik-asset://localhost/cache/a.png"));
    expect(ipc.callsOf("windows_file_info").map((call) => call.args)).toEqual([{ path: "/d/a.txt", iconSize: 16 }]);
  });

  it("never sends a waiting request whose picture has gone, and asks again when one comes back", async () => {
    const started: string[] = [];
    const answers: ((value: unknown) => void)[] = [];
    const source = new DetailsSource((path) => {
      started.push(path);
      return new Promise((resolve) => answers.push(resolve));
    });
    const held = Array.from({ length: 8 }, (_, index) => source.request(entry(`f${index}`, "local:///d"), 32, 1000));
    expect(started.length).toBe(4);
    // Rows 4 to 6 scrolled away before their turn.
    for (const index of [4, 5, 6]) source.release(held[index]);
    for (const answer of answers.splice(0)) answer({ icon: null, cloud: null });
    await Promise.all(held.slice(0, 7).map((one) => one.answer));
    expect(started).toEqual(["/d/f0", "/d/f1", "/d/f2", "/d/f3", "/d/f7"]);
    const back = source.request(entry("f5", "local:///d"), 32, 2000);
    expect(back).not.toBe(held[5]);
    expect(started).toContain("/d/f5");
  });

  it("keeps at most four requests in flight and reuses answers younger than 30 s", async () => {
    const started: ((value: unknown) => void)[] = [];
    const source = new DetailsSource(() => new Promise((resolve) => started.push(resolve)));
    const held = Array.from({ length: 6 }, (_, index) => source.request(entry(`f${index}`, "local:///d"), 32, 1000));
    expect(started.length).toBe(4);
    started[0]({ icon: "/cache/f0.png", cloud: null });
    await held[0].answer;
    expect(started.length).toBe(5);
    expect(held[0].settled).toEqual({ icon: "/cache/f0.png", cloud: null });
    expect(source.request(entry("f0", "local:///d"), 32, 20_000)).toBe(held[0]);
    expect(source.request(entry("f0", "local:///d"), 32, 32_000)).not.toBe(held[0]);
  });

  it("asks again for a shown icon once the window regains focus", async () => {
    const asked: string[] = [];
    const source = new DetailsSource(async (path) => {
      asked.push(path);
      return { icon: `/cache/${asked.length}.png`, cloud: null };
    });
    const { container } = render(<FileIcon entry={entry("a.txt", "local:///d")} size={32} />, new IconCaches(source));
    await waitFor(() => expect(container.querySelector("img")?.getAttribute("src")).toContain("1.png"));
    await act(async () => window.dispatchEvent(new Event("focus")));
    await waitFor(() => expect(container.querySelector("img")?.getAttribute("src")).toContain("2.png"));
    expect(asked).toEqual(["/d/a.txt", "/d/a.txt"]);
  });

  it("rounds the device size up to a whole pixel", () => {
    expect(devicePixels(17, 1.25)).toBe(22);
    expect(devicePixels(32, 2)).toBe(64);
  });
});

describe("thumbnails", () => {
  it("asks once for a failed key, and again when the key changes", async () => {
    ipc.on("thumbnail", () => {
      throw "no thumbnail";
    });
    const picture = entry("a.png", "local:///d", { size: 10, modified: 1 });
    const caches = new IconCaches();
    // The thumbnail queue lets a request settle a moment before it asks; the clock runs past that moment
    // and the answer after each render.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const pastSettling = () => act(() => vi.advanceTimersByTimeAsync(1000));
    const first = render(<Thumbnail entry={picture} size={72} />, caches);
    await pastSettling();
    expect(ipc.callsOf("thumbnail").length).toBe(1);
    expect(first.container.querySelector(".glyph")).toBeTruthy();
    first.unmount();
    render(<Thumbnail entry={picture} size={72} />, caches);
    await pastSettling();
    expect(ipc.callsOf("thumbnail").length).toBe(1);
    cleanup();
    render(<Thumbnail entry={{ ...picture, modified: 2 }} size={72} />, caches);
    await pastSettling();
    expect(ipc.callsOf("thumbnail").length).toBe(2);
  });

  it("shows small svg, gif and webp pictures from the file, never a 5 MiB one", () => {
    expect(showsOwnPicture(entry("a.webp", "local:///d", { size: 4_194_304 }))).toBe(true);
    expect(showsOwnPicture(entry("a.WEBP", "local:///d", { size: 5 * 1_048_576 }))).toBe(false);
    expect(showsOwnPicture(entry("a.png", "local:///d", { size: 10 }))).toBe(false);
    const { container } = render(<Thumbnail entry={entry("x.svg", "local:///d", { size: 10 })} size={72} />);
    expect(container.querySelector("img")?.getAttribute("src")).toBe("plovik-asset://localhost/d/x.svg");
  });
});
