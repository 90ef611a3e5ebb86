// The kind actions of one item as a row of small buttons, for the inspector. The window provides the entries
// of an item; without a provider (a view shown on its own) there are none.

import { Button, Stack, Text } from "@mantine/core";
import { IconArchive, IconFileTypePdf, IconFolderDown, IconFolderOpen, IconPhotoDown } from "@tabler/icons-react";
import { createContext, createElement, useContext, type ReactNode } from "react";
import type { FileMeta } from "../bridge/types";
import type { KindActionId } from "./actions";
import type { KindEntry } from "./run";
import "./kinds.css";

const ICONS: Record<KindActionId, typeof IconArchive> = {
  "archive.extract-here": IconArchive,
  "archive.extract-folder": IconFolderDown,
  "archive.extract-to": IconFolderOpen,
  "pdf.reduce-size": IconFileTypePdf,
  "image.reduce-size": IconPhotoDown,
};

export function kindIcon(id: KindActionId, size = 16): ReactNode {
  return createElement(ICONS[id], { size });
}

/** The kind actions of an item in the active pane. */
export const KindEntriesContext = createContext<((item: FileMeta) => KindEntry[]) | null>(null);

export function KindButtons({ item }: { item: FileMeta }) {
  const entriesOf = useContext(KindEntriesContext);
  const entries = entriesOf?.(item) ?? [];
  if (entries.length === 0) return null;
  return (
    <Stack gap={4}>
      <Text size="xs" fw={600} c="dimmed">Actions</Text>
      <div className="kind-actions">
        {entries.map((entry) => (
          <Button key={entry.id} size="compact-xs" variant="light" leftSection={kindIcon(entry.id, 14)} disabled={entry.disabled} onClick={entry.run}>
            {entry.label}
          </Button>
        ))}
      </div>
    </Stack>
  );
}
