// The interface's layers: every folder of src/ has a place in one order, a file imports only from its own
// folder or from a folder of a lower layer, and no chain of imports comes back to where it started. Type
// imports count too: a module that needs another's types sits above it.

import ts from "typescript";
import { describe, expect, it } from "vitest";

/**
 * The folders of src/, lowest first. A folder imports only from folders of lower layers; folders of one
 * layer never import each other. "" is src/ itself (the entry points).
 */
const LAYERS: readonly (readonly string[])[] = [
  ["bridge", "hooks", "servers"], // the back end: commands, events, records, the page's platform; hooks of plain React; server addresses
  ["keys", "store", "dialogs", "menu"], // key chords; the navigation state; the two small dialogs; the menu component
  ["prefs"], // preferences and their controller
  ["theme", "layout", "listing", "tabs"], // palettes; where entries sit in a view; list order and texts; tab navigation
  ["icons", "selection", "pathbar"], // entry pictures; the selection of a view; the path bar
  // copy and move reviews; the properties, compress, reduction, preferences and updates dialogs; a tab's search;
  // the command palette and the jump dialog
  ["transfers", "properties", "archive", "kinds", "search", "preferences", "updates", "launchers"],
  ["preview"], // previews, the text editor, the preview panel and the quick view
  ["columns"], // the column view
  // the bottom panel and its terminal list; the analysis dialogs; workspace switching and the workspace
  // dialogs; the tags, library and open-with dialogs
  ["bottompanel", "analysis", "workspaces", "tags"],
  ["terminal"], // the terminals' session views
  ["actions"], // the action table and its routines
  ["rename", "menus", "dnd"], // batch rename; the window's menus; drag and drop
  ["views", "commandbar"], // the file views; the command bar
  ["sidebar", "connect"], // Quick access, Locations and the Folders tree; the server and network folder dialogs
  ["shell"], // the window's frame
  [""], // the entry points
];

type Sources = Readonly<Record<string, string>>;

interface Import {
  from: string;
  to: string;
}

const MODULE_SUFFIXES = ["", ".ts", ".tsx", "/index.ts", "/index.tsx"];

function folderOf(path: string): string {
  const slash = path.indexOf("/");
  return slash < 0 ? "" : path.slice(0, slash);
}

function resolve(from: string, specifier: string): string {
  const parts = from.split("/").slice(0, -1);
  for (const part of specifier.split("/")) {
    if (part === "..") parts.pop();
    else if (part !== ".") parts.push(part);
  }
  return parts.join("/");
}

/**
 * The relative imports of every file of `sources` (paths relative to src/), static, dynamic and re-exports,
 * as the TypeScript scanner reads them. A relative import that names no file of `sources` and no style
 * sheet is returned in `unresolved`, so an import the check cannot follow fails instead of passing unseen.
 */
function importGraph(sources: Sources): { imports: Import[]; unresolved: string[] } {
  const imports: Import[] = [];
  const unresolved: string[] = [];
  for (const [from, text] of Object.entries(sources)) {
    for (const { fileName: specifier } of ts.preProcessFile(text, true, true).importedFiles) {
      if (!specifier.startsWith(".")) continue;
      const base = resolve(from, specifier);
      const to = MODULE_SUFFIXES.map((suffix) => base + suffix).find((candidate) => candidate in sources);
      if (to !== undefined) imports.push({ from, to });
      else if (!specifier.endsWith(".css")) unresolved.push(`${from}: ${specifier}`);
    }
  }
  return { imports, unresolved };
}

/** Folders of `sources` that have no layer. */
function foldersWithoutLayer(sources: Sources, layers = LAYERS): string[] {
  const placed = new Set(layers.flat());
  return [...new Set(Object.keys(sources).map(folderOf))].filter((folder) => !placed.has(folder)).sort();
}

/** Imports into another folder of the same or a higher layer, as "from -> to". */
function upwardImports(imports: readonly Import[], layers = LAYERS): string[] {
  const layerOf = new Map(layers.flatMap((folders, index) => folders.map((folder) => [folder, index] as const)));
  return imports
    .filter(({ from, to }) => {
      if (folderOf(from) === folderOf(to)) return false;
      const own = layerOf.get(folderOf(from));
      const target = layerOf.get(folderOf(to));
      return own === undefined || target === undefined || target >= own;
    })
    .map(({ from, to }) => `${from} -> ${to}`);
}

/** One chain of files for every cycle of imports found, each as "a -> b -> ... -> a". */
function importCycles(imports: readonly Import[]): string[] {
  const next = new Map<string, string[]>();
  for (const { from, to } of imports) next.set(from, [...(next.get(from) ?? []), to]);
  const done = new Set<string>();
  const onPath: string[] = [];
  const cycles: string[] = [];
  const visit = (file: string) => {
    const at = onPath.indexOf(file);
    if (at >= 0) {
      cycles.push([...onPath.slice(at), file].join(" -> "));
      return;
    }
    if (done.has(file)) return;
    onPath.push(file);
    for (const target of next.get(file) ?? []) visit(target);
    onPath.pop();
    done.add(file);
  };
  for (const file of [...next.keys()].sort()) visit(file);
  return cycles;
}

const SOURCES: Sources = Object.fromEntries(
  Object.entries(import.meta.glob<string>("../src/**/*.{ts,tsx}", { query: "?raw", import: "default", eager: true })).map(
    ([path, text]) => [path.slice("../src/".length), text],
  ),
);

describe("the interface's layers", () => {
  const { imports, unresolved } = importGraph(SOURCES);

  it("reads every relative import of src/", () => {
    expect(Object.keys(SOURCES).length).toBeGreaterThan(100);
    expect(unresolved).toEqual([]);
  });

  it("places every folder of src/ in one layer", () => {
    expect(foldersWithoutLayer(SOURCES)).toEqual([]);
    const folders = LAYERS.flat();
    expect(new Set(folders).size).toBe(folders.length);
  });

  it("imports only from the file's own folder or a lower layer", () => {
    expect(upwardImports(imports)).toEqual([]);
  });

  it("has no cycle of imports", () => {
    expect(importCycles(imports)).toEqual([]);
  });

  it("finds what breaks the rules in a small tree", () => {
    const tree: Sources = {
      "bridge/commands.ts": 'import { queue } from "./thumbnails";\nexport const run = 1;',
      "bridge/thumbnails.ts": 'import type { run } from "./commands";\nexport const queue = 1;',
      "views/geometry.ts": "export const size = 1;",
      "menus/viewMenus.ts": 'import { size } from "../views/geometry";\nimport "./menu.css";',
      "views/FileView.tsx": 'const later = () => import("../menus/viewMenus");\nexport { size } from "./geometry";',
      "stray/file.ts": 'import { gone } from "../bridge/gone";',
    };
    const layers = [["bridge"], ["menus"], ["views"]];
    const graph = importGraph(tree);
    expect(graph.unresolved).toEqual(["stray/file.ts: ../bridge/gone"]);
    expect(foldersWithoutLayer(tree, layers)).toEqual(["stray"]);
    expect(upwardImports(graph.imports, layers)).toEqual(["menus/viewMenus.ts -> views/geometry.ts"]);
    expect(importCycles(graph.imports)).toEqual(["bridge/commands.ts -> bridge/thumbnails.ts -> bridge/commands.ts"]);
  });
});
