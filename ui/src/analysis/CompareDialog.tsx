// "Compare and sync folders": compares two folders and copies the ticked source entries into the
// destination.

import { Alert, Button, Checkbox, Group, Loader, Modal, Pagination, ScrollArea, Stack, Table, Text, TextInput } from "@mantine/core";
import { useRef, useState } from "react";
import { applyComparison, cancelOperation, compareFolders, resolveLocation } from "../bridge/commands";
import { errorText } from "../bridge/ipc";
import { CopyableError } from "../bridge/notice";
import { operationId } from "../bridge/operationIds";
import type { OperationOutcome } from "../bridge/types";
import { byteSize } from "../listing/texts";
import { canApply, canSync, changedRows, statusLine, toggleRow, type Comparison } from "./compareRules";

const PAGE = 100;

export interface CompareDialogProps {
  source: string;
  destination: string;
  onClose(): void;
  onOutcome(outcome: OperationOutcome): void;
}


export function CompareDialog({ source: initialSource, destination: initialDestination, onClose, onOutcome }: CompareDialogProps) {
  const [source, setSource] = useState(initialSource.startsWith("local://") ? initialSource.slice("local://".length) : initialSource);
  const [destination, setDestination] = useState(
    initialDestination.startsWith("local://") ? initialDestination.slice("local://".length) : initialDestination,
  );
  const [verify, setVerify] = useState(false);
  const [comparison, setComparison] = useState<Comparison | null>(null);
  const [selected, setSelected] = useState<number[]>([]);
  const [page, setPage] = useState(1);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = useRef<string[]>([]);

  const discard = () => {
    setComparison(null);
    setSelected([]);
  };
  const run = async (prefix: string, call: (opId: string) => Promise<void>) => {
    const opId = operationId(prefix);
    running.current = [opId];
    setBusy(true);
    setError(null);
    try {
      await call(opId);
    } catch (failure) {
      if (running.current.includes(opId)) setError(errorText(failure));
    } finally {
      if (running.current.includes(opId)) running.current = [];
      setBusy(false);
    }
  };
  const compare = () =>
    run("compare", async (opId) => {
      discard();
      const [from, to] = await Promise.all([resolveLocation(initialSource, source.trim()), resolveLocation(initialSource, destination.trim())]);
      const answer = (await compareFolders(from, to, verify, opId)) as Comparison;
      if (!running.current.includes(opId)) return;
      setComparison(answer);
      setSelected(changedRows(answer.rows));
      setPage(1);
    });
  const apply = () =>
    run("sync", async (opId) => {
      if (!comparison) return;
      try {
        onOutcome(await applyComparison(comparison.id, selected, opId));
      } finally {
        discard();
      }
    });
  const stop = () => {
    for (const opId of running.current) cancelOperation(opId).catch(() => undefined);
    running.current = [];
    setBusy(false);
  };

  const pages = Math.max(1, Math.ceil((comparison?.rows.length ?? 0) / PAGE));
  const shownRows = comparison ? comparison.rows.slice((page - 1) * PAGE, page * PAGE) : [];
  const blank = source.trim() === "" || destination.trim() === "";
  return (
    <Modal opened onClose={onClose} title="Compare and sync folders" size={900}>
      <Stack gap="sm">
        <TextInput label="Source" placeholder="Folder path, e.g. ~/Backup" value={source} onChange={(event) => (setSource(event.currentTarget.value), discard())} />
        <TextInput
          label="Destination"
          placeholder="Folder path, e.g. ~/Backup"
          value={destination}
          onChange={(event) => (setDestination(event.currentTarget.value), discard())}
        />
        <Checkbox
          label="Verify equal-size file contents with SHA-256 (up to 1 GiB)"
          checked={verify}
          onChange={(event) => (setVerify(event.currentTarget.checked), discard())}
        />
        <Text size="xs" c="dimmed">
          Copies reviewed source entries into the destination. Destination-only entries are retained. Replacements use recoverable trash.
        </Text>
        <Group>
          <Button onClick={() => void compare()} disabled={busy || blank}>
            Compare
          </Button>
          {busy && (
            <>
              <Loader size="sm" />
              <Button variant="default" onClick={stop}>
                Stop
              </Button>
            </>
          )}
        </Group>
        {error && (
          <Text c="red" size="sm">
            <CopyableError text={error} />
          </Text>
        )}
        {comparison && (
          <>
            <Text size="sm">{statusLine(comparison, selected.length, verify)}</Text>
            {comparison.errors.length > 0 && (
              <Alert color="yellow" style={{ whiteSpace: "pre-line" }}>
                {comparison.errors.slice(0, 5).join("\n")}
              </Alert>
            )}
            <ScrollArea.Autosize mah="42vh">
              <Table striped>
                <Table.Thead>
                  <Table.Tr>
                    <Table.Th>
                      <Checkbox
                        aria-label="Select changed source entries"
                        checked={selected.length > 0}
                        onChange={(event) => setSelected(event.currentTarget.checked ? changedRows(comparison.rows) : [])}
                      />
                    </Table.Th>
                    <Table.Th>Relative path</Table.Th>
                    <Table.Th>Status</Table.Th>
                    <Table.Th>Source / destination size</Table.Th>
                  </Table.Tr>
                </Table.Thead>
                <Table.Tbody>
                  {shownRows.map((row, offset) => {
                    const index = (page - 1) * PAGE + offset;
                    return (
                      <Table.Tr key={row.relative}>
                        <Table.Td>
                          <Checkbox
                            aria-label={`Sync ${row.relative}`}
                            disabled={!canSync(row)}
                            checked={selected.includes(index)}
                            onChange={() => setSelected((current) => toggleRow(current, comparison.rows, index))}
                          />
                        </Table.Td>
                        <Table.Td>{row.relative}</Table.Td>
                        <Table.Td>{row.status.replaceAll("_", " ")}</Table.Td>
                        <Table.Td>
                          {row.source ? byteSize(row.source.size) : "—"} / {row.destination ? byteSize(row.destination.size) : "—"}
                        </Table.Td>
                      </Table.Tr>
                    );
                  })}
                </Table.Tbody>
              </Table>
            </ScrollArea.Autosize>
            {pages > 1 && <Pagination total={pages} value={page} onChange={setPage} size="sm" />}
          </>
        )}
        <Group justify="flex-end">
          <Button onClick={() => void apply()} disabled={!canApply(comparison, selected, busy)}>
            {`Apply ${selected.length} selected entries →`}
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
