// An item's name and its kind line.

import { Box, Group, Text } from "@mantine/core";
import type { FileMeta } from "../../bridge/types";
import { fileKind, KIND_STYLES, typeLabel } from "../../listing/kinds";
import { countText, sizeText } from "../../listing/texts";

/** The kind dot and label, then the size, or a folder's item count when it is known. */
export function KindLine({ item }: { item: FileMeta }) {
  const kind = fileKind(item);
  const detail = item.is_dir ? (item.child_count !== null ? countText(item.child_count, "item") : null) : sizeText(item.size);
  return (
    <Group gap={6} wrap="nowrap" className="kind-line">
      <Box className="kind-dot" w={8} h={8} style={{ borderRadius: 4, background: `var(--mantine-color-${KIND_STYLES[kind].color.replace(".", "-")})` }} />
      <Text size="xs" c="dimmed" truncate>{detail === null ? typeLabel(item) : `${typeLabel(item)} · ${detail}`}</Text>
    </Group>
  );
}

export function Heading({ item }: { item: FileMeta }) {
  return (
    <div>
      <Text fw={600} size="sm" className="preview-panel__name">{item.name}</Text>
      <KindLine item={item} />
    </div>
  );
}
