// The total size of a folder or archive as the inspector measures it.

import { useState } from "react";
import { folderSize } from "../../bridge/commands";
import { cancellable } from "../../bridge/operations";
import type { FolderSize } from "../../properties/facts";
import type { Measured } from "../../properties/SizeControl";
import type { TaskState } from "../../properties/useTask";
import { useRequest, type RequestState } from "../requestSlot";

export const SIZE_DELAY_MS = 400;

function asTask<T>(state: RequestState<T>): TaskState<T> {
  if (state.status === "success") return { status: "success", value: state.data };
  if (state.status === "error") return { status: "error", error: state.cause };
  if (state.status === "pending") return { status: "pending" };
  return { status: "idle" };
}

/** The total size of a folder or archive: by itself after 400 ms where it is cheap, else on request. */
export function useTotal(target: string, modified: number | null, bySelf: boolean): Measured {
  const [asked, setAsked] = useState<{ target: string; serial: number } | null>(null);
  const serial = asked?.target === target ? asked.serial : 0;
  const key = bySelf || serial > 0 ? `${target}\u0000${modified ?? 0}\u0000${serial}` : null;
  const request = useRequest<FolderSize>(
    key,
    (signal) => cancellable("folder-size", signal, (opId) => folderSize(target, opId) as Promise<FolderSize>),
    serial > 0 ? 0 : SIZE_DELAY_MS,
  );
  return {
    state: request.status === "cancelled" ? { status: "idle" } : asTask(request),
    calculate: () => setAsked({ target, serial: serial + 1 }),
    stop: () => request.slot.cancel(),
  };
}
