// A stand-in for `window.__PLOVIK_IPC__` with the same surface: commands answered by handlers the test
// sets, channels whose messages the test sends, events the test emits, and a log of every call.

import type { PlovikIpc } from "../src/bridge/ipc";

type Handler = (args: Record<string, unknown> | undefined) => unknown;

export interface Call {
  command: string;
  args: Record<string, unknown> | undefined;
}

export class FakeIpc {
  calls: Call[] = [];
  handlers = new Map<string, Handler>();
  channels: { onmessage: (message: unknown) => void }[] = [];
  private listeners = new Map<string, Set<(event: { event: string; payload: unknown }) => void>>();
  windowCalls: string[] = [];

  /** Answers a command; a thrown value becomes the rejection. */
  on(command: string, handler: Handler): this {
    this.handlers.set(command, handler);
    return this;
  }

  callsOf(command: string): Call[] {
    return this.calls.filter((call) => call.command === command);
  }

  emit(event: string, payload: unknown): void {
    for (const handler of this.listeners.get(event) ?? []) handler({ event, payload });
  }

  readonly api: PlovikIpc = {
    invoke: async (command, args) => {
      this.calls.push({ command, args });
      const handler = this.handlers.get(command);
      // The back end's dispatcher refuses a command it does not register with this text.
      if (!handler) throw `command "${command}" not found`;
      return handler(args);
    },
    Channel: ((channels: unknown[]) =>
      class {
        onmessage: (message: unknown) => void;
        constructor(onmessage?: (message: unknown) => void) {
          this.onmessage = onmessage ?? (() => undefined);
          channels.push(this);
        }
      })(this.channels) as unknown as PlovikIpc["Channel"],
    listen: async (event, handler) => {
      const set = this.listeners.get(event) ?? new Set();
      this.listeners.set(event, set);
      set.add(handler as never);
      return () => set.delete(handler as never);
    },
    window: {
      minimize: async () => void this.windowCalls.push("minimize"),
      toggleMaximize: async () => void this.windowCalls.push("toggleMaximize"),
      isMaximized: async () => false,
      close: async () => void this.windowCalls.push("close"),
      destroy: async () => void this.windowCalls.push("destroy"),
      startDragging: async () => void this.windowCalls.push("startDragging"),
      setTitle: async (title: string) => void this.windowCalls.push(`setTitle ${title}`),
      setZoom: async (factor: number) => void this.windowCalls.push(`setZoom ${factor}`),
    },
    // The window's local-file URLs for every kind of file.
    fileUrl: (path: string) => `plovik-asset://localhost${path.split("/").map(encodeURIComponent).join("/")}`,
    entryUrl: (location: string) => (location.startsWith("local://") ? this.api.fileUrl(location.slice(8)) : null),
  };
}

export let ipc = new FakeIpc();

export function installIpc(): FakeIpc {
  ipc = new FakeIpc();
  Object.defineProperty(window, "__PLOVIK_IPC__", { configurable: true, value: ipc.api });
  return ipc;
}

/** Lets pending promise callbacks run. */
export async function settle(rounds = 5): Promise<void> {
  for (let round = 0; round < rounds; round++) await Promise.resolve();
}
