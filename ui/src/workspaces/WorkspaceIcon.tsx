// The workspace icon (a square in the workspace's colour with its icon at two thirds of its size) and the
// icon and colour pickers, which workspaces and sidebar places share.

import { Tooltip } from "@mantine/core";
import {
  IconArchive, IconBolt, IconBook, IconBriefcase, IconCamera, IconChartBar, IconCheck, IconCode, IconDownload,
  IconFlask, IconHeart, IconHome, IconLeaf, IconMovie, IconMusic, IconPalette, IconPhoto, IconPlane, IconRocket,
  IconSchool, IconServer, IconStar, IconTerminal2, IconUser, IconUsers, type Icon,
} from "@tabler/icons-react";
import { WORKSPACE_COLORS, WORKSPACE_ICONS } from "../prefs/schema";
import { knownIcon, type WorkspaceIconName } from "./rules";
import "./workspaces.css";

const DRAWINGS: Record<WorkspaceIconName, Icon> = {
  user: IconUser, users: IconUsers, home: IconHome, briefcase: IconBriefcase, code: IconCode, terminal: IconTerminal2,
  server: IconServer, photo: IconPhoto, camera: IconCamera, movie: IconMovie, music: IconMusic, book: IconBook,
  school: IconSchool, palette: IconPalette, flask: IconFlask, chart: IconChartBar, archive: IconArchive,
  download: IconDownload, rocket: IconRocket, star: IconStar, heart: IconHeart, bolt: IconBolt, leaf: IconLeaf,
  plane: IconPlane,
};

export const colorValue = (color: string) => `var(--mantine-color-${color}-6)`;

/** The bare drawing of an icon of the list (an unknown name draws "user"), in the current text colour. */
export function IconDrawing({ icon, size = 16 }: { icon: string; size?: number }) {
  const Drawing = DRAWINGS[knownIcon(icon)];
  return <Drawing size={size} aria-hidden="true" />;
}

export function WorkspaceIcon({ icon, color, size = 18 }: { icon: string; color: string; size?: number }) {
  const Drawing = DRAWINGS[knownIcon(icon)];
  return (
    <span
      className="workspace-icon"
      aria-hidden="true"
      style={{ width: size, height: size, background: colorValue(color), borderRadius: Math.max(3, size / 5) }}
    >
      <Drawing size={Math.round(size * 0.66)} color="white" stroke={2} />
    </span>
  );
}

const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

/** Arrow keys move the choice in a radio group, as native radio buttons do. */
function moveChoice<T extends string>(event: React.KeyboardEvent, list: readonly T[], value: string, onChange: (next: T) => void) {
  const step = event.key === "ArrowRight" || event.key === "ArrowDown" ? 1 : event.key === "ArrowLeft" || event.key === "ArrowUp" ? -1 : 0;
  if (step === 0) return;
  event.preventDefault();
  const index = Math.max(0, list.indexOf(value as T));
  const next = list[(index + step + list.length) % list.length];
  onChange(next);
  const group = event.currentTarget;
  requestAnimationFrame(() => group.querySelector<HTMLElement>(`[data-value="${next}"]`)?.focus());
}

/** `value` "" chooses no icon yet: none is checked and the first takes the tab stop. */
export function IconPicker({ value, color, onChange }: { value: string; color: string; onChange(icon: WorkspaceIconName): void }) {
  const chosen = value === "" ? null : knownIcon(value);
  return (
    <div role="radiogroup" aria-label="Icon" className="workspace-picker" onKeyDown={(event) => moveChoice(event, WORKSPACE_ICONS, chosen ?? "", onChange)}>
      {WORKSPACE_ICONS.map((icon) => (
        <Tooltip key={icon} label={icon} openDelay={400}>
          <button
            type="button"
            role="radio"
            aria-checked={icon === chosen}
            aria-label={icon}
            data-value={icon}
            tabIndex={icon === (chosen ?? WORKSPACE_ICONS[0]) ? 0 : -1}
            className="workspace-picker__option"
            onClick={() => onChange(icon)}
          >
            <WorkspaceIcon icon={icon} color={icon === chosen ? color : "gray"} size={28} />
          </button>
        </Tooltip>
      ))}
    </div>
  );
}

export function ColorPicker({ value, onChange }: { value: string; onChange(color: string): void }) {
  return (
    <div role="radiogroup" aria-label="Colour" className="workspace-picker" onKeyDown={(event) => moveChoice(event, WORKSPACE_COLORS, value, onChange)}>
      {WORKSPACE_COLORS.map((color) => (
        <Tooltip key={color} label={capitalised(color)} openDelay={400}>
          <button
            type="button"
            role="radio"
            aria-checked={color === value}
            aria-label={capitalised(color)}
            data-value={color}
            tabIndex={color === value || (!(WORKSPACE_COLORS as readonly string[]).includes(value) && color === "blue") ? 0 : -1}
            className="workspace-swatch"
            style={{ background: colorValue(color) }}
            onClick={() => onChange(color)}
          >
            {color === value && <IconCheck size={16} color="white" stroke={3} />}
          </button>
        </Tooltip>
      ))}
    </div>
  );
}
