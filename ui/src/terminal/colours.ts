// The terminal's colours: the sixteen of the style sheet, the chromatic ones drawn towards the accent and
// the greys towards the text colour, mixed in the Oklab space so that the mix keeps its lightness.

export type Rgba = [number, number, number, number];

/** The sixteen colours in the order of their style variables "--term-<name>". */
export const TERMINAL_COLOURS = [
  "black", "red", "green", "yellow", "blue", "magenta", "cyan", "white",
  "bright-black", "bright-red", "bright-green", "bright-yellow", "bright-blue", "bright-magenta", "bright-cyan", "bright-white",
] as const;

const GREYS = new Set<string>(["black", "white", "bright-black", "bright-white"]);

/** Reads "#rgb", "#rrggbb", "#rrggbbaa", "rgb(…)" and "rgba(…)"; null for anything else. */
export function parseColour(text: string): Rgba | null {
  const value = text.trim().toLowerCase();
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/.exec(value);
  if (hex) {
    const digits = hex[1].length === 3 ? [...hex[1]].map((digit) => digit + digit).join("") : hex[1];
    const byte = (at: number) => parseInt(digits.slice(at, at + 2), 16);
    return [byte(0), byte(2), byte(4), digits.length === 8 ? byte(6) / 255 : 1];
  }
  const rgb = /^rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)(?:\s*[,/]\s*([\d.]+%?))?\s*\)$/.exec(value);
  if (!rgb) return null;
  const alpha = rgb[4] === undefined ? 1 : rgb[4].endsWith("%") ? parseFloat(rgb[4]) / 100 : parseFloat(rgb[4]);
  return [Number(rgb[1]), Number(rgb[2]), Number(rgb[3]), alpha];
}

const toLinear = (channel: number) => {
  const c = channel / 255;
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
};
const fromLinear = (c: number) => {
  const v = c <= 0.0031308 ? c * 12.92 : 1.055 * c ** (1 / 2.4) - 0.055;
  return Math.round(Math.min(1, Math.max(0, v)) * 255);
};

function toOklab([r, g, b]: Rgba): [number, number, number] {
  const [lr, lg, lb] = [toLinear(r), toLinear(g), toLinear(b)];
  const l = Math.cbrt(0.4122214708 * lr + 0.5363325363 * lg + 0.0514459929 * lb);
  const m = Math.cbrt(0.2119034982 * lr + 0.6806995451 * lg + 0.1073969566 * lb);
  const s = Math.cbrt(0.0883024619 * lr + 0.2817188376 * lg + 0.6299787005 * lb);
  return [
    0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s,
    1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s,
    0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s,
  ];
}

function fromOklab([L, a, b]: [number, number, number]): [number, number, number] {
  const l = (L + 0.3963377774 * a + 0.2158037573 * b) ** 3;
  const m = (L - 0.1055613458 * a - 0.0638541728 * b) ** 3;
  const s = (L - 0.0894841775 * a - 1.291485548 * b) ** 3;
  return [
    fromLinear(4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s),
    fromLinear(-1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s),
    fromLinear(-0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s),
  ];
}

export const hexOf = (rgb: readonly number[]): string => `#${rgb.map((channel) => channel.toString(16).padStart(2, "0")).join("")}`;

/** `share` of `first` with the rest of `second`, mixed in Oklab, as "#rrggbb". */
export function mixOklab(first: Rgba, second: Rgba, share: number): string {
  const x = toOklab(first);
  const y = toOklab(second);
  return hexOf(fromOklab([0, 1, 2].map((i) => x[i] * share + y[i] * (1 - share)) as [number, number, number]));
}

/** A colour at an opacity, as "rgba(…)". */
export function withAlpha([r, g, b]: Rgba, alpha: number): string {
  return `rgba(${r}, ${g}, ${b}, ${alpha})`;
}

/**
 * The sixteen terminal colours by their xterm names: each chromatic colour 88 % with 12 % of the accent,
 * each grey 65 % with 35 % of the text colour. A colour that cannot be read is left to the widget.
 */
export function terminalPalette(table: Record<string, string>, accent: Rgba | null, foreground: Rgba | null): Record<string, string> {
  const palette: Record<string, string> = {};
  for (const name of TERMINAL_COLOURS) {
    const colour = parseColour(table[name] ?? "");
    const towards = GREYS.has(name) ? foreground : accent;
    if (!colour) continue;
    const key = name.replace(/-(\w)/, (_match, letter: string) => letter.toUpperCase());
    palette[key] = towards ? mixOklab(colour, towards, GREYS.has(name) ? 0.65 : 0.88) : hexOf(colour.slice(0, 3));
  }
  return palette;
}
