// Puts a terminal's snapshot and its live output together so that the screen shows the
// snapshot followed by every later chunk exactly once, whatever order they arrive in.

export class OutputSequencer {
  private highest = 0;
  private snapshotWritten = false;
  private queue: { seq: number; data: string }[] = [];

  constructor(private readonly write: (data: string) => void) {}

  get lastSeq(): number {
    return this.highest;
  }

  get ready(): boolean {
    return this.snapshotWritten;
  }

  /** A live output chunk: held until the snapshot is in, then passed through the filter. */
  output(seq: number, data: string): void {
    if (!this.snapshotWritten) {
      this.queue.push({ seq, data });
      return;
    }
    this.pass(seq, data);
  }

  snapshot(output: string, seq: number): void {
    if (output !== "") this.write(output);
    this.highest = seq;
    this.snapshotWritten = true;
    const queued = this.queue;
    this.queue = [];
    for (const chunk of queued) this.pass(chunk.seq, chunk.data);
  }

  private pass(seq: number, data: string): void {
    if (seq <= this.highest) return;
    this.highest = seq;
    this.write(data);
  }
}
