// Operation ids drawn by the page, and the error an aborted operation ends with. No imports: the command
// wrappers and the thumbnail queue both stand on this file.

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
