// The jump dialog: finds a frequently visited folder with the back end's typo-tolerant ranking and opens it
// in the active tab. Results are grouped by where the folders live; a scope narrows the list to one group.
// The dialog only reads the jump list: no server is connected until the user opens one of its folders.

import { Button, VisuallyHidden } from "@mantine/core";
import { failureOf } from "../bridge/ipc";
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { KeyHint, Launcher, movedRow, useActiveInView } from "./Launcher";
import {
  ALL, emptyHint, emptyTitle, jumpGroups, scopeCount, shownGroups, stepScope, suggestion, type JumpResult, type JumpScope,
} from "./jumpModel";
import { GroupIcon, JumpRow, LIST_ID } from "./JumpRow";
import { matchCount } from "./matching";
import { useKeyedEffect } from "../hooks/useKeyedEffect";

/** Typing waits this long before the query is sent. */
export const JUMP_QUERY_DELAY_MS = 120;

/** The back end's jump commands, as the dialog calls them. */
export interface JumpSource {
  query(text: string, near: string): Promise<JumpResult[]>;
  remove(path: string): Promise<unknown>;
  clear(): Promise<unknown>;
}

export interface JumpDialogProps {
  source: JumpSource;
  /** The active tab's location. */
  near: string;
  /** Opens the chosen location in the active tab. */
  onOpen(path: string): void;
  /** Whether the window is connected to a server; a server it is not connected to says so in its group. */
  serverConnected?(target: string): boolean;
  onClose(): void;
}

