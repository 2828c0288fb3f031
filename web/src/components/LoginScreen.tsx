// The sign-in gate in its three variants, and the bare wordmark while booting.
import type { Phase } from "../types";

export interface LoginScreenProps {
  title: string;
  primaryLabel: string;
  secondaryLabel: string;
  busy: boolean;
  /** Only "login" and "expired" have a busy state with a cancel link. */
  cancellable: boolean;
  errorText: string | null;
  onPrimary(): void;
  onSecondary(): void;
  onCancel(): void;
}

export function Wordmark() {
  return (
    <div className="login boot">
      <h1 className="wordmark">Velmora</h1>
    </div>
  );
}

export function LoginScreen(props: LoginScreenProps) {
  const busy = props.busy && props.cancellable;
  return (
    <div className="login">
      <h1 className="wordmark">{props.title}</h1>
      <button type="button" className="primary-button" disabled={busy} onClick={() => props.onPrimary()}>
        {busy ? "Waiting for browser…" : props.primaryLabel}
      </button>
      {busy ? (
        <button type="button" className="secondary-link" onClick={() => props.onCancel()}>
          Cancel
        </button>
      ) : (
        <button type="button" className="secondary-link" onClick={() => props.onSecondary()}>
          {props.secondaryLabel}
        </button>
      )}
      <p className="login-error" role="status">
        {props.errorText ?? ""}
      </p>
    </div>
  );
}

export interface GateTexts {
  primaryLabel: string;
  secondaryLabel: string;
  errorText: string | null;
  cancellable: boolean;
}

export function gateTexts(phase: Exclude<Phase, "boot" | "desktop">, authError: string | null, fatalMessage: string | null): GateTexts {
  switch (phase) {
    case "login":
      return { primaryLabel: "Sign in with Tavrin Auth", secondaryLabel: "Work Offline", errorText: authError, cancellable: true };
    case "expired":
      return {
        primaryLabel: "Sign in again",
        secondaryLabel: "Continue Offline",
        errorText: authError ?? "Session expired",
        cancellable: true,
      };
    case "fatal":
      return {
        primaryLabel: "Retry",
        secondaryLabel: "Work Offline",
        errorText: fatalMessage || "Something went wrong.",
        cancellable: false,
      };
  }
}
