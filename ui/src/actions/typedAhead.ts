// The name typed for a new folder before its in-place field opened: kept while the folder is being created,
// then handed to the field that opens for it, so nothing typed is lost.

/** What was typed while a new folder was being created: its name so far, and whether Enter confirmed it. */
export interface TypedAhead {
  text: string;
  committed: boolean;
}

/**
 * Keeps the keys typed while a new folder is being created, so a name typed before its field opens is not
 * lost: printable keys and Backspace edit the name, Enter confirms it, Escape drops it; keys with Ctrl, Alt
 * or the Command key pass on. Until `stop`, kept keys reach nothing else.
 */
export function captureTyping(target: Pick<Window, "addEventListener" | "removeEventListener"> = window): { stop(): TypedAhead } {
  const typed: TypedAhead = { text: "", committed: false };
  const listener = (event: Event) => {
    const key = event as KeyboardEvent;
    if (key.ctrlKey || key.altKey || key.metaKey || key.isComposing) return;
    if (typed.committed) return;
    if (key.key === "Enter") typed.committed = typed.text.trim() !== "";
    else if (key.key === "Escape") typed.text = "";
    else if (key.key === "Backspace") typed.text = typed.text.slice(0, -1);
    else if ([...key.key].length === 1) typed.text += key.key;
    else return;
    key.preventDefault();
    key.stopPropagation();
  };
  target.addEventListener("keydown", listener, true);
  return {
    stop: () => {
      target.removeEventListener("keydown", listener, true);
      return typed;
    },
  };
}

/** Text typed for the next name field before it opened. */
let typedAhead: string | null = null;

export const TYPED_AHEAD_EVENT = "plovik-typed-name";

/** Hands `text` to the next name field that opens (or to the one open now). */
export function handTypedName(text: string): void {
  typedAhead = text;
  window.dispatchEvent(new Event(TYPED_AHEAD_EVENT));
}

/** The text handed to the name field, once. */
export function takeTypedName(): string | null {
  const text = typedAhead;
  typedAhead = null;
  return text;
}