export function JumpDialog({ source, near, onOpen, onClose, serverConnected }: JumpDialogProps) {
  const [text, setText] = useState("");
  const [scope, setScope] = useState<JumpScope>(ALL);
  const [active, setActive] = useState(0);
  const [results, setResults] = useState<JumpResult[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [askingClear, setAskingClear] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  // The newest query: an answer to an older one, or one arriving after the dialog closed, is dropped.
  const latest = useRef(0);

  const ask = (query: string) => {
    const serial = ++latest.current;
    source.query(query, near).then(
      (answer) => {
        if (serial !== latest.current) return;
        setResults(answer);
        setError(null);
        setActive(0);
      },
      (failure) => {
        if (serial === latest.current) setError(failureOf(failure).message);
      },
    );
  };

  // The empty text goes at once when the dialog opens; typing waits for a pause.
  const first = useRef(true);
  useKeyedEffect(text, () => {
    const delay = first.current ? 0 : JUMP_QUERY_DELAY_MS;
    first.current = false;
    const timer = setTimeout(() => ask(text), delay);
    return () => clearTimeout(timer);
  });
  useEffect(() => () => void ++latest.current, []);

  const blank = text.trim() === "";
  const groups = useMemo(() => jumpGroups(results ?? [], near, scope), [results, near, scope]);
  const shown = shownGroups(groups, scope);
  const rows = shown.flatMap((group) => group.results);
  const offered = results !== null ? suggestion(groups, scope) : null;
  useActiveInView(list, active, rows.length);

  const chooseScope = (next: JumpScope) => {
    setScope(next);
    setActive(0);
    field.current?.focus();
  };
  const open = (result: JumpResult | undefined) => {
    if (!result) return;
    onClose();
    onOpen(result.path);
  };
  const afterChange = (done: Promise<unknown>) =>
    done.then(() => ask(text), (failure) => setError(failureOf(failure).message));
  const forget = (result: JumpResult | undefined) => {
    if (result) void afterChange(source.remove(result.path));
  };
  const clearAll = () => {
    setAskingClear(false);
    void afterChange(source.clear());
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    const moved = movedRow(event, active, rows.length);
    const plain = !event.ctrlKey && !event.altKey && !event.metaKey;
    if (moved !== null) {
      event.preventDefault();
      setActive(moved);
    } else if (event.key === "Enter") {
      event.preventDefault();
      if (rows.length > 0) open(rows[active]);
      else if (offered) chooseScope(offered.scope);
    } else if (event.key === "Delete" && event.shiftKey && plain) {
      event.preventDefault();
      forget(rows[active]);
    } else if (!blank && ((event.key === "Tab" && plain) || (event.altKey && (event.key === "ArrowLeft" || event.key === "ArrowRight")))) {
      event.preventDefault();
      chooseScope(stepScope(groups, scope, event.key === "ArrowLeft" || (event.key === "Tab" && event.shiftKey) ? -1 : 1));
    }
  };

  const scopeButton = (value: JumpScope, label: string) => (
    <button
      key={value}
      type="button"
      className="jump__scope"
      aria-pressed={scope === value}
      onMouseDown={(event) => event.preventDefault()}
      onClick={() => chooseScope(value)}
    >
      {label} <span className="jump__scope-count">{results === null ? "…" : scopeCount(groups, value)}</span>
    </button>
  );

  const resultsElsewhere = offered !== null;
  let index = 0;
  return (
    <Launcher
      title="Jump to a frequent folder"
      width={720}
      onClose={onClose}
      fieldRef={field}
      field={{
        value: text,
        placeholder: "Jump to a folder…",
        label: "Folder keywords",
        onChange: (value) => {
          setText(value);
          if (value.trim() === "") setScope(ALL);
        },
        onKeyDown,
        list: rows.length > 0 ? { id: LIST_ID, active: `${LIST_ID}-${active}` } : undefined,
      }}
      above={
        !blank && (
          <div className="jump__scopes" role="group" aria-label="Scope">
            {scopeButton(ALL, "All")}
            {groups.map((group) => scopeButton(group.scope, group.label))}
            <KeyHint keys={["Tab"]}>to switch</KeyHint>
          </div>
        )
      }
      footer={
        askingClear ? (
          <span className="jump__clear">
            <span>Forget every folder?</span>
            <Button size="compact-xs" variant="default" onClick={() => setAskingClear(false)}>Cancel</Button>
            <Button size="compact-xs" color="red" onClick={clearAll}>Forget all</Button>
          </span>
        ) : (
          <>
            <KeyHint keys={["↑", "↓"]}>navigate</KeyHint>
            <KeyHint keys={["↵"]}>open</KeyHint>
            <KeyHint keys={["⇧", "Del"]}>forget</KeyHint>
            <Button
              size="compact-xs"
              variant="subtle"
              className="jump__clear-button"
              disabled={(results ?? []).length === 0 && blank}
              onClick={() => setAskingClear(true)}
            >
              Clear history…
            </Button>
          </>
        )
      }
    >
      <VisuallyHidden aria-live="polite">{blank ? "Frequent folders" : matchCount(rows.length)}</VisuallyHidden>
      {error !== null ? (
        <div className="launcher__empty" role="alert">{error}</div>
      ) : results !== null && rows.length === 0 ? (
        <div className="launcher__empty">
          <div className="launcher__empty-title">{emptyTitle(scope, blank)}</div>
          {emptyHint(blank, resultsElsewhere) !== null && <div className="launcher__empty-hint">{emptyHint(blank, resultsElsewhere)}</div>}
          {offered && (
            <button type="button" className="jump__suggestion" onClick={() => chooseScope(offered.scope)}>
              {offered.text} <span className="jump__key">↵</span>
            </button>
          )}
        </div>
      ) : (
        rows.length > 0 && (
          <div ref={list} id={LIST_ID} role="listbox" aria-label="Folders" className="launcher__list jump__list">
            {shown.map((group) => {
              const header = (
                <>
                  <GroupIcon group={group} />
                  <span>{blank ? `Frequent · ${group.label}` : group.label}</span>
                  <span className="jump__group-count">{group.results.length}</span>
                  {group.target !== null && serverConnected && !serverConnected(group.target) && <span className="jump__state">Not connected</span>}
                </>
              );
              return (
                <div key={group.scope} role="group" aria-label={group.label}>
                  {scope === ALL ? <div className="launcher__section jump__group">{header}</div> : <VisuallyHidden>{header}</VisuallyHidden>}
                  {group.results.map((result) => {
                    const at = index++;
                    return (
                      <JumpRow
                        key={result.path}
                        result={result}
                        index={at}
                        active={at === active}
                        onHover={() => setActive(at)}
                        onOpen={() => open(result)}
                        onForget={() => forget(result)}
                      />
                    );
                  })}
                </div>
              );
            })}
          </div>
        )
      )}
    </Launcher>
  );
}
