// The compress dialog: the selected items into one archive, or several folders into one archive each, as
// ZIP (optionally encrypted), TAR.GZ or TAR. The back end checks the name and writes the archive; the
// dialog checks only that a name is there and that the passwords match, and shows a refusal in red.

import { Button, Checkbox, Group, Modal, PasswordInput, SegmentedControl, Stack, Text, TextInput } from "@mantine/core";
import { useState } from "react";
import { compressFolders, createArchive } from "../bridge/commands";
import { failureOf } from "../bridge/ipc";
import { displayMessage } from "../bridge/location";
import { operationId } from "../bridge/operationIds";
import type { OperationOutcome, PaneId } from "../bridge/types";
import type { ViewEntry } from "../listing/order";
import {
  canCompress, compressRequest, dialogTitle, encrypts, FORMATS, initialName, offersPerFolder, passwordsDiffer,
  referenceName, rememberFormat, startingFormat, type ArchiveFormat, type CompressForm,
} from "./compress";

export interface CompressDialogProps {
  opened: boolean;
  paneId: PaneId;
  tabId: string;
  files: readonly ViewEntry[];
  onClose(): void;
  onOutcome(outcome: OperationOutcome, tabId: string): void;
}

const FORGOTTEN_NOTE =
  "A forgotten password cannot be recovered. Open the archive with 7-Zip, WinRAR, Keka or The Unarchiver; built-in system tools may not support it.";

export function CompressDialog({ opened, paneId, tabId, files, onClose, onOutcome }: CompressDialogProps) {
  const [form, setForm] = useState<CompressForm>(() => ({
    name: initialName(files),
    format: startingFormat(),
    perFolder: false,
    encrypt: false,
    password: "",
    confirmation: "",
  }));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const change = (next: Partial<CompressForm>) => setForm((held) => ({ ...held, ...next }));
  // The password lives only while ZIP is chosen: leaving ZIP forgets it.
  const chooseFormat = (format: ArchiveFormat) => change(format === "zip" ? { format } : { format, encrypt: false, password: "", confirmation: "" });
  const perFolderOffered = offersPerFolder(files);
  const zip = form.format === "zip";
  const hint = FORMATS.find((each) => each.value === form.format)?.hint ?? "";
  const enabled = canCompress(form) && !busy;

  const submit = async () => {
    if (!enabled) return;
    rememberFormat(form.format);
    setError(null);
    setBusy(true);
    const request = compressRequest(form);
    const names = files.map(referenceName);
    try {
      const outcome =
        request.kind === "folders"
          ? await compressFolders(paneId, tabId, names, request.format, request.password, operationId("compress"))
          : await createArchive(paneId, tabId, names, request.name, request.format, "keep_both", request.password, operationId("archive"));
      onOutcome(outcome, tabId);
      onClose();
    } catch (failure) {
      setError(displayMessage(failureOf(failure).message));
      setBusy(false);
    }
  };

  return (
    <Modal opened={opened} onClose={onClose} title={dialogTitle(files)} size="md" returnFocus={false}>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
      >
        <Stack gap="sm">
          {perFolderOffered && (
            <Checkbox
              label="One archive per folder"
              checked={form.perFolder}
              onChange={(event) => change({ perFolder: event.currentTarget.checked })}
            />
          )}
          {!form.perFolder && (
            <TextInput
              label="Archive name"
              data-autofocus
              value={form.name}
              spellCheck={false}
              onChange={(event) => change({ name: event.currentTarget.value })}
              rightSection={<Text size="sm" c="dimmed">.{form.format}</Text>}
              rightSectionWidth={64}
            />
          )}
          <div>
            <Text size="sm" fw={500} mb={4} id="compress-format">Format</Text>
            <SegmentedControl
              aria-labelledby="compress-format"
              value={form.format}
              onChange={(value) => chooseFormat(value as ArchiveFormat)}
              data={FORMATS.map(({ value, label }) => ({ value, label }))}
            />
            <Text size="xs" c="dimmed" mt={4}>
              {hint} {form.perFolder ? "Creates one archive next to each folder." : "Uses a free name if it exists."}
            </Text>
          </div>
          <Checkbox
            label="Encrypt with a password"
            description={zip ? "AES-256; file and folder names stay visible." : "Only ZIP archives can be encrypted."}
            disabled={!zip}
            checked={encrypts(form)}
            onChange={(event) => change({ encrypt: event.currentTarget.checked })}
          />
          {encrypts(form) && (
            <>
              <PasswordInput label="Password" value={form.password} onChange={(event) => change({ password: event.currentTarget.value })} />
              <PasswordInput
                label="Confirm password"
                value={form.confirmation}
                error={passwordsDiffer(form) ? "The passwords do not match" : undefined}
                onChange={(event) => change({ confirmation: event.currentTarget.value })}
              />
              <Text size="xs" c="dimmed">{FORGOTTEN_NOTE}</Text>
            </>
          )}
          {error !== null && <Text size="sm" c="red" role="alert">{error}</Text>}
          <Group justify="flex-end">
            <Button variant="default" onClick={onClose}>Cancel</Button>
            <Button type="submit" disabled={!canCompress(form)} loading={busy}>Compress</Button>
          </Group>
        </Stack>
      </form>
    </Modal>
  );
}
