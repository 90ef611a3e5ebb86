// The settings catalogue of the preferences dialog: its pages, its sections and rows, and the search that
// filters them. Every row names one preference key; the dialog writes a row's change together with the
// keys of its `alsoSet` in one call.

import { DEFAULT_PREFS, SCALE_LEVELS, type PrefKey, type Prefs, type PrefsPatch } from "../prefs/schema";

export type PageId =
  | "general" | "files" | "layout" | "terminal" | "appearance" | "keyboard" | "search" | "servers" | "system" | "about";

export interface Page {
  id: PageId;
  label: string;
  description: string;
  words: string;
}

export const PAGES: readonly Page[] = [
  { id: "general", label: "General", description: "Opening items and keeping them safe.", words: "general" },
  { id: "files", label: "Files & Folders", description: "How folders look and sort when you open them.", words: "files folders view sort" },
  { id: "layout", label: "Layout", description: "The bars and panels around your files.", words: "layout window toolbar" },
  { id: "terminal", label: "Terminal", description: "The shells below your files.", words: "terminal shell" },
  {
    id: "appearance",
    label: "Appearance",
    description: "Themes, light and dark, and the interface's size.",
    words: "appearance theme themes palette color colour dark light style",
  },
  {
    id: "keyboard",
    label: "Keyboard",
    description: "Your keyboard style and every shortcut.",
    words: "keyboard shortcuts shortcut keys bindings hotkeys vim",
  },
  { id: "search", label: "Search", description: "Finding files by name and inside them.", words: "search find" },
  { id: "servers", label: "Servers", description: "How remote folders open and appear, in every workspace.", words: "servers remote ssh" },
  { id: "system", label: "System", description: "How Plovik works with your desktop.", words: "system integration desktop" },
  {
    id: "about",
    label: "About",
    description: "The version, updates and the settings folder.",
    words: "about version updates update settings folder file restore reset defaults",
  },
];

export interface Choice {
  value: string | number | boolean;
  label: string;
  /** The second line of a choice card. */
  description?: string;
}

export type Control =
  | { kind: "switch" }
  | { kind: "segmented"; choices: Choice[] }
  | { kind: "select"; choices: Choice[] }
  | { kind: "cards"; drawing: "views" | "keys"; choices: Choice[] }
  | { kind: "slider"; min: number; max: number }
  | { kind: "chips"; choices: Choice[] };

export interface Setting {
  key: PrefKey;
  label: string;
  description?: string;
  words: string;
  /** The label of the default value, when it is not the default choice's label or "On"/"Off". */
  defaultLabel?: string;
  fullWidth?: boolean;
  alsoSet?: PrefsPatch;
  control: Control;
}

export interface Section {
  id: string;
  page: PageId;
  title: string;
  description: string;
  settings: Setting[];
}

const COLUMN_CHOICES: Choice[] = [
  { value: "size", label: "Size" },
  { value: "type", label: "Type" },
  { value: "modified", label: "Modified" },
  { value: "permissions", label: "Permissions" },
];

/** What the dialog shows for the update check, by whether this copy has an update service. */
export function checkUpdatesDescription(serviceSet: boolean): string {
  return serviceSet
    ? "At start, Plovik asks its update service whether a newer version exists, sending its version, platform and a random install identifier."
    : "No update service is set, so nothing is sent.";
}

