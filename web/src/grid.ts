// How many tile columns the window's width allows.

export function gridColumns(width: number): number {
  if (width >= 1500) return 3;
  if (width >= 900) return 2;
  return 1;
}

export function gridTemplate(columns: number): string {
  return `repeat(${columns}, minmax(0, 1fr))`;
}
