// The image dialog's live estimate: a trial reduction of a few samples whenever the options change, the first
// at once and later ones 120 ms after the last change; the answer of an older run is dropped.

import { useEffect, useRef, useState } from "react";
import { estimateImages, type ReductionOptions } from "../bridge/commands";
import type { PaneId } from "../bridge/types";
import type { ViewEntry } from "../listing/order";
import { estimateSamples, summarizeEstimate, type Estimate, type SizePair } from "./reduction";

export const ESTIMATE_DELAY_MS = 120;

export interface EstimateState {
  /** The last estimate that arrived: null before the first, "failed" when it could not be made. */
  value: Estimate | "failed" | null;
  /** A newer run is under way. */
  loading: boolean;
}

export function useEstimate(paneId: PaneId, tabId: string, files: readonly ViewEntry[], options: ReductionOptions | null): EstimateState {
  const [state, setState] = useState<EstimateState>({ value: null, loading: false });
  const runs = useRef(0);
  const key = options === null ? null : JSON.stringify(options);
  useEffect(() => {
    if (key === null) return;
    const asked: ReductionOptions = JSON.parse(key);
    const run = ++runs.current;
    const start = () => {
      setState((held) => ({ ...held, loading: true }));
      const samples = estimateSamples(files).map((entry) => entry.reference ?? entry.name);
      estimateImages(paneId, tabId, samples, asked).then(
        (answers) => {
          if (run !== runs.current) return;
          const estimate = summarizeEstimate(answers as SizePair[], files.map((entry) => entry.size ?? 0));
          setState({ value: estimate ?? "failed", loading: false });
        },
        () => {
          if (run === runs.current) setState({ value: "failed", loading: false });
        },
      );
    };
    if (run === 1) {
      start();
      return;
    }
    const timer = setTimeout(start, ESTIMATE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [key, paneId, tabId, files]);
  return state;
}
