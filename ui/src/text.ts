// Small text rules shared by the screens.

/** A failure caught by a screen: a script error speaks for itself, anything else gets the fallback. */
export function errorText(failure: unknown, fallback: string): string {
  return failure instanceof Error ? failure.message : fallback;
}

/** Trims, falls back when empty, and cuts to `limit` UTF-16 code units with a closing "…". */
export function truncateMessage(text: unknown, fallback: string, limit = 140): string {
  const trimmed = typeof text === "string" ? text.trim() : "";
  if (trimmed === "") return fallback;
  if (trimmed.length <= limit) return trimmed;
  return trimmed.slice(0, limit - 1) + "…";
}

export function formatMegabytes(bytes: number): string {
  return `${(bytes / 1048576).toFixed(2)} MB`;
}

export interface Figures {
  total: number;
  missing: number;
  modified: number;
  bytes: number;
}

/** "OK / нет / изменено": the first number comes from the three counts, not from `ok`. */
export function figuresLine(f: Figures): string {
  return `${f.total - f.missing - f.modified} / ${f.missing} / ${f.modified}`;
}
