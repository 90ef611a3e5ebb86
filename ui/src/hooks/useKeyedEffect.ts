// Effects that run again only when their key changes. The key names everything the effect's work depends
// on (a task's key, the contents of a request, the entry a column follows); the effect reads the values of
// the render that changed the key, and a render that keeps the key neither stops nor starts it.

import { useEffect, useEffectEvent, useLayoutEffect, type EffectCallback } from "react";

export function useKeyedEffect(key: string | null, effect: EffectCallback): void {
  const run = useEffectEvent(effect);
  useEffect(() => run(), [key]);
}

/** The same, run before the browser paints: for effects that measure or move what is on screen. */
export function useKeyedLayoutEffect(key: string | null, effect: EffectCallback): void {
  const run = useEffectEvent(effect);
  useLayoutEffect(() => run(), [key]);
}
