// Column counts at the width boundaries.
import { describe, expect, it } from "vitest";
import { gridColumns } from "./grid";

describe("gridColumns", () => {
  const cases: [number, number][] = [
    [0, 1],
    [899, 1],
    [900, 2],
    [1499, 2],
    [1500, 3],
    [4000, 3],
  ];
  for (const [width, columns] of cases) {
    it(`${width} px gives ${columns}`, () => expect(gridColumns(width)).toBe(columns));
  }
});
