// The twelve palettes, each composed for a light and a dark style.

export interface Tokens {
  chrome: string;
  surface: string;
  raised: string;
  sunken: string;
  page: string;
  text: string;
  dim: string;
  faint: string;
  ink: string;
  shadow: string;
  folderTint: string;
  glow: string;
}

export interface Palette {
  id: string;
  name: string;
  description: string;
  story: string;
  pigments: [string, string, string];
  accent: string;
  scale: string[];
  light: Tokens;
  dark: Tokens;
}

/** Mixes `a` towards `b` by `fraction`, per channel, rounded, as a six-digit hex colour. */
export function mix(a: string, b: string, fraction: number): string {
  const channel = (hex: string, index: number) => parseInt(hex.slice(1 + index * 2, 3 + index * 2), 16);
  const parts = [0, 1, 2].map((index) =>
    Math.round(channel(a, index) * (1 - fraction) + channel(b, index) * fraction)
      .toString(16)
      .padStart(2, "0"),
  );
  return `#${parts.join("")}`;
}

/** Ten shades around the given accent 5 and 6, lightest first. */
function accentScale(five: string, six: string): string[] {
  return [
    mix(five, "#ffffff", 0.88),
    mix(five, "#ffffff", 0.75),
    mix(five, "#ffffff", 0.55),
    mix(five, "#ffffff", 0.35),
    mix(five, "#ffffff", 0.15),
    five,
    six,
    mix(six, "#000000", 0.15),
    mix(six, "#000000", 0.3),
    mix(six, "#000000", 0.45),
  ];
}

interface Telling {
  id: string;
  name: string;
  description: string;
  story: string;
  pigments: [string, string, string];
  five: string;
  six: string;
  light: [chrome: string, surface: string, text: string, folderTint: string];
  dark: [chrome: string, surface: string, text: string, folderTint: string];
}

function glowOf(scale: string[], corners: string[], dark: boolean): string {
  const alpha = dark ? "26" : "1f";
  return corners
    .map((corner, index) => `radial-gradient(circle at ${corner}, ${scale[index % 2 === 0 ? 5 : 3]}${alpha}, transparent 55%)`)
    .join(", ");
}

function tokensLight([chrome, surface, text, folderTint]: Telling["light"], glow: string): Tokens {
  return {
    chrome,
    surface,
    raised: mix(surface, "#ffffff", 0.6),
    sunken: mix(chrome, surface, 0.5),
    page: "#ffffff",
    text,
    dim: mix(text, surface, 0.25),
    faint: mix(text, surface, 0.38),
    ink: text,
    shadow: mix(text, "#000000", 0.4),
    folderTint,
    glow,
  };
}

function tokensDark([chrome, surface, text, folderTint]: Telling["dark"], glow: string): Tokens {
  return {
    chrome,
    surface,
    raised: mix(surface, text, 0.05),
    sunken: mix(chrome, surface, 0.5),
    page: mix(surface, text, 0.1),
    text,
    dim: mix(text, surface, 0.15),
    faint: mix(text, surface, 0.27),
    ink: mix(text, "#ffffff", 0.3),
    shadow: mix(chrome, "#000000", 0.5),
    folderTint,
    glow,
  };
}

