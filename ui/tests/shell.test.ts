import { describe, expect, it } from "vitest";
import { byteSize, dragRatio, keyRatio, spaceLevel, windowTitle } from "../src/shell/layout";
import { makeQuit } from "../src/shell/quit";
import { PALETTES, paletteOf, mix } from "../src/theme/palettes";
import { grayScale, styleVariables } from "../src/theme/theme";

describe("splitter", () => {
  it("keeps 220 pixels per pane while dragging, and 15 to 85 % from the keyboard", () => {
    expect([dragRatio(0, 400), dragRatio(400, 400), dragRatio(100, 400)]).toEqual([0.5, 0.5, 0.5]);
    expect([dragRatio(0, 1000), dragRatio(1000, 1000), dragRatio(400, 1000)]).toEqual([0.22, 0.78, 0.4]);
    expect([keyRatio(0.16, "ArrowLeft", false), keyRatio(0.84, "ArrowRight", true), keyRatio(0.3, "Home", false)]).toEqual([0.15, 0.85, 0.5]);
    expect(keyRatio(0.5, "ArrowLeft", true)).toBe(0.4);
    expect(keyRatio(0.5, "a", false)).toBeNull();
  });
});

describe("status bar texts", () => {
  it.each([
    [4.9e9, 2e12, "critical"],
    [19e9, 2e12, "low"],
    [10e9, 40e9, "fine"],
    [5.9e9, 40e9, "low"],
    [1.9e9, 40e9, "critical"],
    [0, 0, "fine"],
  ])("%d free of %d is %s", (free, total, level) => {
    expect(spaceLevel(free, total)).toBe(level);
  });

  it.each([
    [1, "1 byte"],
    [999, "999 bytes"],
    [1000, "1.0 kB"],
    [4_900_000_000, "4.9 GB"],
    [123_456_789, "123 MB"],
    [5e18, "5000 PB"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(byteSize(bytes)).toBe(text);
  });

  it("titles the window with tab, server, workspace and name", () => {
    expect(windowTitle({ tabTitle: "docs", server: "nas", workspace: "Work", workspaceCount: 2 })).toBe("docs — nas — Work — Plovik");
    expect(windowTitle({ tabTitle: "Home", server: null, workspace: "Work", workspaceCount: 1 })).toBe("Home — Plovik");
  });
});

describe("quit", () => {
  function steps(failAt?: string) {
    const order: string[] = [];
    const step = (name: string) => async () => {
      order.push(name);
      await Promise.resolve();
      if (name === failAt) throw new Error(`${name} failed`);
    };
    const notified: unknown[] = [];
    const quit = makeQuit({
      flushPrefs: step("prefs"),
      saveSession: step("session"),
      destroy: step("destroy"),
      notify: (error) => notified.push(error),
    });
    return { order, notified, quit };
  }

  it("writes the preferences, then the session, then destroys the window; a second request joins", async () => {
    const { order, quit } = steps();
    await Promise.all([quit(), quit()]);
    expect(order).toEqual(["prefs", "session", "destroy"]);
  });

  it("stops at a failing step and keeps the window", async () => {
    const { order, notified, quit } = steps("prefs");
    await quit();
    expect(order).toEqual(["prefs"]);
    expect(String(notified[0])).toContain("prefs failed");
    await quit();
    expect(order).toEqual(["prefs", "prefs"]);
  });
});

describe("palettes", () => {
  it("has twelve palettes and falls back to the first for an unknown id", () => {
    expect(PALETTES.map((palette) => palette.id)).toEqual([
      "plovik", "fjord", "midnight", "aurora", "moss", "dune", "ember", "blossom", "porcelain", "lagoon", "solstice", "inkstone",
    ]);
    expect(paletteOf("gone").id).toBe("plovik");
    for (const palette of PALETTES) expect(palette.scale).toHaveLength(10);
    expect(paletteOf("dune").scale[6]).toBe("#a65336");
  });

  it("mixes the gray scale from the light surface towards the light text", () => {
    const gray = grayScale(paletteOf("plovik"));
    expect(gray[0]).toBe(mix("#fafafa", "#292c33", 0.025));
    expect(gray[9]).toBe(mix("#fafafa", "#292c33", 0.9));
    expect(mix("#000000", "#ffffff", 0.5)).toBe("#808080");
  });

  it("writes the style variables of each style", () => {
    const variables = styleVariables("plovik");
    expect(variables.light["--chrome"]).toBe("#ebebec");
    expect(variables.dark["--chrome"]).toBe("#21252b");
    expect(variables.dark["--chrome-glow"]).toBe("none");
    expect(variables.dark["--mantine-primary-color-filled-hover"]).toBe("#82b0eb");
  });
});
