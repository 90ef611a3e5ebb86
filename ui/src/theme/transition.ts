// A change of the window's whole look, cross-faded where the web view supports view transitions and the
// user does not ask for reduced motion; elsewhere applied directly. (The window offers view transitions only
// where it composites the page: painted without compositing, the page stayed blank after one.)

import { flushSync } from "react-dom";

interface Transition {
  updateCallbackDone?: Promise<void>;
  finished?: Promise<void>;
}
type TransitionDocument = Document & { startViewTransition?: (update: () => void) => Transition };

/** The longest a caller waits for a cross-fade to end after the change: one that stalls holds nothing up. */
const FADE_WAIT_MS = 1000;

/**
 * Runs `change`; resolves once it has run (inside a transition, after the old look was captured) and the
 * cross-fade is over, so that what follows (a notice with its own timer) starts when the page can be seen
 * and reached again: during the fade its pictures cover the page.
 */
export function inViewTransition(change: () => void): Promise<void> {
  const start = (document as TransitionDocument).startViewTransition;
  const reduced = window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
  if (typeof start !== "function" || reduced) {
    change();
    return Promise.resolve();
  }
  let ran = false;
  const once = () => {
    if (ran) return;
    ran = true;
    change();
  };
  // The new look is rendered inside the update, so the transition's second picture shows it.
  const transition = start.call(document, () => flushSync(once));
  // A transition that is skipped still runs its update; the change runs here at the latest.
  const updated = (transition.updateCallbackDone ?? Promise.resolve()).then(once, once);
  const faded = () =>
    new Promise<void>((resolve) => {
      const timer = setTimeout(resolve, FADE_WAIT_MS);
      const done = () => {
        clearTimeout(timer);
        resolve();
      };
      (transition.finished ?? Promise.resolve()).then(done, done);
    });
  return updated.then(faded);
}