/** The catalogue, in page order; `serviceSet` tells whether an update service is set for this copy. */
export function buildCatalogue(serviceSet: boolean): Section[] {
  return [
    {
      id: "behavior",
      page: "general",
      title: "Behavior",
      description: "Opening items and keeping them safe.",
      settings: [
        {
          key: "singleClick",
          label: "Open items with a single click",
          description: "One click opens files and folders, as on the web. Ctrl+click selects.",
          words: "single click open double mouse",
          control: { kind: "switch" },
        },
        {
          key: "confirmTrash",
          label: "Ask before moving to the Recycle Bin",
          description: "Otherwise items move to the Recycle Bin at once, where you can still restore them.",
          words: "trash recycle bin delete confirm ask",
          control: { kind: "switch" },
        },
        {
          key: "openFolders",
          label: "Open folders from other apps in",
          description: "Where a folder opens when another app asks Plovik to show it. A new window starts in single-pane view.",
          words: "open folders other apps tab window",
          control: { kind: "segmented", choices: [{ value: "tab", label: "A new tab" }, { value: "window", label: "A new window" }] },
        },
      ],
    },
    {
      id: "browsing",
      page: "files",
      title: "Views",
      description: "How folders look when you open them.",
      settings: [
        {
          key: "viewMode",
          label: "Default view",
          description: "Also replaces the view you picked for each pane.",
          words: "view icons list compact columns grid",
          fullWidth: true,
          alsoSet: { paneViews: {} },
          control: {
            kind: "cards",
            drawing: "views",
            choices: [
              { value: "grid", label: "Icons", description: "Large previews" },
              { value: "list", label: "List", description: "Sizes and dates" },
              { value: "compact", label: "Compact", description: "Most at a glance" },
              { value: "columns", label: "Columns", description: "Parent folders beside" },
            ],
          },
        },
        {
          key: "zoom",
          label: "Item size",
          description: "Icon size in Icons view, row height in the others.",
          words: "zoom item size icon row height",
          defaultLabel: `${DEFAULT_PREFS.zoom + 1} of 6`,
          alsoSet: { paneViews: {} },
          control: { kind: "slider", min: 0, max: 5 },
        },
        {
          key: "columns",
          label: "Columns",
          description: "Details beside each name in List view.",
          words: "columns details size type modified permissions",
          defaultLabel: DEFAULT_PREFS.columns.map((column) => COLUMN_CHOICES.find((choice) => choice.value === column)?.label).join(", "),
          control: { kind: "chips", choices: COLUMN_CHOICES },
        },
        {
          key: "thumbnails",
          label: "Show image and PDF thumbnails",
          description: "Turn off for faster browsing of large or remote folders.",
          words: "thumbnails images pdf previews pictures",
          control: { kind: "switch" },
        },
        {
          key: "showHidden",
          label: "Show hidden files",
          description: "Files whose names start with a dot.",
          words: "hidden dot files dotfiles",
          control: { kind: "switch" },
        },
      ],
    },
    {
      id: "sorting",
      page: "files",
      title: "Sorting",
      description: "The order of items in new folders.",
      settings: [
        {
          key: "sortKey",
          label: "Sort by",
          words: "sort order name size type modified",
          alsoSet: { paneSorts: {} },
          control: {
            kind: "select",
            choices: [
              { value: "name", label: "Name" },
              { value: "size", label: "Size" },
              { value: "type", label: "Type" },
              { value: "modified", label: "Modified" },
            ],
          },
        },
        {
          key: "sortDesc",
          label: "Order",
          description: "Descending puts the largest and newest first.",
          words: "sort order ascending descending reverse",
          alsoSet: { paneSorts: {} },
          control: { kind: "segmented", choices: [{ value: false, label: "Ascending" }, { value: true, label: "Descending" }] },
        },
        {
          key: "foldersFirst",
          label: "Folders before files",
          words: "sort folders first directories",
          alsoSet: { paneSorts: {} },
          control: { kind: "switch" },
        },
      ],
    },
    {
      id: "window",
      page: "layout",
      title: "Window",
      description: "What surrounds your files.",
      settings: [
        {
          key: "workspaceSwitcher",
          label: "Workspace switcher",
          description:
            "The button that switches workspaces, in the title bar. Its icon alone, like the other buttons there, or with the workspace's name beside it.",
          words: "workspace switcher title bar icon name",
          control: { kind: "segmented", choices: [{ value: "icon", label: "Icon" }, { value: "name", label: "Icon and name" }] },
        },
        {
          key: "statusBar",
          label: "Status bar",
          description: "Item counts, selection size and free space below the files.",
          words: "status bar counts free space",
          control: { kind: "switch" },
        },
        {
          key: "tabDisplay",
          label: "Tab display",
          description: "Compact tabs shrink to show more at once. Scrollable tabs keep names wider and add scroll arrows.",
          words: "tabs compact scrollable",
          control: { kind: "segmented", choices: [{ value: "compact", label: "Compact" }, { value: "scrollable", label: "Scrollable" }] },
        },
        {
          key: "commandBar",
          label: "Command bar",
          description:
            "New, Paste, Copy and the other file commands in each pane. When hidden, they stay in the right-click menus and on the keyboard.",
          words: "command bar toolbar buttons top bottom hidden",
          control: {
            kind: "segmented",
            choices: [{ value: "top", label: "Top" }, { value: "bottom", label: "Bottom" }, { value: "hidden", label: "Hidden" }],
          },
        },
        {
          key: "previewPlace",
          label: "Preview placement",
          description:
            "The sidebar previews the active pane's file at the window's right, tall enough for pages and photos. The bottom panel previews each pane's file in a tab beside its terminal and info.",
          words: "preview placement sidebar bottom panel",
          control: { kind: "segmented", choices: [{ value: "sidebar", label: "Right sidebar" }, { value: "panel", label: "Bottom panel" }] },
        },
        {
          key: "duplicatePaneToolbar",
          label: "Top bar in each pane",
          description: "Show navigation, location and search above both panes in split view.",
          words: "top bar toolbar each pane split navigation location",
          control: { kind: "switch" },
        },
      ],
    },
    {
      id: "servers",
      page: "servers",
      title: "Servers",
      description: "How remote folders open and appear, in every workspace.",
      settings: [
        {
          key: "serverTabLabel",
          label: "Server name on tabs",
          description:
            "Every remote tab shows its server's tile. Adding the name tells apart servers with the same initial and color, in less space for the folder name.",
          words: "server name tabs tile label",
          control: { kind: "segmented", choices: [{ value: "tile", label: "Tile only" }, { value: "name", label: "Tile and name" }] },
        },
        {
          key: "serverReopen",
          label: "Reopen a server at",
          description: "Where clicking a server goes. Its menu still offers both folders.",
          words: "server reopen last starting folder",
          control: { kind: "segmented", choices: [{ value: "last", label: "Last folder" }, { value: "start", label: "Starting folder" }] },
        },
      ],
    },
    {
      id: "keyboard",
      page: "keyboard",
      title: "Keyboard",
      description: "Move around without the mouse.",
      settings: [
        {
          key: "keyMode",
          label: "Keyboard style",
          words: "keyboard style standard vim mode keys",
          fullWidth: true,
          control: {
            kind: "cards",
            drawing: "keys",
            choices: [
              { value: "standard", label: "Standard", description: "Desktop shortcuts. Typing filters names in the current folder." },
              { value: "vim", label: "Vim", description: "j/k move, h/l leave and enter, y/x/p yank, cut and paste, d delete, r rename." },
            ],
          },
        },
      ],
    },
    {
      id: "search",
      page: "search",
      title: "Search",
      description: "Finding files by name and inside them.",
      settings: [
        {
          key: "searchSubfolders",
          label: "Search in subfolders",
          description: "Start new searches across every folder below this one.",
          words: "search subfolders recursive",
          control: { kind: "switch" },
        },
        {
          key: "searchLayout",
          label: "Show results",
          description: "Grouped lists results under their folder, or matches under their file.",
          words: "search results layout tree grouped flat",
          control: {
            kind: "segmented",
            choices: [{ value: "tree", label: "Tree" }, { value: "grouped", label: "Grouped" }, { value: "flat", label: "Flat" }],
          },
        },
        {
          key: "searchHostTools",
          label: "Search SSH hosts with their own tools",
          description:
            "Run find and grep on the server, over a second ssh connection, instead of listing every folder and downloading files over SFTP. Hosts without GNU tools always use SFTP.",
          words: "search ssh host tools find grep server sftp",
          control: { kind: "switch" },
        },
      ],
    },
    {
      id: "terminal",
      page: "terminal",
      title: "Terminal",
      description: "The shells below your files.",
      settings: [
        {
          key: "terminalPlacement",
          label: "Terminal placement",
          description:
            "Each file tab has its own terminals. Below each pane shows both panes' terminals in split view; below both panes shows the active tab's at full width.",
          words: "terminal placement pane full width",
          control: { kind: "segmented", choices: [{ value: "pane", label: "Below each pane" }, { value: "full", label: "Below both panes" }] },
        },
        {
          key: "terminalFollowFolder",
          label: "Pane follows the terminal",
          description:
            "When the shown terminal's shell changes folder (cd), its file tab goes there too. This works with bash, which Plovik sets up to report its folder; with other shells the tab does not follow.",
          words: "terminal follow folder cd shell bash",
          control: { kind: "switch" },
        },
        {
          key: "terminalGpu",
          label: "GPU-accelerated terminal",
          description:
            "Draws the shown terminal with WebGL, which keeps fast output smooth. Turn it off if text looks wrong with your graphics driver; Plovik also falls back by itself where WebGL is unavailable.",
          words: "terminal gpu webgl graphics acceleration",
          control: { kind: "switch" },
        },
      ],
    },
    {
      id: "display",
      page: "appearance",
      title: "Display",
      description: "How large the interface draws.",
      settings: [
        {
          key: "uiScale",
          label: "Interface scale",
          description: "The size of everything in the window. Zoom only resizes the files in a pane.",
          words: "interface scale size zoom display",
          defaultLabel: `${DEFAULT_PREFS.uiScale}%`,
          control: { kind: "select", choices: SCALE_LEVELS.map((level) => ({ value: level, label: `${level}%` })) },
        },
      ],
    },
    {
      id: "updates",
      page: "about",
      title: "Updates",
      description: "Staying on the latest version.",
      settings: [
        {
          key: "checkUpdates",
          label: "Check for updates at startup",
          description: checkUpdatesDescription(serviceSet),
          words: "updates check startup version",
          control: { kind: "switch" },
        },
      ],
    },
  ];
}

