// Input for a session, sent one write at a time and in order: whatever arrives while a write is out joins
// the next one. A failed write does not stop the queue.

export class InputQueue {
  private pending = "";
  private sending = false;

  constructor(private readonly send: (data: string) => Promise<unknown>) {}

  push(data: string): void {
    this.pending += data;
    this.pump();
  }

  clear(): void {
    this.pending = "";
  }

  private pump(): void {
    if (this.sending || this.pending === "") return;
    const data = this.pending;
    this.pending = "";
    this.sending = true;
    const settle = () => {
      this.sending = false;
      this.pump();
    };
    this.send(data).then(settle, settle);
  }
}
