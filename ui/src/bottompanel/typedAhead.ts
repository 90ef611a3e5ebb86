// Keys typed for a terminal before its view has the focus. Between the key that shows a terminal and the
// moment its view takes the focus the terminal's code may still be loading and its view is made a frame
// later, and the keys would reach the file view instead, where Enter opens the selected item. They are kept
// and typed into the terminal when its view takes the focus.

/** A key press as the terminal's typing rule reads it. */
export interface TypedKey {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

/** What a key press types into a shell, or null for a key that does not type (it is left to the window). */
export function typedText(key: TypedKey): string | null {
  if (key.ctrlKey || key.altKey || key.metaKey) return null;
  if (key.key === "Enter") return "\r";
  if (key.key === "Backspace") return "\x7f";
  if (key.key === "Tab") return "\t";
  return [...key.key].length === 1 ? key.key : null;
}

/**
 * Keeps what is typed from now on until the focus enters the terminal (`isTerminal`), and then hands it over.
 * A key that does not type, a press of the pointer or the focus going anywhere else ends the keeping and
 * drops what was kept: the person has turned to something else. Kept keys reach nothing else. Answers the
 * function that ends the keeping without handing anything over.
 */
export function keepTyping(
  isTerminal: (node: EventTarget | null) => boolean,
  hand: (text: string) => void,
  target: Pick<Window, "addEventListener" | "removeEventListener"> = window,
): () => void {
  let kept = "";
  const onKey = (event: Event) => {
    const key = event as KeyboardEvent;
    if (key.isComposing || isTerminal(key.target)) return;
    const text = typedText(key);
    if (text === null) {
      stop();
      return;
    }
    kept += text;
    key.preventDefault();
    key.stopPropagation();
  };
  const onFocus = (event: Event) => {
    stop();
    if (isTerminal(event.target) && kept !== "") hand(kept);
  };
  const stop = () => {
    target.removeEventListener("keydown", onKey, true);
    target.removeEventListener("focusin", onFocus, true);
    target.removeEventListener("pointerdown", stop, true);
  };
  target.addEventListener("keydown", onKey, true);
  target.addEventListener("focusin", onFocus, true);
  target.addEventListener("pointerdown", stop, true);
  return stop;
}
