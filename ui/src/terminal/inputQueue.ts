// Input for a session, sent one write at a time and in order: whatever arrives while a write is out joins
// the next one. A failed write does not stop the queue. While the queue is held (its session not yet open on
// the back end, which drops a write to a session it does not have yet) input waits; `release` sends it.

export class InputQueue {
  private pending = "";
  private sending = false;
  private held = false;

  constructor(private readonly send: (data: string) => Promise<unknown>) {}

  push(data: string): void {
    this.pending += data;
    this.pump();
  }

  clear(): void {
    this.pending = "";
  }

  /** Keeps input until `release`. */
  hold(): void {
    this.held = true;
  }

  /** Sends `first` and then what waited. */
  release(first = ""): void {
    this.held = false;
    this.pending = first + this.pending;
    this.pump();
  }

  private pump(): void {
    if (this.held || this.sending || this.pending === "") return;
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
