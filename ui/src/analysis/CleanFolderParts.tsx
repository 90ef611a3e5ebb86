// The pieces of the clean-folder dialog around its tree: the running scan's status, the strip of the
// root's largest children, and the footer with the selection's size and its actions.

import { Button, Group, Loader, Progress, Stack, Text, Tooltip } from "@mantine/core";
import { displayPath } from "../bridge/location";
import { byteSize, countText } from "../listing/texts";
import { scanCounts, scanEstimate, type UsageProgress } from "./usageScan";
import { ringColour, type UsageNode } from "./usageTree";

const STRIP_SEGMENTS = 24;

export function ScanStatus({ location, progress, lastSize, onStop }: { location: string; progress: UsageProgress | null; lastSize: number | undefined; onStop(): void }) {
  const estimate = scanEstimate(progress, lastSize);
  return (
    <Stack gap={4}>
      <Text size="sm">{`Measuring ${displayPath(location)}…`}</Text>
      {estimate ? (
        <>
          <Progress value={estimate.percent} aria-label="Estimated progress" />
          <Text size="xs" c="dimmed">{estimate.text}</Text>
        </>
      ) : (
        <Loader size="sm" />
      )}
      <Text size="xs">{scanCounts(progress)}</Text>
      <Text size="xs" c="dimmed" truncate="end">
        {progress?.current ? displayPath(progress.current) : ""}
      </Text>
      <Group>
        <Button variant="default" size="xs" onClick={onStop}>
          Stop
        </Button>
      </Group>
    </Stack>
  );
}

/** The root's first 24 children as proportional coloured segments, the rest as one plain segment. */
export function Strip({ root }: { root: UsageNode }) {
  if (root.bytes <= 0) return null;
  const shown = root.children.slice(0, STRIP_SEGMENTS);
  const rest = root.bytes - shown.reduce((sum, child) => sum + child.bytes, 0);
  return (
    <div className="usage-strip">
      {shown.map((child, index) => (
        <Tooltip key={child.path} label={`${child.name} · ${byteSize(child.bytes)}`}>
          <span className="usage-strip__segment" style={{ flexGrow: child.bytes, background: `var(--mantine-color-${ringColour(index)}-6)` }} />
        </Tooltip>
      ))}
      {rest > 0 && <span className="usage-strip__segment usage-strip__segment--rest" style={{ flexGrow: rest }} />}
    </div>
  );
}

export function Footer(props: { selected: readonly UsageNode[]; canTrash: boolean; trashing: boolean; clear(): void; trash(): void }) {
  const { selected, canTrash, trashing } = props;
  if (selected.length === 0) {
    return (
      <Text size="xs" c="dimmed">
        {canTrash
          ? "Expand folders to find what takes space, then tick items to clean up. Trash can be undone."
          : "Expand folders to find what takes space. This location has no trash."}
      </Text>
    );
  }
  const bytes = selected.reduce((sum, node) => sum + node.bytes, 0);
  return (
    <Group justify="space-between">
      <Text size="sm">{`${byteSize(bytes)} in ${countText(selected.length, "item")}`}</Text>
      <Group gap="xs">
        <Button variant="default" size="xs" onClick={props.clear}>
          Clear
        </Button>
        <Button color="red" size="xs" loading={trashing} disabled={!canTrash} onClick={props.trash}>
          Move to Trash
        </Button>
      </Group>
    </Group>
  );
}
