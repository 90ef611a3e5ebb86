// "Extract archives": where the chosen archives go, and whether each gets a folder of its own. The typed
// folder is resolved when the user confirms it, links and all, against the archives' folder: the
// extraction is sent the folder it led to, and refuses the folder if a link has taken its place since.

import { Alert, Button, Group, Modal, Stack, Switch, Text, TextInput } from "@mantine/core";
import { useState } from "react";
import { resolveLocation } from "../bridge/commands";
import { errorText } from "../bridge/ipc";
import { displayPath } from "../bridge/location";
import type { ViewEntry } from "../listing/order";
import type { ExtractAnswer } from "./run";

/** The folder an item lies in, as the user reads it. */
export function parentFolder(entry: ViewEntry): string {
  return displayPath(parentLocation(entry));
}

/** The location of the folder an item lies in. */
function parentLocation(entry: ViewEntry): string {
  const folder = entry.path.slice(0, entry.path.lastIndexOf("/"));
  return folder.endsWith("://") ? `${folder}/` : folder;
}

export function ExtractToDialog({ files, onAnswer }: { files: readonly ViewEntry[]; onAnswer(answer: ExtractAnswer | null): void }) {
  const [destination, setDestination] = useState(() => (files.length > 0 ? parentFolder(files[0]) : ""));
  const [ownFolder, setOwnFolder] = useState(true);
  const [resolving, setResolving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const trimmed = destination.trim();
  const submit = async () => {
    if (trimmed === "" || resolving) return;
    setResolving(true);
    setError(null);
    try {
      const base = files.length > 0 ? parentLocation(files[0]) : "";
      const folder = await resolveLocation(base, trimmed);
      onAnswer({ destination: folder, mode: ownFolder ? "folder" : "here" });
    } catch (failure) {
      setError(errorText(failure));
      setResolving(false);
    }
  };
  return (
    <Modal opened onClose={() => onAnswer(null)} title="Extract archives" size="md" returnFocus={false}>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
      >
        <Stack gap="sm">
          <TextInput
            label="Destination folder"
            description="Enter the full path of an existing folder on this computer."
            data-autofocus
            spellCheck={false}
            value={destination}
            onChange={(event) => setDestination(event.currentTarget.value)}
          />
          <Switch label="Create a folder for each archive" checked={ownFolder} onChange={(event) => setOwnFolder(event.currentTarget.checked)} />
          <Text size="xs" c="dimmed">Existing items are kept; extracted items use a free name when needed.</Text>
          {error !== null && <Alert color="red">{error}</Alert>}
          <Group justify="flex-end">
            <Button variant="default" onClick={() => onAnswer(null)}>Cancel</Button>
            <Button type="submit" disabled={trimmed === ""} loading={resolving}>Extract</Button>
          </Group>
        </Stack>
      </form>
    </Modal>
  );
}
