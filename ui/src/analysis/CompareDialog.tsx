// "Compare and sync folders": compares two folders and copies the ticked source entries into the
// destination. One task runs at a time (the comparison or its sync); "Stop" cancels it, and an answer of a
// task that was stopped or replaced is dropped.

import { Alert, Button, Checkbox, Group, Loader, Modal, Pagination, ScrollArea, Stack, Table, Text, TextInput } from "@mantine/core";
import { useRef, useState, type ChangeEvent } from "react";
import { applyComparison, cancelOperation, compareFolders, resolveLocation } from "../bridge/commands";
import { errorText } from "../bridge/ipc";
import { displayPath } from "../bridge/location";
import { CopyableError } from "../bridge/notice";
import { operationId } from "../bridge/operationIds";
import { formatCount } from "../bridge/platform";
import type { OperationOutcome } from "../bridge/types";
import {
  appliedLine,
  canApply, canSync, changedRows, COMPARE_PAGE_ROWS, pageCount, sizesText, statusLine, statusText, toggleRow, type Comparison,
} from "./compareRules";
import { decodeComparison } from "./compactComparison";

export interface CompareDialogProps {
  /** The active tab's location; both fields are resolved against it. */
  source: string;
  /** The other pane's location in split view, else "". */
  destination: string;
  onClose(): void;
  onOutcome(outcome: OperationOutcome): void;
}

const PLACEHOLDER = "Folder path, e.g. ~/Backup";

export function CompareDialog({ source: base, destination: initialDestination, onClose, onOutcome }: CompareDialogProps) {
  const [source, setSource] = useState(displayPath(base));
  const [destination, setDestination] = useState(initialDestination === "" ? "" : displayPath(initialDestination));
  const [verify, setVerify] = useState(false);
  const [shown, setShown] = useState<{ comparison: Comparison; verify: boolean } | null>(null);
  const [selected, setSelected] = useState<number[]>([]);
  const [page, setPage] = useState(1);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [applied, setApplied] = useState<string | null>(null);
  // The operation id of the running task; cleared by "Stop", so that its late answer is dropped.
  const running = useRef<string | null>(null);

  const discard = () => {
    setShown(null);
    setSelected([]);
  };
  const run = async (prefix: "compare" | "sync", work: (opId: string, current: () => boolean) => Promise<void>) => {
    const opId = operationId(prefix);
    running.current = opId;
    setBusy(true);
    setError(null);
    setApplied(null);
    const current = () => running.current === opId;
    try {
      await work(opId, current);
    } catch (failure) {
      if (current()) setError(errorText(failure));
    } finally {
      if (current()) {
        running.current = null;
        setBusy(false);
      }
    }
  };
  const compare = () =>
    run("compare", async (opId, current) => {
      discard();
      const checked = verify;
      const [from, to] = await Promise.all([resolveLocation(base, source.trim()), resolveLocation(base, destination.trim())]);
      if (!current()) return;
      const comparison: Comparison = decodeComparison(await compareFolders(from, to, checked, opId));
      if (!current()) return;
      setShown({ comparison, verify: checked });
      setSelected(changedRows(comparison.rows));
      setPage(1);
    });
  const apply = (comparison: Comparison) =>
    run("sync", async (opId, current) => {
      try {
        const count = selected.length;
        const outcome = await applyComparison(comparison.id, selected, opId);
        if (current()) {
          onOutcome(outcome);
          setApplied(appliedLine(count, outcome.errors.length, destination.trim()));
        }
      } finally {
        // The back end applied the comparison (or part of it): the folders must be compared again.
        discard();
      }
    });
  const stop = () => {
    const opId = running.current;
    running.current = null;
    setBusy(false);
    if (opId) cancelOperation(opId).catch(() => undefined);
    if (opId?.startsWith("sync")) discard();
  };
  const edit = (set: (value: string) => void) => (event: ChangeEvent<HTMLInputElement>) => {
    set(event.currentTarget.value);
    discard();
  };

  const comparison = shown?.comparison ?? null;
  const pages = pageCount(comparison?.rows.length ?? 0);
  const first = (page - 1) * COMPARE_PAGE_ROWS;
  const pageRows = comparison ? comparison.rows.slice(first, first + COMPARE_PAGE_ROWS) : [];
  const blank = source.trim() === "" || destination.trim() === "";
  return (
    <Modal opened onClose={onClose} title="Compare and sync folders" size={900}>
      <Stack gap="sm">
        <TextInput label="Source" placeholder={PLACEHOLDER} value={source} onChange={edit(setSource)} />
        <TextInput label="Destination" placeholder={PLACEHOLDER} value={destination} onChange={edit(setDestination)} />
        <Checkbox
          label="Verify equal-size file contents with SHA-256 (up to 1 GiB)"
          checked={verify}
          onChange={(event) => {
            setVerify(event.currentTarget.checked);
            discard();
          }}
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
        {error !== null && (
          <Text c="red" size="sm">
            <CopyableError text={error} />
          </Text>
        )}
        {applied !== null && (
          <Text size="sm" role="status" className="compare__applied">
            {applied}
          </Text>
        )}
        {shown && comparison && (
          <>
            <Text size="sm" className="compare__status">
              {statusLine(comparison, selected.length, shown.verify)}
            </Text>
            {comparison.errors.length > 0 && (
              <Alert color="yellow" style={{ whiteSpace: "pre-line" }}>
                {comparison.errors.slice(0, 5).join("\n")}
              </Alert>
            )}
            <ScrollArea.Autosize mah="42vh">
              <Table striped aria-label="Compared entries">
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
                  {pageRows.map((row, offset) => {
                    const index = first + offset;
                    return (
                      <Table.Tr key={index}>
                        <Table.Td>
                          <Checkbox
                            aria-label={`Sync ${row.relative}`}
                            disabled={!canSync(row)}
                            checked={selected.includes(index)}
                            onChange={() => setSelected((current) => toggleRow(current, comparison.rows, index))}
                          />
                        </Table.Td>
                        <Table.Td>{row.relative}</Table.Td>
                        <Table.Td>{statusText(row.status)}</Table.Td>
                        <Table.Td>{sizesText(row)}</Table.Td>
                      </Table.Tr>
                    );
                  })}
                </Table.Tbody>
              </Table>
            </ScrollArea.Autosize>
            <Pagination total={pages} value={page} onChange={setPage} size="sm" />
          </>
        )}
        <Group justify="flex-end">
          <Button onClick={() => comparison && void apply(comparison)} disabled={!canApply(comparison, selected, busy)}>
            {`Apply ${formatCount(selected.length)} selected entries →`}
          </Button>
        </Group>
      </Stack>
    </Modal>
  );
}
