// The properties of a tab's entries (or of its folder), their total size, the Unix permission bits where
// the location lets them change, and the facts of a volume.

import { Alert, Center, Checkbox, Group, Loader, Modal, Stack, Tabs, Text } from "@mantine/core";
import { useState, type ReactNode } from "react";
import { measure, properties, setPermissions } from "../bridge/commands";
import { displayPath } from "../bridge/location";
import { cancellable } from "../bridge/operations";
import { errorText, failureOf } from "../bridge/ipc";
import type { Failure, PaneId } from "../bridge/types";
import { FileGlyph } from "../icons/glyphs";
import { permissionString, sizeText } from "../listing/texts";
import { fullDate, octalText, sizeFact, type FolderSize, type ItemProperties, type VolumeFacts } from "./facts";
import { useTask, type TaskState } from "./useTask";

const TRASH_SCHEME = "recycle-bin:";

export interface PropertiesRequest {
  paneId: PaneId;
  tabId: string;
  /** The selected names; empty for the tab's folder. */
  names: string[];
  volume: VolumeFacts | null;
  /** The sidebar's name of the Recycle Bin, which its own location is shown as. */
  trashName: string;
}

interface Props {
  request: PropertiesRequest;
  onClose: () => void;
  onError: (failure: Failure) => void;
  onChanged: () => void;
}

function FactTable({ rows }: { rows: [string, ReactNode][] }) {
  return (
    <dl className="facts">
      {rows.map(([label, value]) => (
        <div key={label} className="facts__row">
          <dt className="facts__label">{label}</dt>
          <dd className="facts__value">{value}</dd>
        </div>
      ))}
    </dl>
  );
}

function VolumeView({ volume }: { volume: VolumeFacts }) {
  const total = volume.total ?? 0;
  const space = (bytes: number) => (total > 0 ? sizeText(bytes) : "Unavailable");
  const rows: [string, ReactNode][] = [["Location", volume.path.startsWith("local://") ? volume.path.slice(8) : volume.path]];
  // The mount source of a network volume: "server:/export", "//server/share", "user@host:/path".
  if (volume.kind === "network" && volume.device) rows.push(["Network path", volume.device]);
  rows.push(
    ["File system", volume.file_system || "Unavailable"],
    ["Used space", space(Math.max(0, total - volume.free))],
    ["Free space", space(volume.free)],
    ["Capacity", space(total)],
  );
  return (
    <Stack gap="md">
      <Group gap="sm">
        <FileGlyph entry={{ name: volume.name, is_dir: true }} size={40} volume={volume} />
        <Text fw={700}>{volume.name}</Text>
      </Group>
      <FactTable rows={rows} />
    </Stack>
  );
}

const CLASSES = [
  { name: "Owner", shift: 6 },
  { name: "Group", shift: 3 },
  { name: "Others", shift: 0 },
];
const BITS = [
  { name: "Read", value: 4 },
  { name: "Write", value: 2 },
  { name: "Execute", value: 1 },
];

function PermissionsTab({ answer, mode, busy, onToggle }: { answer: ItemProperties; mode: number; busy: boolean; onToggle: (bit: number) => void }) {
  return (
    <Stack gap="md" pt="md">
      <Text size="sm">
        <Text span c="dimmed">Owner </Text>
        {answer.owner ?? "—"}
        {"   "}
        <Text span c="dimmed">Group </Text>
        {answer.group ?? "—"}
        {"   "}
        <Text span ff="monospace">{`${permissionString(mode, answer.is_dir)} (${octalText(mode, 4)})`}</Text>
      </Text>
      <div className="permissions-grid" role="group" aria-label="Permissions">
        <span />
        <Text size="sm" fw={600}>Read</Text>
        <Text size="sm" fw={600}>Write</Text>
        <Text size="sm" fw={600}>{answer.is_dir ? "Access" : "Execute"}</Text>
        {CLASSES.map((group) => (
          <div key={group.name} style={{ display: "contents" }}>
            <Text size="sm">{group.name}</Text>
            {BITS.map((bit) => {
              const value = bit.value << group.shift;
              return (
                <Checkbox
                  key={bit.name}
                  aria-label={`${group.name} ${bit.name}`}
                  checked={(mode & value) !== 0}
                  disabled={busy}
                  onChange={() => onToggle(value)}
                />
              );
            })}
          </div>
        ))}
      </div>
    </Stack>
  );
}

interface ItemViewProps {
  request: PropertiesRequest;
  requestKey: string;
  answered: TaskState<ItemProperties>;
  size: TaskState<FolderSize>;
  onError: Props["onError"];
  onChanged: () => void;
}

