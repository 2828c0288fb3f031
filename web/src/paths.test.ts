// Working-directory reports as shells send them, and their short display form.
import { describe, expect, it } from "vitest";
import { parseOsc7Path, tildePath } from "./paths";

describe("parseOsc7Path", () => {
  const cases: [string, string | null][] = [
    ["file://somehost/Users/dev/src", "/Users/dev/src"],
    ["file://somehost/Users/dev/My%20Code", "/Users/dev/My Code"],
    ["file:///home/dev", "/home/dev"],
    ["file://host", null],
    ["no-slash-here", null],
    ["/plain/path", "/plain/path"],
    ["file://host/bad%E0%A4%A", "/bad%E0%A4%A"],
    ["file://host/C:/work/app", "C:\\work\\app"],
    ["file://host/C:", "C:"],
    ["file://host/d:/", "d:\\"],
    ["file://host/a/b://c", "/a/b"],
  ];
  for (const [payload, expected] of cases) {
    it(JSON.stringify(payload), () => expect(parseOsc7Path(payload)).toBe(expected));
  }
});

describe("tildePath", () => {
  const cases: [string, string][] = [
    ["/Users/dev/src/app", "~/src/app"],
    ["/Users/dev/My Code", "~/My Code"],
    ["/home/someone/projects", "~/projects"],
    ["/home/someone", "~"],
    ["/root", "~"],
    ["/root/x", "~/x"],
    ["/rootless", "/rootless"],
    ["/opt/app", "/opt/app"],
    ["C:\\Users\\Dev\\work", "~\\work"],
    ["c:\\users\\dev", "~"],
    ["D:/Users/dev/x", "~/x"],
    ["/srv/home/dev", "/srv/home/dev"],
  ];
  for (const [path, expected] of cases) {
    it(path, () => expect(tildePath(path)).toBe(expected));
  }
});
