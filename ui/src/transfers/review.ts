// The transfer review: the one routine through which every copy or move starts. It asks the back end what
// the transfer would run into, lets the user settle name conflicts and items that would lose their extended
// attributes, and only then starts the transfer, at most once.

import type { Capabilities, FileMeta, OperationOutcome } from "../bridge/types";

export type ConflictChoice = "skip" | "keep_both" | "replace" | "merge";
export type StreamAnswer = "copy_without_streams" | "skip";

export interface StreamReview {
  destination: string;
  choices: Record<string, StreamAnswer>;
}

export interface EntriesPolicy {
  choices: Record<string, ConflictChoice>;
  /** "error" only when a review of extended attributes followed no name conflict. */
  default: ConflictChoice | "error";
  stream_review?: StreamReview;
}

export type TransferPolicy = "error" | "skip" | "keep_both" | "replace" | EntriesPolicy;
/** What the name-conflict dialog answers. */
export type ConflictPolicy = Exclude<TransferPolicy, "error">;

export interface Conflict {
  source: FileMeta;
  destination: FileMeta;
  can_merge: boolean;
}

export interface StreamLoss {
  path: string;
  name: string;
}

export interface ConflictReport {
  destination: string;
  conflicts: Conflict[];
  stream_loss: StreamLoss[];
  /** False when the destination's volume has no trash a replaced item could be kept in (read with a taken
   * name only); absent from older answers, which then count as having one. */
  destination_trash?: boolean;
}

export interface TransferRequest {
  destination: string;
  prefix: string;
  preflight: () => Promise<ConflictReport>;
  execute: (policy: TransferPolicy, opId: string) => Promise<OperationOutcome>;
  selection?: { tabId: string; path: string };
  onComplete?: (outcome: OperationOutcome) => void;
}

export interface NameConflictRequest {
  kind: "conflict";
  names: string[];
  details: Conflict[];
  destination: string;
  sourceLocations: string[];
  canReplace: boolean;
  /** Why Replace is not offered, in the person's words, where the reason is known. */
  noReplace?: string;
  onResolve: (policy: ConflictPolicy) => void;
  onClose: () => void;
}

export interface StreamRequest {
  kind: "stream";
  item: StreamLoss;
  destination: string;
  hasRemaining: boolean;
  onResolve: (answer: StreamAnswer, applyToRemaining: boolean) => void;
  onClose: () => void;
}

export type ReviewDialogRequest = NameConflictRequest | StreamRequest;

export interface ReviewDeps {
  capabilities: (path: string) => Promise<Capabilities>;
  label: (path: string) => string;
  review: (request: ReviewDialogRequest) => void;
  applyOutcome: (outcome: OperationOutcome, tabId?: string, path?: string) => void;
  onError: (error: unknown) => void;
  newId: (prefix: string) => string;
}

export const READ_ONLY_DESTINATION = "This destination is read-only.";
/** Why a restore onto a taken name offers no Replace. */
export const RESTORE_NEVER_REPLACES = "Items from the Recycle Bin are never restored over another item.";
/** Why a destination whose volume has no trash offers no Replace: a Replace keeps the previous version in the
 * trash, and where there is none it would fail and leave that version as it is. */
export const NO_TRASH_TO_REPLACE = "This volume has no trash to keep the previous version in, so it cannot be replaced here.";

function effectiveChoice(policy: ConflictPolicy, item: StreamLoss): string {
  if (typeof policy === "string") return policy;
  return policy.choices[item.path] ?? policy.choices[item.name] ?? policy.default;
}

/** The items whose extended attributes would be lost, without the conflicting ones that are skipped. */
export function affectedItems(report: ConflictReport, policy: ConflictPolicy | "error"): StreamLoss[] {
  const conflicting = new Set(report.conflicts.map((conflict) => conflict.source.path));
  return report.stream_loss.filter(
    (item) => !(conflicting.has(item.path) && policy !== "error" && effectiveChoice(policy, item) === "skip"),
  );
}

function distinct(values: string[]): string[] {
  return [...new Set(values)];
}

/** One review per request; it never rejects: every failure goes to `onError`. */
export function makeTransferReview(deps: ReviewDeps): (request: TransferRequest) => Promise<void> {
  const ask = <T>(open: (resolve: (value: T | null) => void) => void) => new Promise<T | null>(open);

  return async (request) => {
    let reviewedStreams = false;
    let executed = false;

    const execute = async (policy: TransferPolicy) => {
      if (executed) return;
      executed = true;
      const outcome = await request.execute(policy, deps.newId(request.prefix));
      deps.applyOutcome(outcome, request.selection?.tabId, request.selection?.path);
      request.onComplete?.(outcome);
    };

    const reviewStreams = async (report: ConflictReport, policy: ConflictPolicy | "error") => {
      if (reviewedStreams) return;
      reviewedStreams = true;
      const affected = affectedItems(report, policy);
      if (affected.length === 0) return execute(policy);
      const destination = deps.label(request.destination);
      const choices: Record<string, StreamAnswer> = {};
      let forRest: StreamAnswer | null = null;
      for (const [index, item] of affected.entries()) {
        if (forRest) {
          choices[item.path] = forRest;
          continue;
        }
        const answer = await ask<{ answer: StreamAnswer; rest: boolean }>((resolve) =>
          deps.review({
            kind: "stream",
            item,
            destination,
            hasRemaining: index < affected.length - 1,
            onResolve: (value, rest) => resolve({ answer: value, rest }),
            onClose: () => resolve(null),
          }),
        );
        if (!answer) return;
        choices[item.path] = answer.answer;
        if (answer.rest) forRest = answer.answer;
      }
      const entries: EntriesPolicy = typeof policy === "string" ? { choices: {}, default: policy } : { ...policy };
      return execute({ ...entries, stream_review: { destination: report.destination, choices } });
    };

    try {
      const report = await request.preflight();
      const capabilities = await deps.capabilities(request.destination);
      if (!capabilities.write) throw new Error(READ_ONLY_DESTINATION);
      if (report.conflicts.length === 0) return await reviewStreams(report, "error");
      const policy = await ask<ConflictPolicy>((resolve) =>
        deps.review({
          kind: "conflict",
          names: report.conflicts.map((conflict) => conflict.source.name),
          details: report.conflicts,
          destination: deps.label(request.destination),
          sourceLocations: distinct(report.conflicts.map((conflict) => deps.label(conflict.source.path))),
          canReplace: capabilities.replace && report.destination_trash !== false,
          ...(capabilities.replace && report.destination_trash === false ? { noReplace: NO_TRASH_TO_REPLACE } : {}),
          onResolve: resolve,
          onClose: () => resolve(null),
        }),
      );
      if (policy === null) return;
      await reviewStreams(report, policy);
    } catch (error) {
      deps.onError(error);
    }
  };
}
