// The workspace manager: the workspaces in their order (reordered by dragging or Alt+Up/Down), and an
// editor for the chosen one with its General, Appearance, Settings and Layout tabs. Edits show at once and
// are rolled back when the back end refuses them.

import { ActionIcon, Alert, Badge, Button, Group, Menu, Modal, Stack, Tabs, Text } from "@mantine/core";
import { IconDots } from "@tabler/icons-react";
import { useState } from "react";
import * as commands from "../bridge/commands";
import type { WorkspaceOverview, WorkspaceRecord } from "../bridge/types";
import { usePrefs } from "../prefs/PrefsProvider";
import { inViewTransition } from "../theme/transition";
import { LayoutTab } from "./LayoutTab";
import { AppearanceTab, GeneralTab, type Edit } from "./GeneralTabs";
import { SettingsTab } from "./SettingsTab";
import { duplicateDraft, replacementFor } from "./rules";
import type { SwitchOptions } from "./switcher";
import { WorkspaceIcon } from "./WorkspaceIcon";
import { WorkspaceList } from "./WorkspaceList";

export interface WorkspaceManagerProps {
  opened: boolean;
  initial: string | null;
  onClose(): void;
  onNew(): void;
  switchTo(id: string | null, options?: SwitchOptions): Promise<boolean>;
  detach(id: string): Promise<boolean>;
  onError(error: unknown): void;
}

type EditorTab = "general" | "appearance" | "settings" | "layout";

