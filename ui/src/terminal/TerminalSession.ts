// One terminal's session view: the emulator widget, bound to one back-end session at a time. Output is
// written to the widget chunk by chunk and each chunk acknowledged once the widget has parsed it, which is
// the back end's flow control; input goes out one write at a time; the shell's folder reports move the
// terminal's folder; and Enter after the session ended starts a new one.

import { notifications } from "@mantine/notifications";
import { FitAddon } from "@xterm/addon-fit";
import { SearchAddon } from "@xterm/addon-search";
import { SerializeAddon } from "@xterm/addon-serialize";
import { WebglAddon } from "@xterm/addon-webgl";
import { Terminal } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";
import "./terminal.css";
import * as commands from "../bridge/commands";
import { errorText } from "../bridge/ipc";
import type { BottomPanel } from "../bottompanel/panel";
import { sshHost } from "../bottompanel/shellText";
import { MONO_FONT } from "../theme/theme";
import { hexOf, mixOklab, parseColour, terminalPalette, TERMINAL_COLOURS, withAlpha, type Rgba } from "./colours";
import { FolderTracker, parseOsc7, parseOsc9 } from "./folderReports";
import { InputQueue } from "./inputQueue";
import { pathLinkProvider } from "./linkProvider";
import { writeClipboardText } from "../bridge/clipboard";

let nextSessionId = 1;
/** Set once the GPU renderer could not be made; it is not tried again while the page lives. */
let gpuBroken = false;

/** A CSS colour as the page draws it, or null when it cannot be read. */
function cssColour(inside: Element, css: string): Rgba | null {
  const probe = document.createElement("span");
  probe.style.color = css;
  probe.style.display = "none";
  inside.appendChild(probe);
  const computed = getComputedStyle(probe).color;
  probe.remove();
  const parsed = parseColour(computed);
  if (parsed || computed === "") return parsed;
  // Colours the page computes in other forms (color-mix, oklab) read back through a canvas pixel.
  const context = document.createElement("canvas").getContext("2d");
  if (!context) return null;
  context.fillStyle = computed;
  context.fillRect(0, 0, 1, 1);
  const [r, g, b, a] = context.getImageData(0, 0, 1, 1).data;
  return [r, g, b, a / 255];
}

const DIM = "\x1b[2m";
const RESET = "\x1b[0m";

export interface SessionViewOptions {
  terminalId: string;
  tabId: string;
  start: string;
  restored: boolean;
  panel: BottomPanel;
  /** Keys the window handles: they never reach the shell. */
  isAppKey(event: KeyboardEvent): boolean;
  gpu(): boolean;
  /** The home folder, a local location, or null while it is not known. */
  home(): string | null;
  /** Opens a location a link names: a folder in the pane, anything else selected in its folder. */
  onOpenPath(location: string, isFolder: boolean): void;
}

export class TerminalSession {
  readonly host: HTMLDivElement = document.createElement("div");
  private term: Terminal | null = null;
  private fit: FitAddon | null = null;
  private webgl: WebglAddon | null = null;
  private search: SearchAddon | null = null;
  private serialize: SerializeAddon | null = null;
  private session: number | null = null;
  private tracker: FolderTracker;
  private readonly queue: InputQueue;
  private attached = false;
  private firstStart = true;
  private wroteScrollback = false;
  private resizeObserver: ResizeObserver | null = null;
  private styleObserver: MutationObserver | null = null;
  private findDecorations = {
    matchBackground: "#8fb8ff",
    activeMatchBackground: "#3d7cff",
    activeMatchBorder: "#3d7cff",
    matchOverviewRuler: "#3d7cff",
    activeMatchColorOverviewRuler: "#3d7cff",
  };
  private unregister: () => void;

