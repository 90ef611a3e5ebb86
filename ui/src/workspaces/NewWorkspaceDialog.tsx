// The New Workspace dialog: a name, an icon and colour, and what the workspace starts from. Create writes
// pending preference changes, creates the workspace and switches the window to it.

import { Button, Group, Modal, NativeSelect, Radio, Stack, Text, TextInput } from "@mantine/core";
import { useState } from "react";
import * as commands from "../bridge/commands";
import type { WorkspaceRecord } from "../bridge/types";
import { usePrefs } from "../prefs/PrefsProvider";
import { buildDraft, firstFreeColor, NAME_LIMIT, nameHint, type StartFrom } from "./rules";
import type { SwitchOptions } from "./switcher";
import { ColorPicker, IconPicker, WorkspaceIcon } from "./WorkspaceIcon";

export interface NewWorkspaceDialogProps {
  onClose(): void;
  switchTo(id: string, options: SwitchOptions): Promise<boolean>;
  /** Opens the workspace manager on the new workspace ("Customize…"). */
  customize(id: string): void;
  onError(error: unknown): void;
}

const STARTS: { value: StartFrom; label: string; description: string }[] = [
  { value: "window", label: "This window", description: "Its theme, settings, layout and open folders" },
  { value: "blank", label: "Blank", description: "Default theme and settings, home folder in each pane" },
  { value: "copy", label: "A copy of another workspace", description: "Its theme, settings and saved layout" },
];

export function NewWorkspaceDialog({ onClose, switchTo, customize, onError }: NewWorkspaceDialogProps) {
  const { workspaces: overview, prefs, globalPrefs, flushPrefs, applyWorkspace } = usePrefs();
  const all = overview?.workspaces ?? [];
  const [name, setName] = useState("");
  const [icon, setIcon] = useState("briefcase");
  const [color, setColor] = useState(() => firstFreeColor(all));
  const [from, setFrom] = useState<StartFrom>("window");
  const [sourceId, setSourceId] = useState<string | null>(overview?.active ?? null);
  const [busy, setBusy] = useState(false);

  const source = all.find((workspace) => workspace.id === sourceId) ?? null;
  const hint = nameHint(all, name);
  const ready = name.trim() !== "" && (from !== "copy" || source !== null) && overview !== null;

  const create = async () => {
    if (!ready || busy || !overview) return;
    setBusy(true);
    try {
      await flushPrefs();
      const draft = buildDraft({ name, icon, color, from, source, overview, globalPrefs, prefs });
      const created = await commands.createWorkspace(draft, from === "window");
      applyWorkspace(created);
      onClose();
      void switchTo(created.id, { message: `Created ${created.name}`, action: { label: "Customize…", run: () => customize(created.id) } });
    } catch (error) {
      onError(error);
      setBusy(false);
    }
  };

  return (
    <Modal opened onClose={onClose} title="New Workspace" size="md" centered>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          void create();
        }}
      >
        <Stack gap="md">
          <Group gap="sm" align="flex-start" wrap="nowrap">
            <WorkspaceIcon icon={icon} color={color} size={36} />
            <TextInput
              flex={1}
              label="Name"
              placeholder="e.g. Photo sorting"
              maxLength={NAME_LIMIT}
              data-autofocus
              value={name}
              onChange={(event) => setName(event.currentTarget.value)}
              description={hint ?? undefined}
            />
          </Group>
          <Stack gap={6}>
            <Text size="sm" fw={500}>
              Icon and colour
            </Text>
            <IconPicker value={icon} color={color} onChange={setIcon} />
            <ColorPicker value={color} onChange={setColor} />
          </Stack>
          <Radio.Group label="Start from" value={from} onChange={(value) => setFrom(value as StartFrom)}>
            <Stack gap={8} mt={6}>
              {STARTS.map((start) => (
                <Radio
                  key={start.value}
                  value={start.value}
                  label={start.label}
                  description={start.description}
                  disabled={start.value === "copy" && all.length === 0}
                />
              ))}
            </Stack>
          </Radio.Group>
          {from === "copy" && (
            <NativeSelect
              label="Workspace to copy"
              value={sourceId ?? ""}
              data={[
                ...(source ? [] : [{ value: "", label: "" }]),
                ...all.map((workspace: WorkspaceRecord) => ({ value: workspace.id, label: workspace.name })),
              ]}
              onChange={(event) => setSourceId(event.currentTarget.value || null)}
            />
          )}
          <Group justify="flex-end" gap="sm">
            <Button variant="default" onClick={onClose}>
              Cancel
            </Button>
            <Button type="submit" disabled={!ready} loading={busy}>
              Create and Switch
            </Button>
          </Group>
        </Stack>
      </form>
    </Modal>
  );
}
