// Menu cleaning: every built menu goes through it before it is shown, so builders may write rows under
// conditions and separators between groups without caring which groups end up empty.

import type { MenuItem, MenuRow } from "./model";

function isSeparator(item: MenuItem): boolean {
  return item.type === "separator";
}

/**
 * The rows to show: absent rows are dropped, and so is every separator that would come first, follow
 * another separator or end the menu.
 */
export function cleanMenu(rows: readonly MenuRow[]): MenuItem[] {
  const kept: MenuItem[] = [];
  for (const row of rows) {
    if (!row) continue;
    if (isSeparator(row) && (kept.length === 0 || isSeparator(kept[kept.length - 1]))) continue;
    kept.push(row);
  }
  while (kept.length > 0 && isSeparator(kept[kept.length - 1])) kept.pop();
  return kept;
}