  constructor(private readonly options: SessionViewOptions) {
    this.host.className = "terminal-view";
    this.host.dataset.terminalId = options.terminalId;
    this.tracker = new FolderTracker(options.start);
    this.queue = new InputQueue((data) => {
      const session = this.session;
      return session === null ? Promise.resolve() : commands.terminalWrite(session, data);
    });
    this.unregister = options.panel.terminals.registerHandle(options.terminalId, {
      session: () => this.session,
      type: (text) => this.input(text),
      paste: (text) => {
        if (this.session === null || !this.term) return false;
        this.term.paste(text);
        return true;
      },
      focus: () => this.term?.focus(),
      output: () => this.serialize?.serialize({ scrollback: 1000, excludeAltBuffer: true, excludeModes: true }) ?? "",
    });
  }

  private get remote(): boolean {
    return sshHost(this.options.start) !== null;
  }

  attach(slot: HTMLElement): void {
    this.options.panel.terminals.setStatus(this.options.terminalId, { unread: false });
    if (this.host.parentElement !== slot) slot.appendChild(this.host);
    this.attached = true;
    if (!this.term) this.build();
    else {
      this.readColours();
      this.applyGpu();
      this.fitSoon();
    }
  }

  detach(): void {
    this.attached = false;
    this.host.remove();
    this.dropGpu();
  }

  focus(): void {
    if (this.attached) this.term?.focus();
  }

  private build(): void {
    const term = new Terminal({
      // The font list itself, not the theme's CSS variable: the cells are measured, and the GPU renderer's
      // glyphs drawn, on a canvas, which cannot resolve a variable and takes its default 10px sans-serif.
      fontFamily: MONO_FONT,
      fontSize: 13,
      lineHeight: 1.25,
      fontWeightBold: 600,
      cursorStyle: "bar",
      cursorWidth: 2,
      cursorInactiveStyle: "outline",
      cursorBlink: !window.matchMedia?.("(prefers-reduced-motion: reduce)").matches,
      scrollback: 5000,
      minimumContrastRatio: 4.5,
      allowProposedApi: true,
    });
    this.term = term;
    this.fit = new FitAddon();
    this.search = new SearchAddon({ highlightLimit: 1000 });
    this.serialize = new SerializeAddon();
    term.loadAddon(this.fit);
    term.loadAddon(this.search);
    term.loadAddon(this.serialize);
    term.open(this.host);
    this.readColours();
    this.applyGpu();
    term.onData((data) => this.input(data));
    term.onResize(({ cols, rows }) => {
      if (this.session !== null) commands.terminalResize(this.session, cols, rows).catch(() => undefined);
    });
    term.onTitleChange((title) => this.options.panel.terminals.setStatus(this.options.terminalId, { title: title.trim().slice(0, 120) }));
    term.parser.registerOscHandler(7, (text) => {
      const report = parseOsc7(text);
      if (report) this.report(report);
      return true;
    });
    term.parser.registerOscHandler(9, (text) => {
      const report = this.remote ? null : parseOsc9(text);
      if (report) this.report(report);
      return false;
    });
    term.attachCustomKeyEventHandler((event) => this.key(event));
    term.registerLinkProvider(
      pathLinkProvider({
        buffer: () => term.buffer.active,
        cols: () => term.cols,
        folder: () => this.tracker.current,
        home: () => this.options.home(),
        check: (locations) => commands.terminalPaths(locations),
        open: (location, isFolder) => this.options.onOpenPath(location, isFolder),
        hover: (text) => {
          if (text === null) this.host.removeAttribute("title");
          else this.host.title = text;
        },
      }),
    );
    // Light and dark styles and palettes change attributes of the document's root or body.
    if (typeof MutationObserver !== "undefined") {
      this.styleObserver = new MutationObserver(() => this.readColours());
      this.styleObserver.observe(document.documentElement, { attributes: true });
      this.styleObserver.observe(document.body, { attributes: true });
    }
    if (typeof ResizeObserver !== "undefined") {
      this.resizeObserver = new ResizeObserver(() => this.fitSoon());
      this.resizeObserver.observe(this.host);
    }
    const saved = this.options.restored ? this.options.panel.terminals.takeScrollback(this.options.terminalId) : null;
    if (saved) {
      term.write(saved + RESET);
      this.wroteScrollback = true;
    }
    // A restored SSH terminal connects only when the user presses Enter in it; that first start keeps the
    // restored text on screen, as a restored local terminal's start does.
    if (this.options.restored && this.remote) {
      this.options.panel.terminals.setStatus(this.options.terminalId, { exited: true, folder: this.options.start });
      term.write(`${saved ? "\r\n" : ""}${DIM}Restored from the last session. Press Enter to connect.${RESET}\r\n`);
      return;
    }
    if (this.options.restored && this.wroteScrollback) term.write(`\r\n${DIM}Restored from the last session.${RESET}\r\n`);
    this.fitSoon();
    this.startSession();
  }

