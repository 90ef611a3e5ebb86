// The network folder dialog, "Connect Network Folder": an SMB share by its UNC path or smb:// address,
// checked here and connected by the back end, which answers the folder to open.

import { Alert, Button, Group, Modal, Stack, Text, TextInput } from "@mantine/core";
import { useState, type FormEvent } from "react";
import { windowsConnectNetwork } from "../bridge/commands";
import { failureOf } from "../bridge/ipc";
import { CopyableError } from "../bridge/notice";
import { networkAddress } from "../servers/forms";
import "./connect.css";

export interface NetworkDialogProps {
  opened: boolean;
  initialAddress: string;
  onClose(): void;
  onConnected(location: string): void;
}

export function NetworkDialog({ opened, initialAddress, onClose, onConnected }: NetworkDialogProps) {
  const [address, setAddress] = useState(initialAddress);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    const checked = networkAddress(address);
    if (!checked.ok) {
      setError(checked.message);
      return;
    }
    setError(null);
    setBusy(true);
    windowsConnectNetwork(checked.value, null).then(
      (location) => {
        setBusy(false);
        onConnected(location);
        onClose();
      },
      (failure: unknown) => {
        setBusy(false);
        setError(failureOf(failure).message);
      },
    );
  };

  return (
    <Modal
      opened={opened}
      onClose={() => !busy && onClose()}
      closeOnEscape={!busy}
      closeOnClickOutside={!busy}
      title="Connect Network Folder"
      size="md"
      returnFocus={false}
    >
      <form onSubmit={submit} noValidate>
        <Stack gap="sm">
          <TextInput
            label="Network folder"
            required
            placeholder="\\server\share or smb://server/share"
            value={address}
            onChange={(event) => {
              setAddress(event.currentTarget.value);
              setError(null);
            }}
            data-autofocus
          />
          <Text size="sm" c="dimmed">
            Plovik asks for a user name and password when the share needs them.
          </Text>
          {error !== null && (
            <Alert color="red" role="alert">
              <CopyableError text={error} />
            </Alert>
          )}
          <Group justify="flex-end" gap="xs" className="dialog-actions">
            <Button variant="default" disabled={busy} onClick={onClose}>
              Cancel
            </Button>
            <Button type="submit" loading={busy}>
              Connect
            </Button>
          </Group>
        </Stack>
      </form>
    </Modal>
  );
}
