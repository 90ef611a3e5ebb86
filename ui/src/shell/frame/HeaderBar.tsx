// The window's header bar: the sidebar toggle and the workspace chip, the active pane's top bar (when the
// panes do not each have their own), the split, command search and main menu buttons, the preview panel
// toggle and the caption buttons. Its empty parts move the window and maximise it on a double click.

import { ActionIcon, Group, Tooltip } from "@mantine/core";
import { IconCommand, IconLayoutColumns, IconLayoutSidebar, IconLayoutSidebarRight } from "@tabler/icons-react";
import { memo, useDeferredValue } from "react";
import { useStore } from "zustand";
import type { PaneId, Sidebar, TabState } from "../../bridge/types";
import { closeWindow, startDraggingWindow, toggleMaximizeWindow } from "../../bridge/window";
import { withKeys } from "../../keys/chords";
import { MainMenuButton, type MainMenuLink } from "../../menus/MainMenuButton";
import { usePrefs } from "../../prefs/PrefsProvider";
import { activeTab, paneOf } from "../../store/apply";
import { useFrameState } from "../../store/frameState";
import type { AppStore } from "../../store/store";
import type { TabNavigator } from "../../tabs/navigator";
import { CaptionButtons } from "../CaptionButtons";
import { PaneTopBar } from "./PaneTopBar";
import { useMenuHost } from "../../menu/model";
import type { WorkspaceMenuInput } from "../../workspaces/menu";
import { WorkspaceChip, type WorkspaceMenuLink } from "../../workspaces/WorkspaceChip";

/** The window is created without system decorations, so the page draws the caption buttons. */
const WINDOW_HAS_SYSTEM_DECORATIONS = false;

const dragRegion = {
  onMouseDown: (event: React.MouseEvent) => {
    if (event.button === 0 && event.detail === 1 && event.target === event.currentTarget) startDraggingWindow();
  },
  onDoubleClick: (event: React.MouseEvent) => {
    if (event.target === event.currentTarget) toggleMaximizeWindow();
  },
};

/** The active pane's shown tab as the frame holds it, apart from its listing. */
function useShownTab(app: AppStore): TabState | undefined {
  const state = useFrameState(app);
  return state ? activeTab(paneOf(state, state.active_pane)) : undefined;
}

const DrawnTopBar = memo(PaneTopBar);
const DrawnMainMenu = memo(MainMenuButton);

/**
 * Whether the record drawn a draw behind is of the tab still shown: only that tab's own changes (another
 * folder, its listing) come a draw behind; another tab, of this pane or the other, is drawn at once, so
 * nothing in the header shows one tab while it acts for another's pane.
 */
function stillShown(shown: TabState | undefined, behind: TabState | undefined): behind is TabState {
  return behind !== undefined && behind.id === shown?.id;
}

/**
 * The active pane's top bar: it reads the shown tab itself, so another folder draws it and not the header.
 * It follows the tab a step behind, once the draw that changed the tab is done: another folder's first rows
 * are drawn without waiting for its path bar, which comes in the draw after.
 */
function ShownTopBar(props: { app: AppStore; paneId: PaneId; navigator: TabNavigator; sidebar: Sidebar | null; shortcut(action: string): string }) {
  const shown = useShownTab(props.app);
  const shownGhosts = useStore(props.navigator.view, (view) => (shown ? view.ghosts[shown.id] : undefined));
  // Both in the same later draw: the crumbs a tab came up from are drawn with that tab.
  const behind = useDeferredValue(shown);
  const behindGhosts = useDeferredValue(shownGhosts);
  const later = stillShown(shown, behind);
  const tab = later ? behind : shown;
  const ghosts = later ? behindGhosts : shownGhosts;
  return tab ? (
    <DrawnTopBar paneId={props.paneId} tab={tab} ghosts={ghosts} navigator={props.navigator} sidebar={props.sidebar} shortcut={props.shortcut} />
  ) : null;
}

