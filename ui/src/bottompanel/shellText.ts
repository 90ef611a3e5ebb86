// Text that goes into a terminal's shell: folders in the terminal's terms, POSIX quoting, and the rule that
// keeps control characters out of anything typed or pasted. Quotes protect a name from the shell but not
// from the terminal's line discipline or the line editor, which act on ^U, CR, ESC sequences and the like
// before the shell parses anything; so a path holding one is never typed or pasted.

/** Whether a text holds a C0 control, DEL or a C1 control. */
export function hasControlCharacter(text: string): boolean {
  for (let index = 0; index < text.length; index += 1) {
    const code = text.charCodeAt(index);
    if (code <= 0x1f || (code >= 0x7f && code <= 0x9f)) return true;
  }
  return false;
}

export const UNTYPABLE_FOLDER = "This folder's name cannot be typed into a terminal";
export const UNTYPABLE_DROP = "Names with control characters cannot be inserted into a terminal.";
export const BUSY_CHANGE_FOLDER = "A program is running in this terminal. Change its folder when the program has ended.";

const PLAIN = /^[A-Za-z0-9_@%+=:,./-]+$/;

/** Quotes a path for a POSIX shell; a leading "~" or "~/" stays outside the quotes. Null for a path with a control character. */
export function posixQuote(path: string): string | null {
  if (hasControlCharacter(path)) return null;
  let home = "";
  let rest = path;
  if (path === "~") return "~";
  if (path.startsWith("~/")) {
    home = "~/";
    rest = path.slice(2);
  }
  if (rest === "") return home;
  if (PLAIN.test(rest)) return home + rest;
  return `${home}'${rest.replaceAll("'", "'\\''")}'`;
}

/** The command that changes a shell's folder, or null when the folder cannot be typed. */
export function changeFolderCommand(folder: string): string | null {
  const quoted = posixQuote(folder);
  return quoted === null ? null : `cd -- ${quoted}\r`;
}

/** The command that runs a file in a shell started at `start`: its quoted path and a carriage return, or null
 * when the file has no path there or its path cannot be typed. */
export function runFileCommand(start: string, file: string): string | null {
  const path = terminalTerms(start, file);
  const quoted = path === null ? null : posixQuote(path);
  return quoted === null ? null : `${quoted}\r`;
}

const SSH = /^ssh:\/\/([^/]*)(.*)$/;

/** The host of an SSH location, or null for any other location. */
export function sshHost(location: string): string | null {
  const match = SSH.exec(location);
  return match ? match[1] : null;
}

/** A folder in the terms of a terminal started at `start`: a shell path, or null when it cannot be expressed. */
export function terminalTerms(start: string, folder: string): string | null {
  const host = sshHost(start);
  if (host !== null) {
    const match = SSH.exec(folder);
    if (!match || match[1] !== host) return null;
    const path = match[2];
    if (path === "" || path === "/~") return "~";
    if (path.startsWith("/~/")) return path.slice(1);
    return path;
  }
  if (start.startsWith("local://")) return folder.startsWith("local://") ? folder.slice("local://".length) : null;
  return null;
}

/** How a terminal's folder reads: "host:path" for SSH, the bare path for this computer. */
export function terminalDisplay(folder: string): string {
  const host = sshHost(folder);
  if (host !== null) return `${host}:${terminalTerms(folder, folder) ?? ""}`;
  return folder.startsWith("local://") ? folder.slice("local://".length) : folder;
}

export interface DropText {
  /** The quoted paths joined by spaces and followed by one space; empty when nothing is left. */
  text: string;
  /** How many items were left out, and how many of them for a control character. */
  leftOut: number;
  untypable: number;
}

/** The text a drop of locations pastes into a terminal started at `start`. */
export function dropText(start: string, locations: readonly string[]): DropText {
  const quoted: string[] = [];
  let leftOut = 0;
  let untypable = 0;
  for (const location of locations) {
    const path = terminalTerms(start, location);
    const text = path === null ? null : posixQuote(path);
    if (text === null) {
      leftOut += 1;
      if (path !== null) untypable += 1;
    } else quoted.push(text);
  }
  return { text: quoted.length > 0 ? `${quoted.join(" ")} ` : "", leftOut, untypable };
}

/** The notification of items a drop left out. */
export function dropNotice(start: string, result: DropText): { title: string; message: string } | null {
  if (result.leftOut === 0) return null;
  const title = result.text === "" ? "Nothing to insert" : `${result.leftOut} ${result.leftOut === 1 ? "item" : "items"} left out`;
  const host = sshHost(start);
  const message =
    result.untypable > 0
      ? UNTYPABLE_DROP
      : host !== null
        ? `Only files on ${host} have paths in this terminal.`
        : "Only files on this computer have paths in this terminal.";
  return { title, message };
}
