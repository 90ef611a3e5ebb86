// The window's two small dialogs: a prompt for one line of text and a confirmation. Each holds one request
// at a time; opening a new request replaces the open one.

import { createStore, type StoreApi } from "zustand/vanilla";

export interface PromptRequest {
  title: string;
  label: string;
  initial: string;
  confirmLabel: string;
  /** Called with the trimmed text after the dialog closed. */
  onSubmit(text: string): void;
}

export interface ConfirmRequest {
  title: string;
  message: string;
  confirmLabel: string;
  danger: boolean;
  onConfirm(): void;
  onCancel?(): void;
}

export interface DialogState {
  /** Each request gets a serial, so a replacing request opens afresh. */
  prompt: { request: PromptRequest; serial: number } | null;
  confirm: { request: ConfirmRequest; serial: number } | null;
}

export class Dialogs {
  readonly store: StoreApi<DialogState> = createStore<DialogState>(() => ({ prompt: null, confirm: null }));
  private serial = 0;

  prompt(request: PromptRequest): void {
    this.store.setState({ prompt: { request, serial: ++this.serial } });
  }

  confirm(request: ConfirmRequest): void {
    this.store.setState({ confirm: { request, serial: ++this.serial } });
  }

  /** Asks for a confirmation; resolves true when confirmed, false when cancelled. */
  ask(request: Omit<ConfirmRequest, "onConfirm" | "onCancel">): Promise<boolean> {
    return new Promise((resolve) => this.confirm({ ...request, onConfirm: () => resolve(true), onCancel: () => resolve(false) }));
  }

  closePrompt(): void {
    this.store.setState({ prompt: null });
  }

  closeConfirm(): void {
    this.store.setState({ confirm: null });
  }

  isOpen(): boolean {
    const state = this.store.getState();
    return state.prompt !== null || state.confirm !== null;
  }
}
