// "Extract archives": where the chosen archives go, and whether each gets a folder of its own. A Linux path
// is a location as it stands, so the trimmed text goes to the back end unchanged.

import { Button, Group, Modal, Stack, Switch, Text, TextInput } from "@mantine/core";
import { useState } from "react";
import { displayPath } from "../bridge/location";
import type { ViewEntry } from "../listing/order";
import type { ExtractAnswer } from "./run";

/** The folder an item lies in, as the user reads it. */
export function parentFolder(entry: ViewEntry): string {
  const slash = entry.path.lastIndexOf("/");
  const folder = entry.path.slice(0, slash);
  return displayPath(folder.endsWith("://") ? `${folder}/` : folder);
}

export function ExtractToDialog({ files, onAnswer }: { files: readonly ViewEntry[]; onAnswer(answer: ExtractAnswer | null): void }) {
  const [destination, setDestination] = useState(() => (files.length > 0 ? parentFolder(files[0]) : ""));
  const [ownFolder, setOwnFolder] = useState(true);
  const trimmed = destination.trim();
  const submit = () => {
    if (trimmed !== "") onAnswer({ destination: trimmed, mode: ownFolder ? "folder" : "here" });
  };
  return (
    <Modal opened onClose={() => onAnswer(null)} title="Extract archives" size="md" returnFocus={false}>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          submit();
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
          <Group justify="flex-end">
            <Button variant="default" onClick={() => onAnswer(null)}>Cancel</Button>
            <Button type="submit" disabled={trimmed === ""}>Extract</Button>
          </Group>
        </Stack>
      </form>
    </Modal>
  );
}
