// The compress dialog's rules: its formats, the format the next opening starts with, when one archive per
// folder is offered, when "Compress" may run, and the one request a run sends.

import type { ViewEntry } from "../listing/order";
import { remembered } from "../dialogs/remembered";
import { countText } from "../listing/texts";

export type ArchiveFormat = "zip" | "tar.gz" | "tar";

export const FORMATS: readonly { value: ArchiveFormat; label: string; hint: string }[] = [
  { value: "zip", label: "ZIP", hint: "Opens on every system. Can be encrypted." },
  { value: "tar.gz", label: "TAR.GZ", hint: "Common on Linux and macOS." },
  { value: "tar", label: "TAR", hint: "Uncompressed; USTAR name and size limits." },
];

// The format of the last compression started, whether it succeeded or not, for as long as the page lives.
const lastFormat = remembered<ArchiveFormat>("zip");

export function startingFormat(): ArchiveFormat {
  return lastFormat.get();
}

export function rememberFormat(format: ArchiveFormat): void {
  lastFormat.set(format);
}

/** The name an item is sent by: a search hit's reference, else its name. */
export function referenceName(entry: ViewEntry): string {
  return entry.reference ?? entry.name;
}

export function initialName(files: readonly ViewEntry[]): string {
  return files.length === 1 ? files[0].name : "Archive";
}

export function dialogTitle(files: readonly ViewEntry[]): string {
  return files.length === 1 ? `Compress “${files[0].name}”` : `Compress ${files.length} items`;
}

/** One archive per folder is offered only for several items that are all folders and none a link. */
export function offersPerFolder(files: readonly ViewEntry[]): boolean {
  return files.length > 1 && files.every((entry) => entry.is_dir && !entry.is_symlink);
}

export interface CompressForm {
  name: string;
  format: ArchiveFormat;
  perFolder: boolean;
  encrypt: boolean;
  password: string;
  confirmation: string;
}

/** Encryption counts only while ZIP is chosen. */
export function encrypts(form: CompressForm): boolean {
  return form.encrypt && form.format === "zip";
}

export function passwordsDiffer(form: CompressForm): boolean {
  return form.confirmation !== "" && form.confirmation !== form.password;
}

export function canCompress(form: CompressForm): boolean {
  const named = form.perFolder || form.name.trim() !== "";
  const secured = !encrypts(form) || (form.password !== "" && form.password === form.confirmation);
  return named && secured;
}

export type CompressRequest =
  | { kind: "folders"; format: ArchiveFormat; password: string | null }
  | { kind: "archive"; name: string; format: ArchiveFormat; password: string | null };

/** What a run sends: the password only with encryption on a ZIP. */
export function compressRequest(form: CompressForm): CompressRequest {
  const password = encrypts(form) ? form.password : null;
  if (form.perFolder) return { kind: "folders", format: form.format, password };
  return { kind: "archive", name: `${form.name.trim()}.${form.format}`, format: form.format, password };
}

/** What a finished compression says it made: the one archive by name, else how many; null when none. */
export function compressedText(names: readonly string[]): string | null {
  if (names.length === 0) return null;
  return names.length === 1 ? `Compressed into “${names[0]}”` : `Compressed into ${countText(names.length, "archive")}`;
}
