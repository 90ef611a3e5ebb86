// Lint for the interface: the JavaScript and typescript-eslint recommended rules, and the rules of hooks.
// No file turns a rule off for itself: comments that configure the lint are refused, so what the rules
// allow is read here alone (an effect keyed by less than it reads uses `useKeyedEffect`).
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import { defineConfig } from "eslint/config";
import tseslint from "typescript-eslint";

export default defineConfig(
  { ignores: ["dist/", "node_modules/"] },
  { linterOptions: { noInlineConfig: true, reportUnusedDisableDirectives: "error" } },
  js.configs.recommended,
  tseslint.configs.recommended,
  reactHooks.configs.flat.recommended,
);
