// "Clean folder": measures a folder or a drive as a size tree, lets the user explore it and moves the ticked
// items to the trash, updating the tree in place. A scan is keyed by its location and a counter; a new key
// or "Stop" cancels the running one, and closing the dialog cancels nothing.

import { Button, Checkbox, Group, Modal, ScrollArea, Select, Stack, Text } from "@mantine/core";
import { useMemo, useRef, useState } from "react";
import * as commands from "../bridge/commands";
import { errorText } from "../bridge/ipc";
import { displayPath } from "../bridge/location";
import { CopyableError } from "../bridge/notice";
import { operationId } from "../bridge/operationIds";
import type { Capabilities, OperationOutcome } from "../bridge/types";
import { useKeyedEffect } from "../hooks/useKeyedEffect";
import { byteSize } from "../listing/texts";
import { DrivePicker } from "./DrivePicker";
import { Footer, ScanStatus, Strip } from "./CleanFolderParts";
import type { LastSizes, UsageProgress } from "./usageScan";
import {
  DEFAULT_THRESHOLD, filterStartsOn, indexNodes, itemsText, selectionAfterTrash, SIZE_THRESHOLDS, toggleSelection, usageRows,
  usageSummary, withoutTrashed, type Usage, type UsageNode,
} from "./usageTree";
import { UsageTreeView } from "./UsageTreeView";
import "./analysis.css";

export interface CleanFolderDialogProps {
  path: string;
  /** Start with the drive picker. */
  pick: boolean;
  lastSizes: LastSizes;
  onClose(): void;
  onReveal(folder: string, name: string | null): void;
  onTrashed(outcome: OperationOutcome, items: string, restorable: boolean): void;
}

type Scan =
  | { status: "running"; progress: UsageProgress | null }
  | { status: "stopped" }
  | { status: "failed"; error: string }
  | { status: "done"; usage: Usage; capabilities: Capabilities };

/** What is measured: a new serial starts a new scan; a stopped target starts none. */
interface Target {
  location: string;
  serial: number;
  stopped: boolean;
}

