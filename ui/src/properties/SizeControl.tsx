// The on-demand total of folders: "Calculate Size", then "Calculating…" with "Stop", then the total.
// A stopped or replaced count is cancelled in the back end through its operation id.

import { Button, Group, Loader, Text, Tooltip } from "@mantine/core";
import { useState, type MouseEvent } from "react";
import { measure } from "../bridge/commands";
import { errorText } from "../bridge/ipc";
import { cancellable } from "../bridge/operations";
import type { PaneId } from "../bridge/types";
import { countText, sizeText } from "../listing/texts";
import type { FolderSize } from "./facts";
import { useTask, type TaskState } from "./useTask";

export interface Measured {
  state: TaskState<FolderSize>;
  calculate: () => void;
  stop: () => void;
}

/**
 * A `measure` of the names (the tab's folder when empty), run once asked, or at once with `auto`; a new
 * `resetKey` forgets it. A stopped count stays stopped until asked again.
 */
export function useMeasure(paneId: PaneId, tabId: string, fileNames: string[], resetKey: string, auto = false): Measured {
  // serial null: stopped.
  const [asked, setAsked] = useState<{ resetKey: string; serial: number | null } | null>(null);
  const key =
    asked && asked.resetKey === resetKey ? (asked.serial === null ? null : `${resetKey}#${asked.serial}`) : auto ? `${resetKey}#0` : null;
  const state = useTask<FolderSize>(key, (signal) =>
    cancellable("measure", signal, (opId) => measure(paneId, tabId, fileNames, opId) as Promise<FolderSize>),
  );
  return {
    state,
    calculate: () => setAsked((current) => ({ resetKey, serial: (current?.serial ?? 0) + 1 })),
    stop: () => setAsked({ resetKey, serial: null }),
  };
}

/** Keeps keyboard work in the panel: the control's button goes away once pressed. */
function keepFocusNearby(event: MouseEvent<HTMLElement>) {
  const container = event.currentTarget.parentElement?.closest<HTMLElement>("[tabindex]");
  container?.focus({ preventScroll: true });
}

export function SizeControl({ measured, prominent = false, bytesText = sizeText }: { measured: Measured; prominent?: boolean; bytesText?: (bytes: number) => string }) {
  const { state, calculate, stop } = measured;
  let body;
  if (state.status === "success") {
    const size = state.value;
    body = (
      <>
        {`${size.partial ? "At least " : ""}${bytesText(size.bytes)}`}{" "}
        <Text span size="xs" c="dimmed">
          {countText(size.files, "file")}
          {size.dirs > 0 ? `, ${countText(size.dirs, "folder")}` : ""}
        </Text>
      </>
    );
  } else if (state.status === "pending") {
    body = (
      <Group gap={6} component="span" wrap="nowrap">
        <Loader size={12} /> Calculating…
        <Button size="compact-xs" variant="subtle" onClick={(event) => { keepFocusNearby(event); stop(); }}>
          Stop
        </Button>
      </Group>
    );
  } else {
    const failed = state.status === "error";
    body = (
      <Tooltip label={failed ? errorText(state.error) : "Add up everything inside, including subfolders"}>
        <Button
          size="compact-xs"
          variant={prominent ? "light" : "subtle"}
          onClick={(event) => {
            keepFocusNearby(event);
            calculate();
          }}
        >
          {failed ? "Try Again" : prominent ? "Calculate Size" : "Calculate"}
        </Button>
      </Tooltip>
    );
  }
  return (
    <span role="status" aria-live="polite">
      {body}
    </span>
  );
}