/** The integration section's own search words. */
export const INTEGRATION_WORDS =
  "windows integration explorer context menu show open in plovik folders drives default file manager experimental restore previous folder opening behaviour behavior recovery desktop mimeapps xdg";

/** The words of a search text: lower-cased, split at white space. */
export function searchWords(text: string): string[] {
  return text.toLowerCase().split(/\s+/).filter((word) => word.length > 0);
}

const containsAll = (haystack: string, words: readonly string[]) => {
  const lowered = haystack.toLowerCase();
  return words.every((word) => lowered.includes(word));
};

/** The pages whose label and search words together contain every word. */
export function matchingPages(words: readonly string[]): Page[] {
  if (words.length === 0) return [];
  return PAGES.filter((page) => containsAll(`${page.label} ${page.words}`, words));
}

export function integrationMatches(words: readonly string[]): boolean {
  return words.length > 0 && containsAll(INTEGRATION_WORDS, words);
}

/**
 * The catalogue filtered by words, optionally to one page and a list of keys: a section whose title and
 * description hold every word keeps all its (listed) settings, else only the settings whose label,
 * description and search words hold every word; empty sections are dropped.
 */
export function filterCatalogue(
  catalogue: readonly Section[],
  words: readonly string[],
  page?: PageId,
  keys?: readonly PrefKey[],
): Section[] {
  const found: Section[] = [];
  for (const section of catalogue) {
    if (page !== undefined && section.page !== page) continue;
    const listed = keys ? section.settings.filter((setting) => keys.includes(setting.key)) : section.settings;
    const settings = containsAll(`${section.title} ${section.description}`, words)
      ? listed
      : listed.filter((setting) => containsAll(`${setting.label} ${setting.description ?? ""} ${setting.words}`, words));
    if (settings.length > 0) found.push({ ...section, settings });
  }
  return found;
}

