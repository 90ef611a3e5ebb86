// The theme studio of the appearance settings, the theme gallery (also used where a workspace picks its
// palette) and the miniature window that shows a palette in a style.

import { SegmentedControl, Text, useComputedColorScheme } from "@mantine/core";
import { IconCheck, IconPhoto } from "@tabler/icons-react";
import type { CSSProperties } from "react";
import type { Prefs } from "../prefs/schema";
import { useThemeChoice } from "./controls";
import { PALETTES, paletteOf, type Palette } from "./palettes";

export type ShownStyle = "light" | "dark";

/** The card variables that draw palette `palette` in style `style`. */
export function cardVariables(palette: Palette, style: ShownStyle): Record<string, string> {
  const tokens = palette[style];
  const dark = style === "dark";
  const accent = palette.scale[dark ? 5 : 6];
  return {
    "--tp-chrome": tokens.chrome,
    "--tp-glow": tokens.glow,
    "--tp-surface": tokens.surface,
    "--tp-ink": tokens.ink,
    "--tp-text": tokens.text,
    "--tp-dim": tokens.dim,
    "--tp-sunken": tokens.sunken,
    "--tp-accent": accent,
    "--tp-folder": `color-mix(in oklab, ${accent} ${dark ? 70 : 78}%, ${tokens.folderTint})`,
    "--tp-selected": `color-mix(in srgb, ${accent} ${dark ? 22 : 13}%, transparent)`,
    "--tp-active": `color-mix(in srgb, ${accent} ${dark ? 20 : 14}%, transparent)`,
    "--tp-pigment-1": palette.pigments[0],
    "--tp-pigment-2": palette.pigments[1],
    "--tp-pigment-3": palette.pigments[2],
    "--tp-landscape-shade": dark ? "#050a18" : "transparent",
  };
}

/** The id the gallery marks: the given one when it names a palette, else the first palette's. */
export function markedPalette(id: string): string {
  return paletteOf(id).id;
}

function useShownStyle(given?: ShownStyle): ShownStyle {
  const computed = useComputedColorScheme("light");
  return given ?? computed;
}

/** A window in small: title bar, sidebar with three places, a heading and three folders. */
export function MiniatureWindow({ detailed = false }: { detailed?: boolean }) {
  const places = detailed ? ["Home", "Documents", "Pictures"] : ["", "", ""];
  const folders = detailed ? ["Projects", "Inspiration", "Archive"] : ["", "", ""];
  return (
    <div className={`miniature${detailed ? " miniature--detailed" : ""}`} aria-hidden="true">
      <div className="miniature__title">
        <span className="miniature__dot" />
        <span className="miniature__dot" />
        <span className="miniature__dot" />
        {detailed && <span className="miniature__path">My workspace</span>}
      </div>
      <div className="miniature__body">
        <div className="miniature__sidebar">
          {detailed && <span className="miniature__section">PLACES</span>}
          {places.map((name, index) => (
            <span key={index} className={`miniature__place${index === 1 ? " miniature__place--active" : ""}`}>
              {name || <span className="miniature__bar" />}
            </span>
          ))}
          {detailed && <span className="miniature__section">WORKSPACE</span>}
        </div>
        <div className="miniature__content">
          <span className="miniature__heading">{detailed ? "Documents" : <span className="miniature__bar" />}</span>
          <div className="miniature__folders">
            {folders.map((name, index) => (
              <span key={index} className={`miniature__folder${index === 1 ? " miniature__folder--selected" : ""}`}>
                <span className="miniature__folder-icon" />
                {name || <span className="miniature__bar" />}
              </span>
            ))}
          </div>
          {detailed && (
            <>
              <div className="miniature__files">
                <span className="miniature__file">
                  <IconPhoto size={10} /> Landscape.jpg
                </span>
                <span className="miniature__file">Notes.md</span>
                <span className="miniature__file">Ideas.txt</span>
              </div>
              <div className="miniature__status">
                <span>6 items</span>
                <span>1 selected</span>
              </div>
            </>
          )}
        </div>
      </div>
    </div>
  );
}

export interface ThemeGalleryProps {
  value?: string;
  onChange?: (id: string) => void;
  style?: ShownStyle;
  /** The radio group's name; several galleries on one page need their own. */
  name?: string;
}

/** A radio group of one card per palette, in table order. */
export function ThemeGallery({ value, onChange, style, name = "theme" }: ThemeGalleryProps) {
  const choice = useThemeChoice();
  const shown = useShownStyle(style);
  const marked = markedPalette(value ?? choice.palette.id);
  const choose = onChange ?? choice.setTheme;
  return (
    <div role="radiogroup" aria-label="Theme" className="theme-gallery">
      {PALETTES.map((palette) => {
        const checked = palette.id === marked;
        const describedBy = `${name}-${palette.id}-description`;
        return (
          <label
            key={palette.id}
            className={`theme-card${checked ? " theme-card--checked" : ""}`}
            style={cardVariables(palette, shown) as CSSProperties}
          >
            <input
              type="radio"
              className="theme-card__input"
              name={name}
              value={palette.id}
              aria-label={palette.name}
              aria-describedby={describedBy}
              checked={checked}
              onChange={() => choose(palette.id)}
            />
            <MiniatureWindow />
            <span className="theme-card__name">
              {palette.name}
              <span className="theme-card__pigments">
                {palette.pigments.map((pigment, index) => (
                  <span key={index} className="theme-card__pigment" style={{ background: pigment }} />
                ))}
              </span>
              {checked && <IconCheck size={14} className="theme-card__check" />}
            </span>
            <span id={describedBy} className="theme-card__description">
              {palette.description}
            </span>
          </label>
        );
      })}
    </div>
  );
}

const SCHEMES: { value: Prefs["theme"]; label: string }[] = [
  { value: "auto", label: "System" },
  { value: "light", label: "Light" },
  { value: "dark", label: "Dark" },
];

/** The appearance page's themes: the current palette featured, then the whole collection. */
export function ThemeStudio() {
  const { palette, style, setStyle } = useThemeChoice();
  const shown = useShownStyle();
  const tokens = palette[shown];
  const strip = [tokens.chrome, tokens.surface, palette.pigments[1], palette.scale[shown === "dark" ? 5 : 6], tokens.text];
  return (
    <section className="theme-studio" aria-label="Themes">
      <div className="theme-studio__intro">
        <div>
          <Text fw={600}>A space that feels like you.</Text>
          <Text size="sm" c="dimmed">Twelve palettes, composed for day and night.</Text>
        </div>
        <SegmentedControl
          aria-label="Color scheme"
          size="xs"
          value={style}
          data={SCHEMES}
          onChange={(value) => setStyle(value as Prefs["theme"])}
        />
      </div>
      <div className="theme-feature" style={cardVariables(palette, shown) as CSSProperties}>
        <div className="theme-feature__text">
          <span className="theme-feature__eyebrow">YOUR CURRENT THEME</span>
          <Text fw={600} size="lg">{palette.name}</Text>
          <Text size="sm">{palette.story}</Text>
          <div className="theme-feature__strip" role="img" aria-label={`${palette.name} palette colors`}>
            {strip.map((color, index) => (
              <span key={index} style={{ background: color }} />
            ))}
          </div>
        </div>
        <MiniatureWindow detailed />
      </div>
      <div className="theme-studio__collection">
        <span className="theme-feature__eyebrow">THE COLLECTION</span>
        <Text size="sm" c="dimmed">Light &amp; dark in every theme</Text>
      </div>
      <ThemeGallery />
      <Text size="xs" c="dimmed">Applied instantly. Saved automatically.</Text>
    </section>
  );
}
