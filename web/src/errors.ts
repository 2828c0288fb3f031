// Every failed command becomes one {code, message} record before anyone looks at it.
import type { AppError } from "./types";

export const FALLBACK_CODE = "COMMAND_FAILED";
export const FALLBACK_MESSAGE = "Something went wrong.";

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

function codeOf(value: Record<string, unknown>): string {
  const code = value.code;
  if (code === undefined || code === null) return FALLBACK_CODE;
  return String(code);
}

export function toAppError(failure: unknown): AppError {
  if (typeof failure === "string") {
    let parsed: unknown;
    try {
      parsed = JSON.parse(failure);
    } catch {
      return { code: FALLBACK_CODE, message: failure };
    }
    if (isObject(parsed) && !Array.isArray(parsed) && typeof parsed.message === "string") {
      return { code: codeOf(parsed), message: parsed.message };
    }
    return { code: FALLBACK_CODE, message: failure };
  }
  if (isObject(failure) && "message" in failure) {
    const message = failure.message;
    return {
      code: codeOf(failure),
      message: message === undefined || message === null ? FALLBACK_MESSAGE : String(message),
    };
  }
  return { code: FALLBACK_CODE, message: FALLBACK_MESSAGE };
}
