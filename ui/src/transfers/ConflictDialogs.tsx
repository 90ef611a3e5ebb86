// The name-conflict dialog and the extended-attribute dialog of the transfer review. Each answers once:
// the first answer or close hands the request back, and the host drops it at once.

import { Button, Checkbox, Group, Modal, NativeSelect, Stack, Text, Tooltip } from "@mantine/core";
import { useState } from "react";
import { dateText, sizeText } from "../listing/texts";
import type { ConflictChoice, NameConflictRequest, ReviewDialogRequest, StreamRequest } from "./review";

function fromLine(labels: string[]): string {
  const more = labels.length > 3 ? `; +${labels.length - 3} entries` : "";
  return `From: ${labels.slice(0, 3).join("; ")}${more}`;
}

const clamp = (lines: number) => ({ display: "-webkit-box", WebkitLineClamp: lines, WebkitBoxOrient: "vertical" as const, overflow: "hidden" });

function NameConflictDialog({ request }: { request: NameConflictRequest }) {
  const [perEntry, setPerEntry] = useState(false);
  const [choices, setChoices] = useState<Record<string, ConflictChoice>>({});
  const several = request.names.length > 1;
  const title = several ? `${request.names.length} items already exist` : `“${request.names[0]}” already exists`;
  const sentence =
    `${several ? "These names are" : "This name is"} already used in “${request.destination}”. ` +
    (request.canReplace
      ? "Replacing keeps the previous version in the Trash for recovery."
      : request.noReplace !== undefined
        ? `${request.noReplace} Choose Skip or Keep Both.`
        : "Choose Skip or Keep Both. Recoverable replacement is unavailable here.");
  const options = (canMerge: boolean) => [
    { value: "skip", label: "Skip" },
    { value: "keep_both", label: "Keep both" },
    ...(request.canReplace ? [{ value: "replace", label: "Replace; recover old version in trash" }] : []),
    ...(canMerge ? [{ value: "merge", label: "Merge missing children; preserve existing children (copy only)" }] : []),
  ];
  const applyChoices = () => {
    const chosen: Record<string, ConflictChoice> = {};
    for (const conflict of request.details) chosen[conflict.source.path] = choices[conflict.source.path] ?? "skip";
    request.onResolve({ choices: chosen, default: "skip" });
  };
  return (
    <Modal opened onClose={request.onClose} title={title} size="lg">
      <Stack gap="sm">
        {request.sourceLocations.length > 0 && (
          <Tooltip label={request.sourceLocations.join("\n")} style={{ whiteSpace: "pre-line" }}>
            <Text size="sm" c="dimmed" style={clamp(3)}>
              {fromLine(request.sourceLocations)}
            </Text>
          </Tooltip>
        )}
        <Text size="sm">{sentence}</Text>
        {several && (
          <div style={{ maxHeight: 160, overflowY: "auto" }}>
            <ul aria-label="Conflicting names">
              {request.names.slice(0, 50).map((name, index) => (
                <li key={`${index}:${name}`}>{name}</li>
              ))}
            </ul>
          </div>
        )}
        {request.details.length > 0 && (
          <Button variant="subtle" onClick={() => setPerEntry((shown) => !shown)} style={{ alignSelf: "flex-start" }}>
            {perEntry ? "Hide per-entry choices" : "Compare entries and choose individually"}
          </Button>
        )}
        {perEntry &&
          request.details.map((conflict) => (
            <Stack key={conflict.source.path} gap={2}>
              <Text size="sm" fw={600}>
                {conflict.source.name}
              </Text>
              <Text size="xs" c="dimmed">
                Source: {sizeText(conflict.source.size)} · {dateText(conflict.source.modified)}
              </Text>
              <Text size="xs" c="dimmed">
                Destination: {sizeText(conflict.destination.size)} · {dateText(conflict.destination.modified)}
              </Text>
              <NativeSelect
                aria-label={`Conflict choice for ${conflict.source.name}`}
                data={options(conflict.can_merge)}
                value={choices[conflict.source.path] ?? "skip"}
                onChange={(event) => {
                  const value = event.currentTarget.value as ConflictChoice;
                  setChoices((current) => ({ ...current, [conflict.source.path]: value }));
                }}
              />
            </Stack>
          ))}
        <Group justify="flex-end">
          <Button variant="default" onClick={request.onClose}>
            Cancel
          </Button>
          {perEntry ? (
            <Button onClick={applyChoices}>Apply choices</Button>
          ) : (
            <>
              <Button variant="default" onClick={() => request.onResolve("skip")}>
                Skip
              </Button>
              <Button data-autofocus onClick={() => request.onResolve("keep_both")}>
                Keep Both
              </Button>
              {request.canReplace && (
                <Button color="red" onClick={() => request.onResolve("replace")}>
                  Replace
                </Button>
              )}
            </>
          )}
        </Group>
      </Stack>
    </Modal>
  );
}

function StreamDialog({ request }: { request: StreamRequest }) {
  const [rest, setRest] = useState(false);
  return (
    <Modal opened onClose={request.onClose} title="Copy without extended attributes?">
      <Stack gap="sm">
        <Text size="sm">
          {`Plovik can’t keep the extended attributes of “${request.item.name}” when copying it to “${request.destination}”. ` +
            "The file contents will still copy. Extended attributes, which can include where a file was downloaded from, will be left behind."}
        </Text>
        {request.hasRemaining && (
          <Checkbox
            label="Apply to remaining affected items"
            checked={rest}
            onChange={(event) => setRest(event.currentTarget.checked)}
          />
        )}
        <Group justify="flex-end">
          <Button variant="default" onClick={() => request.onResolve("skip", rest)}>
            Skip
          </Button>
          <Button data-autofocus onClick={() => request.onResolve("copy_without_streams", rest)}>
            Copy without extended attributes
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}

/** Shows the review's current dialog. A new request mounts a fresh dialog, so its choices start over. */
export function ReviewDialogs({ request, serial }: { request: ReviewDialogRequest | null; serial: number }) {
  if (!request) return null;
  return request.kind === "conflict" ? (
    <NameConflictDialog key={serial} request={request} />
  ) : (
    <StreamDialog key={serial} request={request} />
  );
}
