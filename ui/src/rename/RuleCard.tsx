// One rule of the batch rename dialog: its position, switch, order buttons and the fields of its kind;
// a switched-off rule shows only its summary.

import { ActionIcon, Button, Checkbox, Group, NativeSelect, NumberInput, SegmentedControl, Stack, Switch, Text, TextInput, Tooltip } from "@mantine/core";
import { IconArrowDown, IconArrowUp, IconTrash } from "@tabler/icons-react";
import { useState } from "react";
import { DATE_FORMATS, formatDate, ruleLabel, rulePattern, ruleSummary, SEPARATORS, type Rule } from "./rules";

interface Props {
  rule: Rule;
  position: number;
  count: number;
  onChange: (rule: Rule) => void;
  onMove: (by: -1 | 1) => void;
  onRemove: () => void;
  cardRef?: (element: HTMLElement | null) => void;
}

const num = (value: string | number) => (typeof value === "number" ? value : value === "" ? Number.NaN : Number(value));

function Separator({ value, onChange }: { value: string; onChange: (value: string) => void }) {
  return (
    <NativeSelect
      label="Separator"
      size="xs"
      data={SEPARATORS}
      value={value}
      onChange={(event) => onChange(event.currentTarget.value)}
    />
  );
}

function Fields({ rule, set }: { rule: Rule; set: (patch: Partial<Rule>) => void }) {
  // The date formats are shown with the moment the card opened.
  const [now] = useState(() => Date.now());
  switch (rule.kind) {
    case "replace": {
      const pattern = rulePattern(rule);
      return (
        <Stack gap={6}>
          <TextInput
            label="Find"
            size="xs"
            ff="monospace"
            placeholder={rule.regex ? "Regular expression" : "Text to find"}
            value={rule.find}
            error={typeof pattern === "string" ? pattern : undefined}
            onChange={(event) => set({ find: event.currentTarget.value })}
          />
          <Group gap={4}>
            <Button size="compact-xs" variant={rule.matchCase ? "filled" : "default"} aria-pressed={rule.matchCase} onClick={() => set({ matchCase: !rule.matchCase })}>
              Match case
            </Button>
            <Button size="compact-xs" variant={rule.regex ? "filled" : "default"} aria-pressed={rule.regex} onClick={() => set({ regex: !rule.regex })}>
              Regular expression
            </Button>
          </Group>
          <TextInput
            label="Replace with"
            size="xs"
            placeholder="Leave empty to remove"
            description={rule.regex ? "Use $1, $2… for captured groups" : undefined}
            value={rule.replace}
            onChange={(event) => set({ replace: event.currentTarget.value })}
          />
          <Checkbox size="xs" label="First match only" checked={!rule.all} onChange={(event) => set({ all: !event.currentTarget.checked })} />
          <Checkbox size="xs" label="Include extension" checked={rule.extension} onChange={(event) => set({ extension: event.currentTarget.checked })} />
        </Stack>
      );
    }
    case "insert":
      return (
        <Stack gap={6}>
          <TextInput label="Text" size="xs" placeholder="e.g. Holiday " value={rule.text} onChange={(event) => set({ text: event.currentTarget.value })} />
          <SegmentedControl size="xs" value={rule.at} onChange={(at) => set({ at: at as typeof rule.at })} data={[{ label: "Start", value: "start" }, { label: "End", value: "end" }, { label: "Position", value: "index" }]} />
          {rule.at === "index" && <NumberInput size="xs" aria-label="Position" min={1} value={rule.index} onChange={(value) => set({ index: num(value) })} />}
        </Stack>
      );
    case "remove":
      return (
        <Stack gap={6}>
          <NumberInput label="Characters" size="xs" min={0} value={rule.count} onChange={(value) => set({ count: num(value) })} />
          <SegmentedControl size="xs" value={rule.from} onChange={(from) => set({ from: from as typeof rule.from })} data={[{ label: "Start", value: "start" }, { label: "End", value: "end" }, { label: "Position", value: "index" }]} />
          {rule.from === "index" && <NumberInput size="xs" aria-label="From position" min={1} value={rule.index} onChange={(value) => set({ index: num(value) })} />}
        </Stack>
      );
    case "case":
      return (
        <SegmentedControl
          size="xs"
          value={rule.to}
          onChange={(to) => set({ to: to as typeof rule.to })}
          data={[{ label: "lower", value: "lower" }, { label: "UPPER", value: "upper" }, { label: "Title", value: "title" }, { label: "Sentence", value: "sentence" }]}
        />
      );
    case "number":
      return (
        <Stack gap={6}>
          <SegmentedControl size="xs" value={rule.at} onChange={(at) => set({ at: at as typeof rule.at })} data={[{ label: "Start", value: "start" }, { label: "End", value: "end" }, { label: "Replace name", value: "name" }]} />
          <Group gap={6} grow>
            <NumberInput label="Start" size="xs" value={rule.start} onChange={(value) => set({ start: num(value) })} />
            <NumberInput label="Step" size="xs" value={rule.increment} onChange={(value) => set({ increment: num(value) })} />
            <NumberInput label="Digits" size="xs" min={0} max={12} placeholder="Auto" value={rule.digits === 0 ? "" : rule.digits} onChange={(value) => set({ digits: num(value) })} />
          </Group>
          {rule.at !== "name" && <Separator value={rule.separator} onChange={(separator) => set({ separator })} />}
        </Stack>
      );
    case "date": {
      return (
        <Stack gap={6}>
          <NativeSelect
            label="Modified date as"
            size="xs"
            value={rule.format}
            data={DATE_FORMATS.map((format) => ({ value: format, label: `${formatDate(now, format)}  (${format})` }))}
            onChange={(event) => set({ format: event.currentTarget.value })}
          />
          <SegmentedControl size="xs" value={rule.at} onChange={(at) => set({ at: at as typeof rule.at })} data={[{ label: "Start", value: "start" }, { label: "End", value: "end" }]} />
          <Separator value={rule.separator} onChange={(separator) => set({ separator })} />
        </Stack>
      );
    }
    case "clean":
      return (
        <Stack gap={6}>
          <NativeSelect
            label="Separators"
            size="xs"
            value={rule.spaces}
            onChange={(event) => set({ spaces: event.currentTarget.value as typeof rule.spaces })}
            data={[
              { value: "keep", label: "Keep as they are" },
              { value: "underscore", label: "Spaces → underscores" },
              { value: "dash", label: "Spaces → dashes" },
              { value: "fromUnderscore", label: "Underscores → spaces" },
              { value: "fromDots", label: "Dots → spaces" },
            ]}
          />
          <Checkbox size="xs" label="Tidy repeated and edge spaces" checked={rule.tidy} onChange={(event) => set({ tidy: event.currentTarget.checked })} />
          <Checkbox size="xs" label="Remove accents (é → e)" checked={rule.accents} onChange={(event) => set({ accents: event.currentTarget.checked })} />
        </Stack>
      );
    case "extension":
      return (
        <Stack gap={6}>
          <SegmentedControl
            size="xs"
            value={rule.to}
            onChange={(to) => set({ to: to as typeof rule.to })}
            data={[{ label: "lower", value: "lower" }, { label: "UPPER", value: "upper" }, { label: "Change", value: "set" }, { label: "Remove", value: "remove" }]}
          />
          {rule.to === "set" && (
            <TextInput
              size="xs"
              aria-label="New extension"
              placeholder="jpg"
              leftSection="."
              value={rule.value}
              onChange={(event) => set({ value: event.currentTarget.value })}
              rightSection={rule.value !== "" ? <Button size="compact-xs" variant="subtle" onClick={() => set({ value: "" })}>Clear</Button> : undefined}
              rightSectionWidth={52}
            />
          )}
          <Text size="xs" c="dimmed">Folders have no extension and are left as they are.</Text>
        </Stack>
      );
  }
}

