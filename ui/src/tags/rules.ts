// The tag rules of the tags dialog: the check of a typed tag, the colour of a tag, and the applied and
// partial sets while the user edits them. Pure, so the dialog only measures, derives and renders.

/** Tags one item may carry. */
export const TAG_LIMIT = 16;
/** Known tags offered under "Frequently used". */
export const FREQUENT_LIMIT = 12;
/** Names listed in the tooltip of "<n> items". */
export const TOOLTIP_NAMES = 20;

export const TOO_LONG = "Tags are at most 64 bytes";
export const CONTROL_CHARACTERS = "Tags cannot contain control characters";
export const LIMIT_REACHED = `Up to ${TAG_LIMIT} tags per file`;
/** The back end's own refusal of a tag that reads as a path, checked here so such a tag is never made. */
export const PATH_LIKE = "A tag cannot contain “/” or “\\”, nor be “.” or “..”";

const encoder = new TextEncoder();

/** Why `text` cannot be a tag, or null when it can. */
export function tagProblem(text: string): string | null {
  if (encoder.encode(text).length > 64) return TOO_LONG;
  if (/\p{Cc}/u.test(text)) return CONTROL_CHARACTERS;
  if (/[/\\]/.test(text) || text === "." || text === "..") return PATH_LIKE;
  return null;
}

/** Why the typed `tag` cannot be a tag, naming it, or null when it can. */
export function refusal(tag: string): string | null {
  const problem = tagProblem(tag);
  return problem === null ? null : `“${tag}” cannot be a tag: ${problem.charAt(0).toLowerCase()}${problem.slice(1)}`;
}

/** The hue (0 to 359) of a tag's colour dot: its code points folded in 32-bit signed arithmetic. */
export function tagHue(tag: string): number {
  let hash = 0;
  for (const character of tag) hash = (Math.imul(hash, 31) + (character.codePointAt(0) ?? 0)) | 0;
  return Math.abs(hash) % 360;
}

/** The tags shown while editing: on every item, and on some items only. */
export interface TagSets {
  applied: string[];
  partial: string[];
}

const byLocale = (a: string, b: string) => a.localeCompare(b);

/** The sets of the items' current tags, each sorted by locale comparison. */
export function tagSets(current: readonly (readonly string[])[]): TagSets {
  const counts = new Map<string, number>();
  for (const tags of current) for (const tag of new Set(tags)) counts.set(tag, (counts.get(tag) ?? 0) + 1);
  const applied: string[] = [];
  const partial: string[] = [];
  for (const [tag, count] of counts) (count === current.length ? applied : partial).push(tag);
  return { applied: applied.sort(byLocale), partial: partial.sort(byLocale) };
}

/** How many of the items carry `tag`. */
export function itemsWith(current: readonly (readonly string[])[], tag: string): number {
  return current.filter((tags) => tags.includes(tag)).length;
}

export const shownCount = (sets: TagSets) => sets.applied.length + sets.partial.length;
export const isShown = (sets: TagSets, tag: string) => sets.applied.includes(tag) || sets.partial.includes(tag);
/** At the limit, no tag that is not shown yet can be added. */
export const atLimit = (sets: TagSets) => shownCount(sets) >= TAG_LIMIT;

/** The sets with `text` (trimmed) applied to every item; unchanged for an empty or invalid text, and for a
 *  new tag once the limit is reached. */
export function addTag(sets: TagSets, text: string): TagSets {
  const tag = text.trim();
  if (tag === "" || tagProblem(tag) !== null) return sets;
  if (atLimit(sets) && !isShown(sets, tag)) return sets;
  return {
    applied: sets.applied.includes(tag) ? sets.applied : [...sets.applied, tag],
    partial: sets.partial.filter((each) => each !== tag),
  };
}

export function removeTag(sets: TagSets, tag: string): TagSets {
  return { applied: sets.applied.filter((each) => each !== tag), partial: sets.partial.filter((each) => each !== tag) };
}

