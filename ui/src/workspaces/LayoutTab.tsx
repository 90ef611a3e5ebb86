// The workspace manager's Layout tab: what the workspace opens with, and its saved layout with the tabs of
// each pane, which can be removed one by one, captured from the window, reopened or cleared.

import { ActionIcon, Badge, Button, Group, SegmentedControl, Stack, Text, Tooltip } from "@mantine/core";
import { IconFolder, IconServer, IconX } from "@tabler/icons-react";
import { splitName } from "../bridge/location";
import type { TabProps } from "./GeneralTabs";
import { savedPanes, withoutTab, type SavedPane } from "./rules";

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
