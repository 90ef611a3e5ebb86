// The one place that touches the object the web-view layer installs in the page. Everything else in the
// interface reaches the back end through the functions of this folder.

import type { CommandName } from "./commandNames";
import { FAILURE_KINDS, type Failure } from "./types";

/**
 * An ordered message channel of the web-view layer; it travels as an argument of a command. It serves that
 * one call: the back end ends it when the call is answered, and the bridge then lets go of its handler.
 */
export interface IpcChannel<T> {
  onmessage: (message: T) => void;
}

export interface IpcEvent<T> {
  event: string;
  payload: T;
}

export interface IpcWindow {
  minimize(): Promise<unknown>;
  toggleMaximize(): Promise<unknown>;
  isMaximized(): Promise<boolean>;
  close(): Promise<unknown>;
  destroy(): Promise<unknown>;
  startDragging(): Promise<unknown>;
  setTitle(title: string): Promise<unknown>;
  setZoom(factor: number): Promise<unknown>;
}

export interface PlovikIpc {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  Channel: new <T>(onmessage?: (message: T) => void) => IpcChannel<T>;
  listen<T>(event: string, handler: (event: IpcEvent<T>) => void): Promise<() => void>;
  window: IpcWindow;
  /** The URL under which the page reads a local file: audio and video from the loopback media server,
   * everything else through the local-file scheme. */
  fileUrl(path: string): string;
  /** `fileUrl` of a "local://" location; null for every other kind. */
  entryUrl(location: string): string | null;
  /** Facts the program settles at start: its version, the update service and the download page ("" when
   * none is set). */
  app?: AppFacts;
}

export interface AppFacts {
  version: string;
  updateEndpoint: string;
  downloadPage: string;
}

/** The program's start-up facts; empty texts where the page runs without them. */
export function appFacts(): AppFacts {
  const app = window.__PLOVIK_IPC__?.app;
  return { version: app?.version ?? "", updateEndpoint: app?.updateEndpoint ?? "", downloadPage: app?.downloadPage ?? "" };
}

declare global {
  interface Window {
    __PLOVIK_IPC__?: PlovikIpc;
  }
}

/** Names of the window's own events, as the web-view layer sends them. */
export const WINDOW_EVENTS = {
  closeRequested: "plovik://close-requested",
  resized: "plovik://resized",
  fileDrop: "plovik://file-drop",
} as const;

export function ipc(): PlovikIpc {
  const found = window.__PLOVIK_IPC__;
  if (!found) throw new Error("The back-end bridge is not available in this page");
  return found;
}

/** True for an object whose `kind` and `message` are both strings: the back end's failure record. */
export function isFailureRecord(value: unknown): value is Failure {
  return (
    typeof value === "object" &&
    value !== null &&
    typeof (value as { kind?: unknown }).kind === "string" &&
    typeof (value as { message?: unknown }).message === "string"
  );
}

const KINDS: ReadonlySet<string> = new Set(FAILURE_KINDS);
const SERVICES: ReadonlySet<unknown> = new Set(["ssh", "s3", "webdav", "ftp", "drive"]);

/**
 * A failure record as the interface reads it: the record itself when its kind and service are ones the
 * interface knows, else a copy with kind "other" or no service in their place, so every test of a kind
 * compares against a known name.
 */
function knownRecord(record: Failure): Failure {
  const kind = KINDS.has(record.kind) ? record.kind : "other";
  const service = SERVICES.has(record.service) ? record.service : null;
  return kind === record.kind && service === record.service ? record : { kind, service, message: record.message };
}

/** A command that rejected with a failure record. Its text form is the message alone. */
export class IpcError extends Error {
  readonly failure: Failure;

  constructor(failure: Failure) {
    super(failure.message);
    this.name = "IpcError";
    this.failure = failure;
  }

  override toString(): string {
    return this.message;
  }
}

/** The text of any error value with one leading "Error: " removed. */
export function errorText(error: unknown): string {
  const text = String(error);
  return text.startsWith("Error: ") ? text.slice("Error: ".length) : text;
}

/** The failure record of any error, so every caller can show a message and test a kind. */
export function failureOf(error: unknown): Failure {
  if (error instanceof IpcError) return error.failure;
  if (isFailureRecord(error)) return knownRecord(error);
  return { kind: "other", service: null, message: errorText(error) };
}

export function isNotResponding(error: unknown): boolean {
  return failureOf(error).kind === "not_responding";
}

/**
 * Calls one command; a failure record becomes an IpcError, any other rejection passes unchanged. Only names
 * of the interface's command list are accepted, so the back end's table test sees every command called.
 */
export async function invoke<T>(command: CommandName, args?: Record<string, unknown>): Promise<T> {
  try {
    return (await ipc().invoke(command, args)) as T;
  } catch (error) {
    if (isFailureRecord(error)) throw new IpcError(knownRecord(error));
    throw error;
  }
}

export function makeChannel<T>(onmessage: (message: T) => void): IpcChannel<T> {
  const Channel = ipc().Channel;
  return new Channel<T>(onmessage);
}
