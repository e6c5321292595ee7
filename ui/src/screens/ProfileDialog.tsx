import type { ComponentChildren, JSX } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { loginAccount, registerAccount } from "../account";
import { insideLauncher, openUrl, saveConfig } from "../bridge";
import type { ToastFn } from "../components/Frame";
import { initialFocus, trapTab } from "../components/focus";
import { ProfileIcon } from "../components/icons";
import { Button, cx } from "../components/ui";
import { isBlank, PORTAL_URL, type PageSettings } from "../settings";
import { showFailure } from "../failure";
import { truncateMessage } from "../text";

export interface ProfileDialogProps {
  open: boolean;
  onClose: () => void;
  /** Takes the focus back when the dialog closes (the header's "Профиль"). */
  returnFocus?: { current: HTMLElement | null };
  cfg: PageSettings;
  onCfgChange: (cfg: PageSettings) => void;
  onToast: ToastFn;
}

const SAVE_FAILED = "Не удалось сохранить настройки.";

// The toast stands above the dialog and may hold buttons of its own ("Подробнее").
const isToast = (node: Node) => node instanceof Element && node.closest("[data-toast]") !== null;

export const RECOVERY_URL = `${PORTAL_URL}/forgot-password`;

function portalHost(): string {
  try {
    return new URL(PORTAL_URL).hostname;
  } catch {
    return PORTAL_URL;
  }
}

function openRecovery() {
  if (insideLauncher()) {
    try {
      openUrl(RECOVERY_URL);
    } catch {
      // The opener's own failures are not the user's business here.
    }
  } else {
    window.open(RECOVERY_URL, "_blank", "noopener,noreferrer");
  }
}

