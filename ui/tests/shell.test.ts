import { describe, expect, it, vi } from "vitest";
import { byteSize } from "../src/listing/texts";
import { dragRatio, keyRatio, spaceLevel, windowTitle } from "../src/shell/layout";
import { keepViewFocus } from "../src/shell/focus";
import { focusAfterOverlay, openDialog } from "../src/dialogs/focus";
import { focusFileList, focusFileListAfter, markFocus } from "../src/tabs/focus";
import { makeQuit, QUIT_STEP_LIMIT_MS } from "../src/shell/quit";
import { hiddenShown, lastLoadedText, statusText } from "../src/shell/StatusBar";
import { entry, tab } from "./records";
import { renderHook } from "@testing-library/react";
import { useWindowTitle } from "../src/shell/frame/useWindowTitle";
import type { Sidebar } from "../src/bridge/types";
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

  it("tells the selection, else the shown and hidden counts, then loading or the free space", () => {
    const photos = entry("photos", undefined, { is_dir: true, child_count: 12 });
    const music = entry("music", undefined, { is_dir: true });
    const notes = entry("notes.txt", undefined, { size: 1 });
    const movie = entry("movie.mkv", undefined, { size: 4_500_000 });
    const shown = [photos, music, notes, movie];
    const text = (selected: typeof shown, extra: Partial<Parameters<typeof statusText>[0]> = {}) =>
      statusText({ visible: shown.length, selected, hidden: 0, loading: false, space: null, ...extra });
    expect(text([photos])).toBe("“photos” selected (containing 12 items)");
    expect(text([music])).toBe("“music” selected");
    expect(text([notes])).toBe("“notes.txt” selected (1 byte)");
    expect(text([photos, music, notes, movie])).toBe("2 folders selected, 2 files selected (4.5 MB)");
    expect(text([photos, notes])).toBe("1 folder selected, 1 file selected (1 byte)");
    expect(text([photos, music])).toBe("2 folders selected");
    expect(text([notes, movie])).toBe("2 files selected (4.5 MB)");
    expect(text([])).toBe("4 items");
    expect(text([], { hidden: 1200 })).toBe("4 items (1,200 hidden)");
    // Search results are not the folder: its hidden items are none of theirs.
    const folder = [notes, entry(".cache", undefined, { hidden: true }), entry(".git", undefined, { hidden: true })];
    expect([hiddenShown(folder, false, false), hiddenShown(folder, true, false), hiddenShown(folder, false, true)]).toEqual([2, 0, 0]);
    expect(text([], { visible: 1, loading: true })).toBe("1 item · Loading…");
    expect(text([], { partial: true })).toBe("4 items · Too large to read whole: only the start is listed");
    expect(text([notes], { partial: true })).toBe(
      "“notes.txt” selected (1 byte) · Too large to read whole: only the start is listed",
    );
    expect(text([notes], { space: { free: 19e9, total: 2e12 } })).toBe("“notes.txt” selected (1 byte), Free space: 19 GB");
    const space = { free: 19e9, total: 2e12 };
    expect(text([], { offline: { age: null }, space })).toBe("4 items · Offline");
    expect(text([], { visible: 0, offline: { age: 59_999 } })).toBe("0 items · Offline, last loaded just now");
  });

  it.each([
    [60_000, "last loaded 1 min ago"],
    [59 * 60_000 + 59_999, "last loaded 59 min ago"],
    [3_600_000, "last loaded 1 hr ago"],
    [23 * 3_600_000 + 3_599_999, "last loaded 23 hr ago"],
    [49 * 3_600_000, "last loaded 2 d ago"],
  ])("says a listing %i ms old was %s", (age, text) => {
    expect(lastLoadedText(age)).toBe(text);
  });

  it("titles the window with tab, server, workspace and name", () => {
    expect(windowTitle({ tabTitle: "docs", server: "nas", workspace: "Work", workspaceCount: 2 })).toBe("docs — nas — Work — Plovik");
    expect(windowTitle({ tabTitle: "Home", server: null, workspace: "Work", workspaceCount: 1 })).toBe("Home — Plovik");
    // The window names the home folder as its tab and crumb do, not by the folder's own name.
    const sidebar = { places: [{ kind: "home", path: "local:///home/u", name: "u" }] } as unknown as Sidebar;
    const home = tab("t1", 1, "local:///home/u", [], { title: "u" });
    const shown = renderHook(({ shownTab }) => useWindowTitle(shownTab, sidebar, null, 1), { initialProps: { shownTab: home } });
    expect(document.title).toBe("Home — Plovik");
    shown.rerender({ shownTab: tab("t1", 2, "local:///home/u/docs", [], { title: "docs" }) });
    expect(document.title).toBe("docs — Plovik");
    shown.unmount();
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

  it.each([["prefs"], ["session"]])("goes on to destroy the window when %s never answers, once its limit has passed", async (hung) => {
    vi.useFakeTimers();
    try {
      const order: string[] = [];
      const step = (name: string) => () => {
        order.push(name);
        return name === hung ? new Promise<void>(() => {}) : Promise.resolve();
      };
      const notified: unknown[] = [];
      const done = makeQuit({ flushPrefs: step("prefs"), saveSession: step("session"), destroy: step("destroy"), notify: (error) => notified.push(error) })();
      await vi.advanceTimersByTimeAsync(QUIT_STEP_LIMIT_MS - 1);
      expect(order).not.toContain("destroy");
      await vi.advanceTimersByTimeAsync(1);
      await done;
      expect(order).toEqual(["prefs", "session", "destroy"]);
      expect(notified).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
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

describe("keeping the focus on the view", () => {
  // Resolves once the watcher has seen the next change of the page and its check has run: observers are
  // told in the order they were made (the watcher's first), and timers of one delay fire in the order set.
  const nextCheck = () =>
    new Promise<void>((resolve) => {
      const observer = new MutationObserver(() => {
        observer.disconnect();
        setTimeout(resolve, 0);
      });
      observer.observe(document.body, { childList: true, subtree: true });
    });

  it("gives the view the focus when it falls to the page, or when a menu, dialog or alert closes", async () => {
    const focused: string[] = [];
    const view = document.createElement("div");
    view.tabIndex = 0;
    const stop = keepViewFocus(() => {
      focused.push(String(document.activeElement?.tagName));
      view.focus();
    });
    document.body.append(view);
    try {
      // A focused button that leaves the page.
      const button = document.createElement("button");
      document.body.append(button);
      button.focus();
      const checkedButton = nextCheck();
      button.remove();
      await checkedButton;
      expect(focused).toEqual(["BODY"]);
      expect(document.activeElement).toBe(view);

      // A menu closes while its button still holds the focus.
      const opener = document.createElement("button");
      const menu = document.createElement("div");
      menu.setAttribute("role", "menu");
      document.body.append(opener, menu);
      opener.focus();
      const checkedMenu = nextCheck();
      menu.remove();
      await checkedMenu;
      expect(focused).toEqual(["BODY", "BUTTON"]);

      // An alert closes while a text field has the focus: the field keeps it.
      const field = document.createElement("input");
      const alert = document.createElement("div");
      alert.innerHTML = '<div role="alert">gone</div>';
      document.body.append(field, alert);
      field.focus();
      const checkedAlert = nextCheck();
      alert.remove();
      await checkedAlert;
      expect(document.activeElement).toBe(field);
      expect(focused).toHaveLength(2);

      // A panel gives the focus to a row of its choice as it closes: the row keeps it, however late the
      // panel leaves the page. Once the focus has moved on, a closing menu sends it to the view again.
      const row = document.createElement("button");
      const panel = document.createElement("div");
      panel.setAttribute("role", "dialog");
      document.body.append(row, panel);
      focusAfterOverlay(row);
      const checkedPanel = nextCheck();
      panel.remove();
      await checkedPanel;
      expect(document.activeElement).toBe(row);
      expect(focused).toHaveLength(2);
      const rowMenu = document.createElement("div");
      rowMenu.setAttribute("role", "menu");
      rowMenu.innerHTML = "<button>Rename…</button>";
      const checkedOpen = nextCheck();
      document.body.append(rowMenu);
      rowMenu.querySelector("button")?.focus();
      await checkedOpen;
      row.focus();
      const checkedRowMenu = nextCheck();
      rowMenu.remove();
      await checkedRowMenu;
      expect(focused).toHaveLength(3);
      expect(document.activeElement).toBe(view);
      row.remove();
      opener.remove();
      field.remove();
    } finally {
      stop();
      view.remove();
    }
  });

  it("gives the focus to an open menu, not to the view, when it falls while the menu is open", async () => {
    const focused: string[] = [];
    const view = document.createElement("div");
    view.tabIndex = 0;
    const stop = keepViewFocus(() => {
      focused.push("view");
      view.focus();
    });
    const opener = document.createElement("button");
    const menu = document.createElement("div");
    menu.setAttribute("role", "menu");
    menu.innerHTML = '<button role="menuitem">New tab</button>';
    const notice = document.createElement("div");
    notice.innerHTML = '<div role="alert">gone</div>';
    document.body.append(view, opener, menu, notice);
    try {
      // A notice leaves the page while the opened menu's button still holds the focus.
      opener.focus();
      const checked = nextCheck();
      notice.remove();
      await checked;
      expect(document.activeElement).toBe(menu.querySelector("[role=menuitem]"));
      expect(focused).toEqual([]);
      // Once the menu has gone, the focus that falls goes to the view again.
      const gone = nextCheck();
      menu.remove();
      await gone;
      expect(focused).toEqual(["view"]);
      expect(document.activeElement).toBe(view);
    } finally {
      stop();
      view.remove();
      opener.remove();
    }
  });

  it("gives the focus back to an open dialog, never to the view behind it", async () => {
    const focused: string[] = [];
    const view = document.createElement("div");
    view.tabIndex = 0;
    view.dataset.fileView = "";
    const pane = document.createElement("div");
    pane.dataset.pane = "left";
    pane.append(view);
    const stop = keepViewFocus(() => {
      focused.push("view");
      focusFileList("left");
    });
    const dialog = document.createElement("section");
    dialog.setAttribute("role", "dialog");
    dialog.setAttribute("aria-modal", "true");
    dialog.tabIndex = -1;
    const editor = document.createElement("textarea");
    dialog.append(editor);
    document.body.append(pane, dialog);
    try {
      expect(openDialog()).toBe(dialog);
      // A row editor inside the dialog ends and leaves the page.
      editor.focus();
      const checked = nextCheck();
      editor.remove();
      await checked;
      expect(document.activeElement).toBe(dialog);
      expect(focused).toEqual([]);
      // Nothing hands the file list the focus while the dialog is open.
      focusFileList("left");
      expect(document.activeElement).toBe(dialog);

      // The dialog closes: the view takes the focus again.
      const closed = nextCheck();
      dialog.remove();
      await closed;
      expect(openDialog()).toBeNull();
      expect(document.activeElement).toBe(view);
    } finally {
      stop();
      pane.remove();
      dialog.remove();
    }
  });

  // Where the focus rests when the command is sent, and what the user does before it answers.
  it.each([
    ["the command bar's button keeps it", "button", null, "view"],
    ["the menu row it rested on left the page", "row", "remove row", "view"],
    ["the user opened the location field", "view", "focus field", "field"],
    ["the user moved to a field, the row it rested on gone", "row", "remove row, focus field", "field"],
  ])("gives the focus back to the list as a command answers only if nobody moved it: %s", (_, sentFrom, meanwhile, owner) => {
    document.body.innerHTML = `
      <div data-pane="left"><div data-file-view tabindex="0"></div></div>
      <button>Delete</button><div role="menuitem" tabindex="-1">Move to Recycle Bin</div><input class="location-field">`;
    const elements: Record<string, HTMLElement> = {
      view: document.querySelector("[data-file-view]")!,
      button: document.querySelector("button")!,
      row: document.querySelector("[role=menuitem]")!,
      field: document.querySelector("input")!,
    };
    try {
      elements[sentFrom].focus();
      const mark = markFocus();
      if (meanwhile?.includes("remove row")) elements.row.remove();
      if (meanwhile?.includes("focus field")) elements.field.focus();
      focusFileListAfter("left", mark);
      expect(document.activeElement).toBe(elements[owner]);
    } finally {
      document.body.innerHTML = "";
    }
  });
});
