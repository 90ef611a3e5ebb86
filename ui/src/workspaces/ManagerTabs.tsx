// The workspace manager's editor tabs: General (name, icon and colour, start-up default, delete),
// Appearance (style and palette), Settings (the workspace's overrides) and Layout (start-up and the saved
// layout). Every change goes through the manager's `edit`, which applies it at once and rolls it back when
// the save fails.

import { ActionIcon, Badge, Button, Group, SegmentedControl, Stack, Switch, Text, TextInput, Tooltip } from "@mantine/core";
import { IconArrowBackUp, IconFolder, IconServer, IconX } from "@tabler/icons-react";
import { useMemo, useState } from "react";
import { splitName } from "../bridge/location";
import type { WorkspaceOverview, WorkspaceRecord } from "../bridge/types";
import { buildCatalogue, filterCatalogue, searchWords, type Setting } from "../preferences/catalogue";
import { SettingControl } from "../preferences/SettingRow";
import type { Prefs } from "../prefs/schema";
import { OVERRIDABLE_KEYS } from "../prefs/schema";
import { ThemeGallery } from "../theme/ThemeStudio";
import { NAME_LIMIT, overridesLine, savedPanes, withoutTab, type SavedPane } from "./rules";
import { ColorPicker, IconPicker } from "./WorkspaceIcon";

export type Edit = (record: WorkspaceRecord, patch: Partial<WorkspaceRecord>) => void;

