// One slot of asynchronous requests: only the newest run publishes, an older one is aborted (which also
// cancels its back-end operation through the task's signal).

import { useState } from "react";
import { useKeyedEffect } from "../hooks/useKeyedEffect";

export type RequestState<T> =
  | { status: "idle" }
  | { status: "pending" }
  | { status: "success"; data: T }
  | { status: "cancelled" }
  | { status: "error"; error: string; cause: unknown };

export type Task<T> = (signal: AbortSignal) => Promise<T>;

function failureText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error);
}

export class RequestSlot<T> {
  private controller: AbortController | null = null;
  private runs = 0;

  constructor(private readonly publish: (state: RequestState<T>) => void) {}

  async run(task: Task<T>, delay = 0): Promise<void> {
    this.controller?.abort();
    const controller = new AbortController();
    this.controller = controller;
    const run = ++this.runs;
    this.publish({ status: "pending" });
    if (delay > 0) {
      await new Promise<void>((resolve) => {
        const timer = setTimeout(resolve, delay);
        controller.signal.addEventListener("abort", () => {
          clearTimeout(timer);
          resolve();
        }, { once: true });
      });
    }
    if (run !== this.runs) return;
    if (controller.signal.aborted) {
      this.publish({ status: "cancelled" });
      return;
    }
    try {
      const data = await task(controller.signal);
      if (run === this.runs) this.publish({ status: "success", data });
    } catch (error) {
      if (run !== this.runs) return;
      // An aborted run ends as cancelled whatever its task threw (the abort's reason, the fetch's abort, the
      // back end's answer to the cancel of its operation): the abort says so, not the error's text.
      this.publish(controller.signal.aborted ? { status: "cancelled" } : { status: "error", error: failureText(error), cause: error });
    }
  }

  cancel(): void {
    this.controller?.abort();
  }

  reset(): void {
    this.runs++;
    this.controller?.abort();
    this.controller = null;
    this.publish({ status: "idle" });
  }

  setData(data: T): void {
    this.runs++;
    this.publish({ status: "success", data });
  }
}

/**
 * The key-bound slot: a set key with a task runs it (after `delay`); a new key or leaving the view resets
 * the slot, which aborts what runs.
 */
export function useRequest<T>(key: string | null, task: Task<T> | null, delay = 0): RequestState<T> & { slot: RequestSlot<T> } {
  const [held, setHeld] = useState<{ key: string | null; state: RequestState<T> }>({ key, state: { status: "idle" } });
  const [slots] = useState(() => new Map<string | null, RequestSlot<T>>());
  let slot = slots.get(key);
  if (!slot) {
    slots.clear();
    slot = new RequestSlot<T>((state) => setHeld({ key, state }));
    slots.set(key, slot);
  }
  // The task belongs to its key: a new task under the same key does not start a new request.
  useKeyedEffect(key, () => {
    const current = slots.get(key)!;
    if (key !== null && task) void current.run(task, delay);
    return () => current.reset();
  });
  const state: RequestState<T> = held.key === key ? held.state : { status: "idle" };
  return { ...state, slot } as RequestState<T> & { slot: RequestSlot<T> };
}
