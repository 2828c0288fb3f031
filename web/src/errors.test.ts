// Every shape a failed command can take becomes one {code, message} record.
import { describe, expect, it } from "vitest";
import { toAppError } from "./errors";

describe("toAppError", () => {
  const cases: { name: string; failure: unknown; code: string; message: string }[] = [
    { name: "native error object", failure: { code: "NOT_FOUND", message: "no such terminal" }, code: "NOT_FOUND", message: "no such terminal" },
    { name: "object with null code", failure: { code: null, message: "x" }, code: "COMMAND_FAILED", message: "x" },
    { name: "object with null message", failure: { code: "IO", message: null }, code: "IO", message: "Something went wrong." },
    { name: "script Error", failure: new Error("boom"), code: "COMMAND_FAILED", message: "boom" },
    { name: "JSON text of an error", failure: '{"code":"AUTH_CANCELLED","message":"Cancelled"}', code: "AUTH_CANCELLED", message: "Cancelled" },
    { name: "JSON text without code", failure: '{"message":"m"}', code: "COMMAND_FAILED", message: "m" },
    { name: "JSON text whose message is not text", failure: '{"message":5}', code: "COMMAND_FAILED", message: '{"message":5}' },
    { name: "JSON text of a number", failure: "42", code: "COMMAND_FAILED", message: "42" },
    { name: "plain text", failure: "command not allowed", code: "COMMAND_FAILED", message: "command not allowed" },
    { name: "undefined", failure: undefined, code: "COMMAND_FAILED", message: "Something went wrong." },
    { name: "number", failure: 7, code: "COMMAND_FAILED", message: "Something went wrong." },
    { name: "object without message", failure: { code: "X" }, code: "COMMAND_FAILED", message: "Something went wrong." },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(toAppError(c.failure)).toEqual({ code: c.code, message: c.message });
    });
  }
});