export function WorkspaceManager({ opened, initial, onClose, onNew, switchTo, detach, onError }: WorkspaceManagerProps) {
  const { workspaces: overview, globalPrefs, flushPrefs, applyOverview, applyWorkspace } = usePrefs();
  const [selected, setSelected] = useState<string | null>(() => initial ?? overview?.active ?? null);
  const [tab, setTab] = useState<EditorTab>("general");
  const [deleting, setDeleting] = useState<string | null>(null);

  if (!overview) return null;
  const all = overview.workspaces;
  const shown = all.find((workspace) => workspace.id === selected) ?? all.find((workspace) => workspace.id === overview.active) ?? all[0] ?? null;

  const edit: Edit = (record, patch) => {
    const apply = (next: WorkspaceRecord) => applyWorkspace(next);
    const changed = { ...record, ...patch };
    if (patch.theme && record.id === overview.active) void inViewTransition(() => apply(changed));
    else apply(changed);
    commands.updateWorkspace(record.id, patch as Record<string, unknown>).then(apply, (error) => {
      apply(record);
      onError(error);
    });
  };

  const reorder = (order: string[]): Promise<WorkspaceOverview | null> =>
    commands.reorderWorkspaces(order).then(
      (answer) => {
        applyOverview(answer);
        return answer;
      },
      (error) => {
        onError(error);
        return null;
      },
    );

  const duplicate = (record: WorkspaceRecord) => {
    commands.createWorkspace(duplicateDraft(all, record), false).then((created) => {
      applyWorkspace(created);
      setSelected(created.id);
    }, onError);
  };

  const remove = async (record: WorkspaceRecord) => {
    setDeleting(null);
    if (overview.active === record.id) {
      const moved = await switchTo(replacementFor(overview, record.id), { quiet: true });
      if (!moved) return;
    }
    try {
      applyOverview(await commands.deleteWorkspace(record.id));
      setSelected(null);
    } catch (error) {
      onError(error);
    }
  };

  const setDefault = (id: string | null) => {
    commands.setDefaultWorkspace(id).then((answer) => applyOverview(answer), onError);
  };

  const capture = async (record: WorkspaceRecord) => {
    try {
      await flushPrefs();
      applyWorkspace(await commands.captureWorkspace(record.id, overview.view));
    } catch (error) {
      onError(error);
    }
  };

  const toDelete = all.find((workspace) => workspace.id === deleting) ?? null;
  const activeNote = (record: WorkspaceRecord) => (overview.active === record.id ? " This window then shows another workspace, or none." : "");

  const editor = shown ? (
    <Stack gap="md" className="workspace-manager__editor">
      <Group justify="space-between" wrap="nowrap">
        <Group gap="sm" wrap="nowrap">
          <WorkspaceIcon icon={shown.icon} color={shown.color} size={32} />
          <Text fw={600} size="lg">
            {shown.name}
          </Text>
          {overview.active === shown.id && <Badge variant="light">Current</Badge>}
          {overview.elsewhere.includes(shown.id) && <Badge variant="light" color="gray">In another window</Badge>}
        </Group>
        <Group gap={4} wrap="nowrap">
          {overview.active !== shown.id && !overview.elsewhere.includes(shown.id) && (
            <Button size="compact-sm" variant="light" onClick={() => void switchTo(shown.id)}>
              Switch to This Workspace
            </Button>
          )}
          <Menu position="bottom-end" withinPortal>
            <Menu.Target>
              <ActionIcon variant="subtle" aria-label="More actions">
                <IconDots size={16} />
              </ActionIcon>
            </Menu.Target>
            <Menu.Dropdown>
              <Menu.Item
                disabled={overview.elsewhere.includes(shown.id)}
                onClick={() => {
                  onClose();
                  void detach(shown.id);
                }}
              >
                Open in New Window
              </Menu.Item>
              <Menu.Item onClick={() => duplicate(shown)}>Duplicate</Menu.Item>
              <Menu.Item color="red" disabled={overview.elsewhere.includes(shown.id)} onClick={() => setDeleting(shown.id)}>
                Delete…
              </Menu.Item>
            </Menu.Dropdown>
          </Menu>
        </Group>
      </Group>
      <Tabs value={tab} onChange={(value) => setTab((value as EditorTab | null) ?? "general")} keepMounted={false}>
        <Tabs.List>
          <Tabs.Tab value="general">General</Tabs.Tab>
          <Tabs.Tab value="appearance">Appearance</Tabs.Tab>
          <Tabs.Tab
            value="settings"
            rightSection={
              Object.keys(shown.settings).length > 0 ? (
                <Badge size="xs" circle aria-label={`${Object.keys(shown.settings).length} overridden`}>
                  {Object.keys(shown.settings).length}
                </Badge>
              ) : undefined
            }
          >
            Settings
          </Tabs.Tab>
          <Tabs.Tab value="layout">Layout</Tabs.Tab>
        </Tabs.List>
        <Tabs.Panel value="general" pt="md">
          <GeneralTab key={shown.id} record={shown} overview={overview} edit={edit} setDefault={setDefault} askDelete={() => setDeleting(shown.id)} />
        </Tabs.Panel>
        <Tabs.Panel value="appearance" pt="md">
          <AppearanceTab record={shown} edit={edit} />
        </Tabs.Panel>
        <Tabs.Panel value="settings" pt="md">
          <SettingsTab record={shown} edit={edit} globalPrefs={globalPrefs} />
        </Tabs.Panel>
        <Tabs.Panel value="layout" pt="md">
          <LayoutTab
            record={shown}
            overview={overview}
            edit={edit}
            capture={() => void capture(shown)}
            reopen={() => {
              onClose();
              void switchTo(shown.id, { reset: true });
            }}
          />
        </Tabs.Panel>
      </Tabs>
    </Stack>
  ) : (
    <Stack gap="sm" align="center" justify="center" className="workspace-manager__editor workspace-manager__empty">
      <Text fw={600}>No workspaces</Text>
      <Text size="sm" c="dimmed" ta="center">
        Without a workspace, Plovik uses your global preferences and remembers its tabs as usual.
      </Text>
      <Button onClick={onNew}>Create Workspace…</Button>
    </Stack>
  );

  return (
    <>
      <Modal opened={opened && toDelete === null} onClose={onClose} title="Workspaces" size="xl" centered>
        {overview.errors.length > 0 && (
          <Alert color="yellow" title="Some workspace files could not be read" mb="md">
            <Text size="sm">They were left untouched. Fix or remove them while Plovik is closed.</Text>
            {overview.errors.map((error, index) => (
              <Text key={index} size="xs" ff="monospace">
                {error}
              </Text>
            ))}
          </Alert>
        )}
        <div className="workspace-manager">
          <WorkspaceList overview={overview} shownId={shown?.id ?? null} onSelect={setSelected} onReorder={reorder} onNew={onNew} />
          {editor}
        </div>
      </Modal>
      <Modal opened={opened && toDelete !== null} onClose={() => setDeleting(null)} title={toDelete ? `Delete “${toDelete.name}”?` : ""} size="sm" centered>
        {toDelete && (
          <Stack gap="md">
            <Text size="sm">{`Its theme, settings and saved layout are removed. Files and folders are not touched.${activeNote(toDelete)}`}</Text>
            <Group justify="flex-end" gap="sm">
              <Button variant="default" data-autofocus onClick={() => setDeleting(null)}>
                Cancel
              </Button>
              <Button color="red" onClick={() => void remove(toDelete)}>
                Delete
              </Button>
            </Group>
          </Stack>
        )}
      </Modal>
    </>
  );
}
