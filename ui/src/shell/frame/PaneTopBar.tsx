// The top bar of one pane: in the header bar for the active pane, or above each pane when each has its own.

import { showsTrash, VIRTUAL_PLACES } from "../../actions/context";
import { useFileActions } from "../../actions/types";
import { showFailure } from "../../bridge/notice";
import type { Crumb, PaneId, Sidebar, TabState } from "../../bridge/types";
import { TopBar } from "../../pathbar/TopBar";
import { usePrefs } from "../../prefs/PrefsProvider";
import { focusFileList } from "../../tabs/focus";
import type { TabNavigator } from "../../tabs/navigator";
import { useSearchCommands } from "../../search/commands";

export function PaneTopBar(props: {
  paneId: PaneId;
  tab: TabState;
  /** The folders the tab came up from, drawn with the tab. */
  ghosts: readonly Crumb[] | undefined;
  navigator: TabNavigator;
  sidebar: Sidebar | null;
  shortcut(action: string): string;
}) {
  const { prefs } = usePrefs();
  const search = useSearchCommands();
  const places = useFileActions()?.places;
  const { tab } = props;
  const pinnable = places && !showsTrash(tab) && !VIRTUAL_PLACES.includes(tab.current_path);
  const pin = pinnable ? { pinned: places.isPlace(tab.current_path), onToggle: () => places.toggle(tab.current_path, tab.title) } : null;
  return (
    <TopBar
      paneId={props.paneId}
      tab={props.tab}
      ghosts={props.ghosts}
      navigator={props.navigator}
      sidebar={props.sidebar}
      showHidden={prefs.showHidden}
      shortcut={props.shortcut}
      notify={showFailure}
      focusFileList={() => focusFileList(props.paneId)}
      onSearch={search ? () => search.openSearch(props.paneId, props.tab.id, "names") : undefined}
      pin={pin}
    />
  );
}