  /** Reads the colours again: the palette or the light and dark style changed. */
  readColours(): void {
    const term = this.term;
    if (!term) return;
    const panel = this.host.closest(".bottom-panel") ?? document.body;
    const background = cssColour(panel, "var(--mantine-color-body)") ?? parseColour(getComputedStyle(panel).backgroundColor);
    const foreground = cssColour(panel, "var(--mantine-color-text)") ?? parseColour(getComputedStyle(panel).color);
    const accent = cssColour(panel, "var(--accent)");
    const table = Object.fromEntries(TERMINAL_COLOURS.map((name) => [name, getComputedStyle(panel).getPropertyValue(`--term-${name}`)]));
    const css = (colour: Rgba | null) => (colour ? withAlpha(colour, colour[3]) : undefined);
    term.options.theme = {
      ...terminalPalette(table, accent, foreground),
      background: css(background),
      foreground: css(foreground),
      cursor: css(accent),
      cursorAccent: css(background),
      selectionBackground: accent ? withAlpha(accent, 0.28) : undefined,
      selectionInactiveBackground: "rgba(128, 128, 128, 0.2)",
      scrollbarSliderBackground: "rgba(128, 128, 128, 0.25)",
      scrollbarSliderHoverBackground: "rgba(128, 128, 128, 0.4)",
      scrollbarSliderActiveBackground: "rgba(128, 128, 128, 0.5)",
    };
    // Find highlights: the accent mixed into the background, stronger for the active match.
    const accentHex = accent ? hexOf(accent.slice(0, 3)) : "#3d7cff";
    this.findDecorations = {
      matchBackground: accent && background ? mixOklab(accent, background, 0.22) : "#8fb8ff",
      activeMatchBackground: accent && background ? mixOklab(accent, background, 0.55) : "#3d7cff",
      activeMatchBorder: accentHex,
      matchOverviewRuler: accentHex,
      activeMatchColorOverviewRuler: accentHex,
    };
  }

  private applyGpu(): void {
    if (!this.term || !this.attached || gpuBroken || this.webgl || !this.options.gpu()) {
      if (!this.options.gpu()) this.dropGpu();
      return;
    }
    try {
      const webgl = new WebglAddon();
      webgl.onContextLoss(() => this.dropGpu());
      this.term.loadAddon(webgl);
      this.webgl = webgl;
      void document.fonts?.ready.then(() => this.webgl?.clearTextureAtlas());
    } catch {
      gpuBroken = true;
    }
  }

  private dropGpu(): void {
    const webgl = this.webgl;
    this.webgl = null;
    webgl?.dispose();
  }

  private fitSoon(): void {
    requestAnimationFrame(() => {
      if (!this.attached || !this.term || this.host.offsetParent === null) return;
      try {
        this.fit?.fit();
      } catch {
        // A host without a size yet fits at the next change.
      }
    });
  }

  private key(event: KeyboardEvent): boolean {
    if (this.options.isAppKey(event)) return false;
    if (event.type !== "keydown") return true;
    const only = (ctrl: boolean, shift: boolean) => event.ctrlKey === ctrl && event.shiftKey === shift && !event.altKey && !event.metaKey;
    if (only(true, false) && event.key === "Backspace") {
      this.input("\x1b\x7f");
      return false;
    }
    if (event.ctrlKey && event.shiftKey && !event.altKey && event.code === "KeyF") {
      const status = this.options.panel.terminals.statusOf(this.options.terminalId);
      this.options.panel.terminals.setStatus(this.options.terminalId, { find: status.find + 1 });
      return false;
    }
    if (event.ctrlKey && event.shiftKey && !event.altKey && event.code === "KeyC") {
      const selection = this.term?.getSelection() ?? "";
      if (selection !== "") {
        void writeClipboardText(selection).catch((error) => notifications.show({ color: "red", title: "Could not copy terminal text", message: errorText(error) }));
      }
      return false;
    }
    return true;
  }

