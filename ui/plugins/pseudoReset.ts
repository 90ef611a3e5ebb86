// Mantine's reset gives every element's ::before and ::after `box-sizing: border-box` with one universal
// rule. A rule whose subject is any element's ::before or ::after makes the engine resolve both
// pseudo-elements' styles for every element it styles, which made each style pass of the window about
// 40% dearer. The build keeps the elements' part of that rule and gives the same sizing to each
// pseudo-element that Mantine's own rules draw, so those are sized as before; the page's own
// pseudo-elements say their sizing where it matters.

import type { Plugin } from "vite";

const UNIVERSAL_RULE = "*,\n*::before,\n*::after {\n  box-sizing: border-box;\n}";
const ELEMENTS_RULE = "* {\n  box-sizing: border-box;\n}";

/** A rule whose selector names a ::before or ::after pseudo-element: the selector, up to its block. */
const PSEUDO_RULE = /([^{}]*::(?:before|after)\b[^{}]*)\{/g;

/** Mantine's stylesheet with its universal pseudo-element rule taken apart as described above. */
export function withoutUniversalPseudoRule(css: string): string {
  const at = css.indexOf(UNIVERSAL_RULE);
  if (at < 0 || css.indexOf(UNIVERSAL_RULE, at + 1) >= 0) {
    throw new Error("Mantine's stylesheet no longer holds its universal box-sizing rule once: review the reset");
  }
  const rest = css.slice(0, at) + ELEMENTS_RULE + css.slice(at + UNIVERSAL_RULE.length);
  return rest.replace(PSEUDO_RULE, (_, selector: string) => `${selector}{\n  box-sizing: border-box;`);
}

/** The build's step that applies `withoutUniversalPseudoRule` to Mantine's stylesheet. */
export function mantinePseudoReset(): Plugin {
  return {
    name: "plovik-mantine-pseudo-reset",
    enforce: "pre",
    transform(code, id) {
      if (!id.replace(/\\/g, "/").endsWith("/@mantine/core/styles.css")) return null;
      return { code: withoutUniversalPseudoRule(code), map: null };
    },
  };
}
