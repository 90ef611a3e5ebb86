// Quitting: preferences written, then the session saved, then the window destroyed. A second request
// while one runs joins it; a failing step stops the sequence and the window stays open.

export interface QuitSteps {
  flushPrefs(): Promise<void>;
  saveSession(): Promise<unknown>;
  destroy(): Promise<unknown>;
  notify(error: unknown): void;
}

export function makeQuit(steps: QuitSteps): () => Promise<void> {
  let running: Promise<void> | null = null;
  return () => {
    running ??= (async () => {
      try {
        await steps.flushPrefs();
        await steps.saveSession();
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
