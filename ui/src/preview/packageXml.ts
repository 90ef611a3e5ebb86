// Reading the parts of a zip package: paths resolved inside the package, and XML parsed only after it is
// known to declare no entity.

import type JSZip from "jszip";
import { refuseEntities } from "./zipGuard";

/**
 * A path inside the package, resolved like a web address against the part that names it: query and
 * fragment dropped, percent-decoded, "../" never climbing above the package's root. An address with its
 * own scheme names nothing inside the package: null.
 */
export function resolvePart(href: string, base: string): string | null {
  let url: URL;
  try {
    url = new URL(href, `zip:/${base}`);
  } catch {
    return null;
  }
  if (url.protocol !== "zip:") return null;
  try {
    return decodeURIComponent(url.pathname.replace(/^\/+/, ""));
  } catch {
    return null;
  }
}

/** A part's path without its fragment, resolved against `base`; null when it leaves the package. */
export function partWithoutFragment(href: string, base: string): string | null {
  return resolvePart(href.split("#")[0] === "" ? base : href, base);
}

/** The parsed XML of a text, or null when it does not parse; a text declaring an entity is refused. */
export function parseXml(text: string, unreadable: string, type: DOMParserSupportedType = "application/xml"): Document | null {
  refuseEntities(text, unreadable);
  const parsed = new DOMParser().parseFromString(text, type);
  return parsed.getElementsByTagName("parsererror").length > 0 ? null : parsed;
}

/** A member's text, or null when the package has no such member. */
export async function memberText(zip: JSZip, path: string): Promise<string | null> {
  const file = zip.file(path);
  return file ? file.async("string") : null;
}

/** The elements named `name` in any namespace, in document order. */
export function elementsNamed(root: Document | Element, name: string): Element[] {
  return [...root.getElementsByTagNameNS("*", name)];
}

/** Whitespace runs collapsed to one space, trimmed. */
export function collapsed(text: string | null | undefined): string {
  return (text ?? "").replace(/\s+/g, " ").trim();
}
