// The About page: the version, the updates dialog, the settings folder and "Restore All" with its Undo.

import { ActionIcon, Button, Group, Stack, Text, Tooltip } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { IconCheck, IconCopy, IconFolder } from "@tabler/icons-react";
import { useState } from "react";
import { openPath } from "../bridge/commands";
import { appFacts, errorText } from "../bridge/ipc";
import { usePrefs } from "../prefs/PrefsProvider";
import { differenceText, differingKeys, restoreAll } from "../prefs/restore";
import { writeClipboardText } from "../bridge/clipboard";

export const RESTORED_NOTICE_MS = 8000;

function SettingsFolder({ folder }: { folder: string }) {
  const [copied, setCopied] = useState(false);
  return (
    <div className="about-row">
      <Text size="sm" fw={500}>Settings folder</Text>
      <Group gap="xs" wrap="nowrap">
        <Tooltip label={folder}>
          <Text size="sm" truncate="start" maw={360} className="about-row__path">
            {folder}
          </Text>
        </Tooltip>
        <Tooltip label={copied ? "Copied" : "Copy path"}>
          <ActionIcon
            aria-label="Copy settings folder path"
            onClick={() => void writeClipboardText(folder).then(() => setCopied(true), () => undefined)}
          >
            {copied ? <IconCheck size={14} /> : <IconCopy size={14} />}
          </ActionIcon>
        </Tooltip>
        <Button
          size="xs"
          variant="default"
          leftSection={<IconFolder size={14} />}
          onClick={() =>
            openPath(folder).catch((failure) =>
              notifications.show({ color: "red", title: "Could not open the folder", message: errorText(failure) }),
            )
          }
        >
          Open Folder
        </Button>
      </Group>
    </div>
  );
}

export function AboutPage({ onCheckUpdates }: { onCheckUpdates: () => void }) {
  const { prefs, setPrefs, configDirectory } = usePrefs();
  const version = appFacts().version;
  const differing = differingKeys(prefs).length;

  const restore = () => {
    const { patch, previous } = restoreAll(prefs);
    setPrefs(patch);
    const id = `preferences-restored-${Date.now()}`;
    notifications.show({
      id,
      title: "Preferences restored",
      autoClose: RESTORED_NOTICE_MS,
      message: (
        <Group justify="space-between" wrap="nowrap">
          <Text size="sm">Theme, shortcuts and Quick access are unchanged.</Text>
          <Button
            size="compact-sm"
            variant="subtle"
            onClick={() => {
              setPrefs(previous);
              notifications.hide(id);
            }}
          >
            Undo
          </Button>
        </Group>
      ),
    });
  };

  return (
    <Stack gap="md" className="about-page">
      <Group gap="md">
        <img src="/logo.png" alt="" width={48} height={48} className="about-page__logo" />
        <div>
          <Text fw={600} size="xl" component="h2" m={0}>Plovik</Text>
          {version !== "" && <Text size="sm" c="dimmed" className="about-page__version">{`Version ${version}`}</Text>}
        </div>
      </Group>
      <section className="settings-section" aria-label="Plovik">
        <h3 className="settings-section__title">Plovik</h3>
        <Text size="xs" c="dimmed">This copy and where it keeps its settings.</Text>
        <Stack gap="sm" mt="sm">
          <div className="about-row">
            <div>
              <Text size="sm" fw={500}>Updates</Text>
              <Text size="xs" c="dimmed">See whether a newer version is available.</Text>
            </div>
            <Button size="xs" variant="default" onClick={onCheckUpdates}>
              Check for Updates…
            </Button>
          </div>
          {configDirectory !== null && <SettingsFolder folder={configDirectory} />}
          <div className="about-row">
            <div>
              <Text size="sm" fw={500}>Restore defaults</Text>
              <Text size="xs" c="dimmed" className="about-row__differences">{differenceText(differing)}</Text>
            </div>
            <Button size="xs" color="red" disabled={differing === 0} onClick={restore}>
              Restore All
            </Button>
          </div>
        </Stack>
      </section>
    </Stack>
  );
}
