// The back end's check of the names: a preview asked 150 ms after the last change of its key; an answer
// under an older key is ignored. The last successful check is the one an apply may use.

import { useState } from "react";
import { renamePreview } from "../bridge/commands";
import { errorText } from "../bridge/ipc";
import { useKeyedEffect } from "../hooks/useKeyedEffect";

export interface RenamePreview {
  id: string;
  rows: { file: { path: string; name: string }; new_name: string; target: string; error: string | null }[];
}

export type CheckResult = { key: string; id: string; errors: Map<string, string> } | { key: string; failure: string };

export interface Check {
  /** Waiting for the quiet time or the answer of the current key. */
  checking: boolean;
  /** Checking has lasted 600 ms. */
  slow: boolean;
  /** The result of the current key, once answered. */
  result: CheckResult | null;
}

export interface CheckInput {
  paneId: string;
  tabId: string;
  /** (file name, new name) of each included entry, in order. */
  pairs: [string, string][];
  retry: number;
}

export function useRenameCheck(input: CheckInput | null): Check {
  const key = input ? JSON.stringify([input.paneId, input.tabId, input.pairs, input.retry]) : null;
  const [result, setResult] = useState<CheckResult | null>(null);
  const [slowKey, setSlowKey] = useState<string | null>(null);

  // The key holds everything the request sends.
  useKeyedEffect(key, () => {
    if (!input || key === null) return;
    let current = true;
    const slowTimer = setTimeout(() => setSlowKey(key), 600);
    const timer = setTimeout(() => {
      renamePreview(input.paneId as "left" | "right", input.tabId, input.pairs.map(([file]) => file), input.pairs.map(([, name]) => name)).then(
        (answer) => {
          if (!current) return;
          const preview = answer as RenamePreview;
          const errors = new Map<string, string>();
          for (const row of preview.rows ?? []) if (row.error) errors.set(row.file.path, row.error);
          setResult({ key, id: preview.id, errors });
        },
        (error) => {
          if (current) setResult({ key, failure: errorText(error) });
        },
      );
    }, 150);
    return () => {
      current = false;
      clearTimeout(timer);
      clearTimeout(slowTimer);
    };
  });

  const answered = result !== null && result.key === key ? result : null;
  const checking = key !== null && answered === null;
  return { checking, slow: checking && slowKey === key, result: answered };
}