/** Whether `text` (trimmed) would be added now: a valid tag, and room for it or shown already. */
function addable(sets: TagSets, text: string): boolean {
  const tag = text.trim();
  return tag !== "" && tagProblem(tag) === null && (!atLimit(sets) || isShown(sets, tag));
}

/**
 * The sets after typing `typed`: every part before the last comma is added, the rest stays in the input. A
 * part that cannot be added stops there: it and everything after it stay in the input, so the field says
 * why and nothing typed is lost.
 */
export function typeWithCommas(sets: TagSets, typed: string): { sets: TagSets; input: string } {
  let held = sets;
  let start = 0;
  for (let comma = typed.indexOf(","); comma >= 0; comma = typed.indexOf(",", start)) {
    const part = typed.slice(start, comma);
    if (part.trim() !== "" && !addable(held, part)) return { sets: held, input: typed.slice(start) };
    held = addTag(held, part);
    start = comma + 1;
  }
  return { sets: held, input: typed.slice(start) };
}

/** Enter on the typed text: added, the input emptied; kept in the input when it cannot be added. */
export function enterTyped(sets: TagSets, typed: string): { sets: TagSets; input: string } {
  if (typed.trim() === "") return { sets, input: typed };
  return addable(sets, typed) ? { sets: addTag(sets, typed), input: "" } : { sets, input: typed };
}

/** The message beside the field for the typed text (its first part that cannot be a tag), or null. */
export function inputMessage(sets: TagSets, typed: string): string | null {
  const parts = typed.split(",").map((part) => part.trim()).filter((part) => part !== "");
  for (const part of parts) {
    const refused = refusal(part);
    if (refused !== null) return refused;
  }
  const last = parts.at(-1);
  return last !== undefined && atLimit(sets) && !isShown(sets, last) ? LIMIT_REACHED : null;
}

/** A known tag with its item count, as list_all_tags answers. */
export type KnownTag = readonly [string, number];

export interface TagOption {
  tag: string;
  count: number | null;
  applied: boolean;
  disabled: boolean;
  /** The "Create <text>" option. */
  create: boolean;
}

/** The options under the field for the typed text. */
export function tagOptions(sets: TagSets, known: readonly KnownTag[], typed: string): TagOption[] {
  const tag = typed.trim();
  const needle = tag.toLowerCase();
  const full = atLimit(sets);
  const options: TagOption[] = known
    .filter(([name]) => name.toLowerCase().includes(needle))
    .map(([name, count]) => ({
      tag: name,
      count,
      applied: sets.applied.includes(name),
      disabled: full && !isShown(sets, name),
      create: false,
    }));
  if (tag !== "" && tagProblem(tag) === null && !isShown(sets, tag) && !known.some(([name]) => name === tag)) {
    options.push({ tag, count: null, applied: false, disabled: full, create: true });
  }
  return options;
}

/** The first known tags that are not shown, in the order the back end gives them. */
export function frequentTags(sets: TagSets, known: readonly KnownTag[]): string[] {
  return known.map(([name]) => name).filter((name) => !isShown(sets, name)).slice(0, FREQUENT_LIMIT);
}

/** What Save submits: the typed text joins when it is valid, not shown and the limit allows. */
export function savedSets(sets: TagSets, typed: string): TagSets {
  const tag = typed.trim();
  return tag !== "" && !isShown(sets, tag) ? addTag(sets, tag) : sets;
}

/** Choosing a known tag's option: an applied tag goes, any other joins the applied set. */
export function toggleTag(sets: TagSets, tag: string): TagSets {
  return sets.applied.includes(tag) ? removeTag(sets, tag) : addTag(sets, tag);
}

/** The tooltip of "<n> items": the first names one per line, then "…" when there are more. */
export function namesTooltip(names: readonly string[]): string {
  const shown = names.slice(0, TOOLTIP_NAMES).join("\n");
  return names.length > TOOLTIP_NAMES ? `${shown}\n…` : shown;
}
