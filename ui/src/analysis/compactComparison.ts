// The reader of `compare_folders`' answer: the back end sends each row's entries without what the rows
// share (the two roots, the names and paths they rebuild, members at their defaults), and this rebuilds
// the rows exactly as the comparison holds them. The layout is written down beside its writer
// (analysis/comparison.h, `serialize_folder_comparison`).

import type { FileMeta } from "../bridge/types";

export interface FullComparisonRow {
  relative: string;
  status: string;
  source: FileMeta | null;
  destination: FileMeta | null;
  target: string;
}

export interface FullComparison {
  id: string;
  source_root: string;
  destination_root: string;
  status: string;
  errors: string[];
  verified: boolean;
  rows: FullComparisonRow[];
}

type WireSide = [number?, number?, (number | null)?, (number | null)?, (number | null)?, (string | null)?, string?];
type WireRow = [string, number, WireSide | null, WireSide | null, string?];

interface WireComparison {
  id: string;
  source_root: string;
  destination_root: string;
  status: string;
  errors: string[];
  verified: boolean;
  statuses: string[];
  rows: WireRow[];
}

/** `root` followed by `relative`, with one "/" between them unless `root` already ends with it. */
export const rebuiltPath = (root: string, relative: string): string =>
  root.endsWith("/") ? root + relative : `${root}/${relative}`;

function side(wire: WireSide | null, root: string, relative: string): FileMeta | null {
  if (wire === null) return null;
  const flags = wire[0] ?? 0;
  const file: FileMeta = {
    name: wire[5] ?? relative.slice(relative.lastIndexOf("/") + 1),
    path: wire[6] ?? rebuiltPath(root, relative),
    is_dir: (flags & 1) !== 0,
    is_symlink: (flags & 2) !== 0,
    hidden: (flags & 4) !== 0,
    size: wire[1] ?? 0,
    modified: wire[2] ?? null,
    mode: wire[3] ?? null,
    child_count: wire[4] ?? null,
  };
  if ((flags & 8) !== 0) file.incomplete_upload = true;
  return file;
}

/** The comparison `answer` (the command's reply) stands for, with every row whole. */
export function decodeComparison(answer: unknown): FullComparison {
  const wire = answer as WireComparison;
  const rows = wire.rows.map(([relative, status, source, destination, target]): FullComparisonRow => ({
    relative,
    status: wire.statuses[status] ?? "",
    source: side(source, wire.source_root, relative),
    destination: side(destination, wire.destination_root, relative),
    target: target ?? rebuiltPath(wire.destination_root, relative),
  }));
  return {
    id: wire.id, source_root: wire.source_root, destination_root: wire.destination_root, status: wire.status,
    errors: wire.errors, verified: wire.verified, rows,
  };
}
