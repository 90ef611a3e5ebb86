// The failure notice and click-to-copy error text.

import { Tooltip, UnstyledButton } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { useRef, useState, type KeyboardEvent } from "react";
import { errorText, failureOf, IpcError, isFailureRecord } from "./ipc";
import { displayMessage, messageParts } from "./location";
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
 * A message of the back end as the window shows it: the person's sentence, and the system's own words, when
 * the message carries them, behind a "Details" toggle. The toggle never takes the focus, so a field the
 * message stands under stays open and keeps what was typed.
 */
export function FailureMessage({ text, sentence: own }: { text: string; /** The caller's sentence in place of the message's. */ sentence?: string }) {
  const parts = messageParts(text);
  const sentence = own ?? parts.sentence;
  const details = own === undefined ? parts.details : (parts.details ?? parts.sentence);
  const [open, setOpen] = useState(false);
  if (details === null) return <span className="failure-sentence">{sentence}</span>;
  return (
    <span className="failure-message">
      <span className="failure-sentence">{sentence}</span>
      <UnstyledButton
        className="failure-details-toggle"
        aria-expanded={open}
        onMouseDown={(event) => event.preventDefault()}
        onClick={() => setOpen((held) => !held)}
      >
        {open ? "Hide details" : "Details"}
      </UnstyledButton>
      {open && <CopyableError text={details} />}
    </span>
  );
}

/**
 * Reports a failure. A refusal the back end answered (its record says what and why, in the user's words)
 * is shown in its sentence, the system's words behind "Details"; anything else is an unexpected failure,
 * titled "Something went wrong". Local locations in the text read as the paths the user sees. A `hint` says below it what the user can do instead.
 */
export function showFailure(error: unknown, hint?: string): void {
  const refusal = error instanceof IpcError || isFailureRecord(error);
  const message = refusal ? failureOf(error).message : errorText(error);
  // The system's words that close a sentence in parentheses go behind "Details"; a message without them
  // stands whole and copyable, so a sentence that names its own remedy is never cut short.
  const closesWithSystemWords = messageParts(message).details !== null && displayMessage(message).trim().endsWith(")");
  const text = closesWithSystemWords ? <FailureMessage text={message} /> : <CopyableError text={displayMessage(message)} />;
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
