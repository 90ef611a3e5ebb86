import { useEffect, useRef, useState, type ReactNode } from "react";
import type { DiskUsage, PaneState, TabState } from "../bridge/types";
import { usePrefs } from "../prefs/PrefsProvider";
import { StatusBar } from "./StatusBar";

function useWidth(ref: React.RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(1000);
  useEffect(() => {
    const element = ref.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(([entry]) => setWidth(entry.contentRect.width));
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref]);
  return width;
}

export function Pane(props: {
  pane: PaneState;
  tab: TabState;
  active: boolean;
  dimmed: boolean;
  loading: boolean;
  space: DiskUsage | null;
  onActivate: () => void;
  /** The tab strip and, when each pane has its own, the top bar. */
  header?: ReactNode;
}) {
  const { prefs } = usePrefs();
  const ref = useRef<HTMLElement>(null);
  const width = useWidth(ref);
  const entries = prefs.showHidden ? props.tab.files : props.tab.files.filter((entry) => !entry.hidden);
  return (
    <section
      ref={ref}
      className={`pane${props.dimmed ? " pane--dimmed" : ""}`}
      aria-label={`${props.pane.id} pane: ${props.tab.title}`}
      data-pane={props.pane.id}
      onPointerDown={props.onActivate}
      onFocus={props.onActivate}
    >
      {props.header}
      <div className="pane__view" data-file-view tabIndex={0}>
        <ul className="pane__entries">
          {entries.map((entry) => (
            <li key={entry.path} className={`item${entry.is_dir ? " item--folder" : ""}`}>
              <span className="item__name">{entry.name}</span>
            </li>
          ))}
        </ul>
      </div>
      {prefs.statusBar && <StatusBar pane={props.pane.id} tab={props.tab} loading={props.loading} space={props.space} width={width} />}
    </section>
  );
}