export function CleanFolderDialog({ path, pick, lastSizes, onClose, onReveal, onTrashed }: CleanFolderDialogProps) {
  const [target, setTarget] = useState<Target | null>(pick ? null : { location: path, serial: 1, stopped: false });
  const [scan, setScan] = useState<Scan>({ status: "running", progress: null });
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [selected, setSelected] = useState<string[]>([]);
  const [focused, setFocused] = useState<string | null>(null);
  // Until the person ticks or clears the filter, it follows what the measured folder holds.
  const [filterChoice, setFilterChoice] = useState<boolean | null>(null);
  const [threshold, setThreshold] = useState(DEFAULT_THRESHOLD);
  const [trashing, setTrashing] = useState(false);
  const [trashError, setTrashError] = useState<string | null>(null);
  const running = useRef<string | null>(null);

  const location = target?.location ?? null;
  const rescan = () => setTarget((current) => current && { location: current.location, serial: current.serial + 1, stopped: false });
  const cancelRunning = () => {
    if (running.current) commands.cancelOperation(running.current).catch(() => undefined);
    running.current = null;
  };

  useKeyedEffect(target && !target.stopped ? `${target.serial}\n${target.location}` : null, () => {
    if (!target || target.stopped) return;
    cancelRunning();
    const opId = operationId("usage");
    running.current = opId;
    let live = true;
    setScan({ status: "running", progress: null });
    setExpanded(new Set());
    setSelected([]);
    setFocused(null);
    setTrashError(null);
    const onProgress = (message: unknown) => {
      if (live) setScan((shown) => (shown.status === "running" ? { status: "running", progress: message as UsageProgress } : shown));
    };
    Promise.all([commands.locationCapabilities(target.location), commands.folderUsage(target.location, opId, onProgress)]).then(
      ([capabilities, answer]) => {
        if (!live) return;
        const usage = answer as Usage;
        if (usage.inventory.status === "complete") lastSizes.record(target.location, usage.root.bytes);
        setScan({ status: "done", usage, capabilities });
      },
      (error) => live && setScan({ status: "failed", error: errorText(error) }),
    ).finally(() => {
      if (running.current === opId) running.current = null;
    });
    return () => {
      live = false;
    };
  });

  const stop = () => {
    cancelRunning();
    setTarget((current) => current && { ...current, stopped: true });
    setScan({ status: "stopped" });
  };

  const usage = scan.status === "done" ? scan.usage : null;
  const canTrash = scan.status === "done" && scan.capabilities.trash;
  const index = useMemo(() => (usage ? indexNodes(usage.root) : new Map<string, { node: UsageNode; ancestors: string[] }>()), [usage]);
  const filterOn = filterChoice ?? (usage ? filterStartsOn(usage.root, threshold) : true);
  const rows = useMemo(() => (usage ? usageRows(usage.root, { expanded, threshold: filterOn ? threshold : null }) : []), [usage, expanded, filterOn, threshold]);
  const selectedNodes = selected.flatMap((each) => index.get(each)?.node ?? []);

  const trash = async (nodes: readonly UsageNode[]) => {
    if (scan.status !== "done" || nodes.length === 0 || !location) return;
    const { capabilities, usage: before } = scan;
    const paths = nodes.map((node) => node.path);
    setTrashing(true);
    setTrashError(null);
    try {
      const outcome = await commands.trashPaths(paths);
      onTrashed(outcome, itemsText(nodes), capabilities.restore_trash);
      if (outcome.errors.length > 0) {
        rescan();
        return;
      }
      const after = withoutTrashed(before.root, paths);
      lastSizes.subtract(location, after.bytes);
      setSelected((current) => selectionAfterTrash(current, paths, before.root));
      setScan({ status: "done", capabilities, usage: { ...before, root: after.root } });
    } catch (error) {
      setTrashError(errorText(error));
    } finally {
      setTrashing(false);
    }
  };

  const picking = target === null;
  return (
    <Modal opened onClose={onClose} title="Clean folder" size={860}>
      {picking ? (
        <DrivePicker path={path} onChoose={(chosen) => setTarget({ location: chosen, serial: 1, stopped: false })} />
      ) : (
        <Stack gap="sm">
          {scan.status === "running" && (
            <ScanStatus location={location!} progress={scan.progress} lastSize={lastSizes.get(location!)} onStop={stop} />
          )}
          {scan.status === "failed" && (
            <Text c="red" size="sm">
              <CopyableError text={scan.error} />
            </Text>
          )}
          {scan.status !== "running" && (
            <Group gap="xs">
              {usage && <Text fw={700} size="lg">{byteSize(usage.root.bytes)}</Text>}
              {usage && (
                <Text size="sm" c="dimmed">
                  {usageSummary(usage.root.items, displayPath(location!))}
                  {usage.inventory.status !== "complete" && " · partial scan, totals are lower bounds"}
                </Text>
              )}
            </Group>
          )}
          {scan.status !== "running" && (
            <Group gap="xs">
              {pick && (
                <Button variant="default" size="xs" onClick={() => setTarget(null)}>
                  Choose another drive
                </Button>
              )}
              {usage && (
                <>
                  <Checkbox label="Only items of at least" checked={filterOn} onChange={(event) => setFilterChoice(event.currentTarget.checked)} />
                  <Select
                    aria-label="Smallest size shown"
                    size="xs"
                    w={110}
                    disabled={!filterOn}
                    allowDeselect={false}
                    data={SIZE_THRESHOLDS.map((each) => ({ value: String(each), label: byteSize(each) }))}
                    value={String(threshold)}
                    onChange={(value) => value && setThreshold(Number(value))}
                  />
                </>
              )}
              <Button variant="default" size="xs" onClick={rescan}>
                Scan again
              </Button>
            </Group>
          )}
          {usage && <Strip root={usage.root} />}
          {usage && usage.inventory.errors.length > 0 && (
            <Text size="xs" c="yellow.8">{`Unreadable: ${usage.inventory.errors.slice(0, 3).join(" · ")}`}</Text>
          )}
          {usage && (
            <ScrollArea.Autosize mah="48vh">
              <UsageTreeView
                rows={rows}
                rootPath={usage.root.path}
                selected={selected}
                selectedNodes={selectedNodes}
                expanded={expanded}
                focused={focused}
                canTrash={canTrash}
                trashing={trashing}
                setExpanded={setExpanded}
                setFocused={setFocused}
                toggleSelected={(node) => setSelected((current) => toggleSelection(current, node))}
                trash={(nodes) => void trash(nodes)}
                reveal={onReveal}
              />
            </ScrollArea.Autosize>
          )}
          {trashError !== null && (
            <Text c="red" size="sm">
              <CopyableError text={trashError} />
            </Text>
          )}
          {usage && (
            <Footer selected={selectedNodes} canTrash={canTrash} trashing={trashing} clear={() => setSelected([])} trash={() => void trash(selectedNodes)} />
          )}
        </Stack>
      )}
    </Modal>
  );
}
