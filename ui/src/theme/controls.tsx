// The views that choose the palette, the style and the interface scale.

import { ActionIcon, Button, Group, Text, Tooltip } from "@mantine/core";
import { IconCheck, IconMinus, IconPlus } from "@tabler/icons-react";
import { usePrefs } from "../prefs/PrefsProvider";
import { DEFAULT_SCALE, SCALE_LEVELS, stepScale, type Prefs } from "../prefs/schema";
import { paletteOf } from "./palettes";
import { inViewTransition } from "./transition";
import { withKeys } from "../keys/chords";

const transition = (apply: () => void) => void inViewTransition(apply);

export function useThemeChoice() {
  const { prefs, setPrefs } = usePrefs();
  return {
    palette: paletteOf(prefs.palette),
    style: prefs.theme,
    setTheme: (id: string) => transition(() => setPrefs({ palette: id })),
    setStyle: (style: Prefs["theme"]) => transition(() => setPrefs({ theme: style })),
  };
}

const STYLES: { value: Prefs["theme"]; label: string }[] = [
  { value: "auto", label: "Follow system style" },
  { value: "light", label: "Light style" },
  { value: "dark", label: "Dark style" },
];

export function StyleSwitch() {
  const { palette, style, setStyle } = useThemeChoice();
  return (
    <div role="radiogroup" aria-label="Style" className="style-switch">
      {STYLES.map((each) => (
        <Tooltip key={each.value} label={each.label}>
          <button
            type="button"
            role="radio"
            aria-checked={style === each.value}
            aria-label={each.label}
            className={`style-switch__button style-switch__button--${each.value}`}
            style={{ ["--light" as string]: palette.light.chrome, ["--dark" as string]: palette.dark.surface }}
            onClick={() => setStyle(each.value)}
          >
            {style === each.value && <IconCheck size={12} />}
          </button>
        </Tooltip>
      ))}
    </div>
  );
}

export function InterfaceScaleControl({ shortcut }: { shortcut: (action: string) => string }) {
  const { prefs, setPrefs } = usePrefs();
  const scale = prefs.uiScale;
  const keep = (event: React.KeyboardEvent) => {
    if (event.key === "Enter" || event.key === " ") event.stopPropagation();
  };
  return (
    <Group role="group" aria-label="Interface scale" gap={4} onKeyDown={keep} wrap="nowrap">
      <Text size="sm" mr="xs">Interface Scale</Text>
      <Tooltip label={withKeys("Shrink interface", shortcut("uiScaleDown"))}>
        <ActionIcon
          aria-label="Shrink interface"
          disabled={scale <= SCALE_LEVELS[0]}
          onMouseDown={(event) => event.preventDefault()}
          onClick={() => setPrefs({ uiScale: stepScale(scale, -1) })}
        >
          <IconMinus size={14} />
        </ActionIcon>
      </Tooltip>
      <Tooltip label={withKeys(`Reset to ${DEFAULT_SCALE}%`, shortcut("uiScaleReset"))}>
        <Button
          size="compact-sm"
          variant="subtle"
          aria-label={`Interface scale ${scale}%. Reset to ${DEFAULT_SCALE}%`}
          onMouseDown={(event) => event.preventDefault()}
          onClick={() => setPrefs({ uiScale: DEFAULT_SCALE })}
        >
          {scale}%
        </Button>
      </Tooltip>
      <Tooltip label={withKeys("Enlarge interface", shortcut("uiScaleUp"))}>
        <ActionIcon
          aria-label="Enlarge interface"
          disabled={scale >= SCALE_LEVELS[SCALE_LEVELS.length - 1]}
          onMouseDown={(event) => event.preventDefault()}
          onClick={() => setPrefs({ uiScale: stepScale(scale, 1) })}
        >
          <IconPlus size={14} />
        </ActionIcon>
      </Tooltip>
    </Group>
  );
}
