import { useEffect, useRef, useState, type ReactNode } from "react";
import { serverTarget } from "../bridge/location";
import { sidebarDevices } from "../sidebar/servers";
import { useStore } from "zustand";
import { createStore, type StoreApi } from "zustand/vanilla";
import type { DiskUsage, PaneId, PaneState, TabState } from "../bridge/types";
import { usePrefs } from "../prefs/PrefsProvider";
import type { ViewStore } from "../selection/store";
import type { AppStore } from "../store/store";
import type { TabNavigator } from "../tabs/navigator";
import { PaneColumns } from "../columns/PaneColumns";
import { CommandBar } from "../commandbar/CommandBar";
import { TrashBanner } from "../commandbar/TrashBanner";
import { PaneMenusContext, usePaneMenus } from "../menus/paneMenus";
import { paneView } from "../prefs/schema";
import { FileView } from "../views/FileView";
import { LiveFolderBar, useServerLink } from "../views/FolderBar";
import { SearchArea } from "../views/SearchArea";
import { PaneBottomPanel } from "../bottompanel/Placement";
import { StatusBar } from "./StatusBar";
import { useTabListsEntries } from "../store/frameState";

interface Width {
  width: number;
}

/** The element's width, kept in a store of its own: a change draws again only the parts that read it
 * (`Measured`), not the pane with its file view, as when the pane first learns its width. */
function useWidth(ref: React.RefObject<HTMLElement | null>): StoreApi<Width> {
  const [store] = useState(() => createStore<Width>(() => ({ width: 1000 })));
  useEffect(() => {
    const element = ref.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(([entry]) => store.setState({ width: entry.contentRect.width }));
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref, store]);
  return store;
}

function Measured({ width, children }: { width: StoreApi<Width>; children: (width: number) => ReactNode }) {
  return children(useStore(width, (current) => current.width));
}

/** The pane's free space, read here so that its answer, which comes after a folder is shown, draws the
 * status bar alone, not the pane with its file view. */
function FreeSpace({ app, paneId, children }: { app: AppStore; paneId: PaneId; children: (space: DiskUsage | null) => ReactNode }) {
  return children(useStore(app.store, (state) => state.freeSpace[paneId] ?? null));
}

export function Pane(props: {
  pane: PaneState;
  tab: TabState;
  active: boolean;
  dimmed: boolean;
  loading: boolean;
  onActivate: () => void;
  app: AppStore;
  navigator: TabNavigator;
  views: ViewStore;
  /** The tab strip and, when each pane has its own, the top bar. */
  header?: ReactNode;
}) {
  const { prefs } = usePrefs();
  const ref = useRef<HTMLElement>(null);
  const width = useWidth(ref);
  const paneId = props.pane.id;
  // The frame's record of the tab may hold an older listing: the pane and its bars draw from the record
  // apart from its listing, and only the parts that show entries (the file view, the status bar's count)
  // read the current one, so a listing streaming in draws them alone.
  const tab = props.tab;
  const listsEntries = useTabListsEntries(props.app, tab.id);
  const canRestoreTrash = useStore(props.app.store, (state) => state.sidebar?.can_restore_trash ?? false);
  const target = serverTarget(tab.current_path);
  const offline = useStore(
    props.app.store,
    (state) => target !== null && !sidebarDevices(state.sidebar).some((device) => device.id === target && device.connected),
  );
  const link = useServerLink(props.app, props.navigator, tab);
  const menus = usePaneMenus({ paneId, tab, views: props.views, navigator: props.navigator, canRestoreTrash });
  const placement = prefs.commandBar;
  const commandBar = (at: "top" | "bottom") =>
    menus &&
    placement === at && (
      <Measured width={width}>
        {(shown) => (
          <CommandBar paneId={paneId} tab={tab} views={props.views} menus={menus} placement={at} width={shown} canRestoreTrash={canRestoreTrash} />
        )}
      </Measured>
    );
  const folder = menus && canRestoreTrash && listsEntries ? menus.fileActions.bind(paneId, []).context : null;
  const banner = menus && folder?.inTrash && (
    <TrashBanner trashName={folder.trashName} onEmpty={() => menus.fileActions.emptyTrash()} />
  );
  const fileView = (
    <FileView
      paneId={props.pane.id}
      tab={tab}
      active={props.active}
      loading={props.loading}
      app={props.app}
      navigator={props.navigator}
      views={props.views}
    />
  );
  return (
    <section
      ref={ref}
      className={`pane${props.dimmed ? " pane--dimmed" : ""}`}
      aria-label={`${props.pane.id} pane: ${tab.title}`}
      data-pane={props.pane.id}
      onPointerDown={props.onActivate}
      onFocus={props.onActivate}
    >
      <PaneMenusContext.Provider value={menus}>
        {props.header}
        {commandBar("top")}
        {banner}
        <LiveFolderBar paneId={paneId} app={props.app} tab={tab} navigator={props.navigator} link={link} />
        <SearchArea paneId={paneId} tab={tab} app={props.app} views={props.views} navigator={props.navigator}>
          {paneView(prefs, props.pane.id).viewMode === "columns" ? (
            <PaneColumns paneId={props.pane.id} tab={tab} app={props.app} navigator={props.navigator} views={props.views}>
              {fileView}
            </PaneColumns>
          ) : (
            fileView
          )}
        </SearchArea>
        {commandBar("bottom")}
        <PaneBottomPanel paneId={paneId} tab={tab} app={props.app} />
        {prefs.statusBar && (
          <Measured width={width}>
            {(shown) => (
              <FreeSpace app={props.app} paneId={paneId}>
                {(space) => (
                  <StatusBar pane={props.pane.id} tab={tab} app={props.app} loading={props.loading} space={space} width={shown} views={props.views} offline={offline} />
                )}
              </FreeSpace>
            )}
          </Measured>
        )}
      </PaneMenusContext.Provider>
    </section>
  );
}
