// Running the kind actions: each asks its dialog when it has one, calls its command with a new operation id,
// hands the outcome to the caller and, for reductions, sums up what was saved in a notification.

import { notifications } from "@mantine/notifications";
import { extractArchives, reduceImages, reducePdfs, type ReductionOptions } from "../bridge/commands";
import { operationId } from "../bridge/operationIds";
import type { Capabilities, OperationOutcome, PaneId } from "../bridge/types";
import type { ViewEntry } from "../listing/order";
import { countText } from "../listing/texts";
import { applicableActions, isEnabled, type KindAction, type KindActionId } from "./actions";
import { reductionNotice, type PdfQuality, type ReductionRecord } from "./reduction";

export const REDUCTION_NOTICE_MS = 6000;

export interface ExtractAnswer {
  destination: string;
  mode: "here" | "folder";
}

export type KindDialogRequest =
  | { kind: "extract-to"; files: readonly ViewEntry[] }
  | { kind: "pdf"; files: readonly ViewEntry[] }
  | { kind: "image"; paneId: PaneId; tabId: string; files: readonly ViewEntry[] };

export interface KindDialogAnswers {
  "extract-to": ExtractAnswer;
  pdf: PdfQuality;
  image: ReductionOptions;
}

/** Shows a dialog and resolves with its answer, or null when it was closed. */
export type ShowKindDialog = <R extends KindDialogRequest>(request: R) => Promise<KindDialogAnswers[R["kind"]] | null>;

/** What a kind action runs against: one pane's tab and the items. */
export interface KindContext {
  paneId: PaneId;
  tabId: string;
  capabilities: Capabilities;
  files: readonly ViewEntry[];
  applyOutcome(outcome: OperationOutcome, tabId: string): void;
  onError(error: unknown): void;
  showDialog: ShowKindDialog;
}

/** A kind action bound to a context, as menus, the command bar and the inspector show it. */
export interface KindEntry {
  id: KindActionId;
  label: string;
  disabled: boolean;
  run(): void;
}

interface ReductionReply {
  outcome: OperationOutcome;
  reductions: ReductionRecord[];
}

/**
 * What a finished extraction says it made: into the one folder by name, or how many folders ("folder"
 * mode); else the one item by name, or how many items. Null when it made nothing.
 */
export function extractedText(names: readonly string[], mode: "here" | "folder"): string | null {
  if (names.length === 0) return null;
  if (mode === "folder") return names.length === 1 ? `Extracted into “${names[0]}”` : `Extracted into ${countText(names.length, "folder")}`;
  return names.length === 1 ? `Extracted “${names[0]}”` : `Extracted ${countText(names.length, "item")}`;
}

const namesOf = (files: readonly ViewEntry[]) => files.map((entry) => entry.reference ?? entry.name);

function showReductionNotice(records: readonly ReductionRecord[], noun: "PDF" | "image"): void {
  const notice = reductionNotice(records, noun);
  if (notice) notifications.show({ ...notice, autoClose: REDUCTION_NOTICE_MS });
}

async function perform(action: KindAction, context: KindContext): Promise<void> {
  const { paneId, tabId, files } = context;
  const names = namesOf(files);
  const extract = async (mode: "here" | "folder", destination: string | null) => {
    const outcome = await extractArchives(paneId, tabId, names, mode, destination, operationId("extract"));
    context.applyOutcome(outcome, tabId);
    const text = extractedText(outcome.names, mode);
    if (text !== null) notifications.show({ message: text, autoClose: REDUCTION_NOTICE_MS });
  };
  switch (action.id) {
    case "archive.extract-here":
      return extract("here", null);
    case "archive.extract-folder":
      return extract("folder", null);
    case "archive.extract-to": {
      const answer = await context.showDialog({ kind: "extract-to", files });
      if (answer) await extract(answer.mode, answer.destination);
      return;
    }
    case "pdf.reduce-size": {
      const quality = await context.showDialog({ kind: "pdf", files });
      if (quality === null) return;
      const reply = (await reducePdfs(paneId, tabId, names, quality, operationId("reduce-pdf"))) as ReductionReply;
      context.applyOutcome(reply.outcome, tabId);
      return showReductionNotice(reply.reductions, "PDF");
    }
    case "image.reduce-size": {
      const options = await context.showDialog({ kind: "image", paneId, tabId, files });
      if (options === null) return;
      const reply = (await reduceImages(paneId, tabId, names, options, operationId("reduce-image"))) as ReductionReply;
      context.applyOutcome(reply.outcome, tabId);
      return showReductionNotice(reply.reductions, "image");
    }
  }
}

/** Runs an action; its failure goes to the context's `onError`. */
export function runKindAction(action: KindAction, context: KindContext): Promise<void> {
  return perform(action, context).catch(context.onError);
}

/** The applicable actions of the context's items, each disabled when the location lacks what it requires. */
export function kindEntries(context: KindContext): KindEntry[] {
  return applicableActions(context.files).map((action) => ({
    id: action.id,
    label: action.label,
    disabled: !isEnabled(action, context.capabilities),
    run: () => void runKindAction(action, context),
  }));
}
