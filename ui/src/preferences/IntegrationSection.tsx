// The desktop integration of the System page: whether other programs offer Plovik for folders, and whether
// Plovik is this account's default application for folders, with the way back to the earlier default.

import { Alert, Button, Group, Modal, Stack, Switch, Text } from "@mantine/core";
import { useCallback, useEffect, useRef, useState } from "react";
import { windowsIntegration } from "../bridge/commands";
import { errorText } from "../bridge/ipc";

export interface IntegrationStatus {
  context_menu: boolean;
  context_menu_partial: boolean;
  folders: boolean;
  folders_partial: boolean;
  can_restore: boolean;
  other_installation: string | null;
}

export type IntegrationAction = "status" | "menu-on" | "menu-off" | "folders-on" | "restore";

const runIntegration = (action: IntegrationAction) => windowsIntegration(action);

/** Asks the status when shown and when the window gains focus; runs one action at a time. */
export function useIntegration(run: (action: IntegrationAction) => Promise<unknown> = runIntegration) {
  const [status, setStatus] = useState<IntegrationStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);

  const perform = useCallback(
    async (action: IntegrationAction) => {
      if (running.current) return;
      running.current = true;
      setBusy(true);
      try {
        setStatus((await run(action)) as IntegrationStatus);
        setError(null);
      } catch (failure) {
        setError(errorText(failure));
        if (action === "status") {
          setStatus(null);
        } else {
          try {
            setStatus((await run("status")) as IntegrationStatus);
          } catch {
            setStatus(null);
          }
        }
      } finally {
        running.current = false;
        setBusy(false);
      }
    },
    [run],
  );

  useEffect(() => {
    void Promise.resolve().then(() => perform("status"));
    const onFocus = () => void perform("status");
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [perform]);

  return { status, busy, error, perform };
}

export function IntegrationSection() {
  const { status, busy, error, perform } = useIntegration();
  const [confirming, setConfirming] = useState(false);
  const managedElsewhere = status !== null && status.other_installation !== null && status.other_installation !== "";
  const disabled = busy || status === null || managedElsewhere;
  return (
    <section className="settings-section" aria-label="Desktop integration">
      <h3 className="settings-section__title">Desktop integration</h3>
      <Text size="xs" c="dimmed">Choose how this account opens folders.</Text>
      <Stack gap="sm" mt="sm">
        {status === null && busy && <Text size="sm">Reading integration…</Text>}
        {error !== null && (
          <Alert color="red" title="Could not update desktop integration">
            {error}
          </Alert>
        )}
        {managedElsewhere && (
          <Alert color="yellow" title="Another Plovik installation manages this account">
            {`Manage integration from ${status.other_installation}.`}
          </Alert>
        )}
        {status?.folders && !status.can_restore && (
          <Alert color="yellow" title="Previous settings are unavailable">
            Folders already reference Plovik, but no recovery data is present. Existing settings have been preserved.
          </Alert>
        )}
        {(status?.context_menu_partial || status?.folders_partial) && (
          <Alert color="yellow" title="Some integration settings have changed">
            Refresh to check again, or restore previous folder-opening behavior before enabling it again. Later changes made by other
            apps are preserved.
          </Alert>
        )}
        <Switch
          label="Offer Plovik for folders in other programs"
          description="Lists Plovik among the applications other programs offer for opening a folder."
          checked={status?.context_menu ?? false}
          disabled={disabled}
          onChange={(event) => void perform(event.currentTarget.checked ? "menu-on" : "menu-off")}
        />
        <Switch
          label="Open folders with Plovik (experimental)"
          description="Makes Plovik this account's default application for folders, in place of the desktop's file manager."
          checked={status?.folders ?? false}
          disabled={disabled || (status?.folders === true && !status.can_restore)}
          onChange={(event) => {
            if (event.currentTarget.checked) setConfirming(true);
            else void perform("restore");
          }}
        />
        <Group gap="xs">
          <Button
            size="xs"
            variant="default"
            disabled={disabled || !status?.can_restore}
            onClick={() => void perform("restore")}
          >
            Restore previous folder-opening behavior
          </Button>
          <Button size="xs" variant="subtle" loading={busy} onClick={() => void perform("status")}>
            Refresh
          </Button>
        </Group>
      </Stack>
      <Modal opened={confirming} onClose={() => setConfirming(false)} title="Open folders with Plovik?" size="sm">
        <Text size="sm">
          This experimental option changes this account’s default application for folders. Plovik saves the previous value so you can
          restore it here.
        </Text>
        <Group justify="flex-end" mt="md">
          <Button variant="default" onClick={() => setConfirming(false)}>
            Cancel
          </Button>
          <Button
            onClick={() => {
              setConfirming(false);
              void perform("folders-on");
            }}
          >
            Enable folder opening
          </Button>
        </Group>
      </Modal>
    </section>
  );
}