export function ProfileDialog({ open, onClose, returnFocus, cfg, onCfgChange, onToast }: ProfileDialogProps) {
  const [tab, setTab] = useState<"login" | "reg">("login");
  const [login, setLogin] = useState(() => cfg.last_login ?? "");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [passwordRepeat, setPasswordRepeat] = useState("");
  const [acceptRules, setAcceptRules] = useState(false);
  const [busy, setBusy] = useState(false);
  // A login answer may arrive after other parts of the page replaced the settings.
  const latestCfg = useRef(cfg);
  latestCfg.current = cfg;

  const box = useRef<HTMLDivElement>(null);

  // The focus goes into the dialog when it opens and back where it came from when it closes.
  useLayoutEffect(() => {
    if (!open) return;
    if (box.current) initialFocus(box.current)?.focus();
    const back = returnFocus;
    return () => back?.current?.focus();
  }, [open]);

  // While it is open the focus stays inside: a focus that lands elsewhere (the toast's buttons
  // stand outside the dialog) is brought back.
  useEffect(() => {
    if (!open) return;
    const onFocusIn = (event: FocusEvent) => {
      const dialog = box.current;
      const target = event.target as Node | null;
      if (!dialog || !target || dialog.contains(target) || isToast(target)) return;
      initialFocus(dialog)?.focus();
    };
    document.addEventListener("focusin", onFocusIn);
    return () => document.removeEventListener("focusin", onFocusIn);
  }, [open]);

  // Esc closes the dialog wherever the focus is, as a player expects of any dialog.
  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && !event.defaultPrevented) {
        event.preventDefault();
        onClose();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [open, onClose]);

  if (!open) return null;

  const loggedIn = !isBlank(cfg.last_login);

  // Stores the login name (or its absence) and hands the settings to the frame; a failed save
  // is reported and leaves the frame's settings as they were.
  const storeLastLogin = async (lastLogin: string | null) => {
    const next = { ...latestCfg.current, last_login: lastLogin };
    try {
      await saveConfig(next);
    } catch (failure) {
      showFailure(onToast, failure, SAVE_FAILED);
      return false;
    }
    onCfgChange(next);
    return true;
  };

  const submitLogin = async () => {
    setBusy(true);
    try {
      const name = login;
      const answer = await loginAccount(latestCfg.current, name, password);
      if (answer?.success) {
        if (!(await storeLastLogin(name))) return;
        onToast(truncateMessage(answer.message, "Вход выполнен."), "ok");
        setPassword("");
      } else {
        onToast(truncateMessage(answer?.message, "Не удалось войти."), "err");
      }
    } finally {
      setBusy(false);
    }
  };

  const submitRegistration = async () => {
    setBusy(true);
    try {
      const answer = await registerAccount(latestCfg.current, {
        login,
        email,
        password,
        password_repeat: passwordRepeat,
        accept_rules: acceptRules,
      });
      if (answer?.success) {
        onToast(truncateMessage(answer.message, "Аккаунт создан."), "ok");
        setPassword("");
        setPasswordRepeat("");
        setTab("login");
      } else {
        onToast(truncateMessage(answer?.message, "Ошибка регистрации."), "err");
      }
    } finally {
      setBusy(false);
    }
  };

  const logout = async () => {
    if (!(await storeLastLogin(null))) return;
    onToast("Вы вышли из аккаунта.", "ok");
    onClose();
  };

  const loginTab = tab === "login";
  // Enter in a field of the form sends it, like the form's primary button (which stays a plain
  // button); not while a request is under way.
  const submitOnEnter = (event: KeyboardEvent) => {
    if (event.key !== "Enter" || event.isComposing || busy) return;
    if (!(event.target instanceof HTMLInputElement)) return;
    event.preventDefault();
    void (loginTab ? submitLogin() : submitRegistration());
  };
  const inputLook =
    "w-full rounded-xl border border-white/15 bg-black/40 px-3 py-2 text-sm text-white " +
    "focus:outline-none focus:border-neon-cyan/60 focus-visible:ring-2 focus-visible:ring-neon-cyan/60";

  return (
    <div class="fixed inset-0 z-[80] overflow-y-auto">
      {/* A press on the backdrop closes the dialog; keyboard users have Esc and "Закрыть". */}
      <div aria-hidden="true" class="fixed inset-0 size-full bg-black/70 backdrop-blur-xs" onClick={onClose} />
      {/* Scrolls as a whole when the window is lower than the registration form. */}
      <div class="pointer-events-none relative flex min-h-full items-center justify-center p-4">
      <div
        ref={box}
        role="dialog"
        aria-modal="true"
        aria-labelledby="nk-profile-title"
        onKeyDown={(event) => trapTab(event, event.currentTarget)}
        class="glass-panel pointer-events-auto relative z-[81] w-full max-w-md p-6 shadow-card"
      >
        <div class="mb-4 flex items-center gap-3">
          <ProfileIcon class="size-10 shrink-0 opacity-90" />
          <div>
            <h2 id="nk-profile-title" class="text-lg font-bold text-white">Профиль</h2>
            <div class="text-xs text-white/60">Вход для игры на сервере</div>
          </div>
        </div>

        {loggedIn ? (
          <div class="flex flex-col gap-4">
            <div class="rounded-xl border border-white/10 bg-black/35 px-4 py-3">
              <div class="text-[11px] tracking-wide text-white/65 uppercase">Логин</div>
              <div class="text-base font-semibold text-white" data-testid="profile-login">{cfg.last_login}</div>
            </div>
            <Button class="w-full" onClick={logout}>Выйти</Button>
            <Button variant="ghost" class="w-full" onClick={onClose}>Закрыть</Button>
          </div>
        ) : (
          <div onKeyDown={submitOnEnter}>
            <div
              class="mb-4 flex rounded-xl border border-white/10 bg-black/30 p-1"
              role="tablist"
              aria-label="Профиль"
              onKeyDown={(event) => {
                // ← and → move between the two tabs, as in any tab list.
                if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
                event.preventDefault();
                const next = loginTab ? "reg" : "login";
                setTab(next);
                event.currentTarget.querySelector<HTMLElement>(`#nk-tab-${next}`)?.focus();
              }}
            >
              <TabButton id="login" selected={loginTab} onClick={() => setTab("login")}>Вход</TabButton>
              <TabButton id="reg" selected={!loginTab} onClick={() => setTab("reg")}>Регистрация</TabButton>
            </div>
            {loginTab ? (
              <div class="flex flex-col gap-3" role="tabpanel" id="nk-panel-login" aria-labelledby="nk-tab-login">
                <Field label="Логин">
                  <input class={inputLook} type="text" autocomplete="username" value={login}
                    onInput={(e) => setLogin(e.currentTarget.value)} />
                </Field>
                <Field label="Пароль">
                  <input class={inputLook} type="password" autocomplete="current-password" value={password}
                    onInput={(e) => setPassword(e.currentTarget.value)} />
                </Field>
                <div>
                  <button
                    type="button"
                    class="rounded text-xs font-medium text-neon-cyan/90 underline-offset-2 hover:underline focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-neon-cyan/60"
                    onClick={openRecovery}
                  >
                    Забыли пароль?
                  </button>
                </div>
                <p class="text-[11px] leading-snug text-white/65">
                  Вход в игру — по <span class="text-white/80">логину</span> аккаунта. Поле email есть на вкладке{" "}
                  <span class="text-white/80">«Регистрация»</span> (письма и подтверждение — через портал {portalHost()}).
                </p>
                <Button variant="primary" class="w-full" disabled={busy} onClick={submitLogin}>Войти</Button>
              </div>
            ) : (
              <div class="flex flex-col gap-3" role="tabpanel" id="nk-panel-reg" aria-labelledby="nk-tab-reg">
                <Field label="Логин">
                  <input class={inputLook} type="text" autocomplete="username" value={login}
                    onInput={(e) => setLogin(e.currentTarget.value)} />
                </Field>
                <Field label="Email">
                  <input class={inputLook} type="email" autocomplete="email" value={email}
                    onInput={(e) => setEmail(e.currentTarget.value)} />
                </Field>
                <Field label="Пароль">
                  <input class={inputLook} type="password" autocomplete="new-password" value={password}
                    onInput={(e) => setPassword(e.currentTarget.value)} />
                </Field>
                <Field label="Повтор пароля">
                  <input class={inputLook} type="password" autocomplete="new-password" value={passwordRepeat}
                    onInput={(e) => setPasswordRepeat(e.currentTarget.value)} />
                </Field>
                <label class="flex cursor-pointer items-center gap-2 text-xs text-white/70">
                  <input type="checkbox" class="nk-check" checked={acceptRules}
                    onChange={(e) => setAcceptRules(e.currentTarget.checked)} />
                  Согласен с правилами сервера
                </label>
                <Button variant="primary" class="w-full" disabled={busy} onClick={submitRegistration}>
                  Создать аккаунт
                </Button>
              </div>
            )}
            <Button variant="ghost" class="mt-2 w-full" onClick={onClose}>Закрыть</Button>
          </div>
        )}
      </div>
      </div>
    </div>
  );
}

interface TabButtonProps {
  id: "login" | "reg";
  selected: boolean;
  onClick: () => void;
  children: ComponentChildren;
}

function TabButton({ id, selected, onClick, children }: TabButtonProps) {
  return (
    <button
      type="button"
      role="tab"
      id={`nk-tab-${id}`}
      aria-selected={selected}
      aria-controls={`nk-panel-${id}`}
      // Only the selected tab is a Tab stop; the arrows reach the other.
      tabIndex={selected ? 0 : -1}
      onClick={onClick}
      class={cx(
        "flex-1 rounded-lg px-4 py-2 text-sm font-semibold transition-colors",
        "focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-neon-cyan/60",
        selected ? "bg-linear-to-r from-neon-violet/60 to-neon-cyan/40 text-white" : "text-white/65",
      )}
    >
      {children}
    </button>
  );
}

function Field({ label, children }: { label: string; children: JSX.Element }) {
  return (
    <label class="flex flex-col gap-1">
      <span class="text-xs text-white/65">{label}</span>
      {children}
    </label>
  );
}