function ItemView({ request, requestKey, answered, size, onError, onChanged }: ItemViewProps) {
  const [changed, setChanged] = useState<{ key: string; mode: number } | null>(null);
  const [busy, setBusy] = useState(false);

  if (answered.status === "error") return <Alert color="red" role="alert">{errorText(answered.error)}</Alert>;
  if (answered.status !== "success") {
    return (
      <Center py="xl">
        <Loader size="sm" aria-label="Loading properties" />
      </Center>
    );
  }
  const answer = answered.value;
  // After a change the dialog shows the mode it sent; the listing's refresh re-reads the item anyway.
  const mode = changed?.key === requestKey ? changed.mode : answer.mode;
  const sizeValue =
    size.status === "success" ? (
      sizeFact(size.value, answer.is_dir)
    ) : size.status === "error" ? (
      "Could not calculate size"
    ) : (
      <Group gap={4} component="span">
        <Loader size={12} /> Calculating…
      </Group>
    );
  // The Recycle Bin itself, whose location is the bin's own address.
  const trashed = answer.location.startsWith(TRASH_SCHEME);
  const rows: [string, ReactNode][] = [
    ["Type", answer.is_dir ? "File folder" : answer.mime],
    ["Size", sizeValue],
    ["Location", <bdi key="location">{trashed ? request.trashName : displayPath(answer.location)}</bdi>],
  ];
  if (answer.link_target) rows.push(["Link target", answer.link_target]);
  if (answer.count === 1) {
    rows.push(["Modified", fullDate(answer.modified)]);
    // The Recycle Bin keeps no access or creation times of its own.
    if (!trashed || answer.accessed !== null) rows.push(["Accessed", fullDate(answer.accessed)]);
    if (!trashed || answer.created !== null) rows.push(["Created", fullDate(answer.created)]);
  }
  const permissions = request.names.length === 1 && mode !== null && answer.can_edit_permissions;

  const toggle = (bit: number) => {
    if (busy || mode === null) return;
    const next = mode & bit ? mode & ~bit : mode | bit;
    setBusy(true);
    setPermissions(request.paneId, request.tabId, answer.name, next)
      .then(
        () => {
          setChanged({ key: requestKey, mode: next });
          onChanged();
        },
        (error) => onError(failureOf(error)),
      )
      .finally(() => setBusy(false));
  };

  return (
    <Tabs defaultValue="general">
      <Tabs.List>
        <Tabs.Tab value="general">General</Tabs.Tab>
        {permissions && <Tabs.Tab value="permissions">Permissions</Tabs.Tab>}
      </Tabs.List>
      <Tabs.Panel value="general" pt="md">
        <Stack gap="md">
          <Group gap="sm" wrap="nowrap">
            <FileGlyph entry={{ name: answer.name, is_dir: answer.is_dir, mode: answer.mode, is_symlink: !!answer.link_target }} size={56} />
            <Stack gap={0} style={{ minWidth: 0 }}>
              <Text fw={700} size="lg" truncate="end">
                {answer.name}
              </Text>
              <Text size="sm" c="dimmed">
                {answer.count > 1 ? `${answer.count} items selected` : answer.is_dir ? "Folder" : answer.mime}
              </Text>
            </Stack>
          </Group>
          <FactTable rows={rows} />
        </Stack>
      </Tabs.Panel>
      {permissions && mode !== null && (
        <Tabs.Panel value="permissions">
          <PermissionsTab answer={answer} mode={mode} busy={busy} onToggle={toggle} />
        </Tabs.Panel>
      )}
    </Tabs>
  );
}

/** Mounted for one opening, open from its start; closing takes it out, which stops its size count. */
export function PropertiesDialog({ request, onClose, onError, onChanged }: Props) {
  const volume = request.volume;
  const key = volume ? null : JSON.stringify([request.paneId, request.tabId, request.names]);
  const answered = useTask<ItemProperties>(key, () => properties(request.paneId, request.tabId, request.names) as Promise<ItemProperties>);
  const size = useTask<FolderSize>(key, (signal) =>
    cancellable("measure", signal, (opId) => measure(request.paneId, request.tabId, request.names, opId) as Promise<FolderSize>),
  );
  const title = volume
    ? `${volume.name} Properties`
    : answered.status === "success"
      ? `${answered.value.name} Properties`
      : "Properties";
  return (
    <Modal opened onClose={onClose} title={title} size={volume ? "md" : "lg"} returnFocus={false}>
      {volume && <VolumeView volume={volume} />}
      {key && (
        <ItemView key={key} request={request} requestKey={key} answered={answered} size={size} onError={onError} onChanged={onChanged} />
      )}
    </Modal>
  );
}
