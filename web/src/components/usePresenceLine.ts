// The presence line's own clock (every second) and host identity (every 30 seconds).
import { useEffect, useState } from "react";
import { presenceLine } from "../services";
import type { HostIdentity } from "../types";

export const CLOCK_MS = 1000;
export const IDENTITY_MS = 30_000;

export function usePresenceLine(state: string, fetchHostIdentity: () => Promise<HostIdentity>): string {
  const [now, setNow] = useState(() => new Date());
  const [identity, setIdentity] = useState<HostIdentity | null>(null);

  useEffect(() => {
    const clock = setInterval(() => setNow(new Date()), CLOCK_MS);
    let gone = false;
    const probe = () => {
      fetchHostIdentity()
        .then((next) => {
          if (!gone) setIdentity(next);
        })
        .catch(() => undefined);
    };
    probe();
    const identityTimer = setInterval(probe, IDENTITY_MS);
    return () => {
      gone = true;
      clearInterval(clock);
      clearInterval(identityTimer);
    };
  }, [fetchHostIdentity]);

  return presenceLine(now, identity, state);
}
