// Working-directory reports from shells (OSC 7) and the short form of a directory for headers.

export function parseOsc7Path(payload: string): string | null {
  let rest = payload;
  const scheme = payload.indexOf("://");
  if (scheme >= 0) {
    rest = payload.slice(scheme + 3);
    const further = rest.indexOf("://");
    if (further >= 0) rest = rest.slice(0, further);
  }
  const slash = rest.indexOf("/");
  if (slash < 0) return null;
  let path = rest.slice(slash);
  try {
    path = decodeURIComponent(path);
  } catch {
    // A malformed escape keeps the text as the shell sent it.
  }
  const drive = /^\/([A-Za-z]:)(\/.*)?$/.exec(path);
  if (drive) return drive[1] + (drive[2] ?? "").replace(/\//g, "\\");
  return path;
}

const HOME_PATTERNS: RegExp[] = [
  /^\/home\/[^/]+/,
  /^\/Users\/[^/]+/,
  /^\/root\b/,
  /^[A-Za-z]:\\users\\[^\\]+/i,
  /^[A-Za-z]:\/users\/[^/]+/i,
];

export function tildePath(path: string): string {
  return HOME_PATTERNS.reduce((text, pattern) => text.replace(pattern, "~"), path);
}
