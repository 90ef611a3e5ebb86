import { describe, expect, it } from "vitest";
import { withoutUniversalPseudoRule } from "../plugins/pseudoReset";

// Read as the build reads it (the tests' own imports of stylesheets are empty); the tests run in ui/.
const files = (await import("node:fs" as string)) as { readFileSync(path: string, encoding: "utf8"): string };
const mantine = files.readFileSync("node_modules/@mantine/core/styles.css", "utf8");
const PSEUDO = /::(before|after)\b/;

/** The rules of a stylesheet without at-rule wrappers: [selector, declarations]. */
function rules(css: string): [string, string][] {
  return [...css.matchAll(/([^{}]+)\{([^{}]*)\}/g)].map((match) => [match[1].trim(), match[2].trim()]);
}

describe("the build's Mantine stylesheet", () => {
  it("styles no pseudo-element of every element, and gives each of Mantine's own pseudo-elements the sizing the reset gave it", () => {
    const built = withoutUniversalPseudoRule(mantine);
    const before = rules(mantine);
    const after = rules(built);
    expect(after).toHaveLength(before.length);
    expect(after.filter(([selector]) => selector.split(",").some((part) => /^\*::?(before|after)$/.test(part.trim())))).toEqual([]);
    expect(after).toContainEqual(["*", "box-sizing: border-box;"]);
    const pseudo = after.filter(([selector]) => PSEUDO.test(selector));
    expect(pseudo.length).toBeGreaterThan(50);
    expect(pseudo.filter(([, declarations]) => !declarations.startsWith("box-sizing: border-box;"))).toEqual([]);
    // Nothing else changed: every other rule is the same, in the same place.
    after.forEach(([selector, declarations], index) => {
      if (PSEUDO.test(selector) || selector === "*") return;
      expect([selector, declarations]).toEqual(before[index]);
    });
  });

  it("fails the build when the reset it takes apart is no longer there once", () => {
    expect(() => withoutUniversalPseudoRule(".a { color: red; }")).toThrow(/review the reset/);
    const twice = mantine + mantine;
    expect(() => withoutUniversalPseudoRule(twice)).toThrow(/review the reset/);
  });
});
