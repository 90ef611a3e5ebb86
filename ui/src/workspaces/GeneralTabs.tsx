// The workspace manager's General tab (name, icon and colour, start-up default, delete) and Appearance tab
// (style and palette). Every change of the editor's tabs goes through the manager's `edit`, which applies it
// at once and rolls it back when the save fails.

import { Button, Group, SegmentedControl, Stack, Switch, Text, TextInput } from "@mantine/core";
import { useState } from "react";
import type { WorkspaceOverview, WorkspaceRecord } from "../bridge/types";
import { ThemeGallery } from "../theme/ThemeStudio";
import { machineText, NAME_LIMIT } from "./rules";
import { ColorPicker, IconPicker } from "./WorkspaceIcon";

export type Edit = (record: WorkspaceRecord, patch: Partial<WorkspaceRecord>) => void;

export interface TabProps {
  record: WorkspaceRecord;
  overview: WorkspaceOverview;
  edit: Edit;
}

export function GeneralTab({ record, overview, edit, setDefault, askDelete }: TabProps & {
  setDefault(id: string | null): void;
  askDelete(): void;
}) {
  const [draft, setDraft] = useState<string | null>(null);
  const shownName = draft ?? record.name;
  const commit = () => {
    if (draft === null) return;
    const trimmed = draft.trim();
    setDraft(null);
    if (trimmed !== "" && trimmed !== record.name) edit(record, { name: trimmed });
  };
  const elsewhere = overview.elsewhere.includes(record.id);
  const active = overview.active === record.id;
  return (
    <Stack gap="lg">
      <TextInput
        label="Name"
        maxLength={NAME_LIMIT}
        value={shownName}
        onChange={(event) => setDraft(event.currentTarget.value)}
        onBlur={commit}
        onKeyDown={(event) => {
          if (event.key === "Enter") {
            event.preventDefault();
            commit();
          } else if (event.key === "Escape" && draft !== null) {
            event.preventDefault();
            event.stopPropagation();
            setDraft(null);
          }
        }}
      />
      <Stack gap={6}>
        <Text size="sm" fw={500}>
          Icon and colour
        </Text>
        <IconPicker value={record.icon} color={record.color} onChange={(icon) => edit(record, { icon })} />
        <ColorPicker value={record.color} onChange={(color) => edit(record, { color })} />
      </Stack>
      <Switch
        label="Open at startup on this computer"
        description={`For ${machineText(overview.machine)}. Otherwise Plovik opens the workspace you used last.`}
        checked={overview.machineDefault === record.id}
        onChange={(event) => setDefault(event.currentTarget.checked ? record.id : null)}
      />
      <Stack gap={6}>
        <Text size="sm" fw={500}>
          Delete workspace
        </Text>
        <Text size="xs" c="dimmed">
          {elsewhere
            ? "It is open in another window; close it there first."
            : `Removes its theme, settings and layout. Files and folders are not touched.${active ? " This window then shows another workspace, or none." : ""}`}
        </Text>
        <Group>
          <Button color="red" variant="light" disabled={elsewhere} onClick={askDelete}>
            Delete…
          </Button>
        </Group>
      </Stack>
    </Stack>
  );
}

const STYLES = [
  { value: "auto", label: "System" },
  { value: "light", label: "Light" },
  { value: "dark", label: "Dark" },
];

export function AppearanceTab({ record, edit }: Omit<TabProps, "overview">) {
  const style = record.theme.style;
  return (
    <Stack gap="lg">
      <Stack gap={6}>
        <Text size="sm" fw={500} id={`workspace-style-${record.id}`}>
          Style
        </Text>
        <SegmentedControl
          aria-labelledby={`workspace-style-${record.id}`}
          value={style}
          data={STYLES}
          onChange={(value) => edit(record, { theme: { ...record.theme, style: value } })}
        />
      </Stack>
      <ThemeGallery
        name={`workspace-theme-${record.id}`}
        value={record.theme.palette}
        style={style === "light" || style === "dark" ? style : undefined}
        onChange={(palette) => edit(record, { theme: { ...record.theme, palette } })}
      />
    </Stack>
  );
}
