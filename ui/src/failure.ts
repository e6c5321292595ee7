// Failure texts of the back end for a player: the texts of libcurl and of the system are
// English, so the common cases get a short Russian cause in front; the original text always
// follows unchanged, since that is what the server's staff ask for.
import type { ToastFn } from "./components/Frame";
import { errorText } from "./text";

interface Rule {
  test: RegExp;
  cause: (match: RegExpMatchArray) => string;
}

function httpCause(status: number, what: string): string {
  const subject = what === "manifest" ? "Список файлов (manifest)" : "Файл";
  if (status === 404) return `${subject} не найден на сервере (HTTP 404)`;
  if (status === 401 || status === 403) return `Сервер не дал доступа (HTTP ${status})`;
  if (status >= 500) return `Ошибка на стороне сервера (HTTP ${status})`;
  return `Сервер ответил ошибкой (HTTP ${status})`;
}

// First match wins; the order puts the most specific texts first.
const RULES: Rule[] = [
  {
    test: /SHA256 не совпал после загрузки(?::\s*(\S.*))?$/s,
    cause: (m) =>
      m[1]
        ? `Файл ${m[1].trim()} пришёл с сервера повреждённым`
        : "Файл пришёл с сервера повреждённым",
  },
  { test: /\b(manifest)\s+HTTP\s+(\d{3})\b/i, cause: (m) => httpCause(Number(m[2]), "manifest") },
  {
    test: /\bHTTP\s+(\d{3})\b|returned error:\s*(\d{3})\b|\bHTTP\/\d(?:\.\d)?\s+(\d{3})\b/i,
    cause: (m) => httpCause(Number(m[1] ?? m[2] ?? m[3]), "file"),
  },
  {
    test: /resolve (?:host|proxy)|Could not resolve|Name or service not known|Temporary failure in name resolution/i,
    cause: () => "Сервер не найден по имени (DNS)",
  },
  { test: /timed out|Timeout was reached|time-?out/i, cause: () => "Сервер не ответил вовремя" },
  {
    test: /certificate|SSL peer|CA cert|issuer|self[- ]signed/i,
    cause: () => "Сертификат сервера не принят",
  },
  { test: /\bSSL\b|\bTLS\b|handshake/i, cause: () => "Не удалось установить защищённое соединение" },
  {
    test: /Couldn't connect|Could not connect|Failed to connect|Connection refused|Network is unreachable|No route to host|Connection reset|Empty reply from server|Recv failure|Send failure|Server returned nothing/i,
    cause: () => "Нет связи с сервером",
  },
  { test: /No space left on device|Disk quota exceeded|There is not enough space/i, cause: () => "Нет места на диске" },
  {
    test: /Permission denied|Operation not permitted|Access is denied|Read-only file system/i,
    cause: () => "Нет доступа к файлу или папке",
  },
];

/** The short Russian cause of a failure text, or null when the text is not one of the known cases. */
export function failureCause(text: string): string | null {
  // The back end already says it in Russian, status and file included.
  if (/^[А-ЯЁ][^:]*\(HTTP \d{3}\):/.test(text)) return null;
  for (const rule of RULES) {
    const match = text.match(rule.test);
    if (match) return rule.cause(match);
  }
  return null;
}

/** The failure text with its Russian cause in front ("cause — original"), or the text as it is. */
export function explainFailure(text: string): string {
  const original = text.trim();
  const cause = failureCause(original);
  return cause ? `${cause} — ${original}` : original;
}

/**
 * What a toast shows under its headline for a caught failure: the back end's own text,
 * explained. Script errors already are the headline and get no detail.
 */
export function failureDetail(failure: unknown): string | undefined {
  if (typeof failure !== "string" || failure.trim() === "") return undefined;
  return explainFailure(failure);
}

/** The error display of every screen: the fallback (or the script error) as the headline, the back end's text below it. */
export function showFailure(onToast: ToastFn, failure: unknown, fallback: string): void {
  onToast(errorText(failure, fallback), "err", failureDetail(failure));
}
