// Dialogs whose code loads on first use. Each is registered here, so that once the first listings are
// shown the window can fetch every dialog's code in the background, once, and a dialog opened later shows
// without waiting for its script.

import { lazy, type LazyExoticComponent } from "react";

type Loader = () => Promise<unknown>;
/** Whatever component `React.lazy` takes, as React's own types say it. */
type LazyComponent = Parameters<typeof lazy>[0] extends () => Promise<{ default: infer C }> ? C : never;

const loaders: Loader[] = [];
/** How many of `loaders` the background fetch has asked for. */
let fetched = 0;

/** `React.lazy` for a dialog or panel whose code the background fetch also loads. */
export function lazyDialog<T extends LazyComponent>(load: () => Promise<{ default: T }>): LazyExoticComponent<T> {
  loaders.push(load);
  return lazy(load);
}

/** Registers code other than a component that loads on first use, for the background fetch. */
export function fetchInBackground<T>(load: () => Promise<T>): () => Promise<T> {
  loaders.push(load);
  return load;
}

/** Fetches the code of every registered dialog not fetched before, so each is fetched once for the page's
 * lifetime; a failed fetch is left to the dialog's own load when it opens. The module loader keeps each
 * fetched module, so React's own load of it later answers at once. */
export function fetchDialogCode(): void {
  for (const load of loaders.slice(fetched)) void load().catch(() => undefined);
  fetched = loaders.length;
}

type IdleWindow = Window & { requestIdleCallback?(run: () => void, options: { timeout: number }): number };

/** Runs `fetchDialogCode` when the page is idle (at the latest after 3 s) or, where the web view has no
 * idle callbacks, after 1.5 s. */
export function fetchDialogCodeWhenIdle(): void {
  const idle = (window as IdleWindow).requestIdleCallback;
  if (idle) idle.call(window, fetchDialogCode, { timeout: 3000 });
  else setTimeout(fetchDialogCode, 1500);
}
