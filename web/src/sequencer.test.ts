// Snapshot, queue and sequence filter: every chunk shown once, in order.
import { describe, expect, it } from "vitest";
import { OutputSequencer } from "./sequencer";

function run(steps: (["out", number, string] | ["snap", string, number])[]): string[] {
  const written: string[] = [];
  const sequencer = new OutputSequencer((data) => written.push(data));
  for (const step of steps) {
    if (step[0] === "out") sequencer.output(step[1], step[2]);
    else sequencer.snapshot(step[1], step[2]);
  }
  return written;
}

describe("OutputSequencer", () => {
  const cases: { name: string; steps: Parameters<typeof run>[0]; written: string[] }[] = [
    { name: "snapshot then later output", steps: [["snap", "abc", 3], ["out", 4, "d"]], written: ["abc", "d"] },
    { name: "seq equal to the snapshot's is dropped", steps: [["snap", "abc", 3], ["out", 3, "c"], ["out", 4, "d"]], written: ["abc", "d"] },
    {
      name: "output racing the snapshot is queued, overlap dropped",
      steps: [["out", 2, "b"], ["out", 3, "c"], ["out", 4, "d"], ["snap", "abc", 3]],
      written: ["abc", "d"],
    },
    { name: "duplicates never write twice", steps: [["snap", "", 0], ["out", 1, "x"], ["out", 1, "x"], ["out", 2, "y"]], written: ["x", "y"] },
    { name: "empty snapshot writes nothing", steps: [["snap", "", 5], ["out", 5, "old"], ["out", 6, "new"]], written: ["new"] },
    { name: "nothing is written before the snapshot", steps: [["out", 1, "a"], ["out", 2, "b"]], written: [] },
    { name: "out-of-order older chunk after a newer one is dropped", steps: [["snap", "", 0], ["out", 3, "c"], ["out", 2, "b"]], written: ["c"] },
  ];
  for (const c of cases) it(c.name, () => expect(run(c.steps)).toEqual(c.written));
});
