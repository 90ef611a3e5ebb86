// The failure notice and click-to-copy error text.

import { Tooltip, UnstyledButton } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { useRef, useState, type KeyboardEvent } from "react";
import { errorText, failureOf, IpcError, isFailureRecord } from "./ipc";
import { displayMessage } from "./location";
import { writeClipboardText } from "./clipboard";

export function CopyableError({ text: message }: { text: string }) {
  // Shown and copied as the user reads locations: paths, and saved servers by their names.
  const text = displayMessage(message);
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const copy = () => {
    writeClipboardText(text).then(
      () => {
        setCopied(true);
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), 1500);
      },
      () => undefined,
    );
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      copy();
    }
  };
  return (
    <Tooltip label={copied ? "✓ Copied to clipboard" : "Click to copy"} openDelay={copied ? 0 : 500} opened={copied || undefined}>
      <UnstyledButton
        className="error-text"
        aria-label={`${text}. Copy error message`}
        onClick={() => {
          if (!window.getSelection()?.toString()) copy();
        }}
        onKeyDown={onKeyDown}
      >
        {text}
      </UnstyledButton>
    </Tooltip>
  );
}

/**
 * Reports a failure. A refusal the back end answered (its record says what and why, in the user's words)
 * is shown as it stands; anything else is an unexpected failure, titled "Something went wrong". Local
 * locations in the text read as the paths the user sees. A `hint` says below it what the user can do instead.
 */
export function showFailure(error: unknown, hint?: string): void {
  const refusal = error instanceof IpcError || isFailureRecord(error);
  const text = <CopyableError text={displayMessage(refusal ? failureOf(error).message : errorText(error))} />;
  notifications.show({
    color: "red",
    title: refusal ? undefined : "Something went wrong",
    message: hint ? (
      <>
        {text}
        <div className="failure-hint">{hint}</div>
      </>
    ) : (
      text
    ),
    autoClose: 7000,
  });
}

/** Runs an asynchronous action and sends any failure to the failure notice. */
export function run(action: () => Promise<unknown> | unknown): void {
  Promise.resolve()
    .then(action)
    .catch((error) => showFailure(error));
}
