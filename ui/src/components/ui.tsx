import type { ButtonHTMLAttributes, ComponentChildren } from "preact";

const cx = (...parts: (string | false | null | undefined)[]) => parts.filter(Boolean).join(" ");

interface PanelProps {
  class?: string;
  children?: ComponentChildren;
  onFocusIn?: (event: FocusEvent) => void;
}

export function Panel({ class: cls, children, onFocusIn }: PanelProps) {
  return (
    <div class={cx("glass-panel p-6", cls)} onFocusIn={onFocusIn}>
      {children}
    </div>
  );
}

export type ButtonVariant = "primary" | "secondary" | "ghost";

// The primary label is dark: white on the gradient's cyan end reads at under 2 : 1, the page's
// deep colour reads at 4.9 : 1 or more over its whole width.
const VARIANTS: Record<ButtonVariant, string> = {
  primary:
    "min-h-[52px] px-8 py-3 text-lg text-deep bg-linear-to-r from-neon-violet to-neon-cyan shadow-glow " +
    "hover:shadow-[0_0_56px_rgba(0,229,255,.28)] hover:brightness-110 active:scale-[.99]",
  secondary:
    "min-h-[46px] px-5 py-2.5 text-sm text-white/95 border border-white/15 bg-white/5 " +
    "hover:border-neon-cyan/40 hover:bg-neon-cyan/10",
  ghost: "p-2 text-sm text-neon-cyan bg-transparent hover:underline underline-offset-4",
};

type ButtonProps = Omit<ButtonHTMLAttributes<HTMLButtonElement>, "type" | "class"> & {
  variant?: ButtonVariant;
  class?: string;
  disabled?: boolean;
};

/** Always a plain button: nothing on the page is a form submit. */
export function Button({ variant = "secondary", class: cls, children, ...rest }: ButtonProps) {
  return (
    <button
      {...rest}
      type="button"
      class={cx(
        "inline-flex items-center justify-center gap-2 rounded-xl font-semibold transition-all duration-200",
        "focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-neon-cyan/60 focus-visible:ring-offset-2 focus-visible:ring-offset-deep",
        "disabled:opacity-40 disabled:pointer-events-none",
        VARIANTS[variant],
        cls,
      )}
    >
      {children}
    </button>
  );
}

interface ProgressBarProps {
  indeterminate?: boolean;
  value?: number;
  detail?: string;
  fileLabel?: string;
  /** The bar's accessible name: what it measures. */
  label: string;
}

export function ProgressBar({ indeterminate = false, value = 0, detail, fileLabel, label }: ProgressBarProps) {
  const width = Math.min(100, Math.max(0, Number.isFinite(value) ? value : 0));
  return (
    <div class="flex flex-col gap-2 rounded-xl border border-white/10 bg-black/25 p-4">
      <div
        class="relative h-2 overflow-hidden rounded-full bg-black/40"
        data-testid="progress-track"
        {...progressbarAttributes(label, indeterminate ? null : width, fileLabel || detail)}
      >
        {indeterminate ? (
          <div class="nk-pulse absolute inset-y-0 left-0 w-1/3 rounded-full bg-linear-to-r from-neon-violet to-neon-cyan" />
        ) : (
          <div
            class="h-full rounded-full bg-linear-to-r from-neon-violet to-neon-cyan transition-[width] duration-500"
            style={{ width: `${width}%` }}
            data-testid="progress-fill"
          />
        )}
      </div>
      <div class="truncate text-xs text-white/65">{fileLabel ? fileLabel : "—"}</div>
      {detail !== undefined && <div class="text-xs text-white/65">{detail}</div>}
    </div>
  );
}

/**
 * The attributes of a bar that shows progress: its name, its value in whole percent (none while
 * the end is unknown) and the value in words as the page shows it.
 */
export function progressbarAttributes(label: string, percent: number | null, valueText?: string) {
  const now = percent === null ? undefined : Math.floor(Math.min(100, Math.max(0, percent)));
  return {
    role: "progressbar",
    "aria-label": label,
    "aria-valuemin": 0,
    "aria-valuemax": 100,
    "aria-valuenow": now,
    "aria-valuetext": valueText || (now === undefined ? undefined : `${now} %`),
  } as const;
}

/** A label for a panel's heading row ("Статус", "Действия"): a heading of the panel. */
export function PanelLabel({ children }: { children: ComponentChildren }) {
  return <h2 class="text-[10px] font-semibold uppercase tracking-[0.1em] text-white/65">{children}</h2>;
}

export { cx };
