// One row of the settings catalogue: label, workspace badge, description, control and the restore button.
// Every change is written at once, with the row's further keys, in one call.

import { ActionIcon, Badge, Chip, Group, Highlight, NativeSelect, SegmentedControl, Slider, Switch, Text, Tooltip } from "@mantine/core";
import { IconArrowBackUp, IconFolder, IconLayoutColumns, IconLayoutGrid, IconLayoutList, IconList } from "@tabler/icons-react";
import { useId, type ReactNode } from "react";
import { usePrefs } from "../prefs/PrefsProvider";
import { DEFAULT_PREFS } from "../prefs/schema";
import { defaultLabel, differsFromDefault, rowPatch, toggledColumns, type Choice, type Section, type Setting } from "./catalogue";

const VIEW_DRAWINGS: Record<string, ReactNode> = {
  grid: <IconLayoutGrid size={22} />,
  list: <IconLayoutList size={22} />,
  compact: <IconList size={22} />,
  columns: <IconLayoutColumns size={22} />,
};

function KeyDrawing({ keys }: { keys: string[] }) {
  return (
    <span className="choice-card__keys" aria-hidden="true">
      {keys.map((key) => (
        <kbd key={key}>{key}</kbd>
      ))}
    </span>
  );
}

function choiceKey(value: Choice["value"]): string {
  return JSON.stringify(value);
}

function ChoiceCards({ setting, choices, value, onChange }: { setting: Setting; choices: Choice[]; value: unknown; onChange: (value: unknown) => void }) {
  const drawing = setting.control.kind === "cards" ? setting.control.drawing : "views";
  return (
    <div role="radiogroup" aria-label={setting.label} className="choice-cards">
      {choices.map((choice) => (
        <button
          key={choiceKey(choice.value)}
          type="button"
          role="radio"
          aria-checked={choice.value === value}
          className={`choice-card${choice.value === value ? " choice-card--checked" : ""}`}
          onClick={() => onChange(choice.value)}
        >
          <span className="choice-card__drawing">
            {drawing === "views" ? (VIEW_DRAWINGS[String(choice.value)] ?? <IconFolder size={22} />) : (
              <KeyDrawing keys={choice.value === "vim" ? ["j", "k"] : ["Ctrl", "C"]} />
            )}
          </span>
          <span className="choice-card__label">{choice.label}</span>
          {choice.description && <span className="choice-card__description">{choice.description}</span>}
        </button>
      ))}
    </div>
  );
}

export function SettingControl({ setting, value, onChange, id }: { setting: Setting; value: unknown; onChange: (value: unknown) => void; id?: string }) {
  const control = setting.control;
  switch (control.kind) {
    case "switch":
      return <Switch id={id} aria-label={setting.label} checked={value === true} onChange={(event) => onChange(event.currentTarget.checked)} />;
    case "segmented":
      return (
        <SegmentedControl
          size="xs"
          aria-label={setting.label}
          value={choiceKey(value as Choice["value"])}
          data={control.choices.map((choice) => ({ value: choiceKey(choice.value), label: choice.label }))}
          onChange={(key) => onChange(JSON.parse(key))}
        />
      );
    case "select":
      return (
        <NativeSelect
          size="xs"
          aria-label={setting.label}
          value={choiceKey(value as Choice["value"])}
          data={control.choices.map((choice) => ({ value: choiceKey(choice.value), label: choice.label }))}
          onChange={(event) => onChange(JSON.parse(event.currentTarget.value))}
        />
      );
    case "cards":
      return <ChoiceCards setting={setting} choices={control.choices} value={value} onChange={onChange} />;
    case "slider":
      return (
        <Group gap="sm" wrap="nowrap" className="setting-slider">
          <IconFolder size={12} aria-hidden="true" />
          <Slider
            aria-label={setting.label}
            min={control.min}
            max={control.max}
            step={1}
            marks={Array.from({ length: control.max - control.min + 1 }, (_, index) => ({ value: control.min + index }))}
            label={(level) => `${level + 1} of ${control.max + 1}`}
            value={Number(value)}
            onChange={(level) => onChange(level)}
            w={180}
          />
          <IconFolder size={20} aria-hidden="true" />
          <Text size="xs" c="dimmed">{`${Number(value) + 1} of ${control.max + 1}`}</Text>
        </Group>
      );
    case "chips":
      return (
        <Group gap={6} role="group" aria-label={setting.label}>
          {control.choices.map((choice) => (
            <Chip
              key={choiceKey(choice.value)}
              size="xs"
              checked={(value as string[]).includes(String(choice.value))}
              onChange={() => onChange(toggledColumns(value as string[], String(choice.value)))}
            >
              {choice.label}
            </Chip>
          ))}
        </Group>
      );
  }
}

export function SettingRow({ setting, words }: { setting: Setting; words: string[] }) {
  const { prefs, setPrefs, activeWorkspace } = usePrefs();
  const value = prefs[setting.key];
  const change = (next: unknown) => setPrefs(rowPatch(setting, next));
  const restoreLabel = defaultLabel(setting);
  const byWorkspace = activeWorkspace !== null && setting.key in activeWorkspace.settings;
  // A switch's words are its labels, so a click on the name or the description toggles it, as on a tick box.
  const switchId = useId();
  const labelled = setting.control.kind === "switch" ? { component: "label" as const, htmlFor: switchId } : { component: "span" as const };
  return (
    <div className={`setting-row${setting.fullWidth ? " setting-row--full" : ""}`} data-setting={setting.key}>
      <div className="setting-row__text">
        <Group gap={6}>
          <Highlight {...labelled} size="sm" fw={500} highlight={words}>
            {setting.label}
          </Highlight>
          {byWorkspace && (
            <Tooltip label={`Set by the “${activeWorkspace.name}” workspace. Changes here apply to that workspace only.`}>
              <Badge size="xs" color={activeWorkspace.color} variant="light">
                {activeWorkspace.name}
              </Badge>
            </Tooltip>
          )}
        </Group>
        {setting.description && (
          <Highlight
            {...(setting.control.kind === "switch" ? labelled : { component: "p" as const })}
            size="xs"
            c="dimmed"
            highlight={words}
            className="setting-row__description"
          >
            {setting.description}
          </Highlight>
        )}
      </div>
      <div className="setting-row__control">
        <SettingControl setting={setting} value={value} onChange={change} id={switchId} />
        {differsFromDefault(setting, prefs) && (
          <Tooltip label={restoreLabel === null ? "Restore default" : `Restore default: ${restoreLabel}`}>
            <ActionIcon
              size="sm"
              aria-label={`Restore default for ${setting.label}`}
              onClick={() => setPrefs(rowPatch(setting, structuredClone(DEFAULT_PREFS[setting.key])))}
            >
              <IconArrowBackUp size={14} />
            </ActionIcon>
          </Tooltip>
        )}
      </div>
    </div>
  );
}

export function SectionCard({ section, words }: { section: Section; words: string[] }) {
  return (
    <section className="settings-section" aria-label={section.title}>
      <Highlight component="h3" className="settings-section__title" highlight={words}>
        {section.title}
      </Highlight>
      <Highlight component="p" size="xs" c="dimmed" highlight={words} className="settings-section__description">
        {section.description}
      </Highlight>
      <div className="settings-section__rows">
        {section.settings.map((setting) => (
          <SettingRow key={setting.key} setting={setting} words={words} />
        ))}
      </div>
    </section>
  );
}
