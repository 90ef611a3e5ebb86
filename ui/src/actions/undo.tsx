// The undo notice and the undo routine: an operation's notice offers Undo for 6 seconds; Undo asks the
// back end to reverse the last operation, applies what it answers and says what was undone.

import { Button } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import * as commands from "../bridge/commands";
import { showFailure } from "../bridge/notice";
import type { AppStore } from "../store/store";

export const UNDO_NOTICE_MS = 6000;
export const UNDONE_NOTICE_MS = 2500;

let noticeCounter = 0;

/** Reverses the last operation; "Undone: <label>" when nothing failed, and the sentence of what was no longer there. */
export async function runUndo(app: Pick<AppStore, "applyOutcome">): Promise<void> {
  try {
    const answer = await commands.undo();
    app.applyOutcome({ state: answer.state, names: [], errors: answer.errors });
    if (answer.errors.length > 0) return;
    // A step whose items were no longer there left the history without a failure: the sentence says so, and
    // the next Undo takes the step below it.
    const undone = answer.gone === undefined || (answer.undone ?? 0) > 0 ? `Undone: ${answer.label}` : null;
    const message = [undone, answer.gone].filter((part) => part).join(". ");
    notifications.show({ message, autoClose: UNDONE_NOTICE_MS });
  } catch (error) {
    showFailure(error);
  }
}

/** A notice with the text and, when `undo` is given, an "Undo" button that closes it and runs `undo`. */
export function showUndoNotice(text: string, undo: (() => void) | null): void {
  const id = `undo-notice-${++noticeCounter}`;
  notifications.show({
    id,
    autoClose: UNDO_NOTICE_MS,
    message: undo ? (
      <>
        {text}{" "}
        <Button
          size="compact-xs"
          variant="subtle"
          onClick={() => {
            notifications.hide(id);
            undo();
          }}
        >
          Undo
        </Button>
      </>
    ) : (
      text
    ),
  });
}
