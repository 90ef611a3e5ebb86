// One asynchronous task per key: a new key aborts the running task and starts over; no key means idle.

import { useState } from "react";
import { useKeyedEffect } from "../hooks/useKeyedEffect";

export type TaskState<T> =
  | { status: "idle" }
  | { status: "pending" }
  | { status: "success"; value: T }
  | { status: "error"; error: unknown };

export function useTask<T>(key: string | null, run: ((signal: AbortSignal) => Promise<T>) | null): TaskState<T> {
  const [state, setState] = useState<{ key: string | null; task: TaskState<T> }>({ key: null, task: { status: "idle" } });
  // The key names the task; `run` is made anew with each render.
  useKeyedEffect(key, () => {
    if (key === null || run === null) return;
    const controller = new AbortController();
    run(controller.signal).then(
      (value) => {
        if (!controller.signal.aborted) setState({ key, task: { status: "success", value } });
      },
      (error) => {
        if (!controller.signal.aborted) setState({ key, task: { status: "error", error } });
      },
    );
    return () => controller.abort();
  });
  if (key === null || run === null) return { status: "idle" };
  return state.key === key ? state.task : { status: "pending" };
}