const TELLING: Telling[] = [
  {
    id: "fjord", name: "Fjord", description: "Glacier · mist · blue slate",
    story: "The stillness of a northern shore. Frosted blues and slate create a clear, unhurried space to think.",
    pigments: ["#d5e5ec", "#8baec2", "#48677e"], five: "#8eafd5", six: "#426991",
    light: ["#d6dfeb", "#f6f8fc", "#233645", "#88c0d0"], dark: ["#171c26", "#222935", "#e5edf2", "#8fbcbb"],
  },
  {
    id: "midnight", name: "Midnight", description: "Deep ocean · ink · cyan",
    story: "For the hours when the world goes quiet. Inky blue depths, a clean cyan accent, and room to focus.",
    pigments: ["#adcdd9", "#2d829a", "#142b51"], five: "#65b9cf", six: "#13748b",
    light: ["#d3deee", "#f5f9fe", "#0f1a2e", "#67d4f0"], dark: ["#040914", "#0b1222", "#e2e8f5", "#67e8f9"],
  },
  {
    id: "aurora", name: "Aurora", description: "Amethyst · twilight · sea glass",
    story: "The last light before the stars. Dusty amethyst meets a trace of sea glass in a softly luminous palette.",
    pigments: ["#d9d1f1", "#a292c9", "#497f84"], five: "#ad92e5", six: "#7550ba",
    light: ["#e0d9f5", "#faf8ff", "#2e2641", "#b8a6ff"], dark: ["#0c0918", "#151122", "#ebe7f7", "#b8a6ff"],
  },
  {
    id: "moss", name: "Moss", description: "Lichen · fern · olive",
    story: "A slower rhythm, under the canopy. Botanical greens and earthy olive feel grounded in every light.",
    pigments: ["#e1e4c9", "#a6b783", "#536947"], five: "#9ab580", six: "#55733c",
    light: ["#d7e2cf", "#f7faf4", "#2d3826", "#b2c58a"], dark: ["#0c130d", "#141c15", "#e3eadf", "#b2c58a"],
  },
  {
    id: "dune", name: "Dune", description: "Sandstone · clay · terracotta",
    story: "Shaped by sun and wind. Creamy paper, sculptural sandstone, and a terracotta accent with a human warmth.",
    pigments: ["#f1dfc4", "#d6a27f", "#a05e46"], five: "#d69a7b", six: "#a65336",
    light: ["#e8d8c0", "#fcf7ef", "#3f3025", "#e9b48a"], dark: ["#18110b", "#211913", "#f0e6da", "#e9b48a"],
  },
  {
    id: "ember", name: "Ember", description: "Smoked oak · copper · amber",
    story: "The glow of a room at golden hour. Smoky neutrals and burnished amber make even a late night feel warm.",
    pigments: ["#edd8af", "#ce9a55", "#80503b"], five: "#d8a35a", six: "#95601e",
    light: ["#ebe0d1", "#fdfaf6", "#352b22", "#e7b86e"], dark: ["#100e0c", "#1a1715", "#ece8e3", "#e7b86e"],
  },
  {
    id: "blossom", name: "Blossom", description: "Petal · silk · rosewood",
    story: "A softer point of view. Blush-tinted whites, rosewood shadows, and the delicate color of pressed petals.",
    pigments: ["#f1dce2", "#d5a0b0", "#92546d"], five: "#dc8ca6", six: "#ae3e65",
    light: ["#f1d9e1", "#fff9fa", "#402c36", "#e7a0b7"], dark: ["#1b1016", "#24171e", "#f3e6eb", "#e7a0b7"],
  },
  {
    id: "porcelain", name: "Porcelain", description: "Chalk · linen · French blue",
    story: "Light, space, and a single blue note. An airy palette inspired by glazed ceramics and sunlit ateliers.",
    pigments: ["#e8e9e6", "#b5c2de", "#586caa"], five: "#95a7e0", six: "#4f63ad",
    light: ["#e8ebef", "#fafbfe", "#2b3348", "#a8b7df"], dark: ["#161922", "#1d222e", "#edf0f8", "#a8b7df"],
  },
  {
    id: "lagoon", name: "Lagoon", description: "Sea salt · jade · verdigris",
    story: "Where pale stone meets a sheltered sea. Mineral greens and turquoise patina, fresh without feeling cold.",
    pigments: ["#dae9da", "#86bbae", "#317a71"], five: "#65b7a2", six: "#26735f",
    light: ["#dce9e2", "#f5fbf7", "#263f39", "#8bc7b3"], dark: ["#0c1a18", "#142420", "#e5f0e8", "#8bc7b3"],
  },
  {
    id: "solstice", name: "Solstice", description: "Oat · honey · antique brass",
    story: "An endless summer afternoon. Oat-colored paper and honeyed brass lend a mellow, sun-warmed clarity.",
    pigments: ["#efe8cb", "#cdb975", "#8c793c"], five: "#c4ae56", six: "#806b25",
    light: ["#eae5d2", "#fcfaf0", "#3b3826", "#d8c688"], dark: ["#181810", "#222219", "#f0eddd", "#d8c688"],
  },
  {
    id: "inkstone", name: "Inkstone", description: "Silver · graphite · charcoal",
    story: "The beauty of restraint. Silvery light and velvety graphite let your work take center stage.",
    pigments: ["#dedfdf", "#959ca4", "#383f49"], five: "#9ba3af", six: "#586170",
    light: ["#e5e7e9", "#fafbfc", "#2b3038", "#a6afbd"], dark: ["#101214", "#191c20", "#eceff2", "#a6afbd"],
  },
];

const PLOVIK: Palette = {
  id: "plovik",
  name: "Plovik",
  description: "Slate · graphite · blue",
  story:
    "A focused workspace inspired by code editors. Neutral surfaces, quiet chrome and a clear blue accent keep files in focus.",
  pigments: ["#e5e5e6", "#828997", "#282c33"],
  accent: "plovik",
  scale: ["#eff5ff", "#dce9fc", "#bdd5f7", "#9cbff0", "#82b0eb", "#74a5e5", "#315fa5", "#284f8c", "#204073", "#19325b"],
  light: {
    chrome: "#ebebec", surface: "#fafafa", raised: "#ffffff", sunken: "#f0f0f1", page: "#ffffff", text: "#292c33",
    dim: "#505661", faint: "#626975", ink: "#292c33", shadow: "#181a1f", folderTint: "#8b9bb4", glow: "none",
  },
  dark: {
    chrome: "#21252b", surface: "#282c33", raised: "#2f343d", sunken: "#23272e", page: "#353b45", text: "#dce0e5",
    dim: "#bcc2cc", faint: "#a5adba", ink: "#e6e9ef", shadow: "#101216", folderTint: "#a5b4cc", glow: "none",
  },
};

export const PALETTES: readonly Palette[] = [
  PLOVIK,
  ...TELLING.map((telling): Palette => {
    const scale = accentScale(telling.five, telling.six);
    const corners = telling.id === "aurora" ? ["0% 0%", "100% 0%", "100% 100%"] : ["0% 0%", "100% 0%"];
    return {
      id: telling.id,
      name: telling.name,
      description: telling.description,
      story: telling.story,
      pigments: telling.pigments,
      accent: telling.id,
      scale,
      light: tokensLight(telling.light, glowOf(scale, corners, false)),
      dark: tokensDark(telling.dark, glowOf(scale, corners, true)),
    };
  }),
];

/** The palette of an id, or the first palette when no palette has that id. */
export function paletteOf(id: string): Palette {
  return PALETTES.find((palette) => palette.id === id) ?? PALETTES[0];
}
