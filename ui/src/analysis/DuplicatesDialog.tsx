// "Duplicate files": the inventory of the tab's folder and its duplicate groups, verified by content.

import { Alert, Button, Group, Loader, Modal, ScrollArea, Stack, Text } from "@mantine/core";
import { useState } from "react";
import { cancelOperation, folderReport } from "../bridge/commands";
import { errorText } from "../bridge/ipc";
import { CopyableError } from "../bridge/notice";
import { operationId } from "../bridge/operationIds";
import { formatCount } from "../bridge/platform";
import type { PaneId } from "../bridge/types";
import { byteSize } from "../listing/texts";
import { useTask } from "../properties/useTask";

interface Report {
  inventory: { status: string; bytes: number; files: number; dirs: number; errors: string[] };
  duplicates: { path: string; size: number }[][];
  verified_bytes: number;
  skipped: number;
}

export interface DuplicatesDialogProps {
  paneId: PaneId;
  tabId: string;
  onClose(): void;
}

const bare = (path: string) => (path.startsWith("local://") ? path.slice("local://".length) : path);

export function DuplicatesDialog({ paneId, tabId, onClose }: DuplicatesDialogProps) {
  const [run, setRun] = useState(1);
  const [stopped, setStopped] = useState(false);
  const [opId, setOpId] = useState<string | null>(null);
  const task = useTask<Report>(stopped ? null : `${paneId}:${tabId}:${run}`, (signal) => {
    const id = operationId("report");
    setOpId(id);
    signal.addEventListener("abort", () => void cancelOperation(id).catch(() => undefined), { once: true });
    return folderReport(paneId, tabId, id) as Promise<Report>;
  });
  const stop = () => {
    if (opId) cancelOperation(opId).catch(() => undefined);
    setStopped(true);
  };
  const report = task.status === "success" ? task.value : null;
  return (
    <Modal opened onClose={onClose} title="Duplicate files" size={760}>
      <Stack gap="sm">
        {task.status === "pending" && (
          <Group>
            <Loader size="sm" />
            <Text size="sm">Scanning and verifying contents (up to 1 GiB)…</Text>
            <Button variant="default" size="xs" onClick={stop}>
              Stop
            </Button>
          </Group>
        )}
        {stopped && (
          <Button variant="default" size="xs" onClick={() => (setStopped(false), setRun(run + 1))}>
            Scan again
          </Button>
        )}
        {task.status === "error" && (
          <Text c="red" size="sm">
            <CopyableError text={errorText(task.error)} />
          </Text>
        )}
        {report && (
          <>
            <Text size="sm">
              {`${report.inventory.status} · ${byteSize(report.inventory.bytes)} logical size · ${formatCount(report.inventory.files)} files · ${formatCount(report.inventory.dirs)} folders`}
            </Text>
            {report.inventory.errors.length > 0 && (
              <Alert color="yellow" title="Partial scan" style={{ whiteSpace: "pre-line" }}>
                {report.inventory.errors.slice(0, 6).join("\n")}
              </Alert>
            )}
            <Text size="sm">
              {`${formatCount(report.duplicates.length)} groups verified with SHA-256 · ${byteSize(report.verified_bytes)} read · ${formatCount(report.skipped)} files excluded`}
            </Text>
            <ScrollArea.Autosize mah="50vh">
              <Stack gap="xs" aria-label="Duplicate groups">
                {report.duplicates.map((group) => (
                  <div key={group[0]?.path} className="duplicate-group">
                    <Text size="sm" fw={600}>{`${group.length} copies · ${byteSize(group[0]?.size ?? 0)} each`}</Text>
                    {group.map((member) => (
                      <Text key={member.path} size="xs" style={{ userSelect: "text" }} className="duplicate-group__path">
                        {bare(member.path)}
                      </Text>
                    ))}
                  </div>
                ))}
              </Stack>
            </ScrollArea.Autosize>
          </>
        )}
      </Stack>
    </Modal>
  );
}
