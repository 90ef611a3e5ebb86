// The command palette: finds any command of the palette list by words of its label or id and runs it.

import {
  IconArrowsExchange, IconBolt, IconClipboard, IconCommand, IconCornerDownLeft, IconEye, IconFolder, IconLayoutGrid,
  IconSearch, IconSettings, IconTerminal2, IconTrash, IconX, IconZoomIn, type Icon,
} from "@tabler/icons-react";
import { useMemo, useRef, useState, type KeyboardEvent } from "react";
import { KeyHint, Launcher, Marked, movedRow, useActiveInView, useReturnFocus } from "./Launcher";
import { highlightTerms, matchCount, paletteTerms, rankCommands, type PaletteCommand } from "./matching";

/** Fallback icons by a word of the id, the first that applies. */
const ICON_WORDS: readonly [RegExp, Icon][] = [
  [/close|quit/i, IconX],
  [/trash|delete/i, IconTrash],
  [/terminal/i, IconTerminal2],
  [/search|find|jump/i, IconSearch],
  [/copy|cut|paste|clipboard/i, IconClipboard],
  [/zoom|scale/i, IconZoomIn],
  [/view|preview|hidden/i, IconEye],
  [/workspace|pane|switch/i, IconArrowsExchange],
  [/grid|columns|layout|split|sidebar/i, IconLayoutGrid],
  [/folder|tab|home|parent|back|forward/i, IconFolder],
  [/preferences|shortcuts|settings/i, IconSettings],
  [/operations/i, IconBolt],
];

function fallbackIcon(id: string): Icon {
  return ICON_WORDS.find(([words]) => words.test(id))?.[1] ?? IconCommand;
}

const LIST_ID = "command-palette-list";

export function CommandPalette({ commands, onClose }: { commands: readonly PaletteCommand[]; onClose(): void }) {
  const [text, setText] = useState("");
  const [active, setActive] = useState(0);
  const field = useRef<HTMLInputElement>(null);
  useReturnFocus();
  const list = useRef<HTMLDivElement>(null);

  const terms = useMemo(() => paletteTerms(text), [text]);
  const shown = useMemo(() => rankCommands(commands, text), [commands, text]);
  useActiveInView(list, active, shown.length);

  const run = (command: PaletteCommand | undefined) => {
    if (!command?.enabled) return;
    onClose();
    command.run();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    const moved = movedRow(event, active, shown.length);
    if (moved !== null) {
      event.preventDefault();
      setActive(moved);
    } else if (event.key === "Enter") {
      event.preventDefault();
      run(shown[active]);
    }
  };

  const listHeight = "min(392px, 48vh)";
  return (
    <Launcher
      title="Command palette"
      width={620}
      onClose={onClose}
      fieldRef={field}
      field={{
        value: text,
        placeholder: "Search commands…",
        label: "Find command",
        onChange: (value) => {
          setText(value);
          setActive(0);
        },
        onKeyDown,
        list: shown.length > 0 ? { id: LIST_ID, active: `${LIST_ID}-${active}` } : undefined,
      }}
      footer={
        <>
          <KeyHint keys={["↑", "↓"]}>navigate</KeyHint>
          <KeyHint keys={["↵"]}>run</KeyHint>
          <KeyHint keys={["Esc"]}>close</KeyHint>
        </>
      }
    >
      <div className="launcher__section">{terms.length > 0 ? matchCount(shown.length) : "Commands"}</div>
      {shown.length === 0 ? (
        <div className="launcher__empty">
          <div className="launcher__empty-title">No matching command</div>
          <div className="launcher__empty-hint">Try another word, e.g. “tab”, “view” or “trash”.</div>
        </div>
      ) : (
        <div ref={list} id={LIST_ID} role="listbox" aria-label="Commands" className="launcher__list" style={{ maxHeight: listHeight }}>
          {shown.map((command, index) => {
            const Glyph = fallbackIcon(command.id);
            const chord = command.shortcut.split(" / ")[0];
            return (
              <div
                key={command.id}
                id={`${LIST_ID}-${index}`}
                data-row={index}
                role="option"
                aria-selected={index === active}
                aria-disabled={!command.enabled || undefined}
                className={`launcher__row${index === active ? " launcher__row--active" : ""}${command.enabled ? "" : " launcher__row--disabled"}`}
                onMouseMove={() => index !== active && setActive(index)}
                onMouseDown={(event) => event.preventDefault()}
                onClick={() => run(command)}
              >
                <span className="launcher__icon" aria-hidden>{command.icon ?? <Glyph size={16} />}</span>
                <span className="launcher__label">
                  <Marked runs={highlightTerms(command.label, terms)} />
                </span>
                {chord !== "" && <span className="launcher__keys">{chord}</span>}
                {command.enabled && <IconCornerDownLeft size={14} className="launcher__enter" aria-hidden />}
              </div>
            );
          })}
        </div>
      )}
    </Launcher>
  );
}
