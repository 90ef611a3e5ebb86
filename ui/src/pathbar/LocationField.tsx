// The location field: typed text goes to the back end, which recognises paths, places and server
// addresses; folder completion comes from the back end too, except in a folder a tab shows, whose rows
// the page holds.

import { Loader } from "@mantine/core";
import { IconFolder } from "@tabler/icons-react";
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import * as commands from "../bridge/commands";
import { failureOf } from "../bridge/ipc";
import { FailureMessage } from "../bridge/notice";
import { displayPath } from "../bridge/location";
import { useKeyedEffect, useKeyedLayoutEffect } from "../hooks/useKeyedEffect";
import type { PaneId, TabState } from "../bridge/types";
import { completeFromTabs } from "../listing/completion";
import { usePrefs } from "../prefs/PrefsProvider";
import { savedServers } from "../servers/known";
import { savedServerLocation } from "../servers/typed";
import type { TabNavigator } from "../tabs/navigator";
import { typedLocationSentence } from "./rules";

export const COMPLETION_DELAY_MS = 120;

interface Option {
  path: string;
  value: string;
}

export interface LocationFieldProps {
  paneId: PaneId;
  tab: TabState;
  navigator: TabNavigator;
  showHidden: boolean;
  /** Changes each time editing is asked for again; the text is then selected again. */
  serial: number;
  focusFileList: () => void;
}

