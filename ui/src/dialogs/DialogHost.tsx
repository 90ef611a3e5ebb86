// The prompt and confirmation dialogs, mounted once in the window.

import { Button, Group, Modal, Text, TextInput } from "@mantine/core";
import { useEffect, useRef, useState } from "react";
import { useStore } from "zustand";
import type { ConfirmRequest, Dialogs, PromptRequest } from "./store";

/** The field takes the focus this long after the dialog opens, with its whole text selected. */
export const PROMPT_FOCUS_DELAY_MS = 30;

function PromptDialog({ request, onClose }: { request: PromptRequest; onClose(): void }) {
  const [text, setText] = useState(request.initial);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const timer = setTimeout(() => {
      field.current?.focus();
      field.current?.select();
    }, PROMPT_FOCUS_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);
  const trimmed = text.trim();
  const submit = () => {
    if (trimmed === "") return;
    onClose();
    request.onSubmit(trimmed);
  };
  return (
    <Modal opened onClose={onClose} title={request.title} size="sm" returnFocus={false}>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          submit();
        }}
      >
        <TextInput ref={field} data-autofocus label={request.label} value={text} onChange={(event) => setText(event.currentTarget.value)} spellCheck={false} />
        <Group justify="flex-end" mt="md">
          <Button variant="default" onClick={onClose}>
            Cancel
          </Button>
          <Button type="submit" disabled={trimmed === ""}>
            {request.confirmLabel}
          </Button>
        </Group>
      </form>
    </Modal>
  );
}

function ConfirmDialog({ request, onClose }: { request: ConfirmRequest; onClose(): void }) {
  const cancel = () => {
    onClose();
    request.onCancel?.();
  };
  const confirm = () => {
    onClose();
    request.onConfirm();
  };
  return (
    <Modal opened onClose={cancel} title={request.title} size="md">
      <Text size="sm">{request.message}</Text>
      <Group justify="flex-end" mt="md">
        <Button variant="default" onClick={cancel}>
          Cancel
        </Button>
        <Button color={request.danger ? "red" : undefined} onClick={confirm} data-autofocus>
          {request.confirmLabel}
        </Button>
      </Group>
    </Modal>
  );
}

export function DialogHost({ dialogs }: { dialogs: Dialogs }) {
  const prompt = useStore(dialogs.store, (state) => state.prompt);
  const confirm = useStore(dialogs.store, (state) => state.confirm);
  return (
    <>
      {prompt && <PromptDialog key={prompt.serial} request={prompt.request} onClose={() => dialogs.closePrompt()} />}
      {confirm && <ConfirmDialog key={confirm.serial} request={confirm.request} onClose={() => dialogs.closeConfirm()} />}
    </>
  );
}
