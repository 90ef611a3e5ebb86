import { cancelOperation } from "./commands";

let counter = 0;

/** An operation id: the use, the time in milliseconds in base 36 and a counter of the page. */
export function operationId(prefix: string, now: number = Date.now()): string {
  counter += 1;
  return `${prefix}-${now.toString(36)}-${counter}`;
}

let thumbnailCounter = 0;

export function thumbnailOperationId(now: number = Date.now()): string {
  thumbnailCounter += 1;
  return `thumbnail-${now}-${thumbnailCounter}`;
}

export function abortError(message: string): DOMException {
  return new DOMException(message, "AbortError");
}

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
