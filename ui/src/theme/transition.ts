// A change of the window's whole look, cross-faded where the web view supports view transitions and the
// user does not ask for reduced motion; elsewhere applied directly.

import { flushSync } from "react-dom";

interface Transition {
  updateCallbackDone?: Promise<void>;
}
type TransitionDocument = Document & { startViewTransition?: (update: () => void) => Transition };

/** Runs `change`; resolves once it has run (inside a transition, after the old look was captured). */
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
  return (transition.updateCallbackDone ?? Promise.resolve()).then(once, once);
}