interface TabProps {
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
        description={`For ${overview.machine}. Otherwise Plovik opens the workspace you used last.`}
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

const OVERRIDABLE = [...OVERRIDABLE_KEYS];

/** The catalogue's control in its compact form: choice cards become a select. */
function compact(setting: Setting): Setting {
  return setting.control.kind === "cards" ? { ...setting, control: { kind: "select", choices: setting.control.choices } } : setting;
}

export function SettingsTab({ record, edit, globalPrefs }: Omit<TabProps, "overview"> & { globalPrefs: Prefs }) {
  const [filter, setFilter] = useState("");
  const catalogue = useMemo(() => buildCatalogue(false), []);
  const sections = filterCatalogue(catalogue, searchWords(filter), undefined, OVERRIDABLE);
  const overrides = record.settings;
  const count = Object.keys(overrides).length;
  const without = (key: string) => {
    const rest = { ...overrides };
    delete rest[key];
    return rest;
  };
  return (
    <Stack gap="md">
      <Group justify="space-between" wrap="nowrap">
        <Text size="sm">{overridesLine(count)}</Text>
        {count > 0 && (
          <Button size="compact-sm" variant="subtle" onClick={() => edit(record, { settings: {} })}>
            Reset All
          </Button>
        )}
      </Group>
      <TextInput placeholder="Filter settings" aria-label="Filter settings" value={filter} onChange={(event) => setFilter(event.currentTarget.value)} />
      {sections.map((section) => (
        <section key={section.id} className="workspace-settings__section" aria-label={section.title}>
          <h4 className="workspace-settings__title">{section.title}</h4>
          {section.settings.map((setting) => {
            const overridden = setting.key in overrides;
            return (
              <div key={setting.key} className="workspace-settings__row" data-setting={setting.key}>
                <div>
                  <Text size="sm">{setting.label}</Text>
                  <Text size="xs" c={overridden ? "var(--mantine-primary-color-filled)" : "dimmed"}>
                    {overridden ? "This workspace" : "Global setting"}
                  </Text>
                </div>
                <Group gap={4} wrap="nowrap">
                  {overridden && (
                    <Tooltip label="Use the global setting">
                      <ActionIcon
                        size="sm"
                        variant="subtle"
                        aria-label={`Use the global setting for ${setting.label}`}
                        onClick={() => edit(record, { settings: without(setting.key) })}
                      >
                        <IconArrowBackUp size={14} />
                      </ActionIcon>
                    </Tooltip>
                  )}
                  <SettingControl
                    setting={compact(setting)}
                    value={overridden ? overrides[setting.key] : globalPrefs[setting.key]}
                    onChange={(value) => edit(record, { settings: { ...overrides, [setting.key]: value } })}
                  />
                </Group>
              </div>
            );
          })}
        </section>
      ))}
    </Stack>
  );
}

const VIEW_BADGES: [string, string][] = [
  ["split", "Split view"],
  ["sidebar", "Sidebar"],
  ["previewPanel", "Preview panel"],
];

function PaneColumn({ title, side, pane, isActive, onRemove }: {
  title: string;
  side: "left" | "right";
  pane: SavedPane | null;
  isActive: boolean;
  onRemove(index: number): void;
}) {
  const tabs = pane?.tabs ?? [];
  return (
    <Stack gap={4} className="workspace-layout__pane" flex={1}>
      {/* The saved active pane's title carries the accent colour. */}
      <Text size="sm" fw={500} c={isActive ? "var(--mantine-primary-color-filled)" : undefined} aria-current={isActive || undefined}>
        {title}
      </Text>
      {tabs.length === 0 && (
        <Group gap={6} className="workspace-layout__tab">
          <IconFolder size={16} aria-hidden="true" />
          <Text size="sm">Home folder</Text>
        </Group>
      )}
      {tabs.map((tab, index) => {
        const split = splitName(tab.path);
        const name = split.name || tab.path;
        const server = split.host !== null;
        return (
          <Group key={index} gap={6} wrap="nowrap" className="workspace-layout__tab">
            {server ? <IconServer size={16} aria-hidden="true" /> : <IconFolder size={16} aria-hidden="true" />}
            <div className="workspace-layout__names">
              <Text size="sm" fw={index === pane?.active ? 700 : 400} truncate>
                {name}
              </Text>
              <Text size="xs" c="dimmed" truncate>
                {server ? `${split.host}:${split.parent}` : split.parent}
              </Text>
            </div>
            <Tooltip label="Remove from layout">
              <ActionIcon size="sm" variant="subtle" aria-label={`Remove ${name} from the ${side} pane`} onClick={() => onRemove(index)}>
                <IconX size={14} />
              </ActionIcon>
            </Tooltip>
          </Group>
        );
      })}
    </Stack>
  );
}

export function LayoutTab({ record, overview, edit, capture, reopen }: TabProps & { capture(): void; reopen(): void }) {
  const panes = savedPanes(record);
  const view = record.layout.view ?? {};
  const startup = record.startup === "layout" ? "layout" : "resume";
  const remove = (side: "left" | "right", index: number) => {
    if (panes) edit(record, { layout: { ...record.layout, panes: withoutTab(panes, side, index) } });
  };
  return (
    <Stack gap="lg">
      <Stack gap={6}>
        <Text size="sm" fw={500} id={`workspace-startup-${record.id}`}>
          When this workspace opens
        </Text>
        <SegmentedControl
          aria-labelledby={`workspace-startup-${record.id}`}
          value={startup}
          data={[
            { value: "resume", label: "Continue where I left off" },
            { value: "layout", label: "Open its saved layout" },
          ]}
          onChange={(value) => edit(record, { startup: value })}
        />
        <Text size="xs" c="dimmed">
          {startup === "resume"
            ? "Folders and tabs stay as you last left them in this workspace. The saved layout is used the first time, and when you reopen it."
            : "Every switch, and every start, opens the saved layout below. Changes made meanwhile are not kept."}
        </Text>
      </Stack>
      <Stack gap={6}>
        <Group gap={6}>
          <Text size="sm" fw={500}>
            Saved layout
          </Text>
          {VIEW_BADGES.filter(([key]) => view[key] === true).map(([key, label]) => (
            <Badge key={key} size="xs" variant="outline">
              {label}
            </Badge>
          ))}
        </Group>
        <Group align="flex-start" grow>
          <PaneColumn title="Left pane" side="left" pane={panes?.left ?? null} isActive={panes?.active === "left"} onRemove={(index) => remove("left", index)} />
          <PaneColumn title="Right pane" side="right" pane={panes?.right ?? null} isActive={panes?.active === "right"} onRemove={(index) => remove("right", index)} />
        </Group>
        <Text size="xs" c="dimmed">
          Remote folders open disconnected; connect from the folder to sign in.
        </Text>
      </Stack>
      <Group gap="sm">
        <Button variant="default" onClick={capture}>
          Use Current Window
        </Button>
        {overview.active === record.id && (
          <Button variant="default" onClick={reopen}>
            Reopen Saved Layout
          </Button>
        )}
        {panes && (
          <Button variant="subtle" color="red" onClick={() => edit(record, { layout: { panes: null, view: {} } })}>
            Clear
          </Button>
        )}
      </Group>
    </Stack>
  );
}
