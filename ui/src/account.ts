// Client of the game server's account web service. No credential is kept: the password travels
// in one request body and nowhere else.
import type { PageSettings } from "./settings";

export const httpsFailureText =
  "Не удалось подключиться к серверу по HTTPS. Проверьте интернет, DNS или сертификат.";

export interface ServerStatus {
  online?: boolean;
  login?: boolean;
  game?: boolean;
  patch?: boolean;
  db?: boolean;
}

export interface AccountAnswer {
  success?: boolean;
  message?: string;
}

export interface RegistrationForm {
  login: string;
  email: string;
  password: string;
  password_repeat: string;
  accept_rules: boolean;
}

/** Only one final "/" is dropped, so a base ending in two slashes keeps one. */
export function accountUrl(settings: Pick<PageSettings, "api_base_url">, path: string): string {
  const base = settings.api_base_url;
  return (base.endsWith("/") ? base.slice(0, -1) : base) + path;
}

async function postAccount(url: string, body: unknown): Promise<AccountAnswer> {
  let text: string;
  try {
    const response = await fetch(url, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
    text = await response.text();
  } catch {
    return { success: false, message: httpsFailureText };
  }
  // The service answers its verdict in the body whatever the HTTP status.
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return {};
  }
  if (parsed === null) return { success: false, message: "Ошибка" };
  return parsed as AccountAnswer;
}

export function loginAccount(settings: PageSettings, login: string, password: string) {
  return postAccount(accountUrl(settings, "/login"), { login, password });
}

export function registerAccount(settings: PageSettings, form: RegistrationForm) {
  const { login, email, password, password_repeat, accept_rules } = form;
  return postAccount(accountUrl(settings, "/register"), { login, email, password, password_repeat, accept_rules });
}
