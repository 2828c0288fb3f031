// Paces terminals' output into xterm.js. A small write goes in at once, so an echoed key
// shows in the next frame; a flood is written a piece at a time, only while its share of
// parsing time lasts, so that one busy terminal cannot leave other terminals' writes and
// the keyboard waiting behind it. While keys are typed the share is a frame's; otherwise
// it is a task's, as xterm paces its own writes, and the frames are drawn between tasks. Nothing is dropped:
// what waits is bounded by the native side's flow control, which counts only what has
// been parsed.

export interface PumpSink {
  write(data: string, parsed?: () => void): void;
}

/** How long after a key the page counts as being typed into. */
export const PUMP_TYPING_MS = 300;
/** A piece of a terminal's output written in one go, and the frame's parsing time that queued
 * output may take, all terminals together: while typing, small, so that an echo waits little. */
export const PUMP_PIECE = 16 * 1024;
export const PUMP_FRAME_SHARE_MS = 16;
export const PUMP_TYPING_PIECE = 4 * 1024;
export const PUMP_TYPING_SHARE_MS = 4;
/** A write this small to a terminal with nothing waiting goes in at once. */
export const PUMP_SMALL = 1024;

interface Item {
  data: string;
  parsed?: () => void;
}

interface Lane {
  sink: PumpSink;
  queue: Item[];
  // A piece written and not parsed yet.
  writing: boolean;
  detached: boolean;
}

export interface PumpClock {
  now(): number;
  nextFrame(run: () => void): void;
  later(run: () => void, ms: number): void;
  /** A task of its own, after what waits already. */
  soon(run: () => void): void;
}

/** How long queued output waits for a frame before it goes on without one. */
export const PUMP_NO_FRAME_MS = 100;

// A message to itself: a new task without the clamping of timeouts set from timeouts.
function taskQueue(): (run: () => void) => void {
  if (typeof MessageChannel === "undefined") return (run) => setTimeout(run, 0);
  const waiting: (() => void)[] = [];
  const channel = new MessageChannel();
  channel.port1.onmessage = () => waiting.shift()?.();
  return (run) => {
    waiting.push(run);
    channel.port2.postMessage(null);
  };
}

const browserClock: PumpClock = {
  now: () => performance.now(),
  nextFrame: (run) => requestAnimationFrame(() => run()),
  later: (run, ms) => setTimeout(run, ms),
  soon: taskQueue(),
};

export class OutputPump {
  private readonly lanes = new Map<string, Lane>();
  // Parsing time spent on queued output since the frame began.
  private spent = 0;
  private frameAsked = false;
  private lastInput = -Infinity;

  constructor(private readonly clock: PumpClock = browserClock) {}

  attach(id: string, sink: PumpSink): void {
    this.lanes.set(id, { sink, queue: [], writing: false, detached: false });
  }

  /** Forgets the terminal and whatever of its output still waits. */
  detach(id: string): void {
    const lane = this.lanes.get(id);
    if (lane) lane.detached = true;
    this.lanes.delete(id);
  }

  /** Queues output for the terminal: written at once while nothing of it waits and the frame has time left. */
  write(id: string, data: string): void {
    const lane = this.lanes.get(id);
    if (!lane || data === "") return;
    lane.queue.push({ data });
    this.drain(lane);
  }

  /** Calls `parsed` once everything queued for the terminal so far has been parsed. */
  afterQueued(id: string, parsed: () => void): void {
    const lane = this.lanes.get(id);
    if (!lane) return;
    if (lane.queue.length === 0 && !lane.writing) {
      // xterm runs the callback after what it was given earlier.
      lane.sink.write("", parsed);
      return;
    }
    lane.queue.push({ data: "", parsed });
  }

  /** How many code units wait for the terminal, not yet handed to xterm. */
  waiting(id: string): number {
    return this.lanes.get(id)?.queue.reduce((sum, item) => sum + item.data.length, 0) ?? 0;
  }

  /** A key was pressed: floods go in smaller pieces for a while. */
  noteInput(): void {
    this.lastInput = this.clock.now();
  }

  private typing(): boolean {
    return this.clock.now() - this.lastInput < PUMP_TYPING_MS;
  }

  private timeLeft(): boolean {
    return this.spent < (this.typing() ? PUMP_TYPING_SHARE_MS : PUMP_FRAME_SHARE_MS);
  }

  private drain(lane: Lane): void {
    while (!lane.writing && lane.queue.length > 0) {
      const head = lane.queue[0];
      // A small write to an idle terminal (an echoed key) never waits for a frame.
      const small = head.data.length <= PUMP_SMALL && lane.queue.length === 1;
      if (head.data !== "" && !small && !this.timeLeft()) {
        this.askFrame();
        return;
      }
      if (head.data === "") {
        lane.queue.shift();
        lane.sink.write("", head.parsed);
        continue;
      }
      const typing = this.typing();
      const size = typing ? PUMP_TYPING_PIECE : PUMP_PIECE;
      const piece = head.data.length > size ? head.data.slice(0, size) : head.data;
      if (piece === head.data) {
        lane.queue.shift();
      } else {
        head.data = head.data.slice(size);
      }
      lane.writing = true;
      // Only the parsing counts, not the wait for xterm to begin it (a frame's drawing, other tasks):
      // the empty write's callback runs just before the piece is parsed.
      let began = this.clock.now();
      lane.sink.write("", () => {
        began = this.clock.now();
      });
      lane.sink.write(piece, () => {
        this.spent += this.clock.now() - began;
        lane.writing = false;
        if (lane.detached) return;
        // While typing, the next piece goes in a task of its own, so that what came for the page
        // meanwhile (another terminal's echo) is handled between the two; otherwise straight on.
        if (typing) {
          this.clock.soon(() => {
            if (!lane.detached) this.drain(lane);
          });
        }
        if (!typing) this.drain(lane);
      });
      return;
    }
  }

  private askFrame(): void {
    if (this.frameAsked) return;
    this.frameAsked = true;
    const typing = this.typing();
    let ran = false;
    const run = () => {
      if (ran) return;
      ran = true;
      this.frameAsked = false;
      this.spent = 0;
      // Each frame starts with a different terminal, so that none always goes last.
      const lanes = [...this.lanes.values()];
      const first = lanes.length > 0 ? this.turn++ % lanes.length : 0;
      for (let i = 0; i < lanes.length; i += 1) this.drain(lanes[(first + i) % lanes.length]);
    };
    if (!typing) {
      // Nobody waits for an echo: waiting for a frame would only idle the page between frames.
      this.clock.later(run, 0);
      return;
    }
    this.clock.nextFrame(run);
    // A hidden page gets no frames; its output still goes on, at the later pace.
    this.clock.later(run, PUMP_NO_FRAME_MS);
  }

  private turn = 0;
}