export function LocationField({ paneId, tab, navigator, showHidden, serial, focusFileList }: LocationFieldProps) {
  const start = displayPath(tab.current_path);
  const [text, setText] = useState(start);
  const [options, setOptions] = useState<Option[]>([]);
  const [highlight, setHighlight] = useState(-1);
  const [completing, setCompleting] = useState(false);
  const [resolving, setResolving] = useState(false);
  const [error, setError] = useState<{ message: string; sentence: string | undefined } | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const textRef = useRef(start);
  const { prefs } = usePrefs();

  // A change of the tab's location starts the field over with the new location's text, unless the user has
  // typed: what was typed is where the user goes, whatever the tab was shown meanwhile.
  const [shownPath, setShownPath] = useState(tab.current_path);
  const [edited, setEdited] = useState(false);
  if (shownPath !== tab.current_path) {
    setShownPath(tab.current_path);
    if (!edited) {
      setText(start);
      setOptions([]);
      setHighlight(-1);
      setError(null);
    }
  }
  const live = useRef(true);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  // Only the location's change matters here; the text is read from the ref.
  useKeyedEffect(tab.current_path, () => {
    if (edited) return;
    textRef.current = start;
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  });

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      if (timer.current !== null) clearTimeout(timer.current);
    };
  }, []);

  // The field takes the focus, its text selected, as it is drawn: a key typed at once after the one that opened
  // it replaces the text, and never reaches the list the field stands over. Asked for again, it selects the
  // text again.
  const [selectedFor, setSelectedFor] = useState(serial);
  if (selectedFor !== serial) {
    setSelectedFor(serial);
    setEdited(false);
  }
  useLayoutEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, [serial]);
  // A new location selects the text again only while nothing was typed.
  useKeyedLayoutEffect(tab.current_path, () => {
    if (!edited) input.current?.select();
  });

  const change = (value: string, complete: boolean) => {
    setEdited(true);
    textRef.current = value;
    setText(value);
    setOptions([]);
    setHighlight(-1);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    if (!complete || value.trim() === "") return;
    // A folder a tab shows completes from the rows it holds; this tab's first.
    const held = completeFromTabs([tab, ...navigator.tabs()], value, showHidden);
    if (held) {
      setOptions(held);
      return;
    }
    timer.current = setTimeout(() => {
      timer.current = null;
      setCompleting(true);
      commands.completePath(tab.current_path, value, showHidden).then(
        (answer) => {
          if (!live.current || textRef.current !== value) return;
          setOptions(Array.isArray(answer) ? answer : []);
        },
        () => undefined,
      ).finally(() => {
        if (live.current && textRef.current === value) setCompleting(false);
      });
    }, COMPLETION_DELAY_MS);
  };


  const finish = () => {
    navigator.endEditing(tab.id);
    focusFileList();
  };

  const open = (path: string) => {
    navigator.endEditing(tab.id);
    if (path !== tab.current_path) void navigator.navigate(paneId, tab.id, path);
    focusFileList();
  };

  const submit = async () => {
    const typed = textRef.current;
    if (typed.trim() === "" || resolving) return;
    setResolving(true);
    setError(null);
    try {
      // A typed address of a saved server opens that server; the back end knows saved servers by id alone.
      const saved = await savedServerLocation(typed, savedServers(prefs.servers), { read: commands.readServerAddress, ftp: commands.ftpDetails, webdav: commands.webdavDetails });
      const location = await commands.resolveLocation(tab.current_path, saved ?? typed);
      if (!live.current || textRef.current !== typed) return;
      navigator.endEditing(tab.id);
      if (location !== tab.current_path && location !== displayPath(tab.current_path)) {
        void navigator.navigate(paneId, tab.id, location);
      } else {
        void navigator.reopen(paneId, tab);
      }
      focusFileList();
    } catch (failure) {
      if (live.current && textRef.current === typed) {
        const record = failureOf(failure);
        setError({ message: record.message, sentence: typedLocationSentence(record, typed) });
      }
    } finally {
      if (live.current) setResolving(false);
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.nativeEvent.isComposing) return;
    const stop = () => {
      event.preventDefault();
      event.stopPropagation();
    };
    if (event.key === "ArrowDown" && options.length > 0) {
      stop();
      setHighlight((held) => (held + 1) % options.length);
    } else if (event.key === "ArrowUp" && options.length > 0) {
      stop();
      setHighlight((held) => (held <= 0 ? options.length - 1 : held - 1));
    } else if (event.key === "Tab" && !event.shiftKey) {
      stop();
      if (options.length > 0) change(options[Math.max(0, highlight)].value, true);
    } else if (event.key === "Enter") {
      stop();
      if (highlight >= 0 && highlight < options.length) open(options[highlight].path);
      else void submit();
    } else if (event.key === "Escape") {
      stop();
      finish();
    }
  };

  return (
    <div className="location-field">
      <div className="location-field__box">
        <input
          ref={input}
          className="location-field__input"
          aria-label="Location"
          role="combobox"
          aria-expanded={options.length > 0}
          aria-controls={options.length > 0 ? `location-options-${tab.id}` : undefined}
          aria-invalid={error !== null}
          aria-activedescendant={highlight >= 0 ? `location-option-${tab.id}-${highlight}` : undefined}
          spellCheck={false}
          autoComplete="off"
          value={text}
          onChange={(event) => change(event.currentTarget.value, true)}
          onKeyDown={onKeyDown}
          onBlur={() => navigator.endEditing(tab.id)}
        />
        {(completing || resolving) && <Loader size={14} aria-label={resolving ? "Opening" : "Completing"} />}
      </div>
      {error !== null && (
        <div className="location-field__error" role="alert">
          <FailureMessage text={error.message} sentence={error.sentence} />
        </div>
      )}
      {options.length > 0 && (
        <div className="location-field__options">
          <div role="listbox" id={`location-options-${tab.id}`} aria-label="Folder suggestions" className="location-field__list">
            {options.map((option, index) => (
              <div
                key={option.path}
                id={`location-option-${tab.id}-${index}`}
                role="option"
                aria-selected={index === highlight}
                className={`location-field__option${index === highlight ? " location-field__option--highlighted" : ""}`}
                onMouseDown={(event) => event.preventDefault()}
                onClick={() => open(option.path)}
              >
                <IconFolder size={14} aria-hidden="true" />
                <span>{option.value}</span>
              </div>
            ))}
          </div>
          <div className="location-field__footer">↑↓ to choose · Tab to complete · Enter to open</div>
        </div>
      )}
    </div>
  );
}
