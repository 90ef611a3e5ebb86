// The workspace manager: the workspaces in their order (reordered by dragging or Alt+Up/Down), and an
// editor for the chosen one with its General, Appearance, Settings and Layout tabs. Edits show at once and
// are rolled back when the back end refuses them.

import { ActionIcon, Alert, Badge, Button, Group, Menu, Modal, Stack, Tabs, Text } from "@mantine/core";
import { IconDots, IconGripVertical, IconPlus } from "@tabler/icons-react";
import { useRef, useState } from "react";
import * as commands from "../bridge/commands";
import type { WorkspaceOverview, WorkspaceRecord } from "../bridge/types";
import { usePrefs } from "../prefs/PrefsProvider";
import { inViewTransition } from "../theme/transition";
import { AppearanceTab, GeneralTab, LayoutTab, SettingsTab, type Edit } from "./ManagerTabs";
import { duplicateDraft, movedBefore, movedBy, replacementFor } from "./rules";
import type { SwitchOptions } from "./switcher";
import { WorkspaceIcon } from "./WorkspaceIcon";

export const WORKSPACE_DRAG_TYPE = "application/x-plovik-workspace";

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

const whereNotes = (overview: WorkspaceOverview, id: string) =>
  [
    overview.active === id && "Current",
    overview.elsewhere.includes(id) && "In another window",
    overview.machineDefault === id && "Opens at startup",
  ].filter(Boolean).join(" · ");

export function WorkspaceManager({ opened, initial, onClose, onNew, switchTo, detach, onError }: WorkspaceManagerProps) {
  const { workspaces: overview, globalPrefs, flushPrefs, applyOverview, applyWorkspace } = usePrefs();
  const [selected, setSelected] = useState<string | null>(() => initial ?? overview?.active ?? null);
  const [tab, setTab] = useState<EditorTab>("general");
  const [deleting, setDeleting] = useState<string | null>(null);
  const [dragging, setDragging] = useState<string | null>(null);
  const [announcement, setAnnouncement] = useState("");
  const list = useRef<HTMLUListElement>(null);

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

  const reorder = (order: string[], moved: string) => {
    commands.reorderWorkspaces(order).then((answer) => {
      applyOverview(answer);
      const at = answer.workspaces.findIndex((workspace) => workspace.id === moved);
      const record = answer.workspaces[at];
      if (record) setAnnouncement(`${record.name}, position ${at + 1} of ${answer.workspaces.length}`);
      // The moved item keeps the keyboard focus in its new place.
      requestAnimationFrame(() =>
        [...(list.current?.querySelectorAll<HTMLElement>("[data-workspace]") ?? [])].find((node) => node.dataset.workspace === moved)?.focus(),
      );
    }, onError);
  };
  const order = all.map((workspace) => workspace.id);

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

  const listColumn = (
    <Stack gap="xs" className="workspace-manager__list">
      <ul ref={list} className="workspace-list" aria-label="Workspaces">
        {all.map((record) => {
          const notes = whereNotes(overview, record.id);
          return (
            <li
              key={record.id}
              draggable
              className={`workspace-list__item${record.id === shown?.id ? " workspace-list__item--selected" : ""}${dragging === record.id ? " workspace-list__item--dragging" : ""}`}
              onDragStart={(event) => {
                event.dataTransfer.setData(WORKSPACE_DRAG_TYPE, record.id);
                event.dataTransfer.effectAllowed = "move";
                setDragging(record.id);
              }}
              onDragEnd={() => setDragging(null)}
              onDragOver={(event) => {
                if (event.dataTransfer.types.includes(WORKSPACE_DRAG_TYPE)) {
                  event.preventDefault();
                  event.dataTransfer.dropEffect = "move";
                }
              }}
              onDrop={(event) => {
                const dragged = event.dataTransfer.getData(WORKSPACE_DRAG_TYPE);
                if (!dragged) return;
                event.preventDefault();
                setDragging(null);
                const next = movedBefore(order, dragged, record.id);
                if (next) reorder(next, dragged);
              }}
            >
              <button
                type="button"
                data-workspace={record.id}
                aria-current={record.id === shown?.id || undefined}
                aria-describedby="workspace-reorder-hint"
                className="workspace-list__button"
                onClick={(event) => {
                  setSelected(record.id);
                  // WebKit leaves a clicked button without the focus; the chosen item takes it, so the
                  // reordering keys act on it.
                  event.currentTarget.focus();
                }}
                onKeyDown={(event) => {
                  if (!event.altKey || (event.key !== "ArrowUp" && event.key !== "ArrowDown")) return;
                  event.preventDefault();
                  event.stopPropagation();
                  const next = movedBy(order, record.id, event.key === "ArrowUp" ? -1 : 1);
                  if (next) reorder(next, record.id);
                }}
              >
                <IconGripVertical size={14} className="workspace-list__grip" aria-hidden="true" />
                <WorkspaceIcon icon={record.icon} color={record.color} size={22} />
                <span className="workspace-list__text">
                  <span className="workspace-list__name">{record.name}</span>
                  {notes && <span className="workspace-list__notes">{notes}</span>}
                </span>
              </button>
            </li>
          );
        })}
      </ul>
      <span id="workspace-reorder-hint" hidden>
        Alt+Up or Alt+Down to reorder
      </span>
      <Button variant="subtle" leftSection={<IconPlus size={14} />} onClick={onNew}>
        New Workspace…
      </Button>
      <div role="status" aria-live="polite" className="visually-hidden">
        {announcement}
      </div>
    </Stack>
  );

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
          {listColumn}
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