export function RuleCard({ rule, position, count, onChange, onMove, onRemove, cardRef }: Props) {
  const label = ruleLabel(rule.kind);
  const set = (patch: Partial<Rule>) => onChange({ ...rule, ...patch } as Rule);
  return (
    <section className="brn__card" ref={cardRef} aria-label={`${position}. ${label}`}>
      <Group gap={6} wrap="nowrap" mb={6}>
        <Text size="xs" c="dimmed">{position}</Text>
        <Text size="sm" fw={600} style={{ flex: 1 }}>{label}</Text>
        <Tooltip label={rule.enabled ? "Turn off" : "Turn on"}>
          <Switch size="xs" aria-label={`${label} on`} checked={rule.enabled} onChange={(event) => set({ enabled: event.currentTarget.checked })} />
        </Tooltip>
        {position > 1 && <ActionIcon size="sm" aria-label="Move up" onClick={() => onMove(-1)}><IconArrowUp size={14} /></ActionIcon>}
        {position < count && <ActionIcon size="sm" aria-label="Move down" onClick={() => onMove(1)}><IconArrowDown size={14} /></ActionIcon>}
        <ActionIcon size="sm" aria-label={`Remove ${label}`} onClick={onRemove}><IconTrash size={14} /></ActionIcon>
      </Group>
      {rule.enabled ? <Fields rule={rule} set={set} /> : <Text size="xs" c="dimmed">{`Off · ${ruleSummary(rule)}`}</Text>}
    </section>
  );
}