const sameValue = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

/** The label of a setting's default, for the restore button's tooltip; null when it has none. */
export function defaultLabel(setting: Setting): string | null {
  if (setting.defaultLabel !== undefined) return setting.defaultLabel;
  const value = DEFAULT_PREFS[setting.key];
  if (setting.control.kind === "switch") return value ? "On" : "Off";
  if ("choices" in setting.control) return setting.control.choices.find((choice) => sameValue(choice.value, value))?.label ?? null;
  return null;
}

export function differsFromDefault(setting: Setting, prefs: Prefs): boolean {
  return !sameValue(prefs[setting.key], DEFAULT_PREFS[setting.key]);
}

/** The write of a row: the key with its value and the row's further keys, in one patch. */
export function rowPatch(setting: Setting, value: unknown): PrefsPatch {
  return { [setting.key]: value, ...structuredClone(setting.alsoSet ?? {}) } as PrefsPatch;
}

/** The columns chips' value after toggling one: always in the chips' order, whatever the order of clicks. */
export function toggledColumns(current: readonly string[], column: string): Prefs["columns"] {
  const chosen = new Set(current);
  if (chosen.has(column)) chosen.delete(column);
  else chosen.add(column);
  return COLUMN_CHOICES.map((choice) => choice.value as Prefs["columns"][number]).filter((value) => chosen.has(value));
}
