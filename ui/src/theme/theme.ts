// The component toolkit's theme and the page's style variables for the active palette.

import { createTheme, type CSSVariablesResolver, type MantineColorsTuple, type MantineThemeOverride } from "@mantine/core";
import { mix, PALETTES, paletteOf, type Palette, type Tokens } from "./palettes";

export const BODY_FONT =
  '"Inter Variable", Inter, system-ui, -apple-system, "Segoe UI", Cantarell, Ubuntu, "Noto Sans", sans-serif';
export const MONO_FONT = 'ui-monospace, "JetBrains Mono", "Cascadia Code", "Fira Code", monospace';

const GRAY_FRACTIONS = [0.025, 0.055, 0.1, 0.16, 0.3, 0.45, 0.58, 0.7, 0.82, 0.9];

export function grayScale(palette: Palette): string[] {
  return GRAY_FRACTIONS.map((fraction) => mix(palette.light.surface, palette.light.text, fraction));
}

export function darkScale(palette: Palette): string[] {
  const dark = palette.dark;
  return [
    dark.text,
    mix(dark.text, dark.dim, 0.5),
    dark.dim,
    dark.faint,
    mix(dark.raised, dark.ink, 0.16),
    mix(dark.raised, dark.ink, 0.08),
    dark.raised,
    dark.surface,
    dark.sunken,
    dark.chrome,
  ];
}

const tuple = (colors: string[]) => colors as unknown as MantineColorsTuple;

export function buildTheme(paletteId: string): MantineThemeOverride {
  const palette = paletteOf(paletteId);
  const colors: Record<string, MantineColorsTuple> = {};
  for (const each of PALETTES) colors[each.accent] = tuple(each.scale);
  colors.gray = tuple(grayScale(palette));
  colors.dark = tuple(darkScale(palette));
  return createTheme({
    colors,
    primaryColor: palette.accent,
    primaryShade: { light: 6, dark: 5 },
    autoContrast: true,
    luminanceThreshold: 0.179,
    fontFamily: BODY_FONT,
    fontFamilyMonospace: MONO_FONT,
    headings: { fontWeight: "600" },
    defaultRadius: "md",
    radius: { xs: "2px", sm: "3px", md: "4px", lg: "6px", xl: "8px" },
    shadows: {
      xs: "0 1px 2px rgb(0 0 0 / 0.06)",
      sm: "0 1px 2px rgb(0 0 0 / 0.06), 0 2px 6px -2px rgb(0 0 0 / 0.08)",
      md: "0 4px 12px -4px rgb(0 0 0 / 0.14), 0 2px 4px -2px rgb(0 0 0 / 0.06)",
      lg: "0 16px 40px -12px rgb(0 0 0 / 0.28), 0 4px 12px -4px rgb(0 0 0 / 0.1)",
      xl: "0 28px 64px -16px rgb(0 0 0 / 0.4), 0 8px 20px -8px rgb(0 0 0 / 0.16)",
    },
    cursorType: "default",
    focusRing: "auto",
    components: {
      Tooltip: { defaultProps: { openDelay: 450, radius: "sm", fz: "sm", transitionProps: { duration: 120 } } },
      ActionIcon: { defaultProps: { variant: "subtle", color: "gray", radius: "md" } },
      Button: { defaultProps: { radius: "md" } },
      Modal: {
        defaultProps: {
          centered: true,
          radius: "lg",
          shadow: "xl",
          padding: "lg",
          overlayProps: { backgroundOpacity: 0.3, blur: 0 },
          transitionProps: { duration: 100 },
        },
      },
      Paper: { defaultProps: { radius: "lg" } },
      Menu: { defaultProps: { radius: "md", shadow: "lg" } },
      Popover: { defaultProps: { radius: "md", shadow: "lg" } },
      Combobox: { defaultProps: { radius: "md", shadow: "lg" } },
      SegmentedControl: { defaultProps: { radius: "md" } },
      Progress: { defaultProps: { radius: "xl" } },
      Notification: { defaultProps: { radius: "lg" } },
    },
  });
}

function tokenVariables(tokens: Tokens): Record<string, string> {
  return {
    "--chrome": tokens.chrome,
    "--chrome-glow": tokens.glow,
    "--surface": tokens.surface,
    "--surface-raised": tokens.raised,
    "--surface-sunken": tokens.sunken,
    "--page-bg": tokens.page,
    "--text-dim": tokens.dim,
    "--text-faint": tokens.faint,
    "--ink": tokens.ink,
    "--shadow-ink": tokens.shadow,
    "--folder-tint": tokens.folderTint,
    "--mantine-color-body": tokens.surface,
    "--mantine-color-text": tokens.text,
    "--mantine-color-dimmed": tokens.dim,
    "--mantine-color-default": tokens.raised,
  };
}

/** The style variables of the palette for the light and the dark style. */
export function styleVariables(paletteId: string): { light: Record<string, string>; dark: Record<string, string> } {
  const palette = paletteOf(paletteId);
  return {
    light: tokenVariables(palette.light),
    dark: { ...tokenVariables(palette.dark), "--mantine-primary-color-filled-hover": palette.scale[4] },
  };
}

export function cssVariablesResolver(paletteId: string): CSSVariablesResolver {
  const variables = styleVariables(paletteId);
  return () => ({ variables: {}, light: variables.light, dark: variables.dark });
}
