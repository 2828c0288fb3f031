// The little of Node the tests use to read files the native build writes; the page itself
// never runs under Node, so the full typings are not installed.
declare module "node:fs" {
  export function existsSync(path: string): boolean;
  export function readFileSync(path: string, encoding: "utf8"): string;
}

declare const process: { env: Record<string, string | undefined> };
