// Text for the desktop clipboard. The web view accepts a write only during a user gesture, so callers
// compute the text and call this in the click or key handler itself, before anything is awaited.

import * as commands from "./commands";

/** Writes through the web view's clipboard, falling back to the program's own when the web write is refused. */
export function writeClipboardText(text: string): Promise<void> {
  let web: Promise<void>;
  try {
    web = navigator.clipboard ? navigator.clipboard.writeText(text) : Promise.reject(new Error("no web clipboard"));
  } catch (error) {
    web = Promise.reject(error);
  }
  return web.catch(() => commands.writeClipboardText(text).then(() => undefined));
}
