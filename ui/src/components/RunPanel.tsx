// The running (or paused) run: a bar by bytes (by files while the byte total is unknown), the
// counts, the file in flight, speed and time left, with "Пауза"/"Продолжить" and "Отмена".
import { formatSpeed } from "../bytes";
import {
  bytesLine,
  currentLine,
  filesLine,
  filesOfTotal,
  formatTimeLeft,
  PHASE_TEXTS,
  progressPercent,
  RUN_TITLES,
  type RunView,
} from "../run";
import { Button, cx, progressbarAttributes } from "./ui";

export interface RunPanelProps {
  view: RunView;
  onPause: () => void;
  onResume: () => void;
  onCancel: () => void;
  /** The home screen's short form: one line of figures, small buttons. */
  compact?: boolean;
}

function stateText(view: RunView): string {
  if (view.paused) return "Пауза";
  if (view.stopping) return "Остановка…";
  if (!view.progress) return "Ожидание…";
  return PHASE_TEXTS[view.progress.phase];
}

/** The bar's value in words: "36 %, 57 из 63 файлов", the state alone while no figures are known. */
export function valueText(view: RunView, percent: number | null): string {
  const p = view.progress;
  const files = p && p.phase !== "manifest" && p.filesTotal > 0 ? filesOfTotal(p.filesDone, p.filesTotal) : "";
  const parts = [percent === null ? "" : `${Math.floor(percent)} %`, files].filter(Boolean);
  return parts.length > 0 ? parts.join(", ") : stateText(view);
}

export function RunPanel({ view, onPause, onResume, onCancel, compact = false }: RunPanelProps) {
  if (!view.kind) return null;
  const p = view.progress;
  const percent = progressPercent(p);
  const speed = p && p.bytesPerSecond > 0 && !view.paused ? formatSpeed(p.bytesPerSecond) : "";
  const left = p && !view.paused ? formatTimeLeft(p.secondsLeft) : "";
  const counts = p && p.phase !== "manifest" ? [filesLine(p), bytesLine(p)].filter(Boolean).join(" · ") : "";
  const pace = [speed, left].filter(Boolean).join(" · ");
  // Pausing is stopping now and running the same again later: it fits runs that install files.
  const canPause = view.kind === "download" || view.kind === "repair";
  const small = "min-h-9! px-3! py-1.5! text-xs!";

  return (
    <div
      class={cx("flex flex-col gap-2 rounded-xl border border-white/10 bg-black/25", compact ? "p-3" : "p-4")}
      data-testid="run-panel"
      data-kind={view.kind}
      data-state={view.paused ? "paused" : view.stopping ? "stopping" : "running"}
    >
      <div class="flex items-baseline justify-between gap-3">
        <div class="min-w-0 truncate text-sm font-semibold text-white">
          {/* The home screen's status line names a running run; a paused one it does not. */}
          {(!compact || view.paused) && <span class="mr-2">{RUN_TITLES[view.kind]}</span>}
          <span class={compact ? "text-xs text-white/70" : "font-normal text-white/70"} data-testid="run-state">
            {stateText(view)}
          </span>
        </div>
        <div class="shrink-0 text-sm font-semibold text-neon-cyan tabular-nums" data-testid="run-percent">
          {percent === null ? "" : `${Math.floor(percent)}%`}
        </div>
      </div>
      <div
        class="relative h-2 overflow-hidden rounded-full bg-black/40"
        data-testid="run-bar"
        {...progressbarAttributes(RUN_TITLES[view.kind], percent, valueText(view, percent))}
      >
        {percent === null ? (
          <div class="nk-pulse absolute inset-y-0 left-0 w-1/3 rounded-full bg-linear-to-r from-neon-violet to-neon-cyan" />
        ) : (
          <div
            class={cx(
              "h-full rounded-full bg-linear-to-r from-neon-violet to-neon-cyan transition-[width] duration-300",
              view.paused && "opacity-50",
            )}
            style={{ width: `${percent}%` }}
            data-testid="run-fill"
            data-value={percent}
          />
        )}
      </div>
      <div class="flex flex-wrap justify-between gap-x-4 gap-y-1 text-xs text-white/70 tabular-nums">
        <span data-testid="run-counts">{counts || "—"}</span>
        {pace && <span data-testid="run-pace">{pace}</span>}
      </div>
      {!compact && (
        <div class="truncate text-xs text-white/65" data-testid="run-current" title={p ? currentLine(p) : undefined}>
          {p && currentLine(p) ? currentLine(p) : "—"}
        </div>
      )}
      <div class={cx("flex flex-wrap gap-2", compact ? "mt-0.5" : "mt-1")}>
        {canPause &&
          (view.paused ? (
            <Button class={cx(compact && small)} onClick={onResume}>
              Продолжить
            </Button>
          ) : (
            <Button class={cx(compact && small)} disabled={view.stopping !== null} onClick={onPause}>
              Пауза
            </Button>
          ))}
        <Button class={cx(compact && small)} disabled={view.stopping !== null} onClick={onCancel}>
          Отмена
        </Button>
      </div>
    </div>
  );
}