/** The main menu's button at the shown tab's location, which it reads itself, a step behind as the top bar. */
function ShownMainMenu(props: Omit<Parameters<typeof MainMenuButton>[0], "location"> & { app: AppStore }) {
  const { app, ...rest } = props;
  const shown = useShownTab(app);
  const behind = useDeferredValue(shown);
  const location = (stillShown(shown, behind) ? behind : shown)?.current_path ?? "";
  return <DrawnMainMenu {...rest} location={location} />;
}

/** The header bar draws when what it is given changes, not when the shown tab goes to another folder or its
 * listing comes: the parts that show the tab (its top bar, the main menu's location) read it themselves. */
export const HeaderBar = memo(function HeaderBar(props: {
  app: AppStore;
  activePane: PaneId;
  /** Each pane shows its own top bar, so the header shows none. */
  ownTopBars: boolean;
  undoLabel: string | null;
  navigator: TabNavigator;
  sidebar: Sidebar | null;
  mainMenu: MainMenuLink;
  shortcut(action: string): string;
  runAction(action: string): boolean;
  openOperations(): void;
  /** Opens the preferences at their About page. */
  openAbout(): void;
  quit(): void;
  workspaceLink: WorkspaceMenuLink;
  /** The workspace menu's input now; null before the overview is loaded. */
  workspaceMenu(shortcut: (action: string) => string): WorkspaceMenuInput | null;
}) {
  const { app, activePane, navigator, sidebar, shortcut, runAction } = props;
  const { prefs, setPrefs, workspaces } = usePrefs();
  const menuHost = useMenuHost();
  const workspaceMenu = workspaces !== null && workspaces.workspaces.length > 0 ? props.workspaceMenu(shortcut) : null;
  return (
    <header className="header-bar" {...dragRegion}>
      <div className="header-bar__start" style={prefs.sidebar ? { width: prefs.sidebarWidth } : undefined} {...dragRegion}>
        <Tooltip label={withKeys(prefs.sidebar ? "Hide sidebar" : "Show sidebar", shortcut("sidebar"))}>
          <ActionIcon aria-label={prefs.sidebar ? "Hide sidebar" : "Show sidebar"} onClick={() => runAction("sidebar")}>
            <IconLayoutSidebar size={18} />
          </ActionIcon>
        </Tooltip>
        {workspaceMenu && (
          <WorkspaceChip host={menuHost} link={props.workspaceLink} menu={workspaceMenu} keys={shortcut("workspaces")} />
        )}
      </div>
      <div className="header-bar__main" {...dragRegion}>
        {!props.ownTopBars && (
          <ShownTopBar app={app} paneId={activePane} navigator={navigator} sidebar={sidebar} shortcut={shortcut} />
        )}
      </div>
      <Group className="header-bar__end" gap={4} wrap="nowrap" {...dragRegion}>
        <Tooltip label={withKeys("Split view", shortcut("split"))}>
          <ActionIcon className="header-bar__split" aria-label="Split view" aria-pressed={prefs.split} onClick={() => runAction("split")}>
            <IconLayoutColumns size={18} />
          </ActionIcon>
        </Tooltip>
        <Tooltip label={withKeys("Search commands", shortcut("commandPalette"))}>
          <ActionIcon aria-label="Search commands" onClick={() => runAction("commandPalette")}>
            <IconCommand size={18} />
          </ActionIcon>
        </Tooltip>
        <ShownMainMenu
          app={app}
          link={props.mainMenu}
          undoLabel={props.undoLabel}
          shortcut={shortcut}
          openOperations={props.openOperations}
          openAbout={props.openAbout}
          quit={props.quit}
        />
        {prefs.previewPlace === "sidebar" && (
          <Tooltip label="Preview panel">
            <ActionIcon aria-label="Preview panel" aria-pressed={prefs.previewPanel} onClick={() => setPrefs((current) => ({ previewPanel: !current.previewPanel }))}>
              <IconLayoutSidebarRight size={18} />
            </ActionIcon>
          </Tooltip>
        )}
        {!WINDOW_HAS_SYSTEM_DECORATIONS && <CaptionButtons onClose={() => closeWindow()} />}
      </Group>
    </header>
  );
});
