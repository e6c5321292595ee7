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

/**
 * The Russian form of a noun for a count: `forms` are those for 1, 2 and 5
 * ("файл", "файла", "файлов"). 11–14 take the third form, whatever their last digit.
 */
export function pluralForm(count: number, forms: readonly [string, string, string]): string {
  const n = Math.abs(Math.trunc(count));
  const lastTwo = n % 100;
  const last = n % 10;
  if (lastTwo >= 11 && lastTwo <= 14) return forms[2];
  if (last === 1) return forms[0];
  if (last >= 2 && last <= 4) return forms[1];
  return forms[2];
}

export const FILE_FORMS = ["файл", "файла", "файлов"] as const;

/** "1 файл", "2 файла", "5 файлов". */
export const countFiles = (count: number) => `${count} ${pluralForm(count, FILE_FORMS)}`;

/** "12 / 40 файлов": the noun agrees with the total, the number a player reads last. */
export const filesOf = (done: number, total: number) => `${done} / ${countFiles(total)}`;
