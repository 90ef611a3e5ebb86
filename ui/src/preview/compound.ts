// Compound files (the container of legacy Word and PowerPoint files), opened through the spreadsheet
// library's reader, which loads with the first file that needs it.

interface CompoundEntry {
  content?: ArrayLike<number>;
}

export interface Compound {
  find(name: string): CompoundEntry | null;
}

/** The container of `bytes`; fails when they are not a compound file. */
export async function openCompound(bytes: Uint8Array): Promise<Compound> {
  const { CFB } = await import("@e965/xlsx");
  const container: unknown = CFB.read(bytes, { type: "array" });
  return { find: (name) => (CFB.find(container, name) as CompoundEntry | null) ?? null };
}

/** A stream's bytes by its name, or null when the file has no such stream. */
export function compoundStream(compound: Compound, name: string): Uint8Array | null {
  // Only a stream at the root counts: an embedded object holds its own streams of the same names.
  const content = compound.find(`/${name}`)?.content;
  if (!content) return null;
  return content instanceof Uint8Array ? content : Uint8Array.from(content);
}