  /** Input as typed: Enter starts a new session while none runs; other input then is dropped. */
  private input(data: string): boolean {
    if (this.session === null) {
      if (data === "\r") this.startSession();
      return false;
    }
    this.queue.push(data);
    return true;
  }

  private report(report: { host: string; path: string }): void {
    if (this.session === null) return;
    const folder = this.tracker.accept(this.options.start, report);
    if (folder !== null) this.options.panel.folders.terminalFolderChanged(this.options.tabId, this.options.terminalId, folder);
  }

  private startSession(): void {
    const term = this.term;
    if (!term) return;
    const { panel, terminalId, tabId, start } = this.options;
    const session = nextSessionId++;
    this.session = session;
    panel.terminals.sessionStarted(terminalId, tabId, session, this.remote);
    this.tracker = new FolderTracker(start);
    panel.terminals.setStatus(terminalId, { title: "", exited: false, folder: start });
    // Keys typed before the back end has the session would be dropped there: they wait for its answer.
    this.queue.clear();
    this.queue.hold();
    if (!(this.firstStart && this.options.restored)) term.reset();
    this.firstStart = false;
    try {
      this.fit?.fit();
    } catch {
      // Not shown: the back end takes the widget's current size.
    }
    commands
      .terminalOpen(
        session,
        start,
        term.cols,
        term.rows,
        (bytes) => {
          if (this.session !== session) return;
          if (!this.attached) panel.terminals.setStatus(terminalId, { unread: true });
          term.write(bytes, () => {
            commands.terminalAck(session, bytes.byteLength).catch(() => undefined);
          });
        },
        () => this.endSession(session, "Session ended."),
      )
      .then(() => {
        const input = panel.terminals.takeStartInput(terminalId);
        if (this.session === session) this.queue.release(input ?? "");
      })
      .catch((error) => this.endSession(session, `${errorText(error).replace(/[\r\n]+/g, " ")}.`));
  }

  private endSession(session: number, text: string): void {
    if (this.session !== session) return;
    const { panel, terminalId } = this.options;
    this.session = null;
    panel.terminals.sessionEnded(terminalId, session);
    panel.terminals.setStatus(terminalId, { exited: true, ...(this.attached ? {} : { unread: true }) });
    commands.terminalClose(session).catch(() => undefined);
    this.term?.write(`\r\n${DIM}${text} Press Enter to start again.${RESET}\r\n`);
  }

  /** Follows the find results: the active match's index (or -1 when unknown) and the count. */
  onFindResults(listener: (results: { resultIndex: number; resultCount: number }) => void): () => void {
    const subscription = this.search?.onDidChangeResults(listener);
    return () => subscription?.dispose();
  }

  find(text: string, options: { caseSensitive: boolean; regex: boolean }, backwards: boolean): boolean {
    if (!this.search) return false;
    const search = { caseSensitive: options.caseSensitive, regex: options.regex, incremental: !backwards, decorations: this.findDecorations };
    return backwards ? this.search.findPrevious(text, search) : this.search.findNext(text, search);
  }

  clearFind(): void {
    this.search?.clearDecorations();
  }

  /** Ends the view for good: its terminal was closed. */
  dispose(): void {
    this.unregister();
    this.resizeObserver?.disconnect();
    this.styleObserver?.disconnect();
    const session = this.session;
    this.session = null;
    if (session !== null) {
      this.options.panel.terminals.sessionEnded(this.options.terminalId, session);
      commands.terminalClose(session).catch(() => undefined);
    }
    this.options.panel.terminals.takeScrollback(this.options.terminalId);
    this.options.panel.terminals.takeStartInput(this.options.terminalId);
    this.options.panel.terminals.dropStatus(this.options.terminalId);
    this.dropGpu();
    this.term?.dispose();
    this.host.remove();
  }
}
