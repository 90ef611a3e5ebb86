// The history of this session's operations, polled every second while open, with retry of what a finished
// operation left pending or failed. The dialog is mounted for one opening, open from its start; closing takes
// it out, which ends its polling.

import { Button, Group, Modal, Stack, Text } from "@mantine/core";
import { useEffect, useEffectEvent, useState } from "react";
import { operationHistory, retryOperation } from "../bridge/commands";
import { displayMessage } from "../bridge/location";
import { operationId } from "../bridge/operationIds";
import type { ErrorKind, OperationOutcome } from "../bridge/types";
import type { LiveEntry } from "./live";
import { Locations } from "./Locations";

export interface OperationRecord {
  id: string;
  label: string;
  status: string;
  destination: string;
  source_locations: string[];
  processed: number;
  skipped: number;
  failed: string[];
  errors: string[];
  started?: number;
  finished: number | null;
  /** The kind of each of `errors`, in their order; null where the operation kept none. */
  error_kinds?: (ErrorKind | null)[];
}

interface Props {
  onClose: () => void;
  live: LiveEntry[];
  onOutcome: (outcome: OperationOutcome) => void;
  onError: (error: unknown) => void;
}

export function OperationsDialog({ onClose, live, onOutcome, onError }: Props) {
  const [records, setRecords] = useState<OperationRecord[]>([]);
  const [retrying, setRetrying] = useState(false);
  const [reloads, setReloads] = useState(0);
  const failed = useEffectEvent((error: unknown) => onError(error));

  // Only the answer of the newest poll may replace the list, so a slow answer never shows older facts.
  useEffect(() => {
    let sent = 0;
    let open = true;
    const poll = () => {
      const serial = ++sent;
      operationHistory().then(
        (answer) => {
          if (open && serial === sent) setRecords((answer ?? []) as OperationRecord[]);
        },
        (error) => {
          if (open) failed(error);
        },
      );
    };
    poll();
    const timer = setInterval(poll, 1000);
    return () => {
      open = false;
      clearInterval(timer);
    };
  }, [reloads]);

  const retry = async (record: OperationRecord) => {
    setRetrying(true);
    try {
      onOutcome(await retryOperation(record.id, operationId("retry")));
      setReloads((count) => count + 1);
    } catch (error) {
      onError(error);
    } finally {
      setRetrying(false);
    }
  };

  return (
    <Modal opened onClose={onClose} title="Operations" size="lg">
      {records.length === 0 ? (
        <Stack align="center" gap={4} py="lg">
          <Text fw={600}>Nothing yet</Text>
          <Text size="sm" c="dimmed">
            Copies, moves and other transfers of this session appear here, with what was skipped or failed.
          </Text>
        </Stack>
      ) : (
        <Stack gap="sm">
          {records.map((record) => {
            const paused = live.some((entry) => entry.id === record.id && entry.paused);
            return (
              <Stack key={record.id} gap={2} component="article" aria-label={record.label} p="xs" style={{ border: "1px solid var(--mantine-color-default-border)", borderRadius: 8 }}>
                <Group justify="space-between" wrap="nowrap">
                  <Text size="sm" fw={600}>
                    {record.label}
                  </Text>
                  <Text size="xs" c="dimmed">
                    {paused ? "paused" : record.status.replaceAll("_", " ")}
                  </Text>
                </Group>
                {record.destination && <Locations sources={record.source_locations} destination={record.destination} />}
                <Text size="xs">
                  {`${record.processed} processed · ${record.skipped} skipped · ${record.failed.length} pending / failed`}
                </Text>
                {record.errors.slice(0, 8).map((error, index) => (
                  // A cancel is what the user asked for, not a failure.
                  <Text key={index} size="xs" c={record.error_kinds?.[index] === "cancelled" ? "dimmed" : "red"}>
                    {displayMessage(error)}
                  </Text>
                ))}
                {record.finished !== null && record.finished !== undefined && record.failed.length > 0 && (
                  <Button size="xs" variant="light" disabled={retrying} onClick={() => void retry(record)} style={{ alignSelf: "flex-start" }}>
                    Retry pending entries
                  </Button>
                )}
              </Stack>
            );
          })}
        </Stack>
      )}
    </Modal>
  );
}
