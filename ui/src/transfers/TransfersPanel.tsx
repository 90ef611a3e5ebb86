// The floating card of running operations: one block per operation with its locations, status, pause and
// cancel, bar and facts. It keeps the page's "--transfers-offset" while it shows, so notices stand above it.

import { ActionIcon, Progress, Tooltip } from "@mantine/core";
import { IconChevronDown, IconChevronUp, IconHistory, IconPlayerPause, IconPlayerPlay, IconX } from "@tabler/icons-react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { cancelOperation, pauseOperation } from "../bridge/commands";
import { onProgress, unlisten } from "../bridge/events";
import type { OperationOutcome } from "../bridge/types";
import { sizeText } from "../listing/texts";
import { applyProgress, countOf, overallPercent, paceOf, percentOf, type LiveEntry } from "./live";
import { Locations } from "./Locations";
import { OperationsDialog } from "./OperationsDialog";
import "./transfers.css";

export const OFFSET_VARIABLE = "--transfers-offset";

function Bar({ done, total, label }: { done: number; total: number; label: string }) {
  const percent = percentOf(done, total);
  return (
    <Progress
      aria-label={label}
      value={percent ?? 100}
      striped={percent === null}
      animated={percent === null}
      transitionDuration={200}
      size="sm"
      my={4}
    />
  );
}

function factsOf(entry: LiveEntry, now: number, several: boolean): string {
  const pace = paceOf(entry, now);
  let text = `${sizeText(entry.done)} of ${sizeText(entry.total)}`;
  if (pace.showRate) text += ` · ${sizeText(Math.round(pace.rate))}/s`;
  if (pace.secondsLeft !== null) text += ` · ${pace.secondsLeft} s left`;
  text += ` · ${countOf(entry.processed)}/${countOf(entry.items)} processed · ${countOf(entry.skipped)} skipped · ${countOf(entry.failed)} failed`;
  if (several) text += ` · ${entry.current}`;
  return text;
}

function EntryBlock({ entry, several, now }: { entry: LiveEntry; several: boolean; now: number }) {
  const status = entry.queued ? "Queued" : entry.paused ? "Paused" : several ? entry.label : entry.current || "Preparing…";
  const ignore = () => undefined;
  return (
    <div className="transfers__entry">
      {entry.destination && <Locations sources={entry.source_locations} destination={entry.destination} />}
      <div className={`transfers__status${several ? "" : " transfers__status--dim"}`}>
        <span className="transfers__status-text">{status}</span>
        <ActionIcon
          size="sm"
          aria-label={entry.paused ? "Resume transfer" : "Pause transfer"}
          onClick={() => pauseOperation(entry.id, !entry.paused).catch(ignore)}
        >
          {entry.paused ? <IconPlayerPlay size={14} /> : <IconPlayerPause size={14} />}
        </ActionIcon>
        <Tooltip label="Cancel">
          <ActionIcon size="sm" aria-label={`Cancel ${entry.label}`} onClick={() => cancelOperation(entry.id).catch(ignore)}>
            <IconX size={14} />
          </ActionIcon>
        </Tooltip>
      </div>
      <Bar done={entry.done} total={entry.total} label={entry.label} />
      <div className="transfers__facts">{factsOf(entry, now, several)}</div>
    </div>
  );
}

export interface TransfersPanelProps {
  onOutcome: (outcome: OperationOutcome) => void;
  onError: (error: unknown) => void;
  /** The serial of the operations dialog's opening while it is open, else null. */
  historyOpening: number | null;
  openHistory: () => void;
  closeHistory: () => void;
}

export function TransfersPanel({ onOutcome, onError, historyOpening, openHistory, closeHistory }: TransfersPanelProps) {
  const [entries, setEntries] = useState<LiveEntry[]>([]);
  const [expanded, setExpanded] = useState(true);
  const [now, setNow] = useState(() => Date.now());
  const card = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const subscription = onProgress((progress) => {
      const arrived = Date.now();
      setNow(arrived);
      setEntries((list) => applyProgress(list, progress, arrived));
    });
    return () => void unlisten(subscription);
  }, []);

  const shown = entries.length > 0;
  useEffect(() => {
    if (!shown) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [shown]);

  useLayoutEffect(() => {
    const root = document.documentElement;
    const element = card.current;
    if (!shown || !element) {
      root.style.removeProperty(OFFSET_VARIABLE);
      return;
    }
    const place = () => root.style.setProperty(OFFSET_VARIABLE, `${44 + element.offsetHeight + 12}px`);
    place();
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(place);
    observer?.observe(element);
    return () => {
      observer?.disconnect();
      root.style.removeProperty(OFFSET_VARIABLE);
    };
  }, [shown]);

  const several = entries.length > 1;
  const title = several ? `${entries.length} operations in progress` : (entries[0]?.label ?? "");
  const done = entries.reduce((sum, entry) => sum + entry.done, 0);
  const total = entries.reduce((sum, entry) => sum + entry.total, 0);
  const toggle = expanded ? "Hide details" : "Show details";

  return (
    <>
      {shown && (
        <section className="transfers" ref={card} aria-label="Transfers">
          <div className="transfers__head">
            <span className="transfers__title">{title}</span>
            <Tooltip label="Operation history">
              <ActionIcon size="sm" aria-label="Operation history" onClick={openHistory}>
                <IconHistory size={14} />
              </ActionIcon>
            </Tooltip>
            {!expanded && <span className="transfers__facts">{overallPercent(entries)}%</span>}
            <Tooltip label={toggle}>
              <ActionIcon size="sm" aria-label={toggle} onClick={() => setExpanded((open) => !open)}>
                {expanded ? <IconChevronDown size={14} /> : <IconChevronUp size={14} />}
              </ActionIcon>
            </Tooltip>
          </div>
          {expanded ? (
            entries.map((entry) => <EntryBlock key={entry.id} entry={entry} several={several} now={now} />)
          ) : (
            <Bar done={done} total={total} label={title} />
          )}
        </section>
      )}
      {historyOpening !== null && (
        <OperationsDialog key={historyOpening} onClose={closeHistory} live={entries} onOutcome={onOutcome} onError={onError} />
      )}
    </>
  );
}
