import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";
import { mantinePseudoReset } from "./plugins/pseudoReset.ts";

export default defineConfig({
  plugins: [mantinePseudoReset(), react()],
  worker: { format: "es" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "safari15",
    chunkSizeWarningLimit: 1500,
  },
  test: {
    environment: "jsdom",
    environmentOptions: { jsdom: { pretendToBeVisual: true } },
    include: ["tests/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/setup.ts"],
    // The build takes mammoth's browser variant (its "browser" map: no file reading); Node would take the
    // other one, so the tests read documents with the browser bundle of the same release.
    alias: [{ find: /^mammoth$/, replacement: "mammoth/mammoth.browser.js" }],
    env: { TZ: "UTC" },
    css: false,
    isolate: false,
    testTimeout: 30000,
    fileParallelism: false,
  },
});
