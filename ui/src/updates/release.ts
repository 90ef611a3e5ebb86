// The update check's rules: version numbers, the release record the update service answers, the one fetch
// both checks use, the relative release date and the offer test. The interface asks the service itself;
// the back end only reports the architecture and opens the download page.

import type { Platform } from "../bridge/platform";

export const KNOWN_PLATFORMS = ["linux", "linux-arm64", "windows", "macos", "macos-arm64"] as const;

export const FETCH_TIMEOUT_MS = 10_000;

/** The notification id of the update toast; the updates dialog hides it while open. */
export const UPDATE_TOAST_ID = "update-available";

export const TEXTS = {
  unrecognizedVersion: "Unrecognized version number.",
  invalidRelease: "Invalid release information.",
  timedOut: "The update check timed out. Please try again.",
  notPublished: "No published release is available yet. Please try again later.",
  unavailable: "Release information is temporarily unavailable. Please try again.",
  unreachable: "Could not reach the update service. Check your internet connection and try again.",
  notJson: "Invalid release information. Please try again later.",
  noService: "No update service is set for this copy of Plovik.",
} as const;

export interface Release {
  version: string;
  publishedAt: string;
  platforms: string[];
}

/** The three parts of a version number; throws "Unrecognized version number." for anything else. */
export function parseVersion(text: string): [number, number, number] {
  const match = /^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)$/.exec(text);
  const parts = match ? [Number(match[1]), Number(match[2]), Number(match[3])] : [];
  if (parts.length !== 3 || !parts.every((part) => Number.isSafeInteger(part))) throw new Error(TEXTS.unrecognizedVersion);
  return parts as [number, number, number];
}

/** 1 when `a` is newer than `b`, -1 when older, 0 when equal. */
export function compareVersions(a: string, b: string): number {
  const first = parseVersion(a);
  const second = parseVersion(b);
  for (let index = 0; index < 3; index += 1) {
    const difference = first[index] - second[index];
    if (difference !== 0) return Math.sign(difference);
  }
  return 0;
}

/** The release record of an answer; throws "Invalid release information." or the version's error. */
export function validateRelease(value: unknown): Release {
  if (typeof value !== "object" || value === null || Array.isArray(value)) throw new Error(TEXTS.invalidRelease);
  const record = value as Record<string, unknown>;
  const { version, publishedAt, platforms } = record;
  if (typeof version !== "string" || typeof publishedAt !== "string" || Number.isNaN(Date.parse(publishedAt))) {
    throw new Error(TEXTS.invalidRelease);
  }
  const known: readonly string[] = KNOWN_PLATFORMS;
  if (!Array.isArray(platforms) || platforms.length === 0 || !platforms.every((each) => typeof each === "string" && known.includes(each))) {
    throw new Error(TEXTS.invalidRelease);
  }
  parseVersion(version);
  return { version, publishedAt, platforms: [...(platforms as string[])] };
}

export interface CheckQuery {
  version: string;
  platform: string;
  installId: string;
}

/**
 * Fetches and validates the release. The automatic check sends its query (v, p, i); the dialog sends none.
 * No cache, no credentials, redirects refused; aborted after 10 s or when `signal` aborts. Every failure
 * is an Error whose message is the text the window shows.
 */
export async function fetchRelease(
  endpoint: string,
  query: CheckQuery | null,
  signal?: AbortSignal,
  fetcher: typeof fetch = fetch,
): Promise<Release> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new Error(TEXTS.timedOut)), FETCH_TIMEOUT_MS);
  const onAbort = () => controller.abort(signal?.reason);
  if (signal?.aborted) controller.abort(signal.reason);
  else signal?.addEventListener("abort", onAbort, { once: true });
  try {
    let url = endpoint;
    if (query) {
      const search = new URLSearchParams([["v", query.version], ["p", query.platform], ["i", query.installId]]);
      url = `${endpoint}${endpoint.includes("?") ? "&" : "?"}${search.toString()}`;
    }
    let response: Response;
    try {
      response = await fetcher(url, {
        redirect: "error",
        cache: "no-store",
        credentials: "omit",
        headers: { Accept: "application/json" },
        signal: controller.signal,
      });
    } catch {
      throw controller.signal.aborted ? abortReason(controller.signal.reason) : new Error(TEXTS.unreachable);
    }
    if (response.status === 404) throw new Error(TEXTS.notPublished);
    if (response.status < 200 || response.status > 299) throw new Error(TEXTS.unavailable);
    let body: unknown;
    try {
      body = parseReleaseText(await response.text());
    } catch {
      throw controller.signal.aborted ? abortReason(controller.signal.reason) : new Error(TEXTS.notJson);
    }
    return validateRelease(body);
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener("abort", onAbort);
  }
}

