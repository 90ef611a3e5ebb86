// The open-with dialog's rules: its title, the applications it lists for the typed text, and the initials
// that stand in for a missing icon.

import type { OpenWithApp } from "../bridge/types";

export function openWithTitle(names: readonly string[]): string {
  return names.length === 1 ? `Open “${names[0]}” With` : `Open ${names.length} Items With`;
}

/** With text, every application whose name holds it (ignoring case); else the recommended ones, or all. */
export function listedApps(apps: readonly OpenWithApp[], typed: string, showAll: boolean): OpenWithApp[] {
  const needle = typed.trim().toLowerCase();
  if (needle !== "") return apps.filter((app) => app.name.toLowerCase().includes(needle));
  return showAll ? [...apps] : apps.filter((app) => app.recommended);
}

/** The toggle between recommended and all shows only when some application is not recommended and no
 *  text is typed. */
export function offersAllToggle(apps: readonly OpenWithApp[], typed: string): boolean {
  return typed.trim() === "" && apps.some((app) => !app.recommended);
}

export function emptyText(typed: string): string {
  return typed.trim() === "" ? "No recommended application" : "No matching application";
}

/** The first recommended application, which the dialog preselects. */
export function preselected(apps: readonly OpenWithApp[]): string | null {
  return apps.find((app) => app.recommended)?.id ?? null;
}

/** Up to two initials of an application's name. */
export function initials(name: string): string {
  const words = name.split(/\s+/u).filter((word) => word !== "");
  return words
    .slice(0, 2)
    .map((word) => [...word][0]?.toUpperCase() ?? "")
    .join("");
}
