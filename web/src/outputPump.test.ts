// The pump against a stand-in for xterm that parses what it is given when told to, at a cost
// in time per code unit, and a clock whose frames come when the test says.
import { describe, expect, it } from "vitest";
import {
  OutputPump,
  PUMP_FRAME_SHARE_MS,
  PUMP_NO_FRAME_MS,
  PUMP_PIECE,
  PUMP_TYPING_MS,
  PUMP_TYPING_PIECE,
  PUMP_TYPING_SHARE_MS,
  type PumpClock,
} from "./outputPump";

class Harness implements PumpClock {
  time = 0;
  frames: (() => void)[] = [];
  timers: { at: number; run: () => void }[] = [];
  now() {
    return this.time;
  }
  nextFrame(run: () => void) {
    this.frames.push(run);
  }
  later(run: () => void, ms: number) {
    this.timers.push({ at: this.time + ms, run });
  }
  tasks: (() => void)[] = [];
  soon(run: () => void) {
    this.tasks.push(run);
  }
  // Runs queued tasks, and those they queue, until none is left.
  runTasks() {
    while (this.tasks.length > 0) this.tasks.shift()!();
  }
  frame() {
    const due = this.frames;
    this.frames = [];
    for (const run of due) run();
  }
  advance(ms: number) {
    this.time += ms;
    const due = this.timers.filter((t) => t.at <= this.time);
    this.timers = this.timers.filter((t) => t.at > this.time);
    for (const t of due) t.run();
  }
}

// Parses one unit per microsecond of the harness's time, like xterm: in order, callbacks after their data.
class Sink {
  shown = "";
  written: string[] = [];
  pending: { data: string; parsed?: () => void }[] = [];
  constructor(private readonly clock: Harness) {}
  write(data: string, parsed?: () => void) {
    if (data !== "") this.written.push(data);
    this.pending.push({ data, parsed });
  }
  // Parses all it has, and what the pump's tasks give it meanwhile.
  parse() {
    do {
      while (this.pending.length > 0) {
        const { data, parsed } = this.pending.shift()!;
        this.clock.time += data.length / 1000;
        this.shown += data;
        parsed?.();
      }
      this.clock.runTasks();
    } while (this.pending.length > 0);
  }
  get idle() {
    return this.pending.length === 0;
  }
}

function setup(names: string[]) {
  const clock = new Harness();
  const pump = new OutputPump(clock);
  const sinks = Object.fromEntries(names.map((name) => [name, new Sink(clock)]));
  for (const name of names) pump.attach(name, sinks[name]);
  return { clock, pump, sinks };
}