/** The answer's size and nesting are bounded: a release record is small and nearly flat. */
export const MAX_RELEASE_BYTES = 64 * 1024;
export const MAX_RELEASE_NESTING = 8;

/** Parses the service's answer; throws for a text above the size or nesting bounds or that is not JSON. */
export function parseReleaseText(text: string): unknown {
  if (text.length > MAX_RELEASE_BYTES) throw new Error(TEXTS.notJson);
  let depth = 0;
  let inString = false;
  for (let index = 0; index < text.length; index += 1) {
    const character = text[index];
    if (inString) {
      if (character === "\\") index += 1;
      else if (character === '"') inString = false;
    } else if (character === '"') {
      inString = true;
    } else if (character === "{" || character === "[") {
      depth += 1;
      if (depth > MAX_RELEASE_NESTING) throw new Error(TEXTS.notJson);
    } else if (character === "}" || character === "]") {
      depth -= 1;
    }
  }
  return JSON.parse(text);
}

function abortReason(reason: unknown): Error {
  return reason instanceof Error ? reason : new Error(String(reason ?? "The update check was cancelled."));
}

const DAY_MS = 86_400_000;

/** "today", "yesterday", "3 days ago", "last week", "2 months ago"…; null for a date in the future or none. */
export function relativeDate(publishedAt: string, now: number = Date.now()): string | null {
  const days = Math.floor((now - Date.parse(publishedAt)) / DAY_MS);
  if (Number.isNaN(days) || days < 0) return null;
  if (days === 0) return "today";
  const format = new Intl.RelativeTimeFormat("en", { numeric: "auto" });
  if (days < 14) return format.format(-days, "day");
  if (days < 60) return format.format(-Math.floor(days / 7), "week");
  if (days < 730) return format.format(-Math.floor(days / 30), "month");
  return format.format(-Math.floor(days / 365), "year");
}

/** The platform the request names: "-arm64" added for a 64-bit Arm processor. */
export function requestPlatform(platform: Platform, architecture: string): string {
  return architecture === "aarch64" ? `${platform}-arm64` : platform;
}

export function listsPlatform(release: Release, platform: Platform): boolean {
  return release.platforms.includes(platform) || release.platforms.includes(`${platform}-arm64`);
}

/** Whether the automatic check offers a release: newer, for this platform, and not the skipped version. */
export function isOffered(release: Release, installed: string, platform: Platform, skipped: string): boolean {
  try {
    return compareVersions(release.version, installed) > 0 && listsPlatform(release, platform) && release.version !== skipped;
  } catch {
    return false;
  }
}

export function platformName(platform: string): string {
  return ({ linux: "Linux", windows: "Windows", macos: "macOS" } as Record<string, string>)[platform] ?? "your system";
}

export type DialogState = "checking" | "error" | "available" | "pending" | "current" | "ahead";

export interface DialogInputs {
  current: { status: "pending" } | { status: "done"; version: string } | { status: "failed" };
  latest: { status: "idle" | "pending" } | { status: "done"; release: Release } | { status: "failed"; message: string };
}

/** The dialog's state and error text from its two tasks. */
export function dialogState(inputs: DialogInputs, platform: Platform): { state: DialogState; error: string | null; newer: boolean } {
  const { current, latest } = inputs;
  if (current.status === "pending" || latest.status === "pending" || latest.status === "idle") {
    return { state: "checking", error: null, newer: false };
  }
  let comparison: number | null = null;
  let comparisonError: string | null = null;
  if (current.status === "done" && latest.status === "done") {
    try {
      comparison = compareVersions(latest.release.version, current.version);
    } catch {
      comparisonError = "Could not compare version numbers. Visit the download page to review the latest release.";
    }
  }
  const error =
    current.status === "failed"
      ? "Could not read the installed version. Please try again."
      : latest.status === "failed"
        ? latest.message.replace(/^Error: /, "")
        : comparisonError;
  if (error !== null || comparison === null || latest.status !== "done") return { state: "error", error, newer: false };
  if (comparison > 0) return { state: listsPlatform(latest.release, platform) ? "available" : "pending", error: null, newer: true };
  return { state: comparison < 0 ? "ahead" : "current", error: null, newer: false };
}

/** A version-4 UUID from 16 random bytes, lower-case, in groups of 8, 4, 4, 4 and 12. */
export function newInstallId(random: (bytes: Uint8Array) => Uint8Array = (bytes) => crypto.getRandomValues(bytes)): string {
  const bytes = random(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes].map((byte) => byte.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** The update service's host name, for the dialog's lines. */
export function serviceHost(endpoint: string): string {
  try {
    return new URL(endpoint).host;
  } catch {
    return endpoint;
  }
}
