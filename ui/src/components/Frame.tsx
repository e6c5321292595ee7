import type { Ref } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { FailureDetail } from "./FailureDetail";
import { Emblem, HouseIcon, ProfileIcon, SettingsIcon, UpdateIcon } from "./icons";
import { cx } from "./ui";

export type Section = "home" | "updates" | "settings";
export type ToastVariant = "ok" | "err";
/** `detail`: the back end's own text under the headline of a failure toast. */
export type ToastFn = (text: string, variant: ToastVariant, detail?: string) => void;

export const TOAST_MS = 4500;

interface HeaderProps {
  serverOnline: boolean;
  /** The remembered login name; shown beside the profile icon while a player is logged in. */
  login?: string | null;
  onOpenProfile: () => void;
  onOpenLauncherSettings: () => void;
  /** The profile button, which takes the focus back when the profile dialog closes. */
  profileButton?: Ref<HTMLButtonElement>;
}

const squareButton =
  "flex size-10 shrink-0 items-center justify-center rounded-xl border border-white/12 bg-black/35 " +
  "transition-colors duration-200 sm:size-11 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-neon-cyan/60";

export function Header({ serverOnline, login, onOpenProfile, onOpenLauncherSettings, profileButton }: HeaderProps) {
  const shownLogin = login?.trim() ? login.trim() : null;
  return (
    <header class="mb-4 flex flex-wrap items-center gap-3 sm:mb-5">
      <div class="flex min-w-0 max-w-[min(100%,520px)] items-center gap-3">
        <div class="size-10 shrink-0 rounded-xl border border-white/10 bg-black/30 p-0.5 shadow-glow sm:size-11">
          <Emblem class="size-full" />
        </div>
        <div class="min-w-0">
          <div class="truncate text-base font-bold sm:text-lg">Kaelis 5.1</div>
          <div class="truncate text-[11px] text-white/60 sm:text-xs">Лаунчер</div>
        </div>
      </div>
      <div class="ml-auto flex items-center gap-3">
        <div
          title="Связь с сервером"
          class="flex max-w-[180px] items-center gap-2 rounded-xl border border-white/12 bg-black/40 px-3 py-2 text-[11px] sm:max-w-none sm:text-xs"
        >
          <span
            class={cx("size-2 shrink-0 rounded-full", serverOnline ? "bg-[#34d399] shadow-[0_0_10px_#34d399]" : "bg-[#f43f5e]")}
            data-testid="server-dot"
          />
          <span class="truncate text-white/70">{serverOnline ? "Сервер онлайн" : "Сервер оффлайн"}</span>
        </div>
        {/* Logged in, the visible login name is part of the button's name ("Профиль: ann"). */}
        <button
          ref={profileButton}
          type="button"
          aria-label={shownLogin ? `Профиль: ${shownLogin}` : "Профиль"}
          title="Профиль"
          onClick={onOpenProfile}
          class={cx(
            squareButton,
            "hover:border-neon-cyan/45 hover:bg-neon-cyan/10",
            shownLogin && "w-auto! max-w-[220px] gap-2 pr-3 pl-2",
          )}
        >
          <ProfileIcon class="size-5 shrink-0 opacity-90 sm:size-6" />
          {shownLogin && (
            <span class="truncate text-xs font-semibold text-white/90 sm:text-sm" data-testid="header-login">
              {shownLogin}
            </span>
          )}
        </button>
        <button
          type="button"
          aria-label="Настройки лаунчера"
          title="Настройки лаунчера"
          onClick={onOpenLauncherSettings}
          class={cx(squareButton, "hover:border-neon-violet/45 hover:bg-neon-violet/10")}
        >
          <SettingsIcon class="size-5 opacity-90 sm:size-6" />
        </button>
      </div>
    </header>
  );
}

const NAV_ITEMS: { id: Section; label: string; Icon: typeof HouseIcon }[] = [
  { id: "home", label: "Главная", Icon: HouseIcon },
  { id: "updates", label: "Обновления", Icon: UpdateIcon },
  { id: "settings", label: "Настройки", Icon: SettingsIcon },
];

export function SideNav({ active, onSelect }: { active: Section; onSelect: (id: Section) => void }) {
  return (
    <nav aria-label="Разделы" class="flex gap-1 rounded-2xl border border-white/10 bg-black/25 p-2 backdrop-blur-xl sm:p-2.5 lg:w-[88px] lg:shrink-0 lg:flex-col lg:p-2">
      {NAV_ITEMS.map(({ id, label, Icon }) => {
        const current = id === active;
        return (
          <button
            key={id}
            type="button"
            title={label}
            aria-current={current ? "page" : undefined}
            onClick={() => onSelect(id)}
            class={cx(
              "flex flex-1 flex-col items-center gap-1 rounded-xl border py-2.5 transition-colors duration-200 lg:flex-none lg:py-3",
              "focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-neon-cyan/60",
              current
                ? "border-neon-cyan/35 bg-linear-to-br from-neon-violet/35 to-neon-cyan/15 text-white shadow-glow"
                : "border-transparent text-white/55 hover:bg-white/5 hover:text-white",
            )}
          >
            <Icon class={cx("size-5 lg:size-6", current ? "opacity-100" : "opacity-75")} />
            <span class="text-[10px] font-medium">{label}</span>
          </button>
        );
      })}
    </nav>
  );
}

// The toast stands above the profile dialog's backdrop, so that the dialog's own outcomes
// (a refused login, a failed save) stay readable while it is open.
// The status role holds the headline alone; a failure's detail stands below it in the same box.
// While the pointer rests on the toast or its detail is open, it stays (`onHold`).
export function Toast({
  message,
  variant,
  detail,
  onHold,
}: {
  message: string;
  variant: ToastVariant;
  detail?: string;
  onHold?: (held: boolean) => void;
}) {
  const [hovered, setHovered] = useState(false);
  const [expanded, setExpanded] = useState(false);
  const held = hovered || expanded;
  useEffect(() => {
    onHold?.(held);
  }, [held]);
  useEffect(() => () => onHold?.(false), []);
  return (
    // Nearly opaque: a toast stands over panels and text, and must read on any of them.
    <div
      data-toast
      class={cx(
        "fixed right-6 bottom-6 z-[90] max-w-md rounded-xl border px-4 py-3 text-sm shadow-2xl backdrop-blur-xl",
        detail && "w-[min(28rem,calc(100vw-3rem))] bg-[#1a0610]/95!",
        variant === "ok" ? "border-[#10b981]/60 bg-[#022c22]/95" : "border-[#f43f5e]/60 bg-[#4c0519]/95",
      )}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
    >
      <div role="status" data-variant={variant}>
        {message}
      </div>
      {detail && <FailureDetail class="mt-1.5" text={detail} onExpandedChange={setExpanded} />}
    </div>
  );
}

export interface ToastState {
  msg: string;
  variant: ToastVariant;
  detail?: string;
  serial: number;
}

/**
 * One toast at a time; each new one replaces the old at once and gets its own full time, which
 * starts again when a held toast is let go.
 */
export function useToast(): [ToastState | null, ToastFn, (held: boolean) => void] {
  const [toast, setToast] = useState<ToastState | null>(null);
  const [held, setHeld] = useState(false);
  const serial = useRef(0);
  const show = useRef<ToastFn>((msg, variant, detail) => {
    serial.current += 1;
    setToast({ msg, variant, detail, serial: serial.current });
  });
  useEffect(() => {
    if (!toast || held) return;
    const timer = setTimeout(() => setToast(null), TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast, held]);
  return [toast, show.current, setHeld];
}
