// The failure notice and click-to-copy error text.

import { Tooltip, UnstyledButton } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { useRef, useState, type KeyboardEvent } from "react";
import { errorText } from "./ipc";

export function CopyableError({ text }: { text: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const copy = () => {
    navigator.clipboard?.writeText(text).then(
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
    <Tooltip label={copied ? "Copied to clipboard" : "Click to copy"} openDelay={copied ? 0 : 500}>
      <UnstyledButton
        className="error-text"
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

/** Reports an unexpected failure. */
export function showFailure(error: unknown): void {
  notifications.show({
    color: "red",
    title: "Something went wrong",
    message: <CopyableError text={errorText(error)} />,
    autoClose: 7000,
  });
}

/** Runs an asynchronous action and sends any failure to the failure notice. */
export function run(action: () => Promise<unknown> | unknown): void {
  Promise.resolve()
    .then(action)
    .catch((error) => showFailure(error));
}
