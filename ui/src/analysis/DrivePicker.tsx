// "Choose what to analyze": the current folder and each volume of the sidebar, with its usage when its size
// is known. A failure to load the volumes leaves only the current folder.

import { Loader, Stack, Text, UnstyledButton } from "@mantine/core";
import { IconDeviceFloppy, IconFolder } from "@tabler/icons-react";
import * as commands from "../bridge/commands";
import { displayPath } from "../bridge/location";
import type { Sidebar } from "../bridge/types";
import { VOLUME_ICONS } from "../icons/glyphs";
import { byteSize } from "../listing/texts";
import { useTask } from "../properties/useTask";

type Volume = Sidebar["volumes"][number];

/** A volume's share in use, in percent, or null while its size is unknown. */
export function usedPercent(volume: Pick<Volume, "total" | "free">): number | null {
  const total = volume.total ?? 0;
  if (total <= 0) return null;
  return Math.min(100, Math.max(0, ((total - volume.free) / total) * 100));
}

function VolumeUsage({ volume }: { volume: Volume }) {
  const used = usedPercent(volume);
  if (used === null) return null;
  return (
    <>
      <span className="drive-picker__bar">
        <span className={`drive-picker__used drive-picker__used--${used > 90 ? "full" : "fine"}`} style={{ width: `${used}%` }} />
      </span>
      <Text size="xs" c="dimmed">{`${byteSize(volume.free)} free of ${byteSize(volume.total ?? 0)}`}</Text>
    </>
  );
}

export function DrivePicker({ path, onChoose }: { path: string; onChoose(location: string): void }) {
  const volumes = useTask<Volume[]>("volumes", () => commands.sidebar().then((sidebar) => sidebar.volumes));
  return (
    <Stack gap="xs" className="drive-picker">
      <Text fw={600}>Choose what to analyze</Text>
      <UnstyledButton className="drive-picker__choice" onClick={() => onChoose(path)}>
        <IconFolder size={20} />
        <span className="drive-picker__text">
          <Text size="sm">Current folder</Text>
          <Text size="xs" c="dimmed">{displayPath(path)}</Text>
        </span>
      </UnstyledButton>
      {volumes.status === "pending" && <Loader size="sm" />}
      {volumes.status === "success" &&
        volumes.value.map((volume) => {
          const Icon = VOLUME_ICONS[volume.kind] ?? IconDeviceFloppy;
          return (
            <UnstyledButton key={volume.path} className="drive-picker__choice" onClick={() => onChoose(volume.path)}>
              <Icon size={20} />
              <span className="drive-picker__text">
                <Text size="sm">{volume.name}</Text>
                <Text size="xs" c="dimmed">{displayPath(volume.path)}</Text>
                <VolumeUsage volume={volume} />
              </span>
            </UnstyledButton>
          );
        })}
    </Stack>
  );
}
