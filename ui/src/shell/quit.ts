// Quitting: preferences written, then the session saved, then the window destroyed. A second request
// while one runs joins it; a failing step stops the sequence and the window stays open. A step that has not
// answered within its limit (a command held up behind a stuck call) does not hold the quit: the sequence
// goes on to the next step, so a quit always ends with the window destroyed unless a step fails.

export interface QuitSteps {
  flushPrefs(): Promise<void>;
  saveSession(): Promise<unknown>;
  destroy(): Promise<unknown>;
  notify(error: unknown): void;
}

/** The longest the quit waits for the preferences, and then for the session, to be written. */
export const QUIT_STEP_LIMIT_MS = 10000;

/** `step`'s answer, or nothing once `limit` has passed without one; its failure within the limit stays one. */
function withinLimit(step: Promise<unknown>, limit: number): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    const timer = setTimeout(resolve, limit);
    step.then(
      () => {
        clearTimeout(timer);
        resolve();
      },
      (error) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

export function makeQuit(steps: QuitSteps, limit = QUIT_STEP_LIMIT_MS): () => Promise<void> {
  let running: Promise<void> | null = null;
  return () => {
    running ??= (async () => {
      try {
        await withinLimit(steps.flushPrefs(), limit);
        await withinLimit(steps.saveSession(), limit);
        await steps.destroy();
      } catch (error) {
        steps.notify(error);
      } finally {
        running = null;
      }
    })();
    return running;
  };
}
