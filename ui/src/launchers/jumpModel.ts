// The jump dialog's model: results grouped by where their folders live, the scopes the user steps through,
// the scope suggested when the chosen one is empty, a row's parts, and the dialog's texts. Pure functions.

import { displayPath, serverTarget, splitName } from "../bridge/location";
import { defaultServerName } from "../servers/known";
import { matchCount, type MatchRanges } from "./matching";

/** One answer row of `jump_query`: a location and the matched ranges of its display path. */
export interface JumpResult {
  path: string;
  matches: MatchRanges;
}

/** "all", "local" or "host:<server target>". */
export type JumpScope = string;

export const ALL = "all";
export const LOCAL = "local";

export interface JumpGroup {
  scope: JumpScope;
  /** "Local", or the server's default name. */
  label: string;
  /** The server target of a server group; null for the local group. */
  target: string | null;
  results: JumpResult[];
}

const hostScope = (target: string): JumpScope => `host:${target}`;

/** The scope a result belongs to. */
export function resultScope(path: string): JumpScope {
  const target = serverTarget(path);
  return target === null ? LOCAL : hostScope(target);
}

function groupOf(scope: JumpScope): JumpGroup {
  if (scope === LOCAL) return { scope, label: "Local", target: null, results: [] };
  const target = scope.slice("host:".length);
  return { scope, label: defaultServerName(target), target, results: [] };
}

/**
 * The groups in their order: the server of `near` first (also when empty), then the local group, then the
 * further servers in the order their first result appears; the chosen server scope keeps its group when it
 * has no results.
 */
export function jumpGroups(results: readonly JumpResult[], near: string, chosen: JumpScope = ALL): JumpGroup[] {
  const groups = new Map<JumpScope, JumpGroup>();
  const nearTarget = serverTarget(near);
  if (nearTarget !== null) groups.set(hostScope(nearTarget), groupOf(hostScope(nearTarget)));
  groups.set(LOCAL, groupOf(LOCAL));
  for (const result of results) {
    const scope = resultScope(result.path);
    if (!groups.has(scope)) groups.set(scope, groupOf(scope));
    groups.get(scope)!.results.push(result);
  }
  if (chosen !== ALL && !groups.has(chosen)) groups.set(chosen, groupOf(chosen));
  return [...groups.values()];
}

/** The scopes in stepping order: "all", then one per group. */
export function jumpScopes(groups: readonly JumpGroup[]): JumpScope[] {
  return [ALL, ...groups.map((group) => group.scope)];
}

/** The scope `step` places after (1) or before (-1) `current`, wrapping. */
export function stepScope(groups: readonly JumpGroup[], current: JumpScope, step: 1 | -1): JumpScope {
  const scopes = jumpScopes(groups);
  const index = Math.max(0, scopes.indexOf(current));
  return scopes[(index + step + scopes.length) % scopes.length];
}

/** The groups the list shows: those with results, in the scope. */
export function shownGroups(groups: readonly JumpGroup[], scope: JumpScope): JumpGroup[] {
  return groups.filter((group) => group.results.length > 0 && (scope === ALL || group.scope === scope));
}

/** The number of results a scope holds. */
export function scopeCount(groups: readonly JumpGroup[], scope: JumpScope): number {
  return groups.reduce((sum, group) => sum + (scope === ALL || group.scope === scope ? group.results.length : 0), 0);
}

/** For a chosen scope other than "all": the only other group with results when there is exactly one, else "all". */
export function suggestedScope(groups: readonly JumpGroup[], chosen: JumpScope): JumpScope {
  if (chosen === ALL) return ALL;
  const others = groups.filter((group) => group.scope !== chosen && group.results.length > 0);
  return others.length === 1 ? others[0].scope : ALL;
}

/** The suggestion the dialog offers when the chosen scope shows nothing but the suggested one has results. */
export function suggestion(groups: readonly JumpGroup[], chosen: JumpScope): { scope: JumpScope; text: string } | null {
  if (chosen === ALL || scopeCount(groups, chosen) > 0) return null;
  const scope = suggestedScope(groups, chosen);
  const count = scopeCount(groups, scope);
  if (count === 0) return null;
  const matches = matchCount(count);
  if (scope === ALL) return { scope, text: `Show ${matches} elsewhere` };
  if (scope === LOCAL) return { scope, text: `Show ${count} local ${count === 1 ? "match" : "matches"}` };
  return { scope, text: `Show ${matches} on ${scope.slice("host:".length)}` };
}

/** The title of the empty list. */
export function emptyTitle(scope: JumpScope, blank: boolean): string {
  if (blank) return "No folders yet";
  if (scope === ALL) return "No folders match";
  if (scope === LOCAL) return "No local folders match";
  return `No folders on ${scope.slice("host:".length)} match`;
}

/** The hint below the empty list's title, or null. */
export function emptyHint(blank: boolean, resultsElsewhere: boolean): string | null {
  if (blank) {
    return "Folders you open, on this computer or over SSH, collect here. The more you visit one, the higher it ranks.";
  }
  return resultsElsewhere ? null : "Try fewer keywords. Small typos are OK.";
}

export interface RowPart {
  text: string;
  /** The part's share of the result's ranges, counted from the part's start. */
  ranges: [number, number][];
}

export interface JumpRowParts {
  /** The display path: the row's tooltip and accessible name. */
  full: string;
  host: RowPart | null;
  parent: RowPart;
  name: RowPart;
}

function part(text: string, start: number, end: number, ranges: MatchRanges): RowPart {
  const shifted: [number, number][] = [];
  for (const [from, to] of ranges) {
    const clipped: [number, number] = [Math.max(from, start) - start, Math.min(to, end) - start];
    if (clipped[0] < clipped[1]) shifted.push(clipped);
  }
  return { text: text.slice(start, end), ranges: shifted };
}

/**
 * A row's parts of the display path: for a server location the host part (the text right after "://" as
 * long as the server's default name), the name part from the last occurrence of the location's name (never
 * before the host part's end), and the parent part between them.
 */
export function jumpRowParts(result: JumpResult): JumpRowParts {
  const full = displayPath(result.path);
  const target = serverTarget(result.path);
  let hostStart = 0;
  let hostEnd = 0;
  if (target !== null) {
    const after = full.indexOf("://");
    hostStart = after < 0 ? 0 : after + 3;
    hostEnd = Math.min(full.length, hostStart + defaultServerName(target).length);
  }
  const name = splitName(result.path).name;
  const found = name === "" ? -1 : full.lastIndexOf(name);
  const nameStart = Math.max(found < 0 ? full.length : found, hostEnd);
  return {
    full,
    host: target !== null ? part(full, hostStart, hostEnd, result.matches) : null,
    parent: part(full, hostEnd, nameStart, result.matches),
    name: part(full, nameStart, full.length, result.matches),
  };
}