describe("OutputPump", () => {
  it("writes a flood a frame's share at a time, in order, and reports it only once parsed", () => {
    const { clock, pump, sinks } = setup(["busy"]);
    const flood = Array.from({ length: 40 * PUMP_PIECE }, (_, i) => String.fromCharCode(97 + (i % 26))).join("");
    const reported: number[] = [];
    pump.write("busy", flood);
    pump.afterQueued("busy", () => reported.push(sinks.busy.shown.length));
    let frames = 0;
    while (sinks.busy.shown.length < flood.length && frames < 1000) {
      clock.frame();
      const start = clock.time;
      sinks.busy.parse();
      // No frame spends more than its share and one piece on the flood.
      expect(clock.time - start).toBeLessThanOrEqual(PUMP_FRAME_SHARE_MS + PUMP_PIECE / 1000);
      frames += 1;
      clock.advance(16);
    }
    expect(sinks.busy.shown).toBe(flood);
    expect(frames).toBeGreaterThan(1);
    expect(reported).toEqual([flood.length]);
    expect(pump.waiting("busy")).toBe(0);
  });

  it("while nobody types, a flood that used its share goes on in the next task, without waiting for a frame", () => {
    const { clock, pump, sinks } = setup(["busy"]);
    const flood = "y\r\n".repeat(20 * PUMP_PIECE);
    pump.write("busy", flood);
    for (let slice = 0; slice < 1000 && sinks.busy.shown.length < flood.length; slice += 1) {
      const start = clock.time;
      sinks.busy.parse();
      expect(clock.time - start).toBeLessThanOrEqual(PUMP_FRAME_SHARE_MS + PUMP_PIECE / 1000);
      // No frame is asked for; a task of its own goes on.
      expect(clock.frames).toEqual([]);
      clock.advance(0);
    }
    expect(sinks.busy.shown).toBe(flood);
  });

  it("while keys are typed, a flood that used its share waits for the next frame", () => {
    const { clock, pump, sinks } = setup(["busy"]);
    pump.noteInput();
    pump.write("busy", "y\r\n".repeat(20 * PUMP_PIECE));
    sinks.busy.parse();
    expect(clock.frames.length).toBe(1);
    const shown = sinks.busy.shown.length;
    clock.advance(0);
    sinks.busy.parse();
    expect(sinks.busy.shown.length).toBe(shown);
    clock.frame();
    sinks.busy.parse();
    expect(sinks.busy.shown.length).toBeGreaterThan(shown);
  });

  it("a small write to another terminal goes in at once while a flood waits for frames", () => {
    const { clock, pump, sinks } = setup(["busy", "quiet"]);
    pump.write("busy", "y\r\n".repeat(100_000));
    clock.frame();
    sinks.busy.parse();
    expect(pump.waiting("busy")).toBeGreaterThan(0);
    const drawn: string[] = [];
    pump.write("quiet", "a");
    pump.afterQueued("quiet", () => drawn.push(sinks.quiet.shown));
    sinks.quiet.parse();
    expect(drawn).toEqual(["a"]);
    // Even a small write waits behind what already waits for the same terminal.
    const before = sinks.busy.written.length;
    pump.write("busy", "z");
    sinks.busy.parse();
    expect(sinks.busy.written.length).toBe(before);
    expect(sinks.busy.shown.endsWith("z")).toBe(false);
  });

  it("while keys are typed a flood goes in small pieces, each in a task of its own, and afterwards in large ones", () => {
    const { clock, pump, sinks } = setup(["busy", "quiet"]);
    const flood = "y\r\n".repeat(100_000);
    pump.noteInput();
    pump.write("busy", flood);
    expect(sinks.busy.written).toEqual([flood.slice(0, PUMP_TYPING_PIECE)]);
    // Parsed, and the next piece waits for a task of its own: an echo that came meanwhile goes first.
    clock.time += 1;
    sinks.busy.pending.splice(0).forEach((p) => p.parsed?.());
    expect(sinks.busy.written.length).toBe(1);
    pump.write("quiet", "a");
    expect(sinks.quiet.written).toEqual(["a"]);
    clock.runTasks();
    expect(sinks.busy.written.length).toBe(2);
    let frames = 0;
    for (; frames < 5; frames += 1) {
      const start = clock.time;
      sinks.busy.parse();
      expect(clock.time - start).toBeLessThanOrEqual(PUMP_TYPING_SHARE_MS + PUMP_TYPING_PIECE / 1000);
      clock.advance(16);
      clock.frame();
    }
    expect(sinks.busy.written.every((piece) => piece.length <= PUMP_TYPING_PIECE)).toBe(true);
    clock.advance(PUMP_TYPING_MS);
    const before = sinks.busy.written.length;
    clock.frame();
    sinks.busy.parse();
    expect(sinks.busy.written.slice(before).some((piece) => piece.length > PUMP_TYPING_PIECE)).toBe(true);
    expect(sinks.busy.written.slice(before).every((piece) => piece.length <= PUMP_PIECE)).toBe(true);
  });

  it("goes on without frames (a hidden page), and a detached terminal gets nothing more", () => {
    const { clock, pump, sinks } = setup(["hidden", "gone"]);
    const text = "x".repeat(8 * PUMP_PIECE);
    pump.write("hidden", text);
    pump.write("gone", text);
    for (let i = 0; i < 200 && sinks.hidden.shown.length < text.length; i += 1) {
      clock.advance(PUMP_NO_FRAME_MS);
      sinks.hidden.parse();
      if (i === 0) pump.detach("gone");
      sinks.gone.parse();
    }
    expect(sinks.hidden.shown).toBe(text);
    expect(sinks.gone.shown.length).toBeLessThan(text.length);
    const got = sinks.gone.written.length;
    clock.advance(PUMP_NO_FRAME_MS);
    clock.frame();
    expect(sinks.gone.written.length).toBe(got);
    expect(sinks.gone.idle).toBe(true);
  });
});
