// The library dialog: the saved searches, which it opens and removes, and the collections, which it saves
// from the selection, opens as the tab's results and removes. One action runs at a time.

import { Button, Group, Modal, Stack, Tabs, Text, TextInput } from "@mantine/core";
import { useEffect, useState } from "react";
import { loadLibrary, openCollection, saveLibraryItem } from "../bridge/commands";
import type { PaneId } from "../bridge/types";
import type { Query } from "../search/query";
import type { SearchHit } from "../search/store";

export interface Library {
  queries: Record<string, Query>;
  collections: Record<string, string[]>;
}

export interface LibraryDialogProps {
  opened: boolean;
  onClose(): void;
  paneId: PaneId;
  tabId: string;
  /** The tab's selected names. */
  names: readonly string[];
  onQuery(query: Query): void;
  onCollection(name: string, items: SearchHit[]): void;
  onError(error: unknown): void;
}

const EMPTY: Library = { queries: {}, collections: {} };

function libraryOf(answer: unknown): Library {
  const held = (answer ?? {}) as Partial<Library>;
  return { queries: held.queries ?? {}, collections: held.collections ?? {} };
}

function Rows({ names, busy, onOpen, onRemove }: { names: string[]; busy: boolean; onOpen(name: string): void; onRemove(name: string): void }) {
  return (
    <Stack gap={4}>
      {names.map((name) => (
        <Group key={name} justify="space-between" wrap="nowrap" className="library-row">
          <Text size="sm" truncate>{name}</Text>
          <Group gap="xs" wrap="nowrap">
            <Button size="compact-sm" variant="default" disabled={busy} onClick={() => onOpen(name)} aria-label={`Open ${name}`}>Open</Button>
            <Button size="compact-sm" variant="subtle" color="red" disabled={busy} onClick={() => onRemove(name)} aria-label={`Remove ${name}`}>
              Remove
            </Button>
          </Group>
        </Group>
      ))}
    </Stack>
  );
}

export function LibraryDialog({ opened, onClose, paneId, tabId, names, onQuery, onCollection, onError }: LibraryDialogProps) {
  const [library, setLibrary] = useState<Library>(EMPTY);
  const [busy, setBusy] = useState(false);
  const [collectionName, setCollectionName] = useState("");

  useEffect(() => {
    if (!opened) return;
    let current = true;
    loadLibrary().then((answer) => current && setLibrary(libraryOf(answer)), onError);
    return () => {
      current = false;
    };
  }, [opened, onError]);

  /** Runs one action; its failure goes to the window, and the buttons wait meanwhile. */
  const run = async (action: () => Promise<void>) => {
    if (busy) return;
    setBusy(true);
    try {
      await action();
    } catch (error) {
      onError(error);
    } finally {
      setBusy(false);
    }
  };
  const remove = (kind: "query" | "collection", name: string) =>
    run(async () => setLibrary(libraryOf(await saveLibraryItem(kind, name, paneId, tabId, [], null, true))));
  const saveSelection = () =>
    run(async () => {
      setLibrary(libraryOf(await saveLibraryItem("collection", collectionName, paneId, tabId, [...names], null, false)));
      setCollectionName("");
    });
  const open = (name: string) =>
    run(async () => {
      const items = (await openCollection(name, paneId, tabId)) as SearchHit[];
      onCollection(name, items);
      onClose();
    });

  return (
    <Modal opened={opened} onClose={onClose} title="Saved Searches and Collections" size="lg" returnFocus={false}>
      <Tabs defaultValue="queries">
        <Tabs.List>
          <Tabs.Tab value="queries">Saved searches</Tabs.Tab>
          <Tabs.Tab value="collections">Collections</Tabs.Tab>
        </Tabs.List>
        <Tabs.Panel value="queries" pt="sm">
          <Stack gap="sm">
            <Text size="sm" c="dimmed">Save a search from its filters bar.</Text>
            <Rows
              names={Object.keys(library.queries)}
              busy={busy}
              onOpen={(name) => {
                onQuery(library.queries[name]);
                onClose();
              }}
              onRemove={(name) => void remove("query", name)}
            />
          </Stack>
        </Tabs.Panel>
        <Tabs.Panel value="collections" pt="sm">
          <Stack gap="sm">
            <form
              onSubmit={(event) => {
                event.preventDefault();
                if (collectionName.trim() !== "" && names.length > 0) void saveSelection();
              }}
            >
              <Group gap="xs" wrap="nowrap" align="flex-end">
                <TextInput
                  style={{ flex: 1 }}
                  aria-label="Library item name"
                  placeholder="Collection name"
                  value={collectionName}
                  onChange={(event) => setCollectionName(event.currentTarget.value)}
                />
                <Button type="submit" disabled={collectionName.trim() === "" || busy || names.length === 0}>Save selection</Button>
              </Group>
            </form>
            <Text size="sm" c="dimmed">Collections reference the original files; moving a file can make its reference unavailable.</Text>
            <Rows
              names={Object.keys(library.collections)}
              busy={busy}
              onOpen={(name) => void open(name)}
              onRemove={(name) => void remove("collection", name)}
            />
          </Stack>
        </Tabs.Panel>
      </Tabs>
    </Modal>
  );
}
