// What the window's entry pictures remember: the back end's details of entries and the thumbnails made.
// One set per mounted interface, handed down by context; a new mount starts with empty caches.

import { createContext, useContext, useEffect, useState, type ReactNode } from "react";
import { DetailsSource } from "./details";

const THUMBNAIL_CACHE_LIMIT = 5_000;

/** Thumbnail addresses per entry key; null where the back end made none. */
export class ThumbnailCache {
  private readonly held = new Map<string, string | null>();

  has(key: string): boolean {
    return this.held.has(key);
  }

  get(key: string): string | null | undefined {
    return this.held.get(key);
  }

  store(key: string, url: string | null): void {
    if (!this.held.has(key) && this.held.size >= THUMBNAIL_CACHE_LIMIT) this.held.clear();
    this.held.set(key, url);
  }
}

export class IconCaches {
  readonly thumbnails = new ThumbnailCache();
  constructor(readonly details: DetailsSource = new DetailsSource()) {}
}

const IconCachesContext = createContext<IconCaches | null>(null);

export function IconCachesProvider({ children, caches: given }: { children: ReactNode; caches?: IconCaches }) {
  const [caches] = useState(() => given ?? new IconCaches());
  useEffect(() => caches.details.watch(window), [caches]);
  return <IconCachesContext.Provider value={caches}>{children}</IconCachesContext.Provider>;
}

export function useIconCaches(): IconCaches {
  const caches = useContext(IconCachesContext);
  if (!caches) throw new Error("useIconCaches outside IconCachesProvider");
  return caches;
}
