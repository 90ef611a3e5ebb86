// Links over the paths a terminal shows. A buffer line is read with the rows it wraps into, its candidates
// resolved against the shell's folder; a local terminal asks the back end which of them exist, in one call
// per line, and the links of a line are kept for a few seconds.

import type { IBuffer, IBufferCell, ILink, ILinkProvider } from "@xterm/xterm";
import { resolvedCandidates } from "./pathLinks";

/** How far a logical line reaches before and after the row asked about. */
const WRAP_ROWS = 12;
const CACHE_MS = 3000;

interface Cell {
  x: number;
  y: number;
  width: number;
}

/** The text of the logical line around buffer row `row` (0-based), with the cell of each UTF-16 unit. */
export function logicalLine(buffer: IBuffer, cols: number, row: number): { text: string; cells: Cell[] } {
  let first = row;
  while (first > 0 && row - first < WRAP_ROWS && buffer.getLine(first)?.isWrapped) first -= 1;
  let last = row;
  while (last - row < WRAP_ROWS && buffer.getLine(last + 1)?.isWrapped) last += 1;
  let text = "";
  const cells: Cell[] = [];
  let reused: IBufferCell | undefined;
  for (let y = first; y <= last; y++) {
    const line = buffer.getLine(y);
    if (!line) break;
    for (let x = 0; x < cols; x++) {
      reused = line.getCell(x, reused);
      if (!reused) break;
      const width = reused.getWidth();
      if (width === 0) continue;
      const chars = reused.getChars() || " ";
      for (let unit = 0; unit < chars.length; unit++) cells.push({ x, y, width });
      text += chars;
    }
  }
  return { text, cells };
}

export interface LinkSource {
  buffer(): IBuffer;
  cols(): number;
  /** The shell's current folder, a location. */
  folder(): string;
  home(): string | null;
  /** Which local locations exist: true for a folder, false for anything else, null for none. */
  check(locations: string[]): Promise<(boolean | null)[]>;
  open(location: string, isFolder: boolean): void;
  hover(text: string | null): void;
}

export const LINK_TOOLTIP = "Ctrl+click to show in pane";

export function pathLinkProvider(source: LinkSource, now: () => number = Date.now): ILinkProvider {
  const cache = new Map<string, { at: number; links: Promise<ILink[]> }>();
  const linksOf = async (row: number): Promise<ILink[]> => {
    const { text, cells } = logicalLine(source.buffer(), source.cols(), row);
    const folder = source.folder();
    const key = `${row}\n${folder}\n${text}`;
    const time = now();
    for (const [old, entry] of cache) if (time - entry.at > CACHE_MS) cache.delete(old);
    const kept = cache.get(key);
    if (kept) return kept.links;
    const links = build(text, cells, row, folder);
    cache.set(key, { at: time, links });
    return links;
  };
  const build = async (text: string, cells: Cell[], row: number, folder: string): Promise<ILink[]> => {
    const touching = resolvedCandidates(text, folder, source.home()).filter(({ candidate }) =>
      cells.slice(candidate.start, candidate.end).some((cell) => cell.y === row),
    );
    if (touching.length === 0) return [];
    let chosen: { location: string; isFolder: boolean }[];
    if (folder.startsWith("ssh://")) chosen = touching.map(({ locations }) => ({ location: locations[0], isFolder: false }));
    else {
      const all = touching.flatMap(({ locations }) => locations);
      let answers: (boolean | null)[];
      try {
        answers = await source.check(all);
      } catch {
        return [];
      }
      let index = 0;
      chosen = touching.map(({ locations }) => {
        const answered = locations.map((location) => ({ location, answer: answers[index++] ?? null }));
        const found = answered.find((entry) => entry.answer !== null);
        return found ? { location: found.location, isFolder: found.answer === true } : { location: "", isFolder: false };
      });
    }
    const links: ILink[] = [];
    touching.forEach(({ candidate }, index) => {
      const target = chosen[index];
      if (target.location === "") return;
      const from = cells[candidate.start];
      const to = cells[candidate.end - 1];
      links.push({
        range: { start: { x: from.x + 1, y: from.y + 1 }, end: { x: to.x + to.width, y: to.y + 1 } },
        text: text.slice(candidate.start, candidate.end),
        decorations: { pointerCursor: true, underline: true },
        activate: (event) => {
          if (event.ctrlKey) source.open(target.location, target.isFolder);
        },
        hover: () => source.hover(LINK_TOOLTIP),
        leave: () => source.hover(null),
      });
    });
    return links;
  };
  return {
    provideLinks(bufferLineNumber, callback) {
      linksOf(bufferLineNumber - 1).then(
        (links) => callback(links.length > 0 ? links : undefined),
        () => callback(undefined),
      );
    },
  };
}
