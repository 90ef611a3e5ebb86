// The workspace manager's Settings tab: the workspace's overrides of the overridable preferences, each row
// showing the override or the global value, with a way back to the global setting.

import { ActionIcon, Button, Group, Stack, Text, TextInput, Tooltip } from "@mantine/core";
import { IconArrowBackUp } from "@tabler/icons-react";
import { useMemo, useState } from "react";
import { buildCatalogue, filterCatalogue, searchWords, type Setting } from "../preferences/catalogue";
import { SettingControl } from "../preferences/SettingRow";
import { OVERRIDABLE_KEYS, type Prefs } from "../prefs/schema";
import type { TabProps } from "./GeneralTabs";
import { overridesLine } from "./rules";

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
