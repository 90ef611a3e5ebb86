// Commands that the page can cancel through an abort signal.

import { cancelOperation } from "./commands";
import { abortError, operationId } from "./operationIds";

/**
 * Runs a command that takes an operation id under an abort signal; an abort during the call asks the
 * back end to cancel that operation.
 */
export async function cancellable<T>(
  prefix: string,
  signal: AbortSignal,
  run: (opId: string) => Promise<T>,
): Promise<T> {
  if (signal.aborted) throw abortError("Operation cancelled");
  const opId = operationId(prefix);
  const onAbort = () => {
    cancelOperation(opId).catch(() => undefined);
  };
  signal.addEventListener("abort", onAbort, { once: true });
  try {
    return await run(opId);
  } finally {
    signal.removeEventListener("abort", onAbort);
  }
}
